#pragma once
// TCommThread: one exchange with the backup server per object. A worker creates it
// (suspended), sets Operation and the arguments, resumes it, waits for it, reads
// Result and deletes it (run_comm_operation does exactly that). The resident
// keep-alive instance (operation 4) lives for the whole run.
#include <cstdarg>
#include <cstdint>
#include <functional>

#include "core/globals.h"
#include "core/window_services.h"
#include "platform/thread.h"
#include "protocol/wire.h"
#include "core/log.h"

namespace brisko {

struct RestoreItem;
struct MailContent;

// The operation table: codes given to a TCommThread. Wire commands sent inside
// another operation (5, 50, 80) are listed for their command byte only.
enum CommOperation : uint32_t {
  OP_LOGIN = 1,
  OP_LOGOUT = 2,
  OP_KEEPALIVE = 4,
  OP_ACTIVATE_DEFINITION = 5,  // inside OP_LOGIN
  OP_DELETE_DEFINITION = 6,
  OP_START_BACKUP = 10,
  OP_START_INCREMENT = 11,
  OP_DELETE_BACKUP = 12,
  OP_CONTINUE_BACKUP = 13,
  OP_SEND_NAMES = 30,
  OP_SEND_TASKS = 31,
  OP_RESTORE_DELTA = 50,  // inside OP_RESTORE_FILE
  OP_RESTORE_FULL = 51,
  OP_GET_RESTORE_LIST = 53,
  OP_RESTORE_FILE = 54,
  OP_GET_RESTORE_LIST_NODE = 55,
  OP_SEND_SUPPORT_MAIL = 61,
  OP_SEND_REPORT_MAIL = 62,
  OP_CFG_BACKUP_BEGIN = 70,
  OP_CFG_BACKUP_FILE = 71,
  OP_CFG_RESTORE = 72,
  OP_KEY_UPLOAD = 80,  // inside OP_LOGIN
  OP_UPDATE = 90,
};

// Command byte of the mail requests (both mail operations send it).
constexpr uint8_t CMD_SEND_MAIL = 60;

// QuotaRecord as received: the account's quota and the bytes in use.
struct QuotaRecord {
  uint64_t QuotaTotal = 0;
  uint64_t QuotaUsed = 0;
};

class TCommThread;
// An operation of another job's code, run on the exchange's own thread.
using CommOperationFn = void (*)(TCommThread& t);

// Operations other than login, logout and keep-alive are supplied by the code of
// their jobs, registered once at start-up. A code nobody registered does nothing
// and its exchange ends with RESULT_FAILED.
void set_comm_operation(uint32_t code, CommOperationFn fn);

class TCommThread : public TThread, public WorkerLog {
 public:
  TCommThread();
  ~TCommThread() override;

  // Receive time-out of recv_all, set before each receive.
  int32_t TimeoutMs = 0;
  uint8_t Msg[WIRE_BUFFER_SIZE] = {};     // request assembly, reply fields, plaintext pieces
  uint32_t MsgLength = 0;
  uint8_t* WritePtr = Msg;
  uint8_t Cipher[WIRE_BUFFER_SIZE] = {};  // ciphertext side of pieces
  uint8_t* ZlibIn = nullptr;              // g().zlib_in_buffer
  uint8_t* ZlibOut = nullptr;             // g().zlib_out_buffer
  uint64_t CompressedBytes = 0;           // of the last compressed transfer
  uint64_t UncompressedBytes = 0;


  uint32_t Operation = 0;
  uint32_t Result = RESULT_FAILED;
  char* Param = nullptr;
  char* DestPath = nullptr;
  RestoreItem* Item = nullptr;
  char* MailSubject = nullptr;
  const MailContent* Mail = nullptr;  // operations 61 and 62: what they send

  // Only on the keep-alive instance, both under CS_WIRE.
  uint8_t KeepAliveActive = 0;
  uint8_t KeepAliveFramed = 0;

  // Status line (printf format; the text is shown as formatted, "%%" giving "%").
  void Log(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
  // Replaces the tail of the status window (transfer percentages).
  void Progress(TColor colour, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void ShowSent();
  void ShowReceived();
  void ShowQuota();
  void ShowUserBlocked();

  // One QuotaRecord step (T_SER), deciphered with the current key; shows it.
  bool ReceiveQuota();

  void Login();
  // Both run inside the login; false only when a step failed (the login fails
  // with them); a local file problem is logged and the login stays successful.
  bool ActivateDefinitions();
  bool UploadKeyFile();
  void Logout();
  void KeepAlive();

  // The buffers the transfers work in (message, cipher, shared zlib buffers).
  WireBuffers Buffers();

 protected:
  void Execute() override;

 private:
  bool LoginHandshake();
};

// Runs one exchange the way every worker does: create, store in comm_thread, let
// setup fill the arguments, resume, wait, read Result, delete, clear the slot.
uint32_t run_comm_operation(uint32_t operation, const std::function<void(TCommThread&)>& setup = {});

// Cancel's request to the exchange in progress (under CS_THREADS): it ends before
// its next step, or at once when it is waiting for the server, with no message.
void cancel_comm_thread();

// The resident keep-alive (operation 4, switched off) made and resumed at start-up
// into keepalive_thread; it runs until the process ends.
void start_keepalive_thread();

// Switches the resident keep-alive on (framed or bare form) or off, under CS_WIRE.
void keepalive_switch(bool active, bool framed = true);

// The keep-alive period for a T_SER: half of it, rounded down, never below a second.
int keepalive_period_seconds(int t_ser);

}  // namespace brisko
