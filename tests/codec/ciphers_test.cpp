// Twofish through the hex-key interface, PC1 and MD5 against published and
// independently worked-out vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/md5.h"
#include "codec/pc1.h"
#include "codec/twofish.h"
#include "support/cipher_vectors.h"

namespace brisko {
namespace {

using Bytes = std::vector<uint8_t>;
namespace cv = test::cipher;

// Copies n bytes into a vector so EXPECT_EQ compares contents and prints both sides on failure.
Bytes bytes_of(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// Bundles a 128-bit key made from hex text with an ECB cipher instance; setup uses EXPECT, so a
// bad key is reported and the test still goes on to show what the block calls then do.
struct Twofish {
  keyInstance key;
  cipherInstance cipher;
  explicit Twofish(const char* key_text, uint8_t direction = DIR_ENCRYPT) {
    EXPECT_EQ(makeKey(&key, direction, 128, key_text), TF_TRUE);
    EXPECT_EQ(cipherInit(&cipher, MODE_ECB, nullptr), TF_TRUE);
  }
  // The output holds one 16-byte block; the block call returns how many bits it processed, which
  // must equal bits for a whole block.
  Bytes Encrypt(const uint8_t* in, int bits = 128) {
    Bytes out(16, 0);
    EXPECT_EQ(blockEncrypt(&cipher, &key, in, bits, out.data()), bits);
    return out;
  }
  Bytes Decrypt(const uint8_t* in, int bits = 128) {
    Bytes out(16, 0);
    EXPECT_EQ(blockDecrypt(&cipher, &key, in, bits, out.data()), bits);
    return out;
  }
};

// Catches a wrong key-byte order or nibble order in the key text, and a swapped
// direction, against the designers' table.
TEST(Twofish, PublishedTableBothDirections) {
  // Each vector gets a fresh key for each direction, so a schedule that works only for encryption
  // or only for decryption fails one of the two checks.
  for (const auto& v : cv::kTwofish128) {
    SCOPED_TRACE(v.key_text);
    Twofish enc(v.key_text, DIR_ENCRYPT);
    EXPECT_EQ(enc.Encrypt(v.plain), bytes_of(v.cipher, 16));
    Twofish dec(v.key_text, DIR_DECRYPT);
    EXPECT_EQ(dec.Decrypt(v.cipher), bytes_of(v.plain, 16));
  }
}

// One key instance serves both directions, whatever it was made for, and keeps
// doing so after each change; the direction field follows the last use.
TEST(Twofish, KeyInstanceServesBothDirections) {
  const auto& v = cv::kTwofish128[2];
  // The key is made once for each direction, then used to decrypt, encrypt and decrypt in that
  // order, so the last decrypt shows that switching back also works.
  for (uint8_t made_for : {DIR_ENCRYPT, DIR_DECRYPT}) {
    SCOPED_TRACE(int(made_for));
    Twofish tf(v.key_text, made_for);
    EXPECT_EQ(tf.Decrypt(v.cipher), bytes_of(v.plain, 16));
    EXPECT_EQ(tf.key.direction, DIR_DECRYPT);
    EXPECT_EQ(tf.Encrypt(v.plain), bytes_of(v.cipher, 16));
    EXPECT_EQ(tf.key.direction, DIR_ENCRYPT);
    EXPECT_EQ(tf.Decrypt(v.cipher), bytes_of(v.plain, 16));
  }
}

// A TF_TRUE result alone does not mean a usable key: empty and null text return it with no
// schedule, so scheduled is checked in every case.
TEST(Twofish, MakeKeyReturnCodes) {
  struct Case {
    const char* what;
    uint8_t direction;
    const char* text;
    int expected;
    bool scheduled;
  };
  const Case cases[] = {
      {"upper-case hex", DIR_ENCRYPT, "0123456789ABCDEF0123456789ABCDEF", TF_TRUE, true},
      {"mixed case", DIR_DECRYPT, "0123456789abcdefABCDEF0123456789", TF_TRUE, true},
      {"G first", DIR_ENCRYPT, "G0000000000000000000000000000000", BAD_KEY_MAT, false},
      {"g last", DIR_ENCRYPT, "0000000000000000000000000000000g", BAD_KEY_MAT, false},
      {"blank inside", DIR_ENCRYPT, "000000000000000 0000000000000000", BAD_KEY_MAT, false},
      {"text too short", DIR_ENCRYPT, "0000000000", BAD_KEY_MAT, false},
      {"empty text: fields only", DIR_ENCRYPT, "", TF_TRUE, false},
      {"null text: fields only", DIR_DECRYPT, nullptr, TF_TRUE, false},
      {"bad direction", 2, "00000000000000000000000000000000", BAD_KEY_DIR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyInstance key;
    EXPECT_EQ(makeKey(&key, c.direction, 128, c.text), c.expected);
    EXPECT_EQ(key.scheduled, c.scheduled);
    // Direction and key length are checked only for accepted calls; the refused cases make no
    // promise about those fields.
    if (c.expected == TF_TRUE) {
      EXPECT_EQ(key.direction, c.direction);
      EXPECT_EQ(key.keyLen, 128);
    }
  }
  keyInstance key;
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 100, "00000000000000000000000000000000"), TF_TRUE);
  EXPECT_EQ(key.keyLen, 128) << "key length rounds up to a multiple of 64";
  // 100 was accepted as 128 above, yet 64, a whole multiple, is refused along with 0 and 257.
  for (int bad_len : {0, 64, 257}) {
    EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, bad_len, "00000000000000000000000000000000"), BAD_KEY_MAT) << bad_len;
  }
  // A null instance has its own code, distinct from bad key material.
  EXPECT_EQ(makeKey(nullptr, DIR_ENCRYPT, 128, "00"), BAD_KEY_INSTANCE);
}

// A key without a schedule must never encipher (it would use a zero or stale key).
TEST(Twofish, UnscheduledKeyIsRefused) {
  keyInstance key;
  cipherInstance cipher;
  // ASSERT here, since the refusals below only mean something when setup itself succeeded.
  ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 128, ""), TF_TRUE);
  ASSERT_EQ(cipherInit(&cipher, MODE_ECB, nullptr), TF_TRUE);
  uint8_t in[16] = {}, out[16] = {};
  EXPECT_EQ(blockEncrypt(&cipher, &key, in, 128, out), BAD_KEY_INSTANCE);
  EXPECT_EQ(blockDecrypt(&cipher, &key, in, 128, out), BAD_KEY_INSTANCE);
}

// Whole blocks only: the result tells the caller how much was done, and nothing
// past the last whole block is written.
TEST(Twofish, LengthsAndBlockIndependence) {
  const auto& v = cv::kTwofish128[0];
  Twofish tf(v.key_text);
  Bytes in(48, 0);
  struct Case {
    int bits;
    int processed;
  };
  // Processed bits are whole 128-bit blocks: 200 gives 128 (one block, the other 72 bits dropped),
  // and 127 gives 0.
  for (Case c : {Case{384, 384}, Case{256, 256}, Case{200, 128}, Case{127, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.bits);
    // 0xEE marks bytes the call must not touch; any other value past the processed part shows a
    // write.
    Bytes out(48, 0xEE);
    EXPECT_EQ(blockEncrypt(&tf.cipher, &tf.key, in.data(), c.bits, out.data()), c.processed);
    // Bits to bytes: 384 processed gives 48 bytes, checked as three 16-byte blocks.
    size_t done = static_cast<size_t>(c.processed / 8);
    // The input is all zero bytes and ECB enciphers each block alone, so every finished block must
    // equal vector 0's ciphertext; this holds only while that vector's plaintext is the zero
    // block.
    for (size_t b = 0; b < done; b += 16) EXPECT_EQ(Bytes(out.begin() + b, out.begin() + b + 16), bytes_of(v.cipher, 16));
    for (size_t i = done; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i << " written";
  }
  Bytes out(16);
  // A negative length returns an error code, not a count of zero.
  EXPECT_EQ(blockEncrypt(&tf.cipher, &tf.key, in.data(), -128, out.data()), BAD_INPUT_LEN);
}

TEST(Twofish, CipherInitModesAndVectors) {
  cipherInstance c;
  EXPECT_EQ(cipherInit(&c, MODE_ECB, nullptr), TF_TRUE);
  EXPECT_EQ(cipherInit(&c, MODE_ECB, "not hex at all"), TF_TRUE) << "ECB ignores the vector";
  // One non-hex character in the last place is enough to refuse the vector.
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "000102030405060708090A0B0C0D0E0Z"), BAD_IV_MAT);
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "00010203"), BAD_IV_MAT) << "short vector";
  EXPECT_EQ(cipherInit(&c, MODE_CBC, "000102030405060708090A0B0C0D0E0F"), TF_TRUE);
  // The first word is the vector bytes 00 01 02 03 read least significant first, giving
  // 0x03020100.
  EXPECT_EQ(c.iv32[0], 0x03020100u);
  // 9 is not a mode the call knows.
  EXPECT_EQ(cipherInit(&c, 9, nullptr), BAD_CIPHER_MODE);

  // Only the codebook mode enciphers; a chained mode is refused, not run as ECB.
  Twofish tf(cv::kTwofish128[0].key_text);
  // The CBC init is accepted with a null vector, so the refusal below comes from the block call
  // itself.
  ASSERT_EQ(cipherInit(&tf.cipher, MODE_CBC, nullptr), TF_TRUE);
  uint8_t in[16] = {}, out[16] = {};
  EXPECT_EQ(blockEncrypt(&tf.cipher, &tf.key, in, 128, out), BAD_CIPHER_MODE);
}

// Feeds m in pieces of piece bytes, the last one shorter: 10 bytes with piece 7 go in as 7 then 3.
// An empty message gets no update at all, and piece must not be 0, or the loop never advances.
Bytes md5_of(const std::string& m, size_t piece) {
  MD5_CTX c;
  md5_init(&c);
  for (size_t at = 0; at < m.size(); at += piece) md5_update(&c, m.data() + at, std::min(piece, m.size() - at));
  uint8_t d[16];
  md5_final(d, &c);
  return Bytes(d, d + 16);
}

// RFC 1321 digests, in one call and fed in odd pieces.
TEST(Md5, Rfc1321Suite) {
  for (const auto& v : cv::kMd5) {
    SCOPED_TRACE(v.message);
    // Pieces of 1, 7 and 63 bytes cut across MD5's 64-byte blocks at different offsets, so the
    // buffering between updates is exercised; 1000 feeds a short message in one call.
    for (size_t piece : {size_t{1000}, size_t{1}, size_t{7}, size_t{63}}) {
      EXPECT_EQ(md5_of(v.message, piece), bytes_of(v.digest, 16)) << "pieces of " << piece;
    }
  }
}

// Enciphers or deciphers a copy with one pc1_crypt call per segment: cuts {4} on 5 bytes give one
// call on bytes 0 to 3 and one on byte 4. Cuts must rise and stay within n; with no cuts the whole
// copy goes in one call.
Bytes pc1(int direction, const uint8_t* data, size_t n, std::initializer_list<size_t> cuts = {}) {
  Bytes b(data, data + n);
  size_t at = 0;
  for (size_t cut : cuts) {
    pc1_crypt(direction, cv::kPc1Key, b.data() + at, static_cast<long>(cut - at));
    at = cut;
  }
  pc1_crypt(direction, cv::kPc1Key, b.data() + at, static_cast<long>(n - at));
  return b;
}

// The worked-out vectors both ways; any direction value other than 1 deciphers.
TEST(Pc1, KnownAnswers) {
  struct Case {
    const char* what;
    const uint8_t* plain;
    const uint8_t* cipher;
    size_t n;
  };
  const uint8_t zeros[4] = {};
  const Case cases[] = {
      {"abc", cv::kPc1PlainAbc, cv::kPc1CipherAbc, 3},
      {"Hello", cv::kPc1PlainHello, cv::kPc1CipherHello, 5},
      {"four zeros", zeros, cv::kPc1CipherZeros4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pc1(PC1_ENCRYPT, c.plain, c.n), bytes_of(c.cipher, c.n));
    for (int dir : {PC1_DECRYPT, 2, -1}) EXPECT_EQ(pc1(dir, c.cipher, c.n), bytes_of(c.plain, c.n)) << dir;
  }
  // A single byte exposes the first keystream byte: its cipher byte is the plain byte XOR that
  // keystream byte.
  const uint8_t one = 'Z';
  EXPECT_EQ(pc1(PC1_ENCRYPT, &one, 1)[0], 'Z' ^ cv::kPc1FirstKeystreamByte);
}

// Every call restarts from the key: cut points change the result and must be
// the same on both sides.
TEST(Pc1, CutPointsBelongToTheFormat) {
  const uint8_t* hello = cv::kPc1PlainHello;
  // Split at 4: the fifth byte is enciphered with the keystream restarted from its first byte, so
  // the result differs from the one-call result.
  Bytes split = pc1(PC1_ENCRYPT, hello, 5, {4});
  EXPECT_EQ(split, bytes_of(cv::kPc1CipherHello4Plus1, 5));
  EXPECT_NE(split, bytes_of(cv::kPc1CipherHello, 5));
  EXPECT_EQ(pc1(PC1_DECRYPT, split.data(), 5, {4}), bytes_of(hello, 5));
  // Deciphering the split result in one call uses a later keystream byte for the fifth byte, so
  // that byte does not come back.
  EXPECT_NE(pc1(PC1_DECRYPT, split.data(), 5), bytes_of(hello, 5)) << "deciphered in one call";

  Bytes big(8192);
  // i*31+7 is taken mod 256; since 31 is odd, the pattern runs through all 256 values before it
  // repeats.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  // Cuts at 1, 4096 and 4100 make segments of 1, 4095, 4 and 4092 bytes.
  Bytes enc = pc1(PC1_ENCRYPT, big.data(), big.size(), {1, 4096, 4100});
  EXPECT_EQ(pc1(PC1_DECRYPT, enc.data(), enc.size(), {1, 4096, 4100}), big);
}

TEST(Pc1, EmptyOrNegativeLengthLeavesBufferAlone) {
  // Zero and negative lengths, which the helper's casts to long could produce, must leave all four
  // bytes as they were.
  for (long len : {0L, -1L, -8192L}) {
    uint8_t buf[4] = {1, 2, 3, 4};
    pc1_crypt(PC1_ENCRYPT, cv::kPc1Key, buf, len);
    EXPECT_EQ(bytes_of(buf, 4), (Bytes{1, 2, 3, 4})) << len;
  }
}

}  // namespace
}  // namespace brisko
