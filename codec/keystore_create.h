#pragma once
// Making a new key store: the server's account command, the demo and the tests use
// it. It needs no global state and writes no status lines.
#include <cstdint>
#include <string>

namespace brisko {

// The keys a new store holds, raw and as their key texts (32 upper-case hex digits).
struct KeyMaterial {
  uint8_t stored1[16] = {};
  uint8_t login[16] = {};
  uint8_t stored2[16] = {};
  uint8_t access[16] = {};  // the password's 16 bytes, zero-filled
  char stored1_text[33] = {};
  char login_text[33] = {};
  char stored2_text[33] = {};
  char access_text[33] = {};
};

// Writes a new key store: the account record (license3: user_group, user_number,
// keep_key as KeepKeyOnServer, 1014 random bytes), the key block (license1: fresh
// random stored1, login and stored2 keys, enciphered under the password's key) and,
// when license2_or_empty is a path, the saved password. Each file is replaced
// through a synced temporary file. The password's first 16 bytes make its key, as
// at the access prompt. Paths are used as given; their folders must exist.
// Returns false, with the reason in *error when given, for an empty password, a
// file that cannot be written or no random bytes. A caller that replaces a store without saving its
// password should delete the old saved-password file: it no longer matches (and
// would be refused, then deleted, at the next unlock).
bool create_key_store(const std::string& license1, const std::string& license2_or_empty,
                      const std::string& license3, uint16_t user_group, uint32_t user_number, bool keep_key,
                      const std::string& password, KeyMaterial* out, std::string* error = nullptr);

}  // namespace brisko
