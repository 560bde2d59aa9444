#pragma once
// Restores started through the job starter the way the restore page starts them,
// and the wait for their end.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/restore_list.h"
#include "core/job_requests.h"
#include "jobs/definition_fixture.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"
#include "support/fixture.h"
#include "support/loopback_settings.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::test {

class RestoreStarter {
 public:
  // Starts the job through the program's starter (installed for the test's state).
  bool Start(const RestoreJob& job) {
    services().starter = &starter_;
    return job_starter().StartRestore(job);
  }
  // Starts the job and returns once the worker has given everything back.
  bool Run(const RestoreJob& job) {
    if (!Start(job)) return false;
    WaitForEnd();
    return true;
  }

  static void WaitForEnd() {
    g().CS_OP.Acquire();
    g().CS_OP.Release();
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
        if (!job_slots().Get<TRestoreThread>()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  WorkerJobStarter starter_{program_job_launchers()};
};

// Restores against a scripted server on loopback: the program folder with the
// restore's temporary files and the destination "out", the definition chosen.
class ScriptedRestoreTest : public DefinitionTest {
 protected:
  void SetUp() override {
    DefinitionTest::SetUp();
    if (HasFatalFailure()) return;
    CfgValues& c = g().cfg;
    c.FILES_LIST_FILE = "tmp\\files.lst";
    c.SIG_FILE = "tmp\\restore.sig";
    c.DELTA_FILE = "tmp\\restore.dlt";
    for (const char* d : {"tmp", "out"}) mkdir(Path(d).c_str(), 0755);
    use_server_port(peer.Port());
    // The starter takes the definition's id from the definition list.
    g().current_bdef = def.get();
  }
  void TearDown() override {
    wire_socket().Close();
    peer.Join();
    g().current_bdef = nullptr;
    DefinitionTest::TearDown();
  }

  // The server's part of one session after its login.
  using Script = std::function<void(PeerSession&)>;
  void Serve(Script script) {
    peer.Run([script](PeerConn& c) {
      PeerSession ps(c, wire::kKeyTextA);
      if (!ps.ServeLogin()) return;
      script(ps);
    });
  }

  // Where a restored path lands in the destination.
  std::string Out(const std::string& path) { return Path("out") + path; }

  ScriptedPeer peer;
};

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file entry of a restore list, listed with room for any body a test sends unless
// the test says its size.
inline RestoreItem file_item(const std::string& path, uint64_t id, uint32_t size = 1 << 20) {
  RestoreItem i;
  i.Path = path;
  i.VersionId = id;
  i.BackupStamp = 20261212101500ull;
  i.Size = size;
  i.Attributes = 0x20;
  return i;
}

inline uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0xFFFFFFFFu;
}

// A librsync delta that copies the first 64 bytes of its basis n times.
inline std::string copying_delta(int n) {
  std::string d = {'\x72', '\x73', '\x02', '\x36'};
  for (int i = 0; i < n; ++i) d += std::string{'\x45', '\x00', '\x40'};
  return d + '\0';
}

// Restore jobs against the scripted server, with the server's side of each exchange.
class ScriptedRestoreJobTest : public ScriptedRestoreTest {
 protected:
  RestoreJob Job(uint32_t mode = RESTORE_BACKUP) {
    RestoreJob job;
    job.Mode = mode;
    job.Record.ChainId = 7;
    job.Record.BackupId = 8;
    job.Destination = Path("out/");
    return job;
  }

  // One session, the job started the way the restore page does, then its end.
  void Restore(Script script, const RestoreJob& job) {
    Serve(std::move(script));
    ASSERT_TRUE(starter_.Run(job));
    peer.Join();
  }
  void Restore(Script script) { Restore(std::move(script), Job()); }
  // A job whose first session breaks off and whose retry logs in again.
  void RestoreWithRetry(Script first, Script retry) {
    Serve(std::move(first));
    ASSERT_TRUE(starter_.Start(Job()));
    peer.Join();
    Serve(std::move(retry));
    RestoreStarter::WaitForEnd();
    peer.Join();
  }

  // Answers the listing request with these records (each a field of its own after
  // its length) and the end mark.
  static void List(PeerSession& ps, const std::vector<RestoreItem>& items) {
    std::vector<std::string> records;
    for (const RestoreItem& i : items) records.push_back(encode_restore_record(i));
    ListRecords(ps, records);
  }
  static void ListRecords(PeerSession& ps, const std::vector<std::string>& records) {
    auto f = ps.ReadFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->command, 53);
    ps.Answer(REPLY_OK);
    for (const std::string& r : records) {
      ps.SendField(u32_bytes(static_cast<uint32_t>(r.size() + 4)));
      ps.SendField(bytes_of(r));
    }
    ps.SendField(u32_bytes(4));
  }
  // Serves one whole-file request for id with a body and a final status.
  static void Whole(PeerSession& ps, uint64_t id, const std::string& body, uint8_t final_status = REPLY_OK) {
    auto f = ps.ReadFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->command, 51);
    ASSERT_EQ(f->payload, u64_bytes(id));
    ps.Answer(REPLY_OK);
    ASSERT_TRUE(ps.SendCompressed(bytes_of(body)));
    ps.Answer(final_status);
  }
  // Takes the delta request for id over a local copy of local_size bytes: the go
  // byte and the signature that follow it.
  static void DeltaRequest(PeerSession& ps, uint64_t id, uint32_t local_size, uint8_t* go, Bytes* signature) {
    auto f = ps.ReadFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->command, 50);
    Bytes want = u64_bytes(id);
    Bytes size = u32_bytes(local_size);
    want.insert(want.end(), size.begin(), size.end());
    EXPECT_EQ(f->payload, want);
    ps.Answer(REPLY_OK);
    TakeSignature(ps, go, signature);
  }
  // The go byte and the signature that follow the answer to a delta request.
  static void TakeSignature(PeerSession& ps, uint8_t* go, Bytes* signature) {
    auto b = ps.Conn().Read(1);
    ASSERT_TRUE(b);
    *go = (*b)[0];
    pc1_decrypt_field(ps.session, go, 1);
    auto sig = ps.RecvEncrypted();
    ASSERT_TRUE(sig);
    *signature = *sig;
  }
  static void Logout(PeerSession& ps) {
    auto f = ps.ReadFrame();
    ASSERT_TRUE(f) << "the logout";
    EXPECT_EQ(f->command, 2);
  }

  RestoreStarter starter_;
};

}  // namespace brisko::test
