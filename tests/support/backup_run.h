#pragma once
// One backup run from login to logout against the server the test set up, kept in
// a file of its own: the backup worker's operation names clash with the job
// starter's, which the restore tests include.
#include <cstdint>
#include <string>

#include "core/history_file.h"

namespace brisko {
class TBRDef;
}

namespace brisko::test {

// full: a new full copy, else an incremental one. The record of the backup made;
// *failure holds the status text when a step failed.
BackupRecord run_backup_session(TBRDef* def, bool full, std::string* failure);

}  // namespace brisko::test
