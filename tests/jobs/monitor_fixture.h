#pragma once
// Whole backups as the monitor runs them, against the scripted server: the
// definition "Docs" holding a.txt and b.txt, CS_OP taken as a starter takes it.
#include <memory>

#include "backup_fixture.h"
#include "jobs/backup_monitor.h"
#include "support/cancelling_recorder.h"

namespace brisko::test {

class MonitorTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    services().ws = &cancelling;
    Write("a.txt", "alpha");
    Write("b.txt", "beta");
    Item(Data(""));
  }

  // Takes CS_OP as a starter does, then runs the monitor and waits for it.
  void RunMonitor(uint32_t operation, int sessions) {
    peer->Start(sessions);
    g().cfg.SERVER_PORT = std::to_string(peer->Port());
    ASSERT_TRUE(g().CS_OP.TryAcquire());
    releases_before = g().CS_OP.Releases();
    monitor = std::make_unique<TBackupMonitorThread>(def.get());
    monitor->Operation = operation;
    monitor->NewCopyOperation = new_copy;
    monitor->MakeRun = [this] {
      auto run = std::make_unique<RecordingBackupThread>(def.get());
      run->every_subject = &subjects;
      return run;
    };
    monitor->Resume();
    monitor->WaitFor();
    peer->Join();
  }

  void ExpectOpReleasedOnce() {
    EXPECT_FALSE(g().CS_OP.Taken());
    EXPECT_EQ(g().CS_OP.Releases(), releases_before + 1);
  }

  CancellingRecorder cancelling;
  std::unique_ptr<TBackupMonitorThread> monitor;
  std::vector<std::string> subjects;  // of every run
  // The copy asked for behind a continuation.
  uint32_t new_copy = JOB_FULL;
  uint64_t releases_before = 0;
};

}  // namespace brisko::test
