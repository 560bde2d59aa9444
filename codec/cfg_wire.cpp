#include "codec/cfg_wire.h"

#include <algorithm>

namespace brisko {

namespace {

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find("..") == std::string::npos &&
         name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

bool cfg_wire_name_ok(const std::string& name) {
  if (name.size() > CFG_NAME_MAX) return false;
  for (const std::string prefix : {CFG_BDEF_PREFIX, CFG_ETC_PREFIX})
    if (starts_with(name, prefix) && plain_name(name.substr(prefix.size()))) return true;
  return false;
}

std::string cfg_relative_path(const std::string& name) {
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

}  // namespace brisko
