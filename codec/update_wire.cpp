/*
 * Builds the enciphered update request and checks what the server offers: whether its four-part
 * version is newer, and whether its file name maps to a relative path below UPDATE_FOLDER.
 */
#include "codec/update_wire.h"

#include <cstring>

#include "codec/wire.h"

namespace brisko {

void put_update_version(const Version4& v, uint8_t out[UPDATE_VERSION_SIZE]) {
  for (size_t i = 0; i < v.size(); ++i) put_u32le(out + 4 * i, v[i]);
}

void build_update_request(const KeyContext& key, const Version4& v, uint8_t out[UPDATE_REQUEST_SIZE]) {
  put_u32le(out, UPDATE_REQUEST_SIZE);
  out[4] = CMD_UPDATE;
  put_update_version(v, out + 5);
  // The length word and the rest are enciphered as two separate fields, in this order.
  pc1_encrypt_field(key, out, 4);
  pc1_encrypt_field(key, out + 4, UPDATE_REQUEST_SIZE - 4);
}

Version4 parse_update_version(const uint8_t* p) {
  Version4 v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = get_u32le(p + 4 * i);
  return v;
}

bool version_newer(const Version4& offered, const Version4& running) {
  for (size_t i = 0; i < offered.size(); ++i)
    if (offered[i] != running[i]) return offered[i] > running[i];
  return false;
}

bool update_name_ok(const std::string& name) {
  if (name.empty() || std::strlen(UPDATE_FOLDER) + 1 + name.size() > UPDATE_PATH_MAX) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('\\', start);
    // Empty parts are refused, so a leading, trailing or doubled backslash fails the name.
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f || c == '/') return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string update_relative_path(const std::string& name) {
  std::string path = std::string(UPDATE_FOLDER) + "/" + name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace brisko
