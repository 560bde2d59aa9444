/*
 * Wraps Nettle's Twofish in the reference-style interface. makeKey turns hex key text into a
 * Nettle schedule kept in the key instance, and cipherInit records a mode and a vector. Both block
 * functions share run_blocks, which checks the arguments and runs whole blocks in ECB.
 */
#include "codec/twofish.h"

#include <cstring>

#include "platform/little_endian.h"

namespace brisko {

namespace {

constexpr int MAX_KEY_BITS = 256;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads n bytes from 2n hex characters; false at the first one that is not hex.
bool parse_hex(const char* text, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    int hi = hex_value(text[2 * i]);
    if (hi < 0) return false;
    int lo = hex_value(text[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

using BlockFn = void (*)(const twofish_ctx*, size_t, uint8_t*, const uint8_t*);

int run_blocks(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
               uint8_t* out, uint8_t direction, BlockFn fn) {
  if (!cipher || !key) return BAD_PARAMS;
  if (!key->scheduled) return BAD_KEY_INSTANCE;
  if (cipher->mode != MODE_ECB) return BAD_CIPHER_MODE;
  if (inputLen < 0) return BAD_INPUT_LEN;
  // Only whole blocks are processed: 300 bits gives 2 blocks and a return of 256.
  int blocks = inputLen / TWOFISH_BLOCK_BITS;
  // Less than one block returns 0 before the buffers are checked, so null buffers pass in that
  // case.
  if (blocks == 0) return 0;
  if (!input || !out) return BAD_PARAMS;
  // Nettle's schedule serves both directions; only the recorded direction follows.
  key->direction = direction;
  fn(&key->ctx, static_cast<size_t>(blocks) * TWOFISH_BLOCK_SIZE, out, input);
  return blocks * TWOFISH_BLOCK_BITS;
}

}  // namespace

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial) {
  if (!key) return BAD_KEY_INSTANCE;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  // Twofish defines 128, 192 and 256-bit keys; a length rounds up to one of them.
  const int rounded = (keyLen + 63) & ~63;
  if (keyLen > MAX_KEY_BITS || rounded < 128) return BAD_KEY_MAT;
  key->direction = direction;
  key->keyLen = rounded;
  key->numRounds = 16;
  key->scheduled = false;
  // The key text is cleared before the empty-text return, so an earlier key text never lingers.
  std::memset(key->keyMaterial, 0, sizeof key->keyMaterial);
  // With no schedule, the block functions refuse this key with BAD_KEY_INSTANCE.
  if (!keyMaterial || keyMaterial[0] == '\0') return TF_TRUE;

  int bytes = key->keyLen / 8;
  uint8_t raw[MAX_KEY_BITS / 8] = {};
  if (!parse_hex(keyMaterial, raw, bytes)) return BAD_KEY_MAT;
  // At most 64 characters are copied, which leaves the 65th byte as the zero from the memset.
  std::memcpy(key->keyMaterial, keyMaterial, static_cast<size_t>(bytes) * 2);
  twofish_set_key(&key->ctx, static_cast<size_t>(bytes), raw);
  key->scheduled = true;
  return TF_TRUE;
}

int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV) {
  if (!cipher) return BAD_CIPHER_STATE;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  std::memset(cipher->IV, 0, sizeof cipher->IV);
  std::memset(cipher->iv32, 0, sizeof cipher->iv32);
  if (mode == MODE_ECB || !IV) return TF_TRUE;
  if (!parse_hex(IV, cipher->IV, 16)) return BAD_IV_MAT;
  // Besides the bytes, the vector is kept as four words, each built from four bytes in
  // little-endian order.
  for (int i = 0; i < 4; ++i) cipher->iv32[i] = get_u32le(cipher->IV + 4 * i);
  return TF_TRUE;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer) {
  return run_blocks(cipher, key, input, inputLen, outBuffer, DIR_ENCRYPT, twofish_encrypt);
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer) {
  return run_blocks(cipher, key, input, inputLen, outBuffer, DIR_DECRYPT, twofish_decrypt);
}

}  // namespace brisko
