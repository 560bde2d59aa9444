#pragma once
// The workers' slots and running flags: each slot names the worker of its kind while
// one exists, so Cancel and the other starters can find it. The running flags are
// read and written under CS_THREADS. One object per run, made by start-up; each
// test makes a fresh one.
#include <cstdint>
#include <memory>

#include "platform/thread.h"

namespace brisko {

struct JobSlots {
  JobSlots() = default;
  JobSlots(const JobSlots&) = delete;
  JobSlots& operator=(const JobSlots&) = delete;

  // The base thread type is all that Cancel and the starters need of a worker.
  TThread* backup_thread = nullptr;
  uint8_t backup_running = 0;
  // The monitor of a backup with its retries, while it lives: a cancel that comes
  // between two attempts stops it from starting the next.
  TThread* backup_monitor = nullptr;
  TThread* restore_thread = nullptr;
  uint8_t restore_running = 0;
  TThread* delete_thread = nullptr;
  uint8_t delete_running = 0;
  TThread* sched_thread = nullptr;  // under CS_SCHED
  TThread* sendmail_thread = nullptr;
  TThread* cfg_backup_thread = nullptr;
  TThread* cfg_restore_thread = nullptr;
  TThread* update_thread = nullptr;
};

// The current slots. Start-up (or a test) makes them and installs them.
JobSlots& job_slots();
void set_job_slots(JobSlots* slots);

// Starts a self-freeing worker named by its slot (under CS_THREADS) so Cancel finds
// it; false when the system cannot make the thread, with the slot cleared again.
bool launch_in_slot(std::unique_ptr<TThread> worker, TThread* JobSlots::*slot);

}  // namespace brisko
