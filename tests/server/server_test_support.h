#pragma once
// Pieces the server tests share: accounts with fixed keys, the server's log kept
// for assertions, a folder's entries, and a test-only request that reads a Size
// the way the server waits for a client's signature (skipping bare keep-alives)
// and echoes it with the count skipped.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "codec/wire.h"
#include "server/server.h"
#include "server/store.h"
#include "support/wire_client.h"

namespace brisko::test {

constexpr uint8_t CMD_ECHO_AFTER_KEEPALIVES = 250;

// Bytes that do not compress, the same for the same seed.
inline std::string noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// An account with fixed keys, so tests can answer its challenge.
inline server::Account test_account(uint16_t group, uint32_t number, bool blocked = false) {
  server::Account a;
  a.group = group;
  a.number = number;
  a.blocked = blocked;
  a.quota_total = 5'000'000'000ull;
  a.quota_used = 0;  // a new account has used nothing
  for (int i = 0; i < 16; ++i) {
    a.login_key[i] = static_cast<uint8_t>(0x10 + i + number);
    a.stored1[i] = static_cast<uint8_t>(0x40 + i);
    a.stored2[i] = static_cast<uint8_t>(0x80 + i);
  }
  return a;
}

// What the account's client holds, for the raw client's login.
inline ClientKeys keys_of(const server::Account& a) {
  ClientKeys k;
  k.group = a.group;
  k.number = a.number;
  std::memcpy(k.login_key, a.login_key, 16);
  std::memcpy(k.stored1, a.stored1, 16);
  std::memcpy(k.stored2, a.stored2, 16);
  return k;
}

class ServerLog {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(line);
    };
  }
  bool Has(const std::string& needle) { return Count(needle) > 0; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }
  size_t Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// The names in a folder, sorted ("." and ".." left out).
inline std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {"(cannot list " + dir + ")"};
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The lines holding needle, each counted with the lines it says were held back
// before it: every line of that kind the server was asked to write.
inline uint64_t lines_accounted(const std::vector<std::string>& lines, const std::string& needle) {
  const std::string told = " similar lines held back before it)";
  uint64_t n = 0;
  for (const auto& l : lines) {
    if (l.find(needle) == std::string::npos) continue;
    ++n;
    size_t end = l.rfind(told);
    if (end == std::string::npos || end + told.size() != l.size()) continue;
    size_t start = l.rfind('(', end);
    if (start != std::string::npos) n += std::stoull(l.substr(start + 1, end - start - 1));
  }
  return n;
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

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
