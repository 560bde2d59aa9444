// The configuration copy: a backup then a restore into an emptied etc/ against the
// real server gives every file back byte for byte without the saved password,
// however the parameter file spells its path; against a scripted server, hostile
// names are refused and a broken transfer leaves no truncated file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "codec/cfg_format.h"
#include "codec/cfg_wire.h"
#include "codec/keystore_format.h"
#include "core/definition_list.h"
#include "core/history_file.h"
#include "core/items_file.h"
#include "jobs/cfg_backup_thread.h"
#include "jobs/cfg_restore_thread.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "server_client_fixture.h"
#include "support/loopback_settings.h"
#include "support/scripted_peer.h"
#include "support/wire_samples.h"
#include "support/wire_vectors.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using Files = std::map<std::string, std::string>;

// Every regular file of a folder, by name.
Files files_of(const std::string& dir) {
  Files out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[e->d_name] = test::read_file(path);
  }
  ::closedir(d);
  return out;
}

class CfgCopyTest : public test::ServerClientTest {
 protected:
  void SetUp() override {
    ServerClientTest::SetUp();
    starter_.Launchers().config_backup = &launch_config_backup;
    starter_.Launchers().config_restore = &launch_config_restore;
  }
  template <class Worker>
  void Await() {
    for (int i = 0; i < 20000 && (g().CS_OP.Taken() || job_slots().Get<Worker>()); ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(job_slots().Get<Worker>(), nullptr);
  }
  void Backup() {
    const size_t stored = ServerLog("configuration stored").size();
    ASSERT_TRUE(starter_.StartConfigBackup());
    Await<TCfgBackupThread>();
    ASSERT_FALSE(g().CS_OP.Taken());
    ASSERT_TRUE(rec.HasStatus("=== COPIA DE CONFIGURACION CONCLUIDA ===")) << rec.StatusText();
    // The server settles the snapshot when it reads the logout, which may come after
    // the client has already ended its job.
    ASSERT_TRUE(AwaitServerLog("configuration stored", stored + 1));
  }
  void Restore() {
    ASSERT_TRUE(starter_.StartConfigRestore());
    Await<TCfgRestoreThread>();
    ASSERT_TRUE(rec.HasStatus("=== RESTAURACION DE CONFIGURACION CONCLUIDA ===")) << rec.StatusText();
  }
  std::vector<int> Enables() {
    std::vector<int> v;
    for (const auto& c : rec.Calls("enable")) v.push_back(c.value);
    return v;
  }

  WorkerJobStarter starter_;
};

TEST_F(CfgCopyTest, BackupThenRestoreIntoAnEmptiedEtcGivesEveryFileBack) {
  test::write_file(Path("etc/bdef/big.dat"), std::string(100000, 'i'));
  test::write_file(Path("etc/bdef/empty"), "");
  ::mkdir(Path("etc/bdef/sub").c_str(), 0755);
  test::write_file(Path("etc/bdef/sub/deeper"), "not sent");
  const Files etc = files_of(Path("etc")), bdef = files_of(Path("etc/bdef"));
  ASSERT_TRUE(etc.count("license2.dat"));

  Backup();
  EXPECT_EQ(Enables(), (std::vector<int>{0, 1}));
  // Nothing more happens in the folder meanwhile: etc/ is emptied whole.
  test::remove_tree(Path("etc"));
  rec.Clear();
  Restore();

  Files expected = etc;
  expected.erase("license2.dat");
  EXPECT_EQ(files_of(Path("etc")), expected);
  EXPECT_EQ(files_of(Path("etc/bdef")), bdef);
  EXPECT_FALSE(Exists(Path("etc/bdef/sub")));
  // The restart notice and its box; the controls the start turned off stay off.
  EXPECT_TRUE(rec.HasStatus("ATENCION: Cierre la aplicación y vuelvala a abrir")) << rec.StatusText();
  ASSERT_EQ(rec.Boxes().size(), 1u);
  EXPECT_NE(rec.Boxes()[0].find("Su configuración ha sido restaurada satisfactoriamente."), std::string::npos);
  EXPECT_EQ(Enables(), std::vector<int>{0});
}

TEST_F(CfgCopyTest, TheSavedPasswordIsNeverUploadedHoweverItsPathIsWritten) {
  ::mkdir(Path("etc/keys").c_str(), 0755);
  const std::string spellings[] = {"etc\\license2.dat", "etc/license2.dat", "./etc/license2.dat",
                                   "etc\\bdef\\..\\license2.dat", Path("etc/license2.dat")};
  for (const std::string& spelling : spellings) {
    g().cfg.LICENSE2 = spelling;
    rec.Clear();
    Backup();
    const Files stored = files_of(StoredConfig("etc"));
    EXPECT_FALSE(stored.count("license2.dat")) << spelling;
    EXPECT_TRUE(stored.count("license1.dat")) << spelling;
  }
  // Saved in etc/bdef it stays home too.
  ASSERT_EQ(::rename(Path("etc/license2.dat").c_str(), Path("etc/bdef/pw").c_str()), 0);
  g().cfg.LICENSE2 = "etc/bdef/./pw";
  rec.Clear();
  Backup();
  EXPECT_FALSE(files_of(StoredConfig("bdef")).count("pw"));
  EXPECT_TRUE(files_of(StoredConfig("bdef")).count("bdef"));
}

// A file the server cannot keep (over its per-file limit) closes the connection
// after its body: the copy ends failed, naming it, and the last configuration stays.
TEST_F(CfgCopyTest, AFileTheServerCannotKeepFailsTheCopyAndTheLastOneStays) {
  Backup();
  const Files etc = files_of(StoredConfig("etc")), bdef = files_of(StoredConfig("bdef"));
  test::write_file(Path("etc/bdef/Docs.items"), std::string(16 * 1024 * 1024 + 1, 'i'));
  rec.Clear();
  ASSERT_TRUE(starter_.StartConfigBackup());
  Await<TCfgBackupThread>();
  EXPECT_FALSE(rec.HasStatus("=== COPIA DE CONFIGURACION CONCLUIDA ===")) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("¡¡¡ COPIA DE CONFIGURACION ABORTADA !!!")) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("tras 'etc\\bdef\\Docs.items'")) << rec.StatusText();
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(files_of(StoredConfig("etc")), etc);
  EXPECT_EQ(files_of(StoredConfig("bdef")), bdef);
}

TEST_F(CfgCopyTest, NothingStoredAbortsTheRestore) {
  ASSERT_TRUE(starter_.StartConfigRestore());
  Await<TCfgRestoreThread>();
  EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!")) << rec.StatusText();
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(Enables(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(rec.Boxes().empty());
}

// A scripted server's answer to operation 72.
struct Record {
  std::string name;   // NUL added
  std::string body;   // sent as a CompressedStream
  std::optional<uint32_t> length{};  // a Length other than 4 + the name's size
  bool cut = false;   // the body broken off halfway, then the connection
  std::function<void()> halfway{};  // run with half the body sent
};

Bytes compressed(KeyContext& key, const std::string& content) {
  test::RecordingChannel ch;
  FilePtr f = test::file_of(Bytes(content.begin(), content.end()));
  test::Buffers buffers(4096);
  EXPECT_TRUE(wire_send_compressed(ch, key, f.get(), buffers.b).ok());
  return ch.sent;
}

class CfgRestoreScriptTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    test::use_loopback_settings();
    g().user_group = 7;
    g().user_number = 1234567;
    g().key_store_unlocked = true;
    ::mkdir(Path("etc").c_str(), 0755);
    ::mkdir(Path("etc/bdef").c_str(), 0755);
  }

  // One restore job against a server that answers 72 with these records.
  void RestoreFrom(const std::vector<Record>& records, bool end = true) {
    test::ScriptedPeer peer;
    test::use_server_port(peer.Port());
    peer.Run([&](test::PeerConn& pc) {
      test::PeerSession s(pc, test::wire::kKeyTextA);
      if (!s.ServeLogin()) return;
      if (!s.ReadFrameFor(72)) return;
      s.Answer(REPLY_OK);
      for (const Record& r : records) {
        Bytes name(r.name.begin(), r.name.end());
        name.push_back(0);
        s.SendField(test::u32_bytes(r.length ? *r.length : static_cast<uint32_t>(4 + name.size())));
        s.SendField(name);
        Bytes body = compressed(s.session, r.body);
        if (r.cut || r.halfway) {
          pc.Write(body.data(), body.size() / 2);
          if (r.cut) return;
          r.halfway();
          pc.Write(body.data() + body.size() / 2, body.size() - body.size() / 2);
          continue;
        }
        pc.Write(body);
      }
      if (end) s.SendField(test::u32_bytes(4));
      while (s.ReadFrame(10000)) {
      }
    });
    g().CS_OP.Acquire();  // as the starter leaves it
    TCfgRestoreThread t(true);
    t.Resume();
    t.WaitFor();
    wire_socket().Close();
    peer.Join();
    EXPECT_FALSE(g().CS_OP.Taken());
  }
  bool Exists(const std::string& rel) {
    struct stat st;
    return ::lstat(Path(rel).c_str(), &st) == 0;
  }
};

TEST_F(CfgRestoreScriptTest, HostileNamesAreRefusedAndNothingLeavesTheFolders) {
  ::mkdir(Path("etc/bdef/sub").c_str(), 0755);
  const std::string names[] = {"etc\\..\\escaped", "etc\\bdef\\..\\..\\escaped", "..\\escaped", "/tmp/escaped",
                               "etc\\bdef\\sub\\x", "etc/escaped", "escaped", "etc\\", "etc\\a/b",
                               "etc\\" + std::string(254, 'n')};
  for (const std::string& name : names) {
    rec.Clear();
    RestoreFrom({{"etc\\good", "kept"}, {name, "hostile"}, {"etc\\after", "never"}});
    EXPECT_TRUE(rec.HasStatus("ERROR: Nombre de fichero no permitido en la configuración")) << name;
    EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!")) << name;
    // Nothing is installed, before it or after it, nor outside.
    EXPECT_FALSE(Exists("etc/good")) << name;
    EXPECT_FALSE(Exists("etc/after")) << name;
    EXPECT_FALSE(Exists("escaped")) << name;
    EXPECT_FALSE(Exists("etc/escaped")) << name;
    EXPECT_FALSE(Exists("etc/bdef/sub/x")) << name;
    EXPECT_TRUE(rec.Boxes().empty()) << name;
  }
  // A path part longer than the message buffer is refused before it is read.
  rec.Clear();
  RestoreFrom({{"etc\\x", "", 4 + 8193}});
  EXPECT_TRUE(rec.HasStatus("ERROR: Longitud de registro no válida en la configuración (8197).")) << rec.StatusText();
  EXPECT_FALSE(Exists("etc/x"));
}

TEST_F(CfgRestoreScriptTest, ABrokenTransferLeavesEveryLocalFileAsItWas) {
  const std::string old_cfg = "SERVER_NAME 127.0.0.1\r\n" + std::string(5000, '#');
  test::write_file(Path("etc/QuelvoCLI.cfg"), old_cfg);
  test::write_file(Path("etc/bdef/bdef"), "old list");
  RestoreFrom({{"etc\\bdef\\bdef", "new list"}, {"etc\\QuelvoCLI.cfg", std::string(200000, 'n'), {}, true}});
  EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!")) << rec.StatusText();
  EXPECT_EQ(test::read_file(Path("etc/QuelvoCLI.cfg")), old_cfg);
  EXPECT_EQ(test::read_file(Path("etc/bdef/bdef")), "old list");
  // No temporary file is left beside them.
  EXPECT_EQ(files_of(Path("etc")).size(), 1u);
  EXPECT_EQ(files_of(Path("etc/bdef")).size(), 1u);
}

// A whole, good configuration: the local one as the program reads it at start.
struct GoodConfig {
  std::map<std::string, std::string> files;  // by wire name
  GoodConfig() {
    files["etc\\QuelvoCLI.cfg"] = cfg_default_text("127.0.0.1", 7950);
    files["etc\\license1.dat"] = std::string(KEY_BLOCK_SIZE, 'k');
    files["etc\\license3.dat"] = std::string(KEY_BLOCK_SIZE, 'a');
    files["etc\\mailinglist.txt"] = "uno@example.com\n";
    files["etc\\bdef\\bdef"] = encode_definition_record("Docs", 5, 2) + encode_definition_record("Fotos", 6, 3);
    files["etc\\bdef\\Docs.items"] = encode_item_record("/home/", "/home/", 7);
    files["etc\\bdef\\Docs.backups"] = encode_backup_record({1, 2, 1, 0, 3, 4});
    files["etc\\bdef\\Docs.sched"] = std::string(208, '\0');
    files["etc\\bdef\\Fotos.items"] = encode_item_record("/fotos/", "/fotos/", 7);
  }
  std::vector<Record> Records() const {
    std::vector<Record> out;
    for (const auto& [name, body] : files) out.push_back({name, body});
    return out;
  }
};

// A stored file the program could not start with, or could not read, is never
// installed: every local file stays as it was, and the line names the file.
TEST_F(CfgRestoreScriptTest, ADamagedCopyIsNeverInstalled) {
  struct Case {
    std::string wire_name;
    size_t cut_to;
    std::string reason;
  } cases[] = {
      {"etc\\QuelvoCLI.cfg", 100, "Found "},
      {"etc\\license1.dat", 500, "fichero incompleto"},
      {"etc\\license3.dat", 10, "fichero incompleto"},
      {"etc\\bdef\\bdef", 5, "fichero incompleto"},
      {"etc\\bdef\\Docs.items", 9, "fichero incompleto"},
      {"etc\\bdef\\Docs.backups", 50, "fichero incompleto"},
      {"etc\\bdef\\Docs.sched", 100, "tamaño no válido"},
  };
  const GoodConfig good;
  for (const auto& [name, body] : good.files) {
    std::string rel = name.substr(4);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    test::write_file(Path("etc/" + rel), "local " + rel);
  }
  const Files local_etc = files_of(Path("etc")), local_bdef = files_of(Path("etc/bdef"));
  for (const Case& c : cases) {
    GoodConfig damaged;
    damaged.files[c.wire_name].resize(c.cut_to);
    rec.Clear();
    RestoreFrom(damaged.Records());
    std::string rel = c.wire_name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    EXPECT_TRUE(rec.HasStatus("ERROR: La configuración recibida no se instala: '" + rel + "' (" + c.reason))
        << c.wire_name << rec.StatusText();
    EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!")) << c.wire_name;
    EXPECT_FALSE(rec.HasStatus("ATENCION: Cierre la aplicación")) << c.wire_name;
    EXPECT_TRUE(rec.Boxes().empty()) << c.wire_name;
    EXPECT_EQ(files_of(Path("etc")), local_etc) << c.wire_name;
    EXPECT_EQ(files_of(Path("etc/bdef")), local_bdef) << c.wire_name;
  }
  // The same files whole are installed.
  rec.Clear();
  RestoreFrom(good.Records());
  EXPECT_TRUE(rec.HasStatus("ATENCION: Cierre la aplicación")) << rec.StatusText();
  EXPECT_EQ(test::read_file(Path("etc/bdef/bdef")), good.files.at("etc\\bdef\\bdef"));
  EXPECT_EQ(test::read_file(Path("etc/QuelvoCLI.cfg")), good.files.at("etc\\QuelvoCLI.cfg"));
}

// A key store named by the parameter file that comes with it is checked under
// that name.
TEST_F(CfgRestoreScriptTest, TheKeyStoreIsCheckedUnderTheNamesOfTheRestoredParameterFile) {
  GoodConfig config;
  std::string& cfg = config.files["etc\\QuelvoCLI.cfg"];
  const size_t at = cfg.find("LICENSE1 ");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, cfg.find('\r', at) - at, "LICENSE1 etc\\bdef\\llave.dat");
  config.files["etc\\bdef\\llave.dat"] = std::string(20, 'k');
  RestoreFrom(config.Records());
  EXPECT_TRUE(rec.HasStatus("no se instala: 'etc/bdef/llave.dat' (fichero incompleto)")) << rec.StatusText();
  EXPECT_FALSE(Exists("etc/QuelvoCLI.cfg"));
}

// The temporary files a restore writes can never be part of a copy, and a restore
// killed midway leaves none for good: the next restore removes them.
TEST_F(CfgRestoreScriptTest, ARestoresTemporaryFilesAreNeverCopiedAndTheNextRestoreRemovesThem) {
  std::string temp;
  auto find_temp = [&] {
    for (int i = 0; i < 5000 && temp.empty(); ++i) {
      for (const auto& [name, body] : files_of(Path("etc/bdef")))
        if (name != "bdef") temp = name;
      if (temp.empty()) std::this_thread::sleep_for(1ms);
    }
  };
  RestoreFrom({{"etc\\bdef\\Docs.items", std::string(300000, 'i'), {}, false, find_temp}});
  ASSERT_FALSE(temp.empty());
  EXPECT_FALSE(cfg_wire_name_ok("etc\\bdef\\" + temp)) << temp;
  EXPECT_FALSE(cfg_wire_name_ok("etc\\" + temp)) << temp;
  // As a kill -9 would have left it.
  test::write_file(Path("etc/bdef/" + temp), std::string(1000, 't'));
  test::write_file(Path("etc/" + temp), std::string(1000, 't'));
  rec.Clear();
  RestoreFrom({});
  EXPECT_FALSE(Exists("etc/bdef/" + temp));
  EXPECT_FALSE(Exists("etc/" + temp));
}

TEST_F(CfgRestoreScriptTest, AnEmptyStreamStillShowsTheNoticeAndTheBox) {
  RestoreFrom({});
  EXPECT_TRUE(rec.HasStatus("ATENCION: Cierre la aplicación y vuelvala a abrir")) << rec.StatusText();
  EXPECT_EQ(rec.Boxes().size(), 1u);
  EXPECT_TRUE(files_of(Path("etc")).empty());
}

// A file whose upload broke off goes again after a new login: its progress has a
// line of its own, never the login's.
TEST_F(CfgRestoreScriptTest, AnUploadRetriedAfterANewLoginShowsItsProgressOnItsOwnLine) {
  const Bytes noise = test::noise_bytes(400000, 3);
  test::write_file(Path("etc/a"), std::string(noise.begin(), noise.end()));
  test::ScriptedPeer peer;
  test::use_server_port(peer.Port());
  std::optional<Bytes> stored;
  auto first = [&](test::PeerConn& pc) {
    test::PeerSession s(pc, test::wire::kKeyTextA);
    if (!s.ServeLogin() || !s.ReadFrameFor(70)) return;
    s.Answer(REPLY_OK);
    if (!s.ReadFrameFor(71)) return;
    s.Answer(REPLY_OK);
    pc.Read(1000);  // then the connection drops
  };
  auto second = [&](test::PeerConn& pc) {
    test::PeerSession s(pc, test::wire::kKeyTextA);
    if (!s.ServeLogin() || !s.ReadFrameFor(71)) return;
    s.Answer(REPLY_OK);
    stored = s.RecvCompressed();
    while (s.ReadFrame(10000)) {
    }
  };
  peer.Run(first);
  g().CS_OP.Acquire();
  TCfgBackupThread t(true);
  t.Resume();
  peer.Run(second);  // after the first has ended
  t.WaitFor();
  wire_socket().Close();
  peer.Join();
  ASSERT_TRUE(rec.HasStatus("=== COPIA DE CONFIGURACION CONCLUIDA ===")) << rec.StatusText();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 400000u);
  const std::string text = rec.StatusText();
  size_t logins = 0;
  for (size_t at = 0; (at = text.find("Sesion iniciada.\r\n", at)) != std::string::npos; ++at) ++logins;
  EXPECT_EQ(logins, 2u) << text;
}

}  // namespace
}  // namespace brisko
