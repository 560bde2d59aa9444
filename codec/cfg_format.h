#pragma once
// The parameter file "etc/QuelvoCLI.cfg": 29 required parameters, no defaults, read
// and written as text. Errors come back as messages; the caller shows them.
#include <cstddef>
#include <string>
#include <vector>

#include "codec/cfg_values.h"

namespace brisko {

constexpr const char* PARAM_FILE = "etc/QuelvoCLI.cfg";
constexpr int CFG_TYPE_INT = 1;
constexpr int CFG_TYPE_TEXT = 2;

struct CfgParam {
  const char* Name = nullptr;  // null: the end entry
  int Type = 0;
  void* Variable = nullptr;  // int32_t* for type 1, std::string* for type 2
  int Found = 0;
};

// The 29 entries bound to the members of values, then the end entry.
std::vector<CfgParam> cfg_init_table(CfgValues& values);

// 0 when every parameter was read; 1 with the message in err (cut to size bytes).
int cfg_parse(const std::string& file, std::vector<CfgParam>& table, char* err, size_t size);

// Parses file into values, caps MAX_SOCKET_BLOCK and checks the integer values that
// sizes, counts and time-outs depend on. Empty result on success, else the message.
std::string cfg_read(const std::string& file, CfgValues& values);

// A complete parameter file (all 29 keys, CR LF lines) for a new program folder
// whose server is server:server_port; data paths are relative to the folder.
std::string cfg_default_text(const std::string& server, int server_port);

// The file's text for a set of values, one "NAME value" CR LF line per parameter in
// the file's order, or why it cannot be written.
struct CfgText {
  std::string text;
  const char* unreadable = nullptr;  // the first text value that would not read back the same
  std::string out_of_range;          // the range check's message
};
CfgText cfg_text(const CfgValues& values);

}  // namespace brisko
