#include "jobs/job_slots.h"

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

}  // namespace brisko
