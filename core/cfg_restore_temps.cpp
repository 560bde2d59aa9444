/*
 * Lists both folders first, and unlinks the matching names only after each directory stream is
 * closed.
 */
#include "core/cfg_restore_temps.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/cfg_wire.h"
#include "core/globals.h"

namespace brisko {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void remove_temps_in(const std::string& folder) {
  std::vector<std::string> found;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    // A folder that cannot be opened is skipped; unlink failures below are ignored as well.
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get()))
      if (is_cfg_restore_temp(e->d_name)) found.push_back(e->d_name);
  }
  for (const std::string& name : found) ::unlink((folder + "/" + name).c_str());
}

}  // namespace

void remove_cfg_restore_temps() {
  remove_temps_in(program_path("etc"));
  remove_temps_in(program_path("etc/bdef"));
}

}  // namespace brisko
