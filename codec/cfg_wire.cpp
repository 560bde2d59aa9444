/*
 * Checks names of configuration files sent between client and server, maps a name to a path below
 * the program folder, and recognizes a restore's temporary files by their fixed prefix and length.
 */
#include "codec/cfg_wire.h"

#include <algorithm>
#include <cctype>

namespace brisko {

namespace {

// Rejects an empty name, ".", any "..", either slash, and a NUL.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find("..") == std::string::npos &&
         name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

bool cfg_wire_name_ok(const std::string& name) {
  if (name.size() > CFG_NAME_MAX) return false;
  // "etc\bdef\NAME" passes only under the first prefix; under "etc\" its rest, "bdef\NAME", holds
  // a backslash.
  for (const std::string prefix : {CFG_BDEF_PREFIX, CFG_ETC_PREFIX})
    if (starts_with(name, prefix) && plain_name(name.substr(prefix.size()))) return true;
  return false;
}

bool is_cfg_restore_temp(const std::string& file_name) {
  const std::string prefix = CFG_RESTORE_TEMP_PREFIX;
  // Exactly six characters after the prefix, each a letter or digit.
  if (file_name.size() != prefix.size() + 6 || !starts_with(file_name, prefix)) return false;
  return std::all_of(file_name.begin() + prefix.size(), file_name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string cfg_relative_path(const std::string& name) {
  std::string rel = name;
  // Only backslashes change; the name is otherwise kept as given.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

}  // namespace brisko
