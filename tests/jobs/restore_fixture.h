#pragma once
// Restores started through the job starter the way the restore page starts them,
// and the wait for their end.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "codec/restore_list.h"
#include "core/job_requests.h"
#include "jobs/definition_fixture.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "protocol/comm_utils.h"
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

}  // namespace brisko::test
