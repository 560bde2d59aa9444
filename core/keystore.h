#pragma once
// The client's key store: the key contexts of the running program, unlocked with the
// access password, the saved password (LICENSE2) and its change. Red lines for every
// failure; the format itself is in codec/keystore_format.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/keystore_format.h"

namespace brisko {

// Copies the position tables into the four key contexts of g() (start-up).
void install_key_positions();

// makeKey and cipherInit on the context from its KeyText; 1, or 0 after a red line.
int key_ctx_init(KeyContext* ctx, uint8_t direction);
// The access key from the typed password: its first 16 bytes, zero-filled.
void key_ctx_from_password(const std::string& typed);

// The saved-password key (MD5 of the key-block file and the account record's random
// tail) into ctx, ready to encipher; 1, or 0 after a red line.
int derive_saved_password_key(KeyContext* ctx);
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

// Random bytes from getrandom(2); never returns with a short fill.
void random_bytes(uint8_t* buf, size_t count);

}  // namespace brisko
