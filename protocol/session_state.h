#pragma once
// The state of the connection to the backup server: which key the wire uses, the
// socket, the server's addresses, the traffic and quota figures and the exchange
// slots. One object per run, made by start-up; each test makes a fresh one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/keystore_format.h"
#include "platform/thread.h"

namespace brisko {

class TCommThread;
class TcpClient;

// The exchange in progress on the connection (never the resident keep-alive), under
// a lock of its own: the exchange is held here from before it runs until before it
// is deleted, so a cancel never reaches one that is gone.
class ExchangeSlot {
 public:
  void Hold(TThread* exchange);
  void SetRunning(bool running);
  TThread* Held() const;
  bool Running() const;
  // Asks the running exchange to end before its next step, or at once when it is
  // waiting for the server, with no message. Nothing when none runs.
  void Cancel();

 private:
  mutable std::mutex m_;
  TThread* exchange_ = nullptr;
  bool running_ = false;
};

struct SessionState {
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // The wire's key: one of the key store's contexts (login, then session), none
  // before the first login.
  KeyContext* current_key_ctx = nullptr;

  // The connection to the backup server, shared by every exchange of a session
  // (made on first use by the connection layer).
  std::shared_ptr<TcpClient> socket;

  // Resolved server addresses and the one tried last. They belong to the server
  // setting they were resolved under (Globals::server_changes); a new setting empties them.
  std::vector<std::string> server_addresses;
  int server_last_index = 0;
  uint32_t server_resolved_under = 0;

  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> bytes_received{0};

  // The account's quota as the server last sent it.
  uint64_t quota_total = 0;
  uint64_t quota_used = 0;
  // More in use than there is cannot be right (a damaged record, or one read out of
  // step): such figures are never shown.
  bool QuotaShowable() const { return quota_used <= quota_total; }

  // Held by an exchange while it uses the wire's key and socket against the resident
  // keep-alive, which sends between exchanges.
  std::recursive_mutex CS_WIRE;
  ExchangeSlot exchange;
  TCommThread* keepalive_thread = nullptr;
};

// The current session state (services().session).
SessionState& session();

}  // namespace brisko
