#pragma once
// Work relative to an open folder: each name is looked up once, in the folder the
// handle holds, so a folder swapped for a link meanwhile is never followed.
#include <string>

#include "platform/file_io.h"

namespace brisko {

// Opens the folder rel below the open folder base, one component at a time with
// O_NOFOLLOW; empty components are skipped. With create, a missing component is
// made (0755). A component that is a link or no folder fails (ENOTDIR), "." or ".."
// too (EINVAL); the result is then empty with errno set.
FdGuard open_folder_below(int base, const std::string& rel, bool create);

// Creates a new file in the open folder dir, named prefix, `random` letters or
// digits and suffix, read-write for its owner only and never through a link. The
// descriptor, with *name set to the name made; -1 with errno set.
int create_unique_file_at(int dir, const std::string& prefix, size_t random, const std::string& suffix,
                          std::string* name);

}  // namespace brisko
