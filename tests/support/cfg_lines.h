#pragma once
// Lines of a complete parameter file, for the tests of its reader and writer.
#include <string>
#include <vector>

namespace brisko::test {

// The 29 keys with good values, in table order, without line ends.
inline std::vector<std::string> good_lines() {
  return {"SERVER_NAME 127.0.0.1",
          "SERVER_PORT 7950",
          "TMP_DIR tmp",
          "SIG_FILE tmp\\restore.sig",
          "DELTA_FILE tmp\\restore.dlt",
          "FILES_LIST_FILE tmp\\files.lst",
          "ZLIB_BUFFER_SIZE 65536",
          "ZLIB_COMPRESSION_LEVEL 6",
          "MAX_SOCKET_BLOCK 4096",
          "T_SOCKET_BLOCK 30",
          "T_CONNECT 10",
          "T_SER 30",
          "SUPPORT_EMAIL soporte@example.com",
          "FROM_TEXT Brisko Copia Remota",
          "EMAIL_FILE tmp\\mail.txt",
          "EMAIL_FOOTER_FILE etc\\footer.txt",
          "EMAIL_ERRORS_FILE tmp\\errors.txt",
          "EMAIL_EXCLUDED_FILE tmp\\excluded.txt",
          "MAILINGLIST_FILE etc\\mailinglist.txt",
          "LICENSE1 etc\\license1.dat",
          "LICENSE2 etc\\license2.dat",
          "LICENSE3 etc\\license3.dat",
          "USER_FILTERS_FILE etc\\user_filters.txt",
          "SCHED_QUEUE_FILE etc\\sched_queue.dat",
          "NOD32_SCAN 0",
          "NOD32_PATH tools\\fake-scanner",
          "API_IP 127.0.0.1",
          "API_PORT 7951",
          "RICHEDIT_LOG 1"};
}

inline std::string join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// good_lines with the line of `key` replaced by `line` (or removed when empty).
inline std::vector<std::string> with_line(const std::string& key, const std::string& line) {
  std::vector<std::string> out;
  for (const auto& l : good_lines()) {
    if (l.rfind(key + " ", 0) == 0) {
      if (!line.empty()) out.push_back(line);
    } else {
      out.push_back(l);
    }
  }
  return out;
}

}  // namespace brisko::test
