#include "support/fixture.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/cfg.h"
#include "platform/thread.h"

namespace brisko::test {

std::string make_temp_dir(const std::string& tag) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

void remove_tree(const std::string& path) {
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
  std::string text =
      "SERVER_NAME " + server + "\r\n" + "SERVER_PORT " + std::to_string(port) + "\r\n" +
      "TMP_DIR tmp\r\n"
      "SIG_FILE tmp\\restore.sig\r\n"
      "DELTA_FILE tmp\\restore.dlt\r\n"
      "FILES_LIST_FILE tmp\\files.lst\r\n"
      "ZLIB_BUFFER_SIZE 65536\r\n"
      "ZLIB_COMPRESSION_LEVEL 6\r\n"
      "MAX_SOCKET_BLOCK 8192\r\n"
      "T_SOCKET_BLOCK 30\r\n"
      "T_CONNECT 10\r\n"
      "T_SER 30\r\n"
      "SUPPORT_EMAIL soporte@example.com\r\n"
      "FROM_TEXT Brisko Copia Remota\r\n"
      "EMAIL_FILE tmp\\mail.txt\r\n"
      "EMAIL_FOOTER_FILE etc\\footer.txt\r\n"
      "EMAIL_ERRORS_FILE tmp\\errors.txt\r\n"
      "EMAIL_EXCLUDED_FILE tmp\\excluded.txt\r\n"
      "MAILINGLIST_FILE etc\\mailinglist.txt\r\n"
      "LICENSE1 etc\\license1.dat\r\n"
      "LICENSE2 etc\\license2.dat\r\n"
      "LICENSE3 etc\\license3.dat\r\n"
      "USER_FILTERS_FILE etc\\user_filters.txt\r\n"
      "SCHED_QUEUE_FILE etc\\sched_queue.dat\r\n"
      "NOD32_SCAN 0\r\n"
      "NOD32_PATH tools\\fake-scanner\r\n"
      "API_IP 127.0.0.1\r\n"
      "API_PORT 7951\r\n"
      "RICHEDIT_LOG 1\r\n";
  write_file(dir + "/etc/QuelvoCLI.cfg", text);
}

void ProgramFolderTest::SetUp() {
  dir = make_temp_dir();
  globals = std::make_unique<Globals>();
  globals->program_dir = dir;
  globals->ws = &rec;
  set_globals(globals.get());
}

void ProgramFolderTest::TearDown() {
  Dispatcher::Instance().ClearUiThread();
  set_globals(nullptr);
  globals.reset();
  if (!HasFailure()) remove_tree(dir);
}

}  // namespace brisko::test
