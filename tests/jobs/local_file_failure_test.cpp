// A local file that fails in the middle of a transfer (a full disk, a file that
// cannot be read) ends that exchange with a red line naming the file and the
// reason; the job ends as a failed exchange ends it, and the program goes on to
// serve the next job. A full disk is a file size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/restore_list.h"
#include "codec/update_wire.h"
#include "core/definition_list.h"
#include "jobs/definition_fixture.h"
#include "jobs/restore_fixture.h"
#include "jobs/restore_thread.h"
#include "jobs/update_thread.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "support/file_size_limit.h"
#include "support/recorder.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::test {
namespace {

constexpr rlim_t FULL_AT = 1 << 20;
constexpr uint32_t ACTIVATED_ID = 9;

// Listed larger than the full disk lets through.
constexpr uint32_t LISTED_SIZE = 8u << 20;

// A body sent from memory: the peer shares the process's file size limit.
void send_from_memory(PeerSession& ps, size_t size, char fill) {
  std::string content(size, fill);
  FilePtr f(::fmemopen(content.data(), content.size(), "rb"));
  ASSERT_TRUE(f);
  ps.SendCompressed(f.get());
}

class LocalFileFailureTest : public ScriptedRestoreTest {
 protected:
  void SetUp() override {
    ScriptedRestoreTest::SetUp();
    if (HasFatalFailure()) return;
    g().key_store_unlocked = true;
  }

  // The client's side of the session is over: its connection closes.
  void EndSession() {
    wire_socket().Close();
    peer.Join();
  }
  // Activates every new definition the login offers, then answers the rest.
  static void Activations(PeerSession& ps, const std::function<bool(const Frame&)>& other) {
    while (auto f = ps.ReadFrame()) {
      if (f->command == OP_ACTIVATE_DEFINITION) {
        ps.Answer(REPLY_OK, {u32_bytes(ACTIVATED_ID)});
        continue;
      }
      if (!other(*f)) return;
    }
  }

  // The update check from the menu, to its end, against an up-to-date server.
  void UpToDateCheck() {
    Serve([](PeerSession& ps) {
      Activations(ps, [&ps](const Frame& f) {
        if (f.command == CMD_UPDATE) ps.Answer(REPLY_UP_TO_DATE);
        return f.command != OP_LOGOUT;
      });
    });
    RunUpdateCheck();
    EndSession();
  }
  static void RunUpdateCheck() {
    TUpdateThread t(true);
    t.Resume();
    t.WaitFor();
  }

  // An update check from the menu whose server offers one file of size bytes,
  // received into a folder that is full at FULL_AT bytes.
  void Update(size_t size) {
    Serve([size](PeerSession& ps) {
      if (!ps.ReadFrameFor(CMD_UPDATE)) return;
      uint8_t v[UPDATE_VERSION_SIZE];
      put_update_version({9, 0, 0, 0}, v);
      ps.Answer(REPLY_OK, {Bytes(v, v + sizeof v)});
      const std::string name = "QuelvoCLI";
      ps.SendField(u32_bytes(static_cast<uint32_t>(4 + name.size() + 1)));
      ps.SendField(Bytes(name.c_str(), name.c_str() + name.size() + 1));
      send_from_memory(ps, size, 'u');
      ps.SendField(u32_bytes(4));
      ps.Conn().SeesClose();
    });
    {
      FileSizeLimit full(FULL_AT);
      RunUpdateCheck();
    }
    EndSession();
    EXPECT_FALSE(g().update_ready) << "no updater for a cut file";
  }

  RestoreStarter starter;
};

TEST_F(LocalFileFailureTest, AFailingLocalFileEndsItsExchangeAndTheNextJobRuns) {
  const std::string big = "/lleno/grande.bin", next = "/lleno/pequeno.txt";
  FilePtr unreadable;
  uint32_t activated = 0;
  struct Case {
    const char* name;
    std::function<void()> run;        // the job, against its scripted server
    std::vector<std::string> lines;   // what the job says
  } cases[] = {
      {"an update file received into a full folder", [&] { Update(4u << 20); },
       {"Error, escribiendo en el fichero '" + Path("update/QuelvoCLI") + "' (File too large)",
        "¡¡¡ ACTUALIZACION DE PROGRAMA ABORTADA !!!"}},
      {"an update file whose last bytes reach the disk only when it is closed", [&] { Update(FULL_AT + 10); },
       {"Error, escribiendo en el fichero '" + Path("update/QuelvoCLI") + "' (File too large)",
        "¡¡¡ ACTUALIZACION DE PROGRAMA ABORTADA !!!"}},
      {"a restore onto a full disk",
       [&] {
         Serve([&](PeerSession& ps) {
           auto list = ps.ReadFrame();
           ASSERT_TRUE(list && list->command == OP_GET_RESTORE_LIST);
           ps.Answer(REPLY_OK);
           for (const RestoreItem& i : {file_item(next, 2, LISTED_SIZE), file_item(big, 1, LISTED_SIZE)}) {
             const std::string r = encode_restore_record(i);
             ps.SendField(u32_bytes(static_cast<uint32_t>(r.size() + 4)));
             ps.SendField(bytes_of(r));
           }
           ps.SendField(u32_bytes(4));
           auto f = ps.ReadFrame();
           ASSERT_TRUE(f && f->command == OP_RESTORE_FULL);
           ps.Answer(REPLY_OK);
           send_from_memory(ps, 3u << 20, 'z');
           ps.Answer(REPLY_OK);
           ps.Conn().SeesClose();
         });
         RestoreJob job;
         job.Mode = RESTORE_BACKUP;
         job.Record.ChainId = 7;
         job.Record.BackupId = 8;
         job.Destination = Path("out/");
         FileSizeLimit full(FULL_AT);
         ASSERT_TRUE(starter.Start(job));
         peer.Join();
         // The entry is an error; the next one comes in a new session.
         Serve([](PeerSession& ps) {
           auto f = ps.ReadFrame();
           ASSERT_TRUE(f && f->command == OP_RESTORE_FULL);
           ps.Answer(REPLY_OK);
           ps.SendCompressed(bytes_of("next"));
           ps.Answer(REPLY_OK);
           auto logout = ps.ReadFrame();
           EXPECT_TRUE(logout && logout->command == OP_LOGOUT);
         });
         RestoreStarter::WaitForEnd();
         peer.Join();
         EXPECT_EQ(read_file(Out(next)), "next");
         EXPECT_NE(access(Out(big).c_str(), F_OK), 0);
         for (const auto& e : std::filesystem::directory_iterator(Out("/lleno")))
           EXPECT_FALSE(is_restore_temp_name(e.path().filename())) << "a temporary file stays: " << e.path();
         EXPECT_FALSE(rec.HasStatus("REINTENTANDO")) << "another attempt would meet the same full disk";
       },
       {"Error, escribiendo en el fichero '" + Out(big) + "' (File too large)",
        "Ficheros con errores de lectura o escritura: 1.", "<<< RESTAURACION DE ARCHIVOS CONCLUIDA"}},
      {"a file that fails to read while it is sent",
       [&] {
         // A folder opens and has a size, but reading it fails.
         unreadable.reset(std::fopen(Path("tmp").c_str(), "rbe"));
         ASSERT_TRUE(unreadable);
         Serve([](PeerSession& ps) { ps.Conn().SeesClose(); });
         ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
         uint32_t result = run_comm_operation(g(), session(), OP_SEND_TASKS, [&](TCommThread& t) {
           t.Body = [&](TCommThread& x) {
             if (send_file_compressed(&x, unreadable.get(), "/datos/roto.bin")) x.Result = RESULT_OK;
           };
         });
         EXPECT_EQ(result, RESULT_FAILED);
         EndSession();
       },
       {"Error, leyendo del fichero '/datos/roto.bin' (Is a directory)"}},
      {"the definition list written after an activation",
       [&] {
         ASSERT_TRUE(def->Create("Nueva", 0, 1));
         struct stat st;
         ASSERT_EQ(stat(definition_list_path().c_str(), &st), 0);
         Serve([](PeerSession& ps) { Activations(ps, [](const Frame&) { return false; }); });
         uint32_t result;
         {
           FileSizeLimit full(static_cast<rlim_t>(st.st_size) - 1);
           result = run_exchange(g(), session(), OP_LOGIN);
         }
         EXPECT_NE(result, RESULT_OK) << "the id the server gave is not kept";
         EndSession();
         for (const auto& r : read_definition_list().records)
           if (r.Name == "Nueva") activated = r.DefId;
         EXPECT_EQ(activated, 0u);
       },
       {"Error, escribiendo en el fichero '" + definition_list_path() + "' (File too large)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    k.run();
    for (const std::string& line : k.lines) EXPECT_TRUE(rec.HasStatus(line)) << line << "\n" << rec.StatusText();
    EXPECT_FALSE(g().CS_OP.Taken());

    rec.Clear();
    UpToDateCheck();
    EXPECT_TRUE(rec.HasStatus("<<< ACTUALIZACION DE PROGRAMA CONCLUIDA >>>")) << "the next job runs\n"
                                                                               << rec.StatusText();
  }
  for (const auto& r : read_definition_list().records)
    if (r.Name == "Nueva") activated = r.DefId;
  EXPECT_EQ(activated, ACTIVATED_ID) << "the next login activated it";
}

}  // namespace
}  // namespace brisko::test
