/*
 * Creates a new key store. Three random keys have their key texts scattered into a random block,
 * which ends in its MD5 and is enciphered under the password's key. The account record is written
 * first, then that key block. When a path is given, a third block is written, enciphered under a
 * key derived from both of those files, and it carries the access key's text. Any failure returns
 * false at once, and no later file is written.
 */
#include "codec/keystore_create.h"

#include <cstring>

#include "codec/keystore_format.h"
#include "codec/md5.h"
#include "platform/errors.h"
#include "platform/little_endian.h"
#include "platform/random.h"

namespace brisko {

namespace {

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool draw_random(uint8_t* buf, size_t count, std::string* error) {
  int err = fill_random(buf, count);
  // A nonzero result from fill_random is worded into *error as an error number.
  return err ? fail(error, std::string("getrandom (") + errno_text_of(err) + ").") : true;
}

bool random_key(KeyContext* ctx, const uint32_t* positions, std::string* error) {
  uint8_t raw[16];
  if (!draw_random(raw, sizeof raw, error)) return false;
  key_ctx_set_raw(ctx, raw);
  copy_key_positions(ctx->Positions, positions);
  return true;
}

bool ready_to_encipher(KeyContext* ctx) { return !key_ctx_prepare(ctx, DIR_ENCRYPT); }

bool write_file(const std::string& path, const uint8_t* data, std::string* error) {
  KeyFileError e = write_key_file(path, data, KEY_BLOCK_SIZE);
  return e ? fail(error, e.Message()) : true;
}

}  // namespace

bool create_key_store(const std::string& license1, const std::string& license2_or_empty,
                      const std::string& license3, uint16_t user_group, uint32_t user_number, bool keep_key,
                      const std::string& password, KeyMaterial* out, std::string* error) {
  if (password.empty()) return fail(error, "La clave de acceso está vacía.");

  KeyContext stored1, login, stored2, access;
  if (!random_key(&stored1, key_positions_stored1, error) || !random_key(&login, key_positions_login, error) ||
      !random_key(&stored2, key_positions_stored2, error))
    return false;
  // The access key comes from the password, not from random bytes, and it is the key prepared to
  // encipher the key block.
  key_ctx_set_password(&access, password);
  copy_key_positions(access.Positions, key_positions_access);
  if (!ready_to_encipher(&access)) return fail(error, "Error iniciando clave.");

  uint8_t account[KEY_BLOCK_SIZE];
  // The whole record is filled at random first. Bytes 0 to 9 then take the group (2 bytes), the
  // number (4) and the flag (4), so bytes 10 onward stay the random tail.
  if (!draw_random(account, sizeof account, error)) return false;
  put_u16le(account + 0, user_group);
  put_u32le(account + 2, user_number);
  put_u32le(account + 6, keep_key ? 1 : 0);

  uint8_t plain[KEY_BLOCK_SIZE];
  if (!draw_random(plain, sizeof plain, error)) return false;
  // Each key's 32 text characters overwrite the random bytes at its own table's positions.
  scatter_key_text(&stored1, plain);
  scatter_key_text(&login, plain);
  scatter_key_text(&stored2, plain);
  MD5_CTX c;
  md5_init(&c);
  md5_update(&c, plain, KEY_BLOCK_DIGEST_AT);
  // Bytes 1008 to 1023 become the MD5 of the first 1008 bytes, which key_block_digest_ok checks
  // after deciphering.
  md5_final(plain + KEY_BLOCK_DIGEST_AT, &c);

  uint8_t key_block[KEY_BLOCK_SIZE];
  bool ok = key_block_encrypt(&access, plain, key_block);
  // The plaintext holds every key's text, so it is wiped whether or not the encipher succeeded.
  explicit_bzero(plain, sizeof plain);
  if (!ok) return fail(error, "ERROR: blockEncrypt().");

  // The account first: the saved password's key depends on it and on the key block.
  if (!write_file(license3, account, error)) return false;
  if (!write_file(license1, key_block, error)) return false;

  if (!license2_or_empty.empty()) {
    KeyContext saved;
    // The key is derived from the key block as written (its ciphertext) and the account's random
    // tail, so it matches only this pair of files.
    saved_password_key_of(key_block, account, &saved);
    if (!ready_to_encipher(&saved)) return fail(error, "Error iniciando clave.");
    uint8_t saved_plain[KEY_BLOCK_SIZE];
    uint8_t saved_block[KEY_BLOCK_SIZE];
    if (!draw_random(saved_plain, sizeof saved_plain, error)) return false;
    // The saved block holds the access key's text at the access positions among random bytes, with
    // no digest.
    scatter_key_text(&access, saved_plain);
    ok = key_block_encrypt(&saved, saved_plain, saved_block);
    explicit_bzero(saved_plain, sizeof saved_plain);
    if (!ok) return fail(error, "ERROR: blockEncrypt().");
    if (!write_file(license2_or_empty, saved_block, error)) return false;
  }

  if (out) {
    copy16(stored1.RawKey, out->stored1);
    copy16(login.RawKey, out->login);
    copy16(stored2.RawKey, out->stored2);
    copy16(access.RawKey, out->access);
    std::memcpy(out->stored1_text, stored1.KeyText, 33);
    std::memcpy(out->login_text, login.KeyText, 33);
    std::memcpy(out->stored2_text, stored2.KeyText, 33);
    std::memcpy(out->access_text, access.KeyText, 33);
  }
  return true;
}

}  // namespace brisko
