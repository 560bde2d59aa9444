#pragma once
// The state of the connection to the backup server: which key the wire uses, the
// socket, the server's addresses, the traffic and quota figures and the exchange
// slots. One object per run, made by start-up; each test makes a fresh one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/keystore.h"

namespace brisko {

class TCommThread;
class TcpClient;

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
  // setting they were resolved under (g().server_changes); a new setting empties them.
  std::vector<std::string> server_addresses;
  int server_last_index = 0;
  uint32_t server_resolved_under = 0;

  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> bytes_received{0};

  // The account's quota as the server last sent it, and whether the 90 % warning
  // was given in this run.
  uint64_t quota_total = 0;
  uint64_t quota_used = 0;
  bool quota_warned = false;
  // More in use than there is cannot be right (a damaged record, or one read out of
  // step): such figures are never shown.
  bool QuotaShowable() const { return quota_used <= quota_total; }

  // The exchange in progress (its flag read and written under CS_THREADS) and the
  // resident keep-alive.
  TCommThread* comm_thread = nullptr;
  uint8_t comm_running = 0;
  TCommThread* keepalive_thread = nullptr;
};

// The current session state. Start-up (or a test) makes one and installs it.
SessionState& session();
void set_session(SessionState* state);

}  // namespace brisko
