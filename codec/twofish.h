#pragma once
// Twofish behind the AES-candidate reference interface. The block function comes
// from Nettle; the key text, the direction and the return codes are ours.
#include <nettle/twofish.h>

#include <cstdint>

namespace brisko {

constexpr uint8_t DIR_ENCRYPT = 0;
constexpr uint8_t DIR_DECRYPT = 1;
constexpr uint8_t MODE_ECB = 1;
constexpr uint8_t MODE_CBC = 2;
constexpr uint8_t MODE_CFB1 = 3;

constexpr int TF_TRUE = 1;
constexpr int BAD_KEY_DIR = -1;
constexpr int BAD_KEY_MAT = -2;
constexpr int BAD_KEY_INSTANCE = -3;
constexpr int BAD_CIPHER_MODE = -4;
constexpr int BAD_CIPHER_STATE = -5;
constexpr int BAD_INPUT_LEN = -6;
constexpr int BAD_PARAMS = -7;
constexpr int BAD_IV_MAT = -8;

constexpr int TWOFISH_BLOCK_BITS = 128;

struct keyInstance {
  uint8_t direction = DIR_ENCRYPT;
  int keyLen = 0;             // bits, rounded up to a multiple of 64
  char keyMaterial[65] = {};  // the key text
  int numRounds = 16;
  bool scheduled = false;  // a key schedule was made (not for an empty key text)
  twofish_ctx ctx{};
};

struct cipherInstance {
  uint8_t mode = MODE_ECB;
  uint8_t IV[16] = {};
  uint32_t iv32[4] = {};
};

// Key text: keyLen/4 hexadecimal characters, each pair one key byte, high four
// bits first; keyLen rounds up to a multiple of 64 and must come to 128, 192 or 256. Returns 1; BAD_KEY_MAT (-2) for a character that is not a hex digit
// (a text shorter than the key length ends in a NUL, which is one); a null or empty
// text sets the fields and returns 1 without making a schedule.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);

// Returns 1; with a mode other than ECB and a vector given, BAD_IV_MAT (-8) when
// the vector is not 32 hex characters.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);

// Electronic codebook only. Both process the whole 16-byte blocks of inputLen bits
// and return the number of bits processed, so a length that is not a multiple of
// 128 returns less than it asked for; a negative code for bad arguments, a key
// without a schedule or a mode other than ECB. A key instance made for one
// direction serves the other as well; its direction field follows the last use.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);

}  // namespace brisko
