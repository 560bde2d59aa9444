#pragma once
// Key contexts and the key store: the key block (LICENSE1), the saved access
// password (LICENSE2) and the account record (LICENSE3).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/twofish.h"

namespace brisko {

struct KeyContext {
  keyInstance key;
  cipherInstance cipher;
  uint8_t RawKey[16] = {};
  char KeyText[33] = {};  // 32 upper-case hex digits of RawKey; also the PC1 key
  uint32_t Positions[32] = {};
};

constexpr size_t KEY_BLOCK_SIZE = 1024;

// The fixed position tables of the key-store format.
extern const uint32_t key_positions_stored1[32];
extern const uint32_t key_positions_login[32];
extern const uint32_t key_positions_stored2[32];
extern const uint32_t key_positions_access[32];

int key_ctx_init(KeyContext* ctx, uint8_t direction);
void key_ctx_from_password(const std::string& typed);
int derive_saved_password_key(KeyContext* ctx);
int save_access_password();
int load_access_password();
// typed: the password of the access dialog, used when no saved password exists.
int unlock_key_store(const std::string& typed = {});
int change_access_password(KeyContext* next);

void hex_to_bytes(const char* hex, uint8_t* out, size_t out_size);
void bytes_to_hex16(const uint8_t in[16], char out[33]);
void copy16(const uint8_t* src, uint8_t* dst);
void random_bytes(uint8_t* buf, size_t count);
void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count);
void copy_key_positions(uint32_t* dst, const uint32_t* src);
void scatter_key_text(const KeyContext* ctx, uint8_t* block);
void gather_key_text(KeyContext* ctx, const uint8_t* block);

}  // namespace brisko
