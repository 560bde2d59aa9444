/*
 * Reads and writes a parameter file of "NAME value" lines. cfg_init_table binds each name to a
 * member of a CfgValues through a type tag and an untyped pointer, ending with an entry whose name
 * is null, which every loop here uses as its stop. cfg_parse walks the file, fills the bound
 * members and marks each entry found. cfg_read parses into a fresh CfgValues, caps and
 * range-checks its integers, and only then copies the result out. cfg_text goes the other way over
 * the same table, refusing text values that would not parse back.
 */
#include "codec/cfg_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/format_text.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace brisko {

namespace {

// A parser reads lines of at most 255 characters, like the file's original reader.
constexpr int LINE_MAX_CHARS = 255;

// Only space and tab count as blanks, so a CR or any other control byte stays part of a word or
// value.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

int32_t decimal_value(const char* s) {
  // Standard decimal conversion: optional sign, digits, the rest ignored.
  long long v = std::strtoll(s, nullptr, 10);
  // Clamping keeps the cast from wrapping: "5000000000" becomes 2147483647, which check_values
  // then rejects for any checked field instead of seeing a wrapped small number.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void set_err(char* err, size_t size, const std::string& msg) {
  // With size 0, err is left untouched; otherwise snprintf cuts the message to size - 1 bytes and
  // always terminates it.
  if (size == 0) return;
  // "%s" keeps a '%' inside the message, such as one in a file name, from being read as a format.
  std::snprintf(err, size, "%s", msg.c_str());
}

// One inclusive bound pair per integer field, with the field chosen by a pointer to member.
struct IntRange {
  const char* name;
  int32_t CfgValues::*field;
  int32_t lo, hi;
};

// Values that buffer sizes, piece sizes and time-outs are made from.
const IntRange kChecked[] = {
    {"ZLIB_BUFFER_SIZE", &CfgValues::ZLIB_BUFFER_SIZE, 16, 64 * 1024 * 1024},
    {"ZLIB_COMPRESSION_LEVEL", &CfgValues::ZLIB_COMPRESSION_LEVEL, 0, 9},
    {"MAX_SOCKET_BLOCK", &CfgValues::MAX_SOCKET_BLOCK, 1, 8192},
    {"T_SOCKET_BLOCK", &CfgValues::T_SOCKET_BLOCK, 1, 86400},
    // Half of T_SER is the keep-alive's sleep in whole seconds: below 2 it would spin.
    {"T_SER", &CfgValues::T_SER, 2, 86400},
    {"API_PORT", &CfgValues::API_PORT, 1, 65535},
};

// Returns the message for the first failing field in table order, or empty. For example,
// ZLIB_COMPRESSION_LEVEL 10 gives "Parameter ZLIB_COMPRESSION_LEVEL out of range (10, expected 0
// to 9)". MAX_SOCKET_BLOCK 1000 passes its range but fails the multiple-of-16 test (1000 % 16 =
// 8).
std::string check_values(const CfgValues& v) {
  for (const auto& r : kChecked) {
    int32_t x = v.*r.field;
    if (x < r.lo || x > r.hi)
      return format_text(255, "Parameter %s out of range (%d, expected %d to %d)", r.name, x, r.lo, r.hi);
  }
  // The server deciphers the pieces of a compressed transfer in 16-byte cipher
  // calls of its own 8192-byte pieces.
  if (v.MAX_SOCKET_BLOCK % 16 != 0)
    return format_text(255, "Parameter MAX_SOCKET_BLOCK not a multiple of 16 (%d): both ends must cut compressed "
                       "pieces alike", v.MAX_SOCKET_BLOCK);
  return {};
}

// One line of at most max characters, its line feed included when it ends there, as
// fgets reads it; *len counts every byte, NULs too. false at the end of the file.
bool read_line(FILE* f, char* line, size_t max, size_t* len) {
  // line must hold max + 1 bytes. A longer line is split: its rest comes back from the next call
  // as a line of its own.
  size_t n = 0;
  int c = 0;
  while (n < max && (c = std::getc(f)) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  *len = n;
  // getc's EOF ends the read whether the file ended or a read failed; the two are not told apart.
  return n > 0;
}

}  // namespace

// The table points into v, so v must outlive it. Its order is the order cfg_text writes in, and
// every Found starts at 0.
std::vector<CfgParam> cfg_init_table(CfgValues& v) {
  return {
      {"SERVER_NAME", CFG_TYPE_TEXT, &v.SERVER_NAME, 0},
      {"SERVER_PORT", CFG_TYPE_TEXT, &v.SERVER_PORT, 0},
      {"TMP_DIR", CFG_TYPE_TEXT, &v.TMP_DIR, 0},
      {"SIG_FILE", CFG_TYPE_TEXT, &v.SIG_FILE, 0},
      {"DELTA_FILE", CFG_TYPE_TEXT, &v.DELTA_FILE, 0},
      {"FILES_LIST_FILE", CFG_TYPE_TEXT, &v.FILES_LIST_FILE, 0},
      {"ZLIB_BUFFER_SIZE", CFG_TYPE_INT, &v.ZLIB_BUFFER_SIZE, 0},
      {"ZLIB_COMPRESSION_LEVEL", CFG_TYPE_INT, &v.ZLIB_COMPRESSION_LEVEL, 0},
      {"MAX_SOCKET_BLOCK", CFG_TYPE_INT, &v.MAX_SOCKET_BLOCK, 0},
      {"T_SOCKET_BLOCK", CFG_TYPE_INT, &v.T_SOCKET_BLOCK, 0},
      {"T_CONNECT", CFG_TYPE_INT, &v.T_CONNECT, 0},
      {"T_SER", CFG_TYPE_INT, &v.T_SER, 0},
      {"SUPPORT_EMAIL", CFG_TYPE_TEXT, &v.SUPPORT_EMAIL, 0},
      {"FROM_TEXT", CFG_TYPE_TEXT, &v.FROM_TEXT, 0},
      {"EMAIL_FILE", CFG_TYPE_TEXT, &v.EMAIL_FILE, 0},
      {"EMAIL_FOOTER_FILE", CFG_TYPE_TEXT, &v.EMAIL_FOOTER_FILE, 0},
      {"EMAIL_ERRORS_FILE", CFG_TYPE_TEXT, &v.EMAIL_ERRORS_FILE, 0},
      {"EMAIL_EXCLUDED_FILE", CFG_TYPE_TEXT, &v.EMAIL_EXCLUDED_FILE, 0},
      {"MAILINGLIST_FILE", CFG_TYPE_TEXT, &v.MAILINGLIST_FILE, 0},
      {"LICENSE1", CFG_TYPE_TEXT, &v.LICENSE1, 0},
      {"LICENSE2", CFG_TYPE_TEXT, &v.LICENSE2, 0},
      {"LICENSE3", CFG_TYPE_TEXT, &v.LICENSE3, 0},
      {"USER_FILTERS_FILE", CFG_TYPE_TEXT, &v.USER_FILTERS_FILE, 0},
      {"SCHED_QUEUE_FILE", CFG_TYPE_TEXT, &v.SCHED_QUEUE_FILE, 0},
      {"NOD32_SCAN", CFG_TYPE_INT, &v.NOD32_SCAN, 0},
      {"NOD32_PATH", CFG_TYPE_TEXT, &v.NOD32_PATH, 0},
      {"API_IP", CFG_TYPE_TEXT, &v.API_IP, 0},
      {"API_PORT", CFG_TYPE_INT, &v.API_PORT, 0},
      {"RICHEDIT_LOG", CFG_TYPE_INT, &v.RICHEDIT_LOG, 0},
      {nullptr, 0, nullptr, 0},
  };
}

// Returns 1 at the first bad line. The first loop clears Found and counts the entries before the
// null one, so a table can be parsed again.
int cfg_parse(const std::string& file, std::vector<CfgParam>& table, char* err, size_t size) {
  int entries = 0;
  for (auto& p : table) {
    if (!p.Name) break;
    p.Found = 0;
    ++entries;
  }
  // Binary mode keeps CR bytes, which are stripped below; the 'e' flag asks glibc for
  // close-on-exec.
  FilePtr f(std::fopen(file.c_str(), "rbe"));
  if (!f) {
    set_err(err, size, format_text(1024, "fopen(%s,\"rb\") (%s)", file.c_str(), errno_text()));
    return 1;
  }
  int found = 0;
  int line_no = 0;
  char line[LINE_MAX_CHARS + 1];
  int result = 0;
  size_t n = 0;
  while (read_line(f.get(), line, LINE_MAX_CHARS, &n)) {
    ++line_no;
    // Strips an LF and then one CR, so LF and CR LF files read the same.
    if (n > 0 && line[n - 1] == '\n') {
      line[--n] = '\0';
      if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    }
    char* p = line;
    while (is_blank(*p)) ++p;
    // A comment line is skipped before the NUL test, so a NUL inside a comment is accepted.
    if (*p == '#') continue;
    // A NUL would end the value early without a word (an address cut short).
    if (std::strlen(line) != n) {
      set_err(err, size, format_text(255, "Sintax error in line %d. Found '\\0' inside the line", line_no));
      result = 1;
      break;
    }
    if (*p == '\0') continue;
    char* name = p;
    // Names are uppercased in place, so "t_ser 30" matches T_SER.
    while (*p && !is_blank(*p)) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      ++p;
    }
    // A name with nothing after it, not even a blank, is an error.
    if (*p == '\0') {
      set_err(err, size, format_text(255, "Sintax error in line %d. Found '\\0' expected ' ' or '\\t'", line_no));
      result = 1;
      break;
    }
    *p++ = '\0';
    CfgParam* param = nullptr;
    for (auto& e : table) {
      if (!e.Name) break;
      if (std::strcmp(e.Name, name) == 0) {
        param = &e;
        break;
      }
    }
    if (!param) {
      set_err(err, size, format_text(255, "Parameter unknown in line %d", line_no));
      result = 1;
      break;
    }
    // A second line for the same name is rejected even when its value is the same.
    if (param->Found) {
      set_err(err, size, format_text(255, "Parameter %s redefined in line %d", name, line_no));
      result = 1;
      break;
    }
    param->Found = 1;
    ++found;
    while (is_blank(*p)) ++p;
    if (*p == '\0') {
      set_err(err, size, format_text(255, "Sintax error in line %d. Found '\\0' expected parameter value", line_no));
      result = 1;
      break;
    }
    // An integer value goes through decimal_value. A text value keeps the whole rest of the line,
    // inner and trailing blanks included: "FROM_TEXT Brisko Copia Remota" gives "Brisko Copia
    // Remota".
    if (param->Type == CFG_TYPE_INT) {
      *static_cast<int32_t*>(param->Variable) = decimal_value(p);
    } else if (param->Type == CFG_TYPE_TEXT) {
      *static_cast<std::string*>(param->Variable) = p;
    } else {
      set_err(err, size, "Unknow type");
      result = 1;
      break;
    }
  }
  // The file is closed before any error return.
  f.reset();
  if (result != 0) return result;
  // Every entry must appear once. The missing names are appended to the message, and set_err may
  // then cut a long list.
  if (found != entries) {
    std::string msg = format_text(255, "Found %d parameters of %d. Parameters not found:", found, entries);
    for (auto& e : table) {
      if (!e.Name) break;
      if (!e.Found) msg += std::string(" ") + e.Name;
    }
    set_err(err, size, msg);
    return 1;
  }
  return 0;
}

std::string cfg_read(const std::string& file, CfgValues& values) {
  // Parsing into a local copy changes the caller's values only when both parsing and checking
  // succeed.
  CfgValues v;
  auto table = cfg_init_table(v);
  // Messages reach the caller cut to 255 characters.
  char err[256];
  if (cfg_parse(file, table, err, sizeof err) != 0) return err;
  // The cap comes before the range check, so 10000 is read as 8192 and passes, while 0 or a
  // negative value still fails.
  if (v.MAX_SOCKET_BLOCK > 8192) v.MAX_SOCKET_BLOCK = 8192;
  std::string bad = check_values(v);
  if (!bad.empty()) return bad;
  values = v;
  return {};
}

// Every key is written in table order with CR LF endings, which cfg_parse strips. The fixed
// numbers pass check_values: 65536 lies within 16 to 64 MiB, and 8192 is a multiple of 16.
std::string cfg_default_text(const std::string& server, int server_port) {
  return "SERVER_NAME " + server + "\r\n"
         "SERVER_PORT " + std::to_string(server_port) + "\r\n"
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
}

CfgText cfg_text(const CfgValues& values) {
  CfgText out;
  // cfg_init_table needs a non-const CfgValues, so it is given a copy.
  CfgValues copy = values;
  auto table = cfg_init_table(copy);
  for (const auto& e : table) {
    if (!e.Name) break;
    if (e.Type == CFG_TYPE_INT) {
      out.text += format_text(300, "%s %d\r\n", e.Name, *static_cast<int32_t*>(e.Variable));
      continue;
    }
    const std::string& s = *static_cast<std::string*>(e.Variable);
    // The reader skips blanks before a value, ends it at a line end and reads
    // lines of at most 255 characters: anything else would not read back.
    bool readable = !s.empty() && !is_blank(s[0]) &&
                    s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
                    std::strlen(e.Name) + 1 + s.size() + 2 <= LINE_MAX_CHARS;
    // Stops at the first such value; text then holds only the lines written so far.
    if (!readable) {
      out.unreadable = e.Name;
      return out;
    }
    out.text += std::string(e.Name) + " " + s + "\r\n";
  }
  // The range check runs on the uncapped values, so MAX_SOCKET_BLOCK 10000 is reported here even
  // though cfg_read would cap it. The text is complete either way, and the caller decides what to
  // do.
  out.out_of_range = check_values(values);
  return out;
}

}  // namespace brisko
