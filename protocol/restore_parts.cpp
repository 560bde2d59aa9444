#include "protocol/restore_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "codec/safe_file.h"
#include "protocol/restore_ops.h"

namespace brisko {

namespace {

// Entries end in a NUL: a path may hold any other byte.
std::vector<std::string> read_entries(const std::string& list) {
  std::string raw;
  std::vector<std::string> out;
  if (read_whole_file(list, raw) != 0) return out;
  size_t from = 0;
  for (size_t end = raw.find('\0'); end != std::string::npos; end = raw.find('\0', from)) {
    out.push_back(raw.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

bool is_listed_part(const std::string& path) {
  struct stat st;
  const std::string name = path.substr(path.rfind('/') + 1);
  return is_restore_temp_name(name) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string restore_parts_path(const Globals& G) { return program_path(G, "restore.parts"); }

// Not synced: the list outlives a killed process as it is, and a restore of many
// small files would wait on the disk for each.
void note_restore_part(const Globals& G, const std::string& path) {
  FdGuard fd(::open(restore_parts_path(G).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd) write_all(fd.get(), path.c_str(), path.size() + 1);
}

void forget_restore_part(const Globals& G, const std::string& path) {
  const std::string list = restore_parts_path(G);
  std::string kept;
  bool found = false;
  for (const std::string& e : read_entries(list)) {
    if (!found && e == path) {
      found = true;
      continue;
    }
    kept += e + '\0';
  }
  if (!found) return;
  // Mostly the only entry: the list goes.
  if (kept.empty())
    ::unlink(list.c_str());
  else
    replace_file(list, kept);
}

void sweep_restore_parts(const Globals& G) {
  const std::string list = restore_parts_path(G);
  for (const std::string& e : read_entries(list))
    if (is_listed_part(e)) ::unlink(e.c_str());
  ::unlink(list.c_str());
}

}  // namespace brisko
