#pragma once
// Pieces the server tests share: the server's log kept for assertions, and a
// test-only request that reads a Size the way the server waits for a client's
// signature (skipping bare keep-alives) and echoes it with the count skipped.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/server.h"

namespace brisko::test {

constexpr uint8_t CMD_ECHO_AFTER_KEEPALIVES = 250;

class ServerLog {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(line);
    };
  }
  bool Has(const std::string& needle) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

inline void add_echo_after_keepalives(server::BackupServer& server) {
  server.AddCommand(CMD_ECHO_AFTER_KEEPALIVES, [](server::Session& s, const uint8_t*, size_t) {
    uint8_t size[4];
    int skipped = 0;
    if (!s.Channel().RecvFieldSkippingKeepAlives(size, sizeof size, &skipped)) return false;
    return s.Channel().SendStatus(REPLY_OK) && s.Channel().SendU32(get_u32le(size)) &&
           s.Channel().SendU32(static_cast<uint32_t>(skipped));
  });
}

}  // namespace brisko::test
