#pragma once
// Names of the configuration copy on the wire, held to the same rules by the
// client and the backup server: "etc\NAME" or "etc\bdef\NAME", NAME a plain file
// name (no '\', '/', NUL or "..", not empty or "."), at most 257 characters in all.
#include <cstddef>
#include <string>

namespace brisko {

constexpr size_t CFG_NAME_MAX = 257;
constexpr const char* CFG_ETC_PREFIX = "etc\\";
constexpr const char* CFG_BDEF_PREFIX = "etc\\bdef\\";

bool cfg_wire_name_ok(const std::string& name);

// The file a good name stands for below the program folder ("etc/bdef/NAME").
std::string cfg_relative_path(const std::string& name);

// A restore's temporary files are named with this prefix and six characters of
// mkostemp's: the "..", which no name of the configuration may hold, keeps them out
// of every copy and tells them from any file of the configuration.
constexpr const char* CFG_RESTORE_TEMP_PREFIX = "..cfg.";
constexpr const char* CFG_RESTORE_TEMP_TEMPLATE = "..cfg.XXXXXX";
bool is_cfg_restore_temp(const std::string& file_name);

}  // namespace brisko
