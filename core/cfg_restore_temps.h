#pragma once
// The temporary files of a configuration restore in the program's "etc" and
// "etc/bdef": a restore killed midway leaves them behind, and they are removed at
// the next start and before the next restore.
namespace brisko {

// Removes every restore temporary (only names of is_cfg_restore_temp) from both
// folders. Run with the instance lock held, so no running restore loses its files.
void remove_cfg_restore_temps();

}  // namespace brisko
