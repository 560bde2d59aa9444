/*
 * Enciphers or deciphers a buffer in place, one byte at a time, with a keystream drawn from a
 * 32-byte key copied into a fresh Pc1State. NextByte runs 16 rounds over the key's sixteen
 * big-endian 16-bit words, carrying x and s from byte to byte. After each byte, every key byte is
 * XORed with the plaintext byte, so the keystream depends on all the data before it.
 */
#include "core/pc1.h"

#include <cstring>

namespace brisko {

namespace {

// The running state of one call; all arithmetic is on 16-bit words.
struct Pc1State {
  uint8_t key[PC1_KEY_SIZE];
  uint16_t x = 0;
  uint16_t s = 0;

  uint16_t KeyWord(int j) const { return static_cast<uint16_t>(key[2 * j] << 8 | key[2 * j + 1]); }

  // One keystream byte from the current key bytes and registers.
  uint8_t NextByte() {
    uint16_t inter = 0;
    uint16_t w = 0;
    for (int k = 0; k < 16; ++k) {
      w = k == 0 ? KeyWord(0) : static_cast<uint16_t>(w ^ KeyWord(k));
      uint16_t d = static_cast<uint16_t>((x + k) * 20021u);
      uint16_t u = static_cast<uint16_t>(346u * w);
      x = static_cast<uint16_t>(d + u + s);
      s = u;
      w = static_cast<uint16_t>(w * 20021u + 1u);
      inter ^= static_cast<uint16_t>(w ^ x);
    }
    // The keystream byte folds inter's two halves together: inter 0x1234 gives 0x12 ^ 0x34 = 0x26.
    return static_cast<uint8_t>((inter >> 8) ^ (inter & 0xFF));
  }

  void MixKey(uint8_t plain) {
    for (auto& b : key) b ^= plain;
  }
};

}  // namespace

void pc1_crypt(int direction, const char* key_text, uint8_t* buf, long len) {
  if (len < 1 || !key_text || !buf) return;
  Pc1State st;
  std::memcpy(st.key, key_text, PC1_KEY_SIZE);
  for (long i = 0; i < len; ++i) {
    uint8_t c = buf[i];
    uint8_t ks = st.NextByte();
    if (direction == PC1_ENCRYPT) {
      st.MixKey(c);
      buf[i] = c ^ ks;
    } else {
      // Deciphering mixes in the recovered plaintext, so both directions evolve the key
      // identically.
      buf[i] = c ^ ks;
      st.MixKey(buf[i]);
    }
  }
}

}  // namespace brisko
