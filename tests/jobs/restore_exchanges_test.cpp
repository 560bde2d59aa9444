// Restores against a scripted server that misbehaves: hostile paths and modes, an
// entry for the destination itself, impossible list lengths, records too long to
// read, bodies past their listed size, a final status of 4, a delta that is none, a
// destination that cannot be written and a restore that fails twice. Each is
// refused cleanly and the next request on the wire is the right one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/file_attributes.h"
#include "codec/safe_file.h"
#include "codec/restore_list.h"
#include "core/folders.h"
#include "jobs/definition_fixture.h"
#include "jobs/restore_fixture.h"
#include "jobs/restore_thread.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/restore_parts.h"
#include "protocol/session_state.h"
#include "support/eventually.h"
#include "support/keepalive_thread.h"
#include "support/loopback_settings.h"
#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::test {
namespace {

std::string u32le_text(uint32_t v) {
  Bytes b = u32_bytes(v);
  return std::string(b.begin(), b.end());
}

class RestoreExchangesTest : public ScriptedRestoreJobTest {
 protected:
  // A restore of the one file path, "body of a", whose final status waits until held()
  // has seen what it looks for while the body is still in its temporary file.
  void RestoreHeldFile(const std::string& path, const std::function<bool()>& held) {
    Restore([&](PeerSession& ps) {
      List(ps, {file_item(path, 1)});
      auto f = ps.ReadFrame();
      ASSERT_TRUE(f);
      ps.Answer(REPLY_OK);
      ASSERT_TRUE(ps.SendCompressed(bytes_of("body of a")));
      ASSERT_TRUE(eventually(held));
      ps.Answer(REPLY_OK);
      Logout(ps);
    });
  }
};

TEST_F(RestoreExchangesTest, HostilePathsAreRefusedAndCountedAndTheGoodOneStillComes) {
  mkdir(Path("outside").c_str(), 0755);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("out/link").c_str()), 0);
  const std::string good = "/brisko-nowhere/ok.txt";
  Restore([&](PeerSession& ps) {
    List(ps, {file_item(good, 1), file_item("/../evil.txt", 2), file_item("relative.txt", 3),
              file_item("/a/../../evil2.txt", 4), file_item("/./dot.txt", 5), file_item("/link/escape.txt", 6)});
    Whole(ps, 1, "fine");
    Logout(ps);
  });
  EXPECT_EQ(read_file(Out(good)), "fine");
  EXPECT_EQ(access(Path("evil.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access(Path("evil2.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access(Path("outside/escape.txt").c_str(), F_OK), -1) << "no way out through a link";
  EXPECT_TRUE(rec.HasStatus("Entradas rechazadas por su ruta: 4.")) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
}

TEST_F(RestoreExchangesTest, ImpossibleListLengthsEndTheJobWithoutAnotherRequest) {
  struct Case {
    const char* name;
    uint32_t length;
  } cases[] = {{"shorter than its own length word", 3},
               {"shorter than the smallest record", 4 + RESTORE_RECORD_MIN - 1},
               {"a record above the wire's bound", 4 + RESTORE_RECORD_WIRE_MAX + 1},
               {"four gigabytes", 0xFFFFFFFFu}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    std::vector<uint8_t> after;
    bool closed = false;
    Restore([&](PeerSession& ps) {
      auto f = ps.ReadFrame();
      if (!f || f->command != 53) return;
      ps.Answer(REPLY_OK);
      ps.SendField(u32_bytes(k.length));
      ps.SendField(Bytes(64, 0x41));
      Bytes rest;
      closed = ps.Conn().SeesClose(5000, &rest);
      after = rest;
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(after.empty()) << "no logout and nothing else after the refusal";
    EXPECT_TRUE(rec.HasStatus("ERROR. El servidor envió una longitud no válida")) << rec.StatusText();
    EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE ARCHIVOS ABORTADA !!!"));
    EXPECT_FALSE(g().CS_OP.Taken());
  }
}

// A record longer than any reader takes, as the server frames it: its fields, a
// long path and its NUL, its own length last.
std::string long_record(size_t total) {
  std::string r = encode_restore_record(file_item("/x", 77));
  std::string path = "/" + std::string(total - RESTORE_RECORD_FIXED - 1 - 4 - 1, 'n');
  r = r.substr(0, RESTORE_RECORD_FIXED) + path + '\0' + u32le_text(static_cast<uint32_t>(total));
  return r;
}

TEST_F(RestoreExchangesTest, ARecordTooLongToReadIsSkippedWithItsLineAndTheOthersAreRestored) {
  const std::string first = "/brisko-nowhere/first.txt", last = "/brisko-nowhere/last.txt";
  const std::string lng = long_record(9000);
  ASSERT_EQ(lng.size(), 9000u);
  Restore([&](PeerSession& ps) {
    ListRecords(ps, {encode_restore_record(file_item(first, 1)), lng, encode_restore_record(file_item(last, 2))});
    Whole(ps, 2, "last");
    Whole(ps, 1, "first");
    Logout(ps);
  });
  EXPECT_EQ(rec.StatusCount("Error, el nombre de fichero es demasiado largo."), 1u) << rec.StatusText();
  EXPECT_EQ(read_file(Out(first)), "first");
  EXPECT_EQ(read_file(Out(last)), "last");
  EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
  EXPECT_EQ(access(program_path(g().cfg.FILES_LIST_FILE).c_str(), F_OK), -1) << "the list is used up";
}

RestoreItem with_mode(RestoreItem i, uint32_t mode) {
  i.Attributes = ATTR_POSIX_PRESENT | (mode << 16) | (i.IsFolder() ? ATTR_DIRECTORY : ATTR_ARCHIVE);
  return i;
}

TEST_F(RestoreExchangesTest, ModesFromTheServerNeverGiveOthersWriteOrSpecialBits) {
  struct Case {
    const char* path;
    uint32_t stored, want;
  } cases[] = {
      {"/brisko-nowhere/setuid", 04777, 0755},   {"/brisko-nowhere/setgid", 02666, 0644},
      {"/brisko-nowhere/private", 0600, 0600},   {"/brisko-nowhere/group-w", 0664, 0644},
      {"/brisko-nowhere/sticky/", 01777, 0755},  {"/brisko-nowhere/closed/", 0700, 0700},
  };
  std::vector<RestoreItem> items;
  for (const Case& k : cases) items.push_back(with_mode(file_item(k.path, 1), k.stored));
  Restore([&](PeerSession& ps) {
    List(ps, items);
    for (const Case& k : cases)
      if (std::string(k.path).back() != '/') Whole(ps, 1, "x");
    Logout(ps);
  });
  for (const Case& k : cases) EXPECT_EQ(mode_of(Out(k.path)), k.want) << k.path << "\n" << rec.StatusText();
}

TEST_F(RestoreExchangesTest, AnEntryForTheDestinationItselfChangesNothingThere) {
  ASSERT_EQ(chmod(Path("out").c_str(), 0750), 0);
  for (const char* root : {"/", "//"}) {
    SCOPED_TRACE(root);
    const std::string file = std::string("/brisko-nowhere/after") + (root[1] ? "2" : "1");
    Restore([&](PeerSession& ps) {
      List(ps, {with_mode(file_item(file, 1), 0644), with_mode(file_item(root, 2), 0500)});
      Whole(ps, 1, "f");
      Logout(ps);
    });
    EXPECT_EQ(mode_of(Path("out")), 0750u) << rec.StatusText();
    EXPECT_EQ(read_file(Out(file)), "f");
  }
}

// Each way a body can grow past the entry it restores: the entry is an error, its
// temporary file is gone, nothing is tried again for it, and the next entry is
// restored (in a new session when the rest of the refused body was never read). A
// size of 0xFFFFFFFF (4 GiB or more) is bounded by the 2 MiB the account stores.
TEST_F(RestoreExchangesTest, ABodyPastItsListedSizeIsRefusedAndTheNextEntryStillComes) {
  const std::string basis(64, 'L');
  constexpr uint32_t LARGE = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    bool local;        // a local copy stands at the entry's path: a delta restore
    bool new_session;  // the refused body was left unread
    std::function<void(PeerSession&)> serve;  // the refused entry's exchange
    uint32_t listed = 0;  // the refused entry's size, when not 4 (whole) or 64 (delta)
    const char* shown = nullptr;  // the size its line gives, when not the listed one
  } cases[] = {
      {"a whole file of 100000 bytes listed as 4", false, true,
       [](PeerSession& ps) { Whole(ps, 1, std::string(100000, 'b')); }},
      {"3 MiB of zeros for a whole file listed as 4 GiB or more", false, true,
       [](PeerSession& ps) { Whole(ps, 1, std::string(3u << 20, '\0')); }, LARGE, "(2097152 bytes)"},
      {"a delta that rebuilds 2.5 MB for a file listed as 4 GiB or more", true, false,
       [&](PeerSession& ps) {
         uint8_t go = 0;
         Bytes sig;
         DeltaRequest(ps, 1, 64, &go, &sig);
         ps.Answer(REPLY_OK);
         ASSERT_TRUE(ps.SendCompressed(bytes_of(copying_delta(40000))));
         ps.Answer(REPLY_OK);
       },
       LARGE, "(2097152 bytes)"},
      {"a delta far longer than the file it rebuilds", true, true,
       [&](PeerSession& ps) {
         uint8_t go = 0;
         Bytes sig;
         DeltaRequest(ps, 1, 64, &go, &sig);
         ps.Answer(REPLY_OK);  // differs
         ASSERT_TRUE(ps.SendCompressed(Bytes(200000, 'd')));
         ps.Answer(REPLY_OK);
       }},
      {"a short delta that rebuilds 6400 bytes for 64", true, false,
       [&](PeerSession& ps) {
         uint8_t go = 0;
         Bytes sig;
         DeltaRequest(ps, 1, 64, &go, &sig);
         ps.Answer(REPLY_OK);
         ASSERT_TRUE(ps.SendCompressed(bytes_of(copying_delta(100))));
         ps.Answer(REPLY_OK);
       }},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    const std::string dir = "/brisko-nowhere/grow" + std::to_string(++n);
    std::string big = dir + "/big", next = dir + "/next";
    if (k.local) {
      big = Path("local-big" + std::to_string(n));
      write_file(big, basis);
    }
    const RestoreItem listed = file_item(big, 1, k.listed ? k.listed : k.local ? 64 : 4);
    // Listed alike: a body within the bound is restored.
    const RestoreItem following = file_item(next, 2, k.listed ? k.listed : 1 << 20);
    auto rest = [&](PeerSession& ps) {
      Whole(ps, 2, "next");
      Logout(ps);
    };
    if (k.new_session) {
      RestoreWithRetry(
          [&](PeerSession& ps) {
            List(ps, {following, listed});
            k.serve(ps);
            ps.Conn().SeesClose();
          },
          rest);
    } else {
      Restore([&](PeerSession& ps) {
        List(ps, {following, listed});
        k.serve(ps);
        rest(ps);
      });
    }
    EXPECT_TRUE(rec.HasStatus("Error, el servidor envió más datos de los que tiene el fichero")) << rec.StatusText();
    if (k.shown) {
      EXPECT_TRUE(rec.HasStatus(k.shown)) << rec.StatusText();
    }
    EXPECT_TRUE(rec.HasStatus("Ficheros rechazados por su tamaño: 1."));
    EXPECT_FALSE(rec.HasStatus("REINTENTANDO"));
    EXPECT_FALSE(rec.HasStatus("Restauración completa"));
    EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
    EXPECT_EQ(read_file(Out(next)), "next");
    EXPECT_EQ(access(Out(big).c_str(), F_OK), -1);
    if (k.local) {
      EXPECT_EQ(read_file(big), basis);
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Out(big.substr(0, big.rfind('/'))), ec))
      EXPECT_FALSE(is_restore_temp_name(e.path().filename())) << "a temporary file stays: " << e.path();
  }
}

TEST_F(RestoreExchangesTest, TemporaryFilesAreRecognisableAndANameAloneNeverGetsAFileRemoved) {
  const std::string dir = "/brisko-nowhere/tmpdir";
  std::string temp;
  // The body is in the temporary file until the final status confirms it.
  RestoreHeldFile(dir + "/a", [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Out(dir), ec))
      if (e.path().filename() != "a") temp = e.path().filename();
    return !temp.empty();
  });
  ASSERT_EQ(read_file(Out(dir + "/a")), "body of a");
  EXPECT_TRUE(is_restore_temp_name(temp)) << temp;
  EXPECT_EQ(temp.rfind(".brisko-restore-", 0), 0u) << temp;
  EXPECT_EQ(access((Out(dir) + "/" + temp).c_str(), F_OK), -1);

  // Files named like the restore's own that no restore listed are someone else's,
  // in the folder the next restore writes into.
  write_file(Out(dir) + "/" + temp, "named like ours, never listed");
  write_file(Out(dir) + "/.brisko-restore-x.part", "not ours: too short");
  write_file(Out(dir) + "/a.AbC123", "not ours");
  mkdir((Out(dir) + "/.brisko-restore-D1r000.part").c_str(), 0755);
  ASSERT_EQ(symlink("a", (Out(dir) + "/.brisko-restore-L1nk00.part").c_str()), 0);
  rec.QueueOverwrite(OverwriteAnswer::YesToAll);
  Restore([&](PeerSession& ps) {
    List(ps, {file_item(dir + "/b", 2)});
    Whole(ps, 2, "body of b");
    Logout(ps);
  });
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(Out(dir))) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"a", "b", temp, ".brisko-restore-x.part", "a.AbC123",
                                         ".brisko-restore-D1r000.part", ".brisko-restore-L1nk00.part"}));
  EXPECT_EQ(read_file(Out(dir) + "/" + temp), "named like ours, never listed");
}

TEST_F(RestoreExchangesTest, TemporaryFilesAKilledRestoreLeftAnywhereGoAtTheNextRestore) {
  const std::string dir = "/brisko-nowhere/far";
  std::string listed;
  // While the body is in its temporary file, the program folder's list names it:
  // a restore killed now leaves both as they are.
  RestoreHeldFile(dir + "/a", [&] { return read_whole_file(restore_parts_path(g()), listed) == 0 && !listed.empty(); });
  ASSERT_EQ(read_file(Out(dir + "/a")), "body of a");
  EXPECT_FALSE(file_exists(restore_parts_path(g()))) << "nothing in flight once the file is in place";
  ASSERT_FALSE(listed.empty());
  ASSERT_EQ(listed.back(), '\0');
  const std::string part = listed.substr(0, listed.size() - 1);
  EXPECT_EQ(part.rfind(Out(dir) + "/.brisko-restore-", 0), 0u) << part;

  // What the kill left: the part file and its entry, beside listed names that are no
  // restore's temporary file or not a regular one, which stay.
  write_file(part, std::string(20000, 'z'));
  const std::string foreign = Out(dir) + "/keep.part";
  const std::string folder = Out(dir) + "/.brisko-restore-D1r000.part";
  write_file(foreign, "not ours");
  mkdir(folder.c_str(), 0755);
  write_file(restore_parts_path(g()), part + '\0' + foreign + '\0' + folder + '\0' + Out(dir) + "/gone" + '\0');
  // The next restore writes into another folder only.
  Restore([&](PeerSession& ps) {
    List(ps, {file_item("/brisko-nowhere/near/b", 2)});
    Whole(ps, 2, "body of b");
    Logout(ps);
  });
  EXPECT_EQ(read_file(Out("/brisko-nowhere/near/b")), "body of b");
  EXPECT_FALSE(file_exists(part)) << "left by the killed restore";
  EXPECT_EQ(read_file(foreign), "not ours");
  EXPECT_EQ(access(folder.c_str(), F_OK), 0);
  EXPECT_FALSE(file_exists(restore_parts_path(g())));
}

TEST_F(RestoreExchangesTest, AFinalStatusOfFourIsAServerErrorAndTheRetryGetsTheFile) {
  const std::string path = "/brisko-nowhere/f.txt";
  RestoreWithRetry(
      [&](PeerSession& ps) {
        List(ps, {file_item(path, 9)});
        Whole(ps, 9, "first try", REPLY_WAIT);
        ps.Conn().SeesClose();
      },
      [&](PeerSession& ps) {
        Whole(ps, 9, "second try");
        Logout(ps);
      });
  EXPECT_TRUE(rec.HasStatus("Error interno del servidor.")) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("--- REINTENTANDO ---"));
  EXPECT_EQ(read_file(Out(path)), "second try");
  EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
}

// A local copy stands where the stored version was and may be overwritten; however
// the delta restore fails, the whole file comes on the same connection and the
// local copy is left as it was.
TEST_F(RestoreExchangesTest, AFailedDeltaRestoreFallsBackToTheWholeFile) {
  const std::string local = "the local copy";
  const std::string grown = "the local copy, grown meanwhile";
  struct Case {
    const char* name;
    const char* sig_file;  // where the client writes the signature
    bool delta;            // whether a delta request comes before the whole file
    // The server's answer once it has the signature (the local path given).
    std::function<void(PeerSession&, const std::string&)> answer;
    const char* shown;
    const std::string& local_after;
  } cases[] = {
      {"a corrupt delta", "tmp\\restore.sig", true,
       [](PeerSession& ps, const std::string&) {
         ps.Answer(REPLY_OK);  // differs
         ASSERT_TRUE(ps.SendCompressed(bytes_of("this is no librsync delta")));
         ps.Answer(REPLY_OK);
       },
       "DIFIERE", local},
      {"a local copy changed during the exchange", "tmp\\restore.sig", true,
       [&](PeerSession& ps, const std::string& path) {
         write_file(path, grown);
         ps.Answer(REPLY_IDENTICAL);
         ps.Answer(REPLY_OK);
       },
       "[El fichero local ha sido modificado]", grown},
      {"a signature that cannot be written", "no-such-folder\\restore.sig", false, nullptr,
       "[Error al abrir el fichero", local},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    g().cfg.SIG_FILE = k.sig_file;
    const std::string path = Path("local" + std::to_string(++n) + ".txt");
    write_file(path, local);
    uint8_t go = 0;
    Bytes signature;
    rec.QueueOverwrite(OverwriteAnswer::Yes);
    Restore([&](PeerSession& ps) {
      List(ps, {file_item(path, 5)});
      if (k.delta) {
        DeltaRequest(ps, 5, static_cast<uint32_t>(local.size()), &go, &signature);
        k.answer(ps, path);
      }
      Whole(ps, 5, "the stored version");
      Logout(ps);
    });
    if (k.delta) {
      EXPECT_EQ(go, 1);
      EXPECT_FALSE(signature.empty());
    }
    EXPECT_TRUE(rec.HasStatus(k.shown)) << rec.StatusText();
    EXPECT_TRUE(rec.HasStatus("Restauración completa"));
    EXPECT_EQ(read_file(Out(path)), "the stored version");
    EXPECT_EQ(read_file(path), k.local_after);
    EXPECT_EQ(access(program_path(g().cfg.DELTA_FILE).c_str(), F_OK), -1);
  }
}

TEST_F(RestoreExchangesTest, ADestinationThatCannotBeWrittenIsARedLineAndTheRunGoesOn) {
  const std::string blocked = "/brisko-nowhere/blocked", next = "/brisko-nowhere/next.txt";
  // A folder with content stands where the file should go.
  mkdir((Path("out") + "/brisko-nowhere").c_str(), 0755);
  mkdir(Out(blocked).c_str(), 0755);
  write_file(Out(blocked) + "/inside", "x");
  rec.QueueOverwrite(OverwriteAnswer::YesToAll);
  Restore([&](PeerSession& ps) {
    List(ps, {file_item(next, 2), file_item(blocked, 1)});
    Whole(ps, 1, std::string(100000, 'b'));
    Whole(ps, 2, "next");
    Logout(ps);
  });
  EXPECT_FALSE(rec.Lines(clRed).empty());
  EXPECT_FALSE(rec.HasStatus("REINTENTANDO")) << "another attempt would meet the same folder";
  EXPECT_EQ(read_file(Out(next)), "next");
  EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA")) << rec.StatusText();
}

TEST_F(RestoreExchangesTest, ARestoreFailingTwiceAbortsWithoutLogoutAndGivesEverythingBack) {
  const std::string path = "/brisko-nowhere/f.txt";
  std::vector<uint8_t> commands;
  RestoreWithRetry(
      [&](PeerSession& ps) {
        List(ps, {file_item(path, 4)});
        auto f = ps.ReadFrame();
        ASSERT_TRUE(f);
        ps.Answer(2);
        ps.Conn().SeesClose();
      },
      [&](PeerSession& ps) {
        auto f = ps.ReadFrame();
        ASSERT_TRUE(f);
        commands.push_back(f->command);
        ps.Answer(2);
        while (auto more = ps.ReadFrame()) commands.push_back(more->command);
      });
  EXPECT_EQ(commands, std::vector<uint8_t>{51}) << "no logout after the second failure";
  EXPECT_TRUE(rec.HasStatus("--- REINTENTANDO ---"));
  EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE ARCHIVOS ABORTADA !!!")) << rec.StatusText();
  EXPECT_FALSE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
  EXPECT_FALSE(g().CS_OP.Taken());
  auto enables = rec.Calls("enable");
  ASSERT_FALSE(enables.empty());
  EXPECT_EQ(enables.back().value, 1) << "the controls are back";
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  EXPECT_EQ(job_slots().Get<TRestoreThread>(), nullptr);
  EXPECT_EQ(job_slots().Running<TRestoreThread>(), 0);
}

// Notes the keep-alive's state when the overwrite question is asked.
class KeepAliveAtQuestion : public Recorder {
 public:
  OverwriteAnswer AskOverwrite() override {
    TCommThread* k = session().keepalive_thread;
    active = k && k->KeepAliveActive;
    framed = k && k->KeepAliveFramed;
    return Recorder::AskOverwrite();
  }
  bool active = false, framed = false;
};

TEST_F(RestoreExchangesTest, TheSessionIsKeptAliveWhileTheOverwriteQuestionWaits) {
  KeepAliveAtQuestion watch;
  services().ws = &watch;
  start_keepalive_thread(g(), session());
  const std::string path = "/brisko-nowhere/asked.txt";
  mkdir((Path("out") + "/brisko-nowhere").c_str(), 0755);
  write_file(Out(path), "already restored once");
  watch.QueueOverwrite(OverwriteAnswer::No);
  Restore([&](PeerSession& ps) {
    List(ps, {file_item(path, 3)});
    Logout(ps);
  });
  const bool after = session().keepalive_thread->KeepAliveActive;
  stop_keepalive_thread();
  services().ws = &rec;
  EXPECT_TRUE(watch.active);
  EXPECT_TRUE(watch.framed);
  EXPECT_FALSE(after) << "off again before the next exchange";
  EXPECT_EQ(watch.Calls("overwrite").size(), 1u);
  EXPECT_TRUE(watch.HasStatus("[Sobreescritura no permitida]"));
  EXPECT_EQ(read_file(Out(path)), "already restored once");
}

TEST_F(RestoreExchangesTest, CancelEndsTheJobAfterItsExchangeWithoutLogout) {
  const std::string path = "/brisko-nowhere/slow.txt";
  std::vector<uint8_t> after;
  Restore([&](PeerSession& ps) {
    List(ps, {file_item(path, 6)});
    auto f = ps.ReadFrame();
    if (!f || f->command != 51) return;
    // The server keeps working; the user cancels meanwhile.
    job_starter().CancelRunning();
    Bytes rest;
    ps.Conn().SeesClose(5000, &rest);
    after = rest;
  });
  EXPECT_TRUE(after.empty()) << "no logout";
  EXPECT_TRUE(rec.HasStatus("¡¡¡ RESTAURACION DE ARCHIVOS CANCELADA POR EL USUARIO !!!")) << rec.StatusText();
  EXPECT_FALSE(rec.HasStatus("REINTENTANDO"));
  EXPECT_FALSE(g().CS_OP.Taken());
}

}  // namespace
}  // namespace brisko::test
