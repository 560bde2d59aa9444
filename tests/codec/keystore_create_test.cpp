// A new key store's files, read back by hand, and what its creation refuses.
#include "codec/keystore_create.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/keystore_format.h"
#include "support/fixture.h"

namespace brisko {
namespace {

using test::read_file;

constexpr char kPassword[] = "correct horse battery";  // 21 bytes: only 16 count

class KeyStoreCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("brisko-keys");
    ::mkdir(Path("etc").c_str(), 0755);
  }
  void TearDown() override { test::remove_tree(dir); }

  // Runs create_key_store with the group 1234 and the number 56789012, which the account file must
  // carry back. An empty saved-password path means no saved file is written. EXPECT_TRUE only
  // reports a failure with its error text, so the keys are still returned and the later checks run
  // against them.
  KeyMaterial Create(bool save_password, const std::string& password = kPassword) {
    KeyMaterial keys;
    std::string error;
    EXPECT_TRUE(create_key_store(KeyBlock(), save_password ? Saved() : "", Account(), 1234, 56789012, true, password,
                                 &keys, &error))
        << error;
    return keys;
  }
  std::string Path(const std::string& rel) const { return dir + "/" + rel; }
  std::string KeyBlock() const { return Path("etc/license1.dat"); }
  std::string Saved() const { return Path("etc/license2.dat"); }
  std::string Account() const { return Path("etc/license3.dat"); }
  bool Exists(const std::string& p) const {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
  }

  std::string dir;
};

// The files a new store is made of, read back by hand rather than through unlock.
TEST_F(KeyStoreCreateTest, CreatedFilesHaveTheStoreFormat) {
  KeyMaterial keys = Create(false);
  EXPECT_FALSE(Exists(Saved()));

  // The account file is one KEY_BLOCK_SIZE block with little-endian fields at the front: a 16-bit
  // value at 0, then 32-bit values at 2 and 6.
  std::string account = read_file(Account());
  ASSERT_EQ(account.size(), KEY_BLOCK_SIZE);
  const auto* a = reinterpret_cast<const uint8_t*>(account.data());
  EXPECT_EQ(a[0] | a[1] << 8, 1234);
  // The top byte is cast to uint32_t before the shift by 24, because a byte of 0x80 or more
  // shifted as a promoted int would overflow its sign bit.
  EXPECT_EQ(uint32_t(a[2] | a[3] << 8 | a[4] << 16 | uint32_t(a[5]) << 24), 56789012u);
  EXPECT_EQ(uint32_t(a[6] | a[7] << 8 | a[8] << 16 | uint32_t(a[9]) << 24), 1u);

  std::string file = read_file(KeyBlock());
  ASSERT_EQ(file.size(), KEY_BLOCK_SIZE);
  // None of the login key's hex text may appear verbatim anywhere in the key block file.
  EXPECT_EQ(file.find(keys.login_text), std::string::npos) << "key text stored in the clear";

  // Only the first 16 characters of the 21-character password, "correct horse ba", make the key
  // text, and that text must equal access_text.
  KeyContext pw;
  key_ctx_set_password(&pw, "correct horse ba");
  EXPECT_STREQ(pw.KeyText, keys.access_text);
  // key_ctx_prepare reports success as a false value, so ASSERT_FALSE means it succeeded.
  ASSERT_FALSE(key_ctx_prepare(&pw, DIR_DECRYPT));
  uint8_t plain[KEY_BLOCK_SIZE];
  ASSERT_TRUE(key_block_decrypt(&pw, reinterpret_cast<const uint8_t*>(file.data()), plain));
  EXPECT_TRUE(key_block_digest_ok(plain));
  struct Key {
    const uint32_t* table;
    const char* text;
    const uint8_t* raw;
  };
  // Each table names, for every one of the 32 hex characters of a key, its byte position in the
  // decrypted block. Decoding those 32 characters must give the key's 16 raw bytes.
  for (Key k : {Key{key_positions_stored1, keys.stored1_text, keys.stored1},
                Key{key_positions_login, keys.login_text, keys.login},
                Key{key_positions_stored2, keys.stored2_text, keys.stored2}}) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(char(plain[k.table[i]]), k.text[i]);
    uint8_t raw[16];
    ASSERT_EQ(hex_to_bytes(k.text, raw, 16), 16u);
    EXPECT_EQ(std::memcmp(raw, k.raw, 16), 0);
  }

  // Whoever reads the key block and the saved password together has the keys.
  for (const std::string& path : {KeyBlock(), Account()}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits: the owner may
    // read and write, and nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }

  KeyMaterial other;
  // A second store in other files is made with the eight-argument form, without an error string.
  // Its keys must differ from the first store's.
  ASSERT_TRUE(create_key_store(Path("etc/other1"), "", Path("etc/other3"), 1, 2, false, kPassword, &other));
  EXPECT_STRNE(other.login_text, keys.login_text) << "fresh keys for each store";
  EXPECT_STRNE(other.stored1_text, keys.stored1_text);
}

TEST_F(KeyStoreCreateTest, CreationRefusesBadInput) {
  KeyMaterial keys;
  std::string error;
  // An empty password is refused before anything is written, so the key block file is never
  // created.
  EXPECT_FALSE(create_key_store(KeyBlock(), "", Account(), 1, 2, false, "", &keys, &error));
  EXPECT_EQ(error, "La clave de acceso está vacía.");
  EXPECT_FALSE(Exists(KeyBlock()));

  // Both files point into a directory that does not exist. The error text names the account file's
  // path.
  EXPECT_FALSE(create_key_store(Path("missing/license1.dat"), "", Path("missing/license3.dat"), 1, 2, false,
                                kPassword, &keys, &error));
  EXPECT_NE(error.find("Error abriendo el fichero '" + Path("missing/license3.dat") + "'"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace brisko
