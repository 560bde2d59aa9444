#pragma once
// The key store's format: key contexts, the fixed position tables, the key block's
// cipher and digest, and the store's files read and written whole. No status lines:
// failures come back to the caller, who words and logs them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/twofish.h"

namespace brisko {

struct KeyContext {
  keyInstance key;
  cipherInstance cipher;
  uint8_t RawKey[16] = {};
  char KeyText[33] = {};  // 32 upper-case hex digits of RawKey; also the PC1 key
  uint32_t Positions[32] = {};
};

constexpr size_t KEY_BLOCK_SIZE = 1024;
constexpr int KEY_BLOCK_BITS = KEY_BLOCK_SIZE * 8;
// The key block's plaintext ends in the MD5 of the bytes before it.
constexpr size_t KEY_BLOCK_DIGEST_AT = 1008;
// The account record's random tail, which enters the saved-password key.
constexpr size_t ACCOUNT_RANDOM_AT = 10;
// A typed access password gives at most this many key bytes.
constexpr size_t PASSWORD_KEY_BYTES = 16;

// The fixed position tables of the key-store format.
extern const uint32_t key_positions_stored1[32];
extern const uint32_t key_positions_login[32];
extern const uint32_t key_positions_stored2[32];
extern const uint32_t key_positions_access[32];

// Wipes key material held on the stack once it is no longer needed.
struct Wipe {
  void* p;
  size_t n;
  ~Wipe();
};

// The call of the key schedule that failed and its error code.
struct KeyInitError {
  const char* call = nullptr;  // "makeKey" or "cipherInit"; null when both succeeded
  int code = 0;
  explicit operator bool() const { return call != nullptr; }
};
// makeKey and cipherInit (ECB) on the context from its KeyText.
KeyInitError key_ctx_prepare(KeyContext* ctx, uint8_t direction);
// The access key rule for any context: the typed password's first 16 bytes,
// zero-filled, as RawKey and KeyText; no key schedule.
void key_ctx_set_password(KeyContext* ctx, const std::string& typed);
// Sets RawKey and its KeyText.
void key_ctx_set_raw(KeyContext* ctx, const uint8_t raw[16]);
// The saved-password key from the two files' bytes (the key-block file as stored):
// MD5 of the key-block file and the account record's random tail. Sets RawKey and
// KeyText only.
void saved_password_key_of(const uint8_t key_block_file[KEY_BLOCK_SIZE], const uint8_t account[KEY_BLOCK_SIZE],
                           KeyContext* ctx);

// Reads hex pairs until the text's NUL, a character that is not a hex digit or
// out_size bytes, whichever comes first; returns the bytes written.
size_t hex_to_bytes(const char* hex, uint8_t* out, size_t out_size);
void bytes_to_hex16(const uint8_t in[16], char out[33]);
// True for exactly 32 hex digits and a NUL.
bool is_key_text(const char* text);
void copy16(const uint8_t* src, uint8_t* dst);
void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count);
void copy_key_positions(uint32_t* dst, const uint32_t* src);
void scatter_key_text(const KeyContext* ctx, uint8_t* block);
void gather_key_text(KeyContext* ctx, const uint8_t* block);

// Whole-block Twofish over a key-store block with a prepared context. False when
// fewer bits were processed than asked.
bool key_block_encrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out);
bool key_block_decrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out);
// MD5 of the first KEY_BLOCK_DIGEST_AT plaintext bytes matches the rest.
bool key_block_digest_ok(const uint8_t plain[KEY_BLOCK_SIZE]);

// A failed read or write of a key-store file.
struct KeyFileError {
  enum Step { NONE, OPEN, READ, WRITE } step = NONE;
  int err = 0;
  std::string path;
  explicit operator bool() const { return step != NONE; }
  // "Error abriendo el fichero '%s' (%s)." and its read and write forms.
  std::string Message() const;
};
// Reads exactly n bytes from the start of path.
KeyFileError read_key_file(const std::string& path, uint8_t* data, size_t n);
// Replaces path with n bytes through a synced temporary file in the same folder and
// a rename, so the old file stays whole until the new one is.
KeyFileError write_key_file(const std::string& path, const uint8_t* data, size_t n);

}  // namespace brisko
