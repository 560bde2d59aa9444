#pragma once
// TCommThread: one exchange with the backup server per object. A worker creates it
// (suspended) on the program's state and the connection's, sets Operation and its
// Body, resumes it, waits for it, reads Result and deletes it (run_comm_operation
// does exactly that; run_exchange gives it the body of its operation). The resident
// keep-alive instance (operation 4) lives for the whole run.
#include <cstdarg>
#include <cstdint>
#include <functional>

#include "codec/wire.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/window_services.h"
#include "platform/thread.h"

namespace brisko {

struct SessionState;

// The operation codes given to a TCommThread. Wire commands sent inside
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

class TCommThread : public TThread, public WorkerLog {
 public:
  // Works with the program's settings, account and keys (G) and the connection (S),
  // which outlive it.
  TCommThread(Globals& globals, SessionState& session);
  ~TCommThread() override;

  Globals& G;
  SessionState& S;

  // Receive time-out of recv_all, set before each receive.
  int32_t TimeoutMs = 0;
  uint8_t Msg[WIRE_BUFFER_SIZE] = {};     // request assembly, reply fields, plaintext pieces
  uint32_t MsgLength = 0;
  uint8_t* WritePtr = Msg;
  uint8_t Cipher[WIRE_BUFFER_SIZE] = {};  // ciphertext side of pieces
  uint8_t* ZlibIn = nullptr;              // G.zlib_in_buffer
  uint8_t* ZlibOut = nullptr;             // G.zlib_out_buffer
  uint64_t CompressedBytes = 0;           // of the last compressed transfer
  uint64_t UncompressedBytes = 0;
  WireStatus TransferStatus = WireStatus::Ok;  // how the last file transfer ended


  uint32_t Operation = 0;
  uint32_t Result = RESULT_FAILED;
  // What an operation other than login, logout and keep-alive does, on the
  // exchange's own thread; without one the exchange ends with RESULT_FAILED.
  std::function<void(TCommThread&)> Body;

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

  // The session's own operations, built of the steps of comm_utils
  // (session_ops.cpp).
  // One QuotaRecord step (T_SER), deciphered with the current key; shows it.
  bool ReceiveQuota();

  void Login();
  // Both run inside the login; false when a step failed or an activated id could
  // not be written to the definition list (the login fails with them); any other
  // local file problem is logged and the login stays successful.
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

// Runs one exchange the way every worker does: create, make it the session's
// exchange in progress, let setup fill it in, resume, wait, read Result, delete.
uint32_t run_comm_operation(Globals& globals, SessionState& session, uint32_t operation,
                            const std::function<void(TCommThread&)>& setup = {});

// The resident keep-alive (operation 4, switched off) made and resumed at start-up
// into the session's keepalive_thread; it runs until the process ends.
void start_keepalive_thread(Globals& globals, SessionState& session);

// Switches the resident keep-alive on (framed or bare form) or off, under CS_WIRE.
void keepalive_switch(bool active, bool framed = true);

// The keep-alive period for a T_SER: half of it, rounded down, never below a second.
int keepalive_period_seconds(int t_ser);

}  // namespace brisko
