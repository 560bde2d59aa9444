#pragma once
#include <cstddef>
#include <cstdint>

namespace brisko {

constexpr int PC1_ENCRYPT = 1;
constexpr int PC1_DECRYPT = 0;
constexpr size_t PC1_KEY_SIZE = 32;

// PC1 with a 256-bit key: the first 32 bytes of key_text (a key context's 32 hex
// characters, taken as they are). Every call starts afresh from the key, so the
// cut points of the calls are part of every format it enciphers.
// direction 1 enciphers, any other value deciphers; len < 1 does nothing.
void pc1_crypt(int direction, const char* key_text, uint8_t* buf, long len);

}  // namespace brisko
