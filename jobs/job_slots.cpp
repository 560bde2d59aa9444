#include "jobs/job_slots.h"

#include <mutex>
#include <system_error>

#include "core/globals.h"

namespace brisko {

namespace {
JobSlots* current = nullptr;
}  // namespace

JobSlots& job_slots() {
  if (!current) {
    // A process that never ran start-up still gets a working object.
    static JobSlots fallback;
    current = &fallback;
  }
  return *current;
}

void set_job_slots(JobSlots* slots) { current = slots; }

bool launch_in_slot(std::unique_ptr<TThread> worker, TThread* JobSlots::*slot) {
  worker->FreeOnTerminate = true;
  JobSlots& slots = job_slots();
  {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    slots.*slot = worker.get();
  }
  try {
    worker->Resume();
  } catch (const std::system_error&) {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    slots.*slot = nullptr;
    return false;
  }
  worker.release();
  return true;
}

}  // namespace brisko
