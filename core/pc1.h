#pragma once
#include <cstddef>
#include <cstdint>

namespace brisko {

constexpr int PC1_ENCRYPT = 1;
constexpr int PC1_DECRYPT = 0;

// PC1 with a 256-bit key: the 32 bytes of key_text. Every call starts afresh from
// the key, so the cut points of the calls are part of every format it enciphers.
// direction 1 enciphers, any other value deciphers; len < 1 does nothing.
void pc1_crypt(int direction, const char* key_text, uint8_t* buf, long len);

}  // namespace brisko
