// The key store: a store made by the creation function, unlocked with the typed or
// the saved password, its saved password kept or dropped, and its password changed
// without ever risking the keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codec/md5.h"
#include "core/globals.h"
#include "core/keystore.h"
#include "core/keystore_create.h"
#include "support/fixture.h"

namespace brisko {
namespace {

using test::read_file;
using test::write_file;

constexpr char kPassword[] = "correct horse battery";  // 21 bytes: only 16 count

class KeyStoreTest : public test::ProgramFolderTest {
 public:
  using ProgramFolderTest::Path;

 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ::mkdir(Path("etc").c_str(), 0755);
    Restart();
  }

  // A fresh global state over the same program folder, as at the next start.
  void Restart() {
    auto fresh = std::make_unique<Globals>();
    fresh->program_dir = dir;
    services().ws = &win;
    fresh->cfg.LICENSE1 = "etc\\license1.dat";
    fresh->cfg.LICENSE2 = "etc\\license2.dat";
    fresh->cfg.LICENSE3 = "etc\\license3.dat";
    services().globals = fresh.get();
    globals = std::move(fresh);
    install_key_positions();
  }

  KeyMaterial Create(bool save_password, const std::string& password = kPassword) {
    KeyMaterial keys;
    std::string error;
    EXPECT_TRUE(create_key_store(KeyBlock(), save_password ? Saved() : "", Account(), 1234, 56789012, true, password,
                                 &keys, &error))
        << error;
    return keys;
  }


 public:
  std::string KeyBlock() const { return Path("etc/license1.dat"); }
  std::string Saved() const { return Path("etc/license2.dat"); }
  std::string Account() const { return Path("etc/license3.dat"); }
  bool Exists(const std::string& p) const {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
  }


 protected:
  void ExpectKeysOf(const KeyMaterial& keys) {
    EXPECT_STREQ(g().key_ctx_stored1.KeyText, keys.stored1_text);
    EXPECT_STREQ(g().key_ctx_login.KeyText, keys.login_text);
    EXPECT_STREQ(g().key_ctx_stored2.KeyText, keys.stored2_text);
  }

  test::Recorder win;
};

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
TEST(KeyBytes, RandomBytesDoNotRepeat) {
  uint8_t a[32], b[32];
  random_bytes(a, sizeof a);
  random_bytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// The files a new store is made of, read back by hand rather than through unlock.
TEST_F(KeyStoreTest, CreatedFilesHaveTheStoreFormat) {
  KeyMaterial keys = Create(false);
  EXPECT_FALSE(Exists(Saved()));

  std::string account = read_file(Account());
  ASSERT_EQ(account.size(), KEY_BLOCK_SIZE);
  const auto* a = reinterpret_cast<const uint8_t*>(account.data());
  EXPECT_EQ(a[0] | a[1] << 8, 1234);
  EXPECT_EQ(uint32_t(a[2] | a[3] << 8 | a[4] << 16 | uint32_t(a[5]) << 24), 56789012u);
  EXPECT_EQ(uint32_t(a[6] | a[7] << 8 | a[8] << 16 | uint32_t(a[9]) << 24), 1u);

  std::string file = read_file(KeyBlock());
  ASSERT_EQ(file.size(), KEY_BLOCK_SIZE);
  EXPECT_EQ(file.find(keys.login_text), std::string::npos) << "key text stored in the clear";

  KeyContext pw;
  key_ctx_set_password(&pw, "correct horse ba");
  EXPECT_STREQ(pw.KeyText, keys.access_text);
  ASSERT_EQ(key_ctx_init(&pw, DIR_DECRYPT), 1);
  uint8_t plain[KEY_BLOCK_SIZE];
  ASSERT_TRUE(key_block_decrypt(&pw, reinterpret_cast<const uint8_t*>(file.data()), plain));
  EXPECT_TRUE(key_block_digest_ok(plain));
  struct Key {
    const uint32_t* table;
    const char* text;
    const uint8_t* raw;
  };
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
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }

  KeyMaterial other;
  ASSERT_TRUE(create_key_store(Path("etc/other1"), "", Path("etc/other3"), 1, 2, false, kPassword, &other));
  EXPECT_STRNE(other.login_text, keys.login_text) << "fresh keys for each store";
  EXPECT_STRNE(other.stored1_text, keys.stored1_text);
}

TEST_F(KeyStoreTest, CreationRefusesBadInput) {
  KeyMaterial keys;
  std::string error;
  EXPECT_FALSE(create_key_store(KeyBlock(), "", Account(), 1, 2, false, "", &keys, &error));
  EXPECT_EQ(error, "La clave de acceso está vacía.");
  EXPECT_FALSE(Exists(KeyBlock()));

  EXPECT_FALSE(create_key_store(Path("missing/license1.dat"), "", Path("missing/license3.dat"), 1, 2, false,
                                kPassword, &keys, &error));
  EXPECT_NE(error.find("Error abriendo el fichero '" + Path("missing/license3.dat") + "'"), std::string::npos)
      << error;
}

// Only the first 16 bytes of the typed password count; a shorter one is zero-filled.
TEST_F(KeyStoreTest, TypedPasswordOpensOnlyItsStore) {
  KeyMaterial keys = Create(false);
  struct Case {
    const char* typed;
    int result;
  };
  const Case cases[] = {
      {kPassword, 1},
      {"correct horse ba", 1},            // the 16 that count
      {"correct horse baXXXXXXXXXX", 1},  // differs only after the 16th
      {"correct horse b", 0},             // 15: the 16th byte becomes zero
      {"Correct horse battery", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Restart();
    win.Clear();
    EXPECT_EQ(unlock_key_store(c.typed), c.result);
    EXPECT_EQ(g().key_store_unlocked, c.result == 1);
    EXPECT_EQ(static_cast<int>(win.Calls("drives").size()), c.result);
    if (c.result == 1) {
      ExpectKeysOf(keys);
    } else {
      EXPECT_TRUE(win.HasStatus("ERROR: Clave de acceso incorrecta."));
      EXPECT_EQ(g().key_ctx_login.KeyText[0], '\0') << "keys gathered from a wrong plaintext";
    }
  }
}

TEST_F(KeyStoreTest, SavedPasswordOpensTheStoreWithoutTyping) {
  KeyMaterial keys = Create(true);
  ASSERT_TRUE(Exists(Saved()));
  EXPECT_EQ(unlock_key_store("anything typed is ignored"), 1);
  ExpectKeysOf(keys);
  EXPECT_STREQ(g().key_ctx_access.KeyText, keys.access_text);
  EXPECT_EQ(std::memcmp(g().key_ctx_access.RawKey, keys.access, 16), 0);
  EXPECT_TRUE(Exists(Saved()));

  // Saved again after a typed unlock: the next start needs no typing.
  ::unlink(Saved().c_str());
  Restart();
  ASSERT_EQ(unlock_key_store(kPassword), 1);
  ASSERT_EQ(save_access_password(), 1);
  Restart();
  EXPECT_EQ(unlock_key_store(""), 1);
  ExpectKeysOf(keys);
}

// Whatever goes wrong with a saved password counts as a wrong password: the file
// goes, this attempt fails, and the next one opens the store with the typed one.
TEST_F(KeyStoreTest, FailingSavedPasswordIsDroppedAndTypedOneIsUsedNext) {
  struct Case {
    const char* what;
    void (*spoil)(KeyStoreTest&);
    const char* line;
    const char* typed;  // the password that opens the store afterwards
  };
  const Case cases[] = {
      {"saved for another store",
       [](KeyStoreTest& t) {
         ASSERT_TRUE(create_key_store(t.Path("etc/o1"), t.Path("etc/o2"), t.Path("etc/o3"), 1, 2, false, "otro",
                                      nullptr));
         write_file(t.Saved(), read_file(t.Path("etc/o2")));
       },
       "ERROR: Clave de acceso incorrecta.", kPassword},
      {"torn file", [](KeyStoreTest& t) { write_file(t.Saved(), read_file(t.Saved()).substr(0, 500)); },
       "Error leyendo del fichero", kPassword},
      {"random bytes: no key text",
       [](KeyStoreTest& t) {
         std::string junk(KEY_BLOCK_SIZE, '\0');
         random_bytes(reinterpret_cast<uint8_t*>(junk.data()), junk.size());
         write_file(t.Saved(), junk);
       },
       "ERROR: Clave de acceso incorrecta.", kPassword},
      {"key block changed since it was saved",
       [](KeyStoreTest&) {
         ASSERT_EQ(unlock_key_store(), 1);  // opens with the saved one, then changes
         KeyContext next;
         key_ctx_set_password(&next, "nueva clave");
         ASSERT_EQ(change_access_password(&next), 1);
       },
       "ERROR: Clave de acceso incorrecta.", "nueva clave"},
      {"account record gone", [](KeyStoreTest& t) { ::unlink(t.Account().c_str()); },
       "Error abriendo el fichero", kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Create(true);
    Restart();
    c.spoil(*this);
    Restart();
    win.Clear();
    EXPECT_EQ(unlock_key_store(c.typed), 0) << "a failing saved password never falls through";
    EXPECT_TRUE(win.HasStatus(c.line)) << win.StatusText();
    EXPECT_FALSE(Exists(Saved()));
    EXPECT_FALSE(g().key_store_unlocked);
    EXPECT_EQ(unlock_key_store(c.typed), 1) << win.StatusText();
  }
}

// A key block that cannot be read is no verdict on the saved password: it stays.
TEST_F(KeyStoreTest, UnreadableKeyBlockKeepsTheSavedPassword) {
  struct Case {
    const char* what;
    bool remove;
    const char* line;
  };
  for (Case c : {Case{"missing", true, "Error abriendo el fichero '"},
                 Case{"short", false, "Error leyendo del fichero '"}}) {
    SCOPED_TRACE(c.what);
    Create(true);
    Restart();
    win.Clear();
    if (c.remove) {
      ::unlink(KeyBlock().c_str());
    } else {
      write_file(KeyBlock(), read_file(KeyBlock()).substr(0, 1000));
    }
    EXPECT_EQ(unlock_key_store(kPassword), 0);
    EXPECT_TRUE(win.HasStatus(c.line + KeyBlock() + "'")) << win.StatusText();
    EXPECT_TRUE(Exists(Saved()));
  }
}

TEST_F(KeyStoreTest, ChangedPasswordReplacesTheOldOne) {
  KeyMaterial keys = Create(false);
  ASSERT_EQ(unlock_key_store(kPassword), 1);
  KeyContext next;
  key_ctx_set_password(&next, "nueva clave");
  ASSERT_EQ(change_access_password(&next), 1);
  EXPECT_STREQ(g().key_ctx_access.KeyText, next.KeyText);

  // The access context enciphers with the new key at once (a save uses it).
  ASSERT_EQ(save_access_password(), 1);
  Restart();
  EXPECT_EQ(unlock_key_store(), 1);
  ExpectKeysOf(keys);

  ::unlink(Saved().c_str());
  Restart();
  EXPECT_EQ(unlock_key_store(kPassword), 0);
  EXPECT_EQ(unlock_key_store("nueva clave"), 1);
  ExpectKeysOf(keys);
}

// A change that cannot be completed leaves the old key block and the old key in use.
TEST_F(KeyStoreTest, FailedChangeLosesNothing) {
  KeyMaterial keys = Create(false);
  const std::string before = read_file(KeyBlock());
  struct Case {
    const char* what;
    bool block_temp_file;  // the temporary file cannot be made
    bool wrong_current;    // key_ctx_access does not open the block
    const char* line;
  };
  for (Case c : {Case{"temporary file cannot be written", true, false, "Error abriendo el fichero '"},
                 Case{"current key does not open the block", false, true, "ERROR: Clave de acceso incorrecta."}}) {
    SCOPED_TRACE(c.what);
    Restart();
    ASSERT_EQ(unlock_key_store(kPassword), 1);
    if (c.block_temp_file) ::mkdir((KeyBlock() + ".tmp").c_str(), 0755);
    if (c.wrong_current) key_ctx_from_password("not the password");
    const std::string access_before = g().key_ctx_access.KeyText;
    win.Clear();

    KeyContext next;
    key_ctx_set_password(&next, "nueva clave");
    EXPECT_EQ(change_access_password(&next), 0);
    EXPECT_TRUE(win.HasStatus(c.line)) << win.StatusText();
    EXPECT_EQ(read_file(KeyBlock()), before);
    EXPECT_EQ(g().key_ctx_access.KeyText, access_before);
    ::rmdir((KeyBlock() + ".tmp").c_str());

    Restart();
    EXPECT_EQ(unlock_key_store(kPassword), 1);
    ExpectKeysOf(keys);
  }
}

TEST_F(KeyStoreTest, KeyContextInitReportsBadKeyText) {
  KeyContext ctx;
  std::strcpy(ctx.KeyText, "00112233445566778899AABBCCDDEEFG");
  EXPECT_EQ(key_ctx_init(&ctx, DIR_ENCRYPT), 0);
  EXPECT_TRUE(win.HasStatus("ERROR: makeKey() (ERROR_CODE=-2)."));
  std::strcpy(ctx.KeyText, "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(key_ctx_init(&ctx, DIR_DECRYPT), 1);
}

}  // namespace
}  // namespace brisko
