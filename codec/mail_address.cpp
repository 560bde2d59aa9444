/*
 * Accepts a text as one mail address only within 254 bytes, with none of the listed separator or
 * control characters, with a single '@' after a local part of 1 to 64 bytes, and with a domain of
 * nonempty dot-separated labels.
 */
#include "codec/mail_address.h"

#include <cstring>

namespace brisko {

namespace {

constexpr size_t ADDRESS_MAX = 254;
constexpr size_t LOCAL_PART_MAX = 64;

bool address_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return std::strchr("<>()[],;:\"\\", c) == nullptr;
}

// Dot-separated labels, none empty ("localhost" is one).
bool plausible_domain(const std::string& d) {
  // "a..b", ".a" and "a." fail; "localhost" passes.
  return !d.empty() && d.front() != '.' && d.back() != '.' && d.find("..") == std::string::npos;
}

}  // namespace

bool plausible_mail_address(const std::string& text) {
  if (text.empty() || text.size() > ADDRESS_MAX) return false;
  for (unsigned char c : text)
    if (!address_char(c)) return false;
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at > LOCAL_PART_MAX || text.find('@', at + 1) != std::string::npos)
    return false;
  return plausible_domain(text.substr(at + 1));
}

}  // namespace brisko
