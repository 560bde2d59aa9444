/*
 * Helpers for temporary folders and for whole-file reads and writes, plus the fixture that gives
 * each test its own folder and a fresh Globals, SessionState and JobSlots. These are installed
 * with the recorder through install_services for the test's length, then torn down in reverse
 * order.
 */
#include "support/fixture.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "codec/cfg_format.h"
#include "platform/thread.h"

namespace brisko::test {

std::string make_temp_dir(const std::string& tag) {
  const char* base = getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty; mkdtemp replaces the six X's in place, so
  // /tmp/brisko-XXXXXX becomes a unique name.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

void remove_tree(const std::string& path) {
  // Depth-first and without following links, so each folder's entries are removed before the
  // folder itself; nftw holds at most 16 descriptors open.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

void write_default_cfg(const std::string& dir, const std::string& server, int port) {
  mkdir((dir + "/etc").c_str(), 0755);
  write_file(dir + "/etc/QuelvoCLI.cfg", cfg_default_text(server, port));
}

void ProgramFolderTest::SetUp() {
  dir = make_temp_dir();
  globals = std::make_unique<Globals>();
  globals->program_dir = dir;
  session_state = std::make_unique<SessionState>();
  slots = std::make_unique<JobSlots>();
  parts.globals = globals.get();
  parts.session = session_state.get();
  parts.job_slots = slots.get();
  parts.ws = &rec;
  install_services(&parts);
}

void ProgramFolderTest::TearDown() {
  Dispatcher::Instance().ClearUiThread();
  // Services are uninstalled before the state they point to is freed.
  install_services(nullptr);
  slots.reset();
  session_state.reset();
  globals.reset();
  // The folder of a failed test is kept.
  if (!HasFailure()) remove_tree(dir);
}

}  // namespace brisko::test
