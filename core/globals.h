#pragma once
// The process-wide state of the core layer, in one object made by start-up, so that
// each test can make a fresh one. Fields keep the names the program has always
// used for them. The layers above keep their own parts: the session in
// protocol/session_state.h, the worker slots in jobs/job_slots.h; all of them, and
// the services the layers reach through interfaces, are installed as Services.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "codec/cfg_values.h"
#include "codec/keystore_format.h"
#include "core/history_file.h"
#include "core/sched_queue.h"
#include "core/sched_record.h"
#include "core/services.h"
#include "core/views.h"
#include "core/window_services.h"
#include "platform/single_instance.h"
#include "platform/thread.h"

namespace brisko {

class TBRDef;

// Deletes a definitions object. Defined beside TBRDef, so that the state object,
// which owns the current one, needs no more than its name.
void delete_bdef(TBRDef* def);

constexpr uint32_t RESULT_OK = 1;
constexpr uint32_t RESULT_FAILED = 2;
// Failed at the server's considered refusal: the same request would fail again,
// so the worker does not retry it.
constexpr uint32_t RESULT_REFUSED = 3;

struct Globals {
  Globals();
  ~Globals();
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  // Program folder: every fixed data path is relative to it.
  std::string program_dir = ".";

  // Parameter file.
  CfgValues cfg;

  // Transfer buffers lent to every exchange.
  std::vector<uint8_t> zlib_in_buffer;   // ZLIB_BUFFER_SIZE
  std::vector<uint8_t> zlib_out_buffer;  // ZLIB_BUFFER_SIZE + 4

  // Counts the server settings made from the window; the connection layer resolves
  // the name again when it changed since its addresses were resolved.
  std::atomic<uint32_t> server_changes{0};

  std::string restore_destination;

  // The last antivirus scan's report held no clean line; kept until the next scan.
  std::atomic<uint8_t> virus_found{0};

  // Locks, created in this order.
  std::recursive_mutex CS_LOG;
  BinarySemaphore CS_OP;
  std::recursive_mutex CS_THREADS;
  std::recursive_mutex CS_SCHED;

  // Account identity (AccountRecord).
  uint16_t user_group = 0;
  uint32_t user_number = 0;
  uint32_t keep_key_on_server = 0;

  // Key contexts, owned by the key store, which fills them when it is unlocked; the
  // session's current_key_ctx points at the one the wire uses.
  KeyContext key_ctx_stored1;
  KeyContext key_ctx_login;
  KeyContext key_ctx_session;
  KeyContext key_ctx_stored2;
  KeyContext key_ctx_access;

  // The one backup-definitions object and the state kept beside it.
  TBRDef* current_bdef = nullptr;
  uint32_t max_full_copies = 0;
  // The current definition's schedule while the scheduler page shows it.
  ScheduleRecord current_schedule;

  // The schedule queue (under CS_SCHED).
  TSchedQueue sched_queue;

  bool key_store_unlocked = false;
  bool first_activation = true;
  bool missed_runs_pending = false;

  // Error text of the e-mail and password lexers.
  std::string lex_error;

  uint32_t version_major = 0;
  uint32_t version_minor = 0;
  uint32_t version_release = 0;
  uint32_t version_build = 0;

  // An update was received whole into "update/": set by the update exchange,
  // cleared at the start of each update check.
  std::atomic<bool> update_ready{false};

  // Held from start-up to exit: one running program per program folder.
  SingleInstanceLock instance_lock;

  // Filled at start-up for the missed-runs dialog (missed_runs_pending tells whether).
  std::vector<MissedRun> missed_runs;

  // The main-window views that the definitions object and the workers fill.
  MainViews views;
};

// The current state object (services().globals).
Globals& g();

// A fixed data path ("etc\bdef\bdef", a parameter-file path) under the program folder
// (of the current state object, or of globals).
std::string program_path(const std::string& rel);
std::string program_path(const Globals& globals, const std::string& rel);

}  // namespace brisko
