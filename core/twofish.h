#pragma once
// Twofish-128 behind the AES-candidate reference interface. The block function
// comes from Nettle; the key text, the direction and the return codes are ours.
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

struct keyInstance {
  uint8_t direction = DIR_ENCRYPT;
  int keyLen = 0;            // bits, rounded up to a multiple of 64
  char keyMaterial[65] = {};  // the key text
  int numRounds = 16;
  bool scheduled = false;    // a key schedule was made (not for an empty key text)
  twofish_ctx ctx{};
};

struct cipherInstance {
  uint8_t mode = MODE_ECB;
  uint8_t IV[16] = {};
  uint32_t iv32[4] = {};
};

int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);
// Both return the number of bits processed (whole 16-byte blocks), or a code < 0.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen,
                 uint8_t* outBuffer);

}  // namespace brisko
