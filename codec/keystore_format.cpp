/*
 * Provides the key store's primitives: hex conversion, placing key texts into 1024-byte blocks
 * through position tables, Twofish ECB over a whole block, the digest check, and whole-file reads
 * and replacing writes. A KeyContext is filled by key_ctx_set_raw or key_ctx_set_password, which
 * set RawKey and KeyText. key_ctx_prepare must then build the key schedule from KeyText before
 * key_block_encrypt or key_block_decrypt can run. Failures come back as small structs that the
 * caller words.
 */
#include "codec/keystore_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/format_text.h"
#include "codec/md5.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace brisko {

// Entry i gives the byte index in a key block of key-text character i, taken modulo
// KEY_BLOCK_SIZE.
const uint32_t key_positions_stored1[32] = {105, 393, 125, 704, 228, 96,  51,  106, 945, 804, 31,
                                            432, 48,  793, 512, 623, 549, 54,  897, 731, 387, 743,
                                            696, 614, 162, 656, 978, 579, 959, 413, 499, 364};
const uint32_t key_positions_login[32] = {969, 686, 149, 663, 225, 214, 787, 841, 347, 493, 276,
                                          1000, 438, 65, 411, 282, 186, 632, 188, 769, 477, 362,
                                          582, 884, 88,  78,  14,  802, 367, 514, 515, 301};
const uint32_t key_positions_stored2[32] = {777, 530, 971, 466, 308, 898, 936, 751, 342, 401, 264,
                                            309, 15,  776, 617, 920, 167, 311, 42,  647, 74,  97,
                                            902, 205, 860, 875, 729, 1,   185, 745, 333, 986};
const uint32_t key_positions_access[32] = {612, 840, 173, 825, 545, 480, 242, 812, 573, 427, 395,
                                           695, 689, 804, 15,  244, 818, 765, 453, 582, 268, 51,
                                           449, 325, 27,  1009, 324, 214, 470, 657, 405, 369};

namespace {

// The 'e' in the modes is the glibc flag that opens the file close-on-exec.
FilePtr open_file(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so write_key_file always has a folder it can
// open for fsync.
std::string folder_of(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string(1, '/') : path.substr(0, cut);
}

}  // namespace

// explicit_bzero is used so the wipe is not dropped as a dead store.
Wipe::~Wipe() { explicit_bzero(p, n); }

// ---- byte helpers ----

size_t hex_to_bytes(const char* hex, uint8_t* out, size_t out_size) {
  if (!hex || !out) return 0;
  size_t n = 0;
  for (; n < out_size; ++n) {
    // The low digit is read only after the high one was a hex digit, and so not the NUL. The reads
    // therefore stay inside the text. "0aZ" gives one byte.
    int hi = hex_value(hex[2 * n]);
    if (hi < 0) break;
    int lo = hex_value(hex[2 * n + 1]);
    if (lo < 0) break;
    out[n] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n;
}

void bytes_to_hex16(const uint8_t in[16], char out[33]) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    // High nibble first: byte 0x3C becomes "3C".
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 15];
  }
  out[32] = '\0';
}

bool is_key_text(const char* text) {
  for (int i = 0; i < 32; ++i) {
    // Both lower and upper case pass, although bytes_to_hex16 writes upper case only.
    if (hex_value(text[i]) < 0) return false;
  }
  return text[32] == '\0';
}

void copy16(const uint8_t* src, uint8_t* dst) { std::memmove(dst, src, 16); }

void xor_bytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = a[i] ^ b[i];
}

void copy_key_positions(uint32_t* dst, const uint32_t* src) { std::memcpy(dst, src, 32 * sizeof(uint32_t)); }

void scatter_key_text(const KeyContext* ctx, uint8_t* block) {
  // Every table value is reduced modulo the block size, so each write lands inside the block.
  for (int i = 0; i < 32; ++i) block[ctx->Positions[i] % KEY_BLOCK_SIZE] = static_cast<uint8_t>(ctx->KeyText[i]);
}

void gather_key_text(KeyContext* ctx, const uint8_t* block) {
  for (int i = 0; i < 32; ++i) ctx->KeyText[i] = static_cast<char>(block[ctx->Positions[i] % KEY_BLOCK_SIZE]);
  ctx->KeyText[32] = '\0';
}

// ---- key contexts ----

KeyInitError key_ctx_prepare(KeyContext* ctx, uint8_t direction) {
  // The 128-bit key is built from KeyText, not from RawKey, so the two must describe the same key,
  // as key_ctx_set_raw keeps them.
  int rc = makeKey(&ctx->key, direction, 128, ctx->KeyText);
  if (rc != TF_TRUE) return {"makeKey", rc};
  rc = cipherInit(&ctx->cipher, MODE_ECB, nullptr);
  if (rc != TF_TRUE) return {"cipherInit", rc};
  return {};
}

void key_ctx_set_raw(KeyContext* ctx, const uint8_t raw[16]) {
  copy16(raw, ctx->RawKey);
  bytes_to_hex16(ctx->RawKey, ctx->KeyText);
}

void key_ctx_set_password(KeyContext* ctx, const std::string& typed) {
  // A shorter password is padded with zeros and a longer one is cut at 16 bytes: "abc" gives 61 62
  // 63 followed by 13 zero bytes. Wipe clears raw on return.
  uint8_t raw[PASSWORD_KEY_BYTES] = {};
  Wipe wipe{raw, sizeof raw};
  std::memcpy(raw, typed.data(), std::min(typed.size(), sizeof raw));
  key_ctx_set_raw(ctx, raw);
}

bool key_block_encrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out) {
  // The call succeeds only when all 8192 bits are reported as processed.
  return blockEncrypt(&ctx->cipher, &ctx->key, in, KEY_BLOCK_BITS, out) == KEY_BLOCK_BITS;
}

bool key_block_decrypt(KeyContext* ctx, const uint8_t* in, uint8_t* out) {
  return blockDecrypt(&ctx->cipher, &ctx->key, in, KEY_BLOCK_BITS, out) == KEY_BLOCK_BITS;
}

bool key_block_digest_ok(const uint8_t plain[KEY_BLOCK_SIZE]) {
  MD5_CTX c;
  md5_init(&c);
  md5_update(&c, plain, KEY_BLOCK_DIGEST_AT);
  uint8_t digest[16];
  md5_final(digest, &c);
  return std::memcmp(digest, plain + KEY_BLOCK_DIGEST_AT, 16) == 0;
}

// ---- files ----

std::string KeyFileError::Message() const {
  // Every step other than OPEN and READ is worded as a write failure.
  const char* fmt = step == OPEN    ? "Error abriendo el fichero '%s' (%s)."
                    : step == READ  ? "Error leyendo del fichero '%s' (%s)."
                                    : "Error escribiendo en el fichero '%s' (%s).";
  return format_text(LOG_TEXT_MAX, fmt, path.c_str(), errno_text_of(err));
}

KeyFileError read_key_file(const std::string& path, uint8_t* data, size_t n) {
  KeyFileError e;
  e.path = path;
  FilePtr f = open_file(path, "rbe");
  if (!f) {
    e.step = KeyFileError::OPEN;
    e.err = errno;
    return e;
  }
  // A short read is a READ failure; bytes beyond n are not checked.
  if (std::fread(data, 1, n, f.get()) != n) {
    e.step = KeyFileError::READ;
    // A file that is merely short sets no error number; say what is missing.
    e.err = std::ferror(f.get()) && errno ? errno : ENODATA;
  }
  return e;
}

KeyFileError write_key_file(const std::string& path, const uint8_t* data, size_t n) {
  KeyFileError e;
  e.path = path;
  std::string tmp = path + ".tmp";
  {
    // The data goes to path + ".tmp" first, so path itself changes only at the rename.
    FilePtr f = open_file(tmp, "wbe");
    if (!f) {
      e.step = KeyFileError::OPEN;
      e.err = errno;
      return e;
    }
    // The saved password opens the key block: only the owner may read either.
    ::fchmod(fileno(f.get()), 0600);
    // The bytes are flushed and synced before the rename makes them visible; the first step that
    // fails skips the rest.
    bool ok = std::fwrite(data, 1, n, f.get()) == n && std::fflush(f.get()) == 0 && ::fsync(fileno(f.get())) == 0;
    // errno is saved here because fclose may change it.
    int err = errno;
    int closed = std::fclose(f.release());
    if (!ok || closed != 0) {
      e.step = KeyFileError::WRITE;
      // When the writes succeeded, it was the close that failed, so its errno is reported;
      // otherwise the value saved above is.
      e.err = ok ? errno : err;
      ::unlink(tmp.c_str());
      return e;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    e.step = KeyFileError::WRITE;
    e.err = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  // Make the rename itself durable.
  const std::string folder = folder_of(path);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened skips the folder sync without failing the write.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return e;
}

void saved_password_key_of(const uint8_t key_block_file[KEY_BLOCK_SIZE], const uint8_t account[KEY_BLOCK_SIZE],
                           KeyContext* ctx) {
  MD5_CTX c;
  md5_init(&c);
  md5_update(&c, key_block_file, KEY_BLOCK_SIZE);
  // Only bytes 10 to 1023 of the account enter the digest; the group, number and flag do not.
  md5_update(&c, account + ACCOUNT_RANDOM_AT, KEY_BLOCK_SIZE - ACCOUNT_RANDOM_AT);
  uint8_t digest[16];
  md5_final(digest, &c);
  // The 16-byte digest becomes the raw key directly.
  key_ctx_set_raw(ctx, digest);
}

}  // namespace brisko
