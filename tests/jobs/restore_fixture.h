#pragma once
// Restores started through the job starter the way the restore page starts them,
// and the wait for their end.
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/job_requests.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "support/fixture.h"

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

inline uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0xFFFFFFFFu;
}

}  // namespace brisko::test
