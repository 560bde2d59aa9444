// The key store: a store made by the creation function, unlocked with the typed or
// the saved password, its saved password kept or dropped, and its password changed
// without ever risking the keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/keystore_create.h"
#include "core/globals.h"
#include "core/keystore.h"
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

TEST(KeyBytes, RandomBytesDoNotRepeat) {
  uint8_t a[32], b[32];
  random_bytes(a, sizeof a);
  random_bytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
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
