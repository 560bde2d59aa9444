#pragma once
// Key contexts and the key store: the key block (LICENSE1), the saved access
// password (LICENSE2) and the account record (LICENSE3).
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

// Copies the position tables into the four key contexts of g() (start-up).
void install_key_positions();

// makeKey and cipherInit on the context from its KeyText; 1, or 0 after a red line.
int key_ctx_init(KeyContext* ctx, uint8_t direction);
// The access key from the typed password: its first 16 bytes, zero-filled.
void key_ctx_from_password(const std::string& typed);
// The same rule for any context (the configuration window's new password, the
// creation of a key store): RawKey and KeyText, no key schedule.
void key_ctx_set_password(KeyContext* ctx, const std::string& typed);
// Sets RawKey and its KeyText.
void key_ctx_set_raw(KeyContext* ctx, const uint8_t raw[16]);

// The saved-password key (MD5 of the key-block file and the account record's random
// tail) into ctx, ready to encipher; 1, or 0 after a red line.
int derive_saved_password_key(KeyContext* ctx);
// The same key from the two files' bytes (the key-block file as stored); sets
// RawKey and KeyText only.
void saved_password_key_of(const uint8_t key_block_file[KEY_BLOCK_SIZE], const uint8_t account[KEY_BLOCK_SIZE],
                           KeyContext* ctx);
int save_access_password();
// Reads the saved access password into key_ctx_access; 0 (after a red line) when
// the file cannot be read or does not hold a key text.
int load_access_password();
// 1 when the key block opened with the access password: the saved one when its
// file exists, else typed (the password dialog's text). Any failure of a saved
// password deletes its file, so the next attempt uses the typed one.
int unlock_key_store(const std::string& typed = {});
// Re-enciphers the key block under next->RawKey (written to a temporary file and
// renamed) and only then makes it the key of key_ctx_access; 1, or 0 after a red
// line with the key block and key_ctx_access unchanged.
int change_access_password(KeyContext* next);

// Reads hex pairs until the text's NUL, a character that is not a hex digit or
// out_size bytes, whichever comes first; returns the bytes written.
size_t hex_to_bytes(const char* hex, uint8_t* out, size_t out_size);
void bytes_to_hex16(const uint8_t in[16], char out[33]);
// True for exactly 32 hex digits and a NUL.
bool is_key_text(const char* text);
void copy16(const uint8_t* src, uint8_t* dst);
// Random bytes from getrandom(2); never returns with a short fill.
void random_bytes(uint8_t* buf, size_t count);
void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count);
void copy_key_positions(uint32_t* dst, const uint32_t* src);
void scatter_key_text(const KeyContext* ctx, uint8_t* block);
void gather_key_text(KeyContext* ctx, const uint8_t* block);

// Whole-block Twofish over a key-store block with a context made by key_ctx_init.
// False when fewer bits were processed than asked.
bool key_block_encrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out);
bool key_block_decrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out);
// MD5 of the first KEY_BLOCK_DIGEST_AT plaintext bytes matches the rest.
bool key_block_digest_ok(const uint8_t plain[KEY_BLOCK_SIZE]);

// Files of the key store, with no status lines (the server uses them too).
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
