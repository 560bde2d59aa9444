// The key store's format: the position tables, the byte helpers, the key schedule.
#include "codec/keystore_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace brisko {
namespace {

// The format rules of the position tables: the key block's three tables stay off
// the digest and never share a byte; every position lies inside a block. The first
// and last entries pin the tables to the published format.
TEST(KeyPositions, TablesKeepTheFormatRules) {
  std::set<uint32_t> used;
  for (const uint32_t* t : {key_positions_stored1, key_positions_login, key_positions_stored2}) {
    for (int i = 0; i < 32; ++i) {
      EXPECT_LT(t[i], KEY_BLOCK_DIGEST_AT);
      EXPECT_TRUE(used.insert(t[i]).second) << "position " << t[i] << " used twice";
    }
  }
  std::set<uint32_t> access;
  for (int i = 0; i < 32; ++i) {
    EXPECT_LT(key_positions_access[i], KEY_BLOCK_SIZE);
    EXPECT_TRUE(access.insert(key_positions_access[i]).second);
  }
  struct Pin {
    const uint32_t* table;
    uint32_t first, last;
  };
  for (Pin p : {Pin{key_positions_stored1, 105, 364}, Pin{key_positions_login, 969, 301},
                Pin{key_positions_stored2, 777, 986}, Pin{key_positions_access, 612, 369}}) {
    EXPECT_EQ(p.table[0], p.first);
    EXPECT_EQ(p.table[31], p.last);
  }
}

TEST(KeyBytes, HexConversions) {
  const uint8_t raw[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  char text[33];
  bytes_to_hex16(raw, text);
  EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");
  EXPECT_TRUE(is_key_text(text));

  struct Case {
    const char* what;
    const char* hex;
    size_t out_size;
    size_t written;
  };
  const Case cases[] = {
      {"32 digits, 16 bytes", "00112233445566778899AABBCCDDEEFF", 16, 16},
      {"output smaller than the text: never past it", "00112233445566778899AABBCCDDEEFF", 8, 8},
      {"text ends first", "001122", 16, 3},
      {"odd digit at the end is not a byte", "0011223", 16, 3},
      {"stops at a non-digit", "0011ZZ33", 16, 2},
      {"lower case", "00112233445566778899aabbccddeeff", 16, 16},
      {"empty", "", 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[24];
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(hex_to_bytes(c.hex, out, c.out_size), c.written);
    EXPECT_EQ(std::memcmp(out, raw, c.written), 0);
    for (size_t i = c.written; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i << " written";
  }

  EXPECT_FALSE(is_key_text("00112233445566778899AABBCCDDEEF"));    // 31
  EXPECT_FALSE(is_key_text("00112233445566778899AABBCCDDEEFF0"));  // 33
  EXPECT_FALSE(is_key_text("0011223344556677 899AABBCCDDEEFF"));
}

// Two draws never repeat (the old time-seeded generator repeated within a second).

TEST(KeyInit, TellsWhichCallFailed) {
  KeyContext ctx;
  std::strcpy(ctx.KeyText, "00112233445566778899AABBCCDDEEFG");
  KeyInitError e = key_ctx_prepare(&ctx, DIR_ENCRYPT);
  EXPECT_STREQ(e.call, "makeKey");
  EXPECT_EQ(e.code, BAD_KEY_MAT);
  std::strcpy(ctx.KeyText, "00112233445566778899AABBCCDDEEFF");
  EXPECT_FALSE(key_ctx_prepare(&ctx, DIR_DECRYPT));
}

}  // namespace
}  // namespace brisko
