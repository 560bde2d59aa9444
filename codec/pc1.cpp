#include "codec/pc1.h"

namespace brisko {

namespace {

// The running state of one call; all arithmetic is on 16-bit words. The 32 key
// bytes are kept as their 16 big-endian words: XORing every byte with c is XORing
// every word with c * 0x0101.
struct Pc1State {
  uint16_t key[16];
  uint16_t x = 0;
  uint16_t s = 0;

  explicit Pc1State(const char* key_text) {
    const auto* k = reinterpret_cast<const uint8_t*>(key_text);
    for (int j = 0; j < 16; ++j) key[j] = static_cast<uint16_t>(k[2 * j] << 8 | k[2 * j + 1]);
  }

  // One keystream byte from the current key and registers.
  uint8_t NextByte() {
    uint16_t inter = 0;
    uint16_t w = 0;
    for (int k = 0; k < 16; ++k) {
      w = k == 0 ? key[0] : static_cast<uint16_t>(w ^ key[k]);
      uint16_t d = static_cast<uint16_t>((x + k) * 20021u);
      uint16_t u = static_cast<uint16_t>(346u * w);
      x = static_cast<uint16_t>(d + u + s);
      s = u;
      w = static_cast<uint16_t>(w * 20021u + 1u);
      inter ^= static_cast<uint16_t>(w ^ x);
    }
    return static_cast<uint8_t>((inter >> 8) ^ (inter & 0xFF));
  }

  void MixKey(uint8_t plain) {
    const uint16_t both = static_cast<uint16_t>(plain * 0x0101u);
    for (auto& word : key) word ^= both;
  }
};

}  // namespace

void pc1_crypt(int direction, const char* key_text, uint8_t* buf, long len) {
  if (len < 1 || !key_text || !buf) return;
  Pc1State st(key_text);
  for (long i = 0; i < len; ++i) {
    uint8_t c = buf[i];
    uint8_t ks = st.NextByte();
    if (direction == PC1_ENCRYPT) {
      st.MixKey(c);
      buf[i] = c ^ ks;
    } else {
      buf[i] = c ^ ks;
      st.MixKey(buf[i]);
    }
  }
}

}  // namespace brisko
