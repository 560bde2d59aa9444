#pragma once
// The restore's temporary files in flight, listed in the program folder: a killed
// restore leaves them beside their destinations, anywhere on the disk, and the list
// finds them again at the next start or restore.
#include <string>

#include "core/globals.h"

namespace brisko {

std::string restore_parts_path(const Globals& G);
// Adds path to the list, before its file gets any bytes. A list that cannot be
// written costs only the later clean-up.
void note_restore_part(const Globals& G, const std::string& path);
// Takes path off the list once its file is renamed or removed.
void forget_restore_part(const Globals& G, const std::string& path);
// Removes every listed file still there (a regular file with a restore's
// temporary name, nothing else), then the list.
void sweep_restore_parts(const Globals& G);

}  // namespace brisko
