#pragma once
// A recorder that cancels the running job through the job starter, once, when a
// status line holds the trigger text, the way a person pressing cancel would.
#include <string>

#include "jobs/job_starter.h"
#include "support/recorder.h"

namespace brisko::test {

class CancellingRecorder : public Recorder {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override {
    Recorder::StatusInsert(prefix, text, colour);
    if (fired || trigger.empty() || text.find(trigger) == std::string::npos) return;
    if (skip-- > 0) return;
    fired = true;
    WorkerJobStarter().CancelRunning();
  }

  std::string trigger;  // empty: never cancels
  int skip = 0;         // occurrences of the trigger let pass first
  bool fired = false;
};

}  // namespace brisko::test
