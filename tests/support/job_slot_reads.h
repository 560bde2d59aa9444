#pragma once
// The workers write their slots and running flags under CS_THREADS; a test that
// watches them from another thread reads them so too.
#include <mutex>

#include "core/globals.h"
#include "jobs/job_slots.h"

namespace brisko::test {

template <typename T>
T read_slot(T JobSlots::*slot) {
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  return job_slots().*slot;
}

}  // namespace brisko::test
