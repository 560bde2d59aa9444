#pragma once
// A small client of the backup server for its tests, written on the shared wire
// codec (protocol/wire.h) over a plain loopback socket, so each test can send
// exactly the bytes it means, right or wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/keystore.h"
#include "core/twofish.h"
#include "protocol/wire.h"
#include "server/store.h"

namespace brisko::test {

using Bytes = std::vector<uint8_t>;

inline KeyContext key_from_raw(const uint8_t raw[16]) {
  KeyContext k;
  key_ctx_set_raw(&k, raw);
  makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText);
  cipherInit(&k.cipher, MODE_ECB, nullptr);
  return k;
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

class WireClient {
 public:
  explicit WireClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~WireClient() { ::close(fd_); }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool Connected() const { return connected_; }

  void Write(const Bytes& b) { Write(b.data(), b.size()); }
  void Write(const uint8_t* d, size_t n) {
    while (n > 0) {
      ssize_t r = ::send(fd_, d, n, MSG_NOSIGNAL);
      if (r <= 0) return;
      d += r;
      n -= static_cast<size_t>(r);
    }
  }
  // Exactly n bytes, or nothing when the server closes or timeout_ms passes first.
  std::optional<Bytes> Read(size_t n, int timeout_ms = 5000) {
    Bytes out(n);
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return out;
  }
  // True when the server closes the connection within timeout_ms; any bytes
  // before the close are kept in *before.
  bool SeesClose(int timeout_ms = 5000, Bytes* before = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buf[512];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return true;
      if (before) before->insert(before->end(), buf, buf + r);
    }
  }

  // The login up to the first status byte.
  std::optional<uint8_t> SendLoginRequest(uint16_t group, uint32_t number) {
    uint8_t req[LOGIN_REQUEST_SIZE];
    build_login_request(group, number, req);
    Write(req, sizeof req);
    auto s = Read(1);
    if (!s) return std::nullopt;
    return (*s)[0];
  }

  // How a test answer differs from a right one.
  enum class Spoil { None, Proof, Check, Stored2, Stored1, LoginKey };

  // The whole login with the account's keys; the status after the answer. With
  // status 1 the quota record is read into quota_total/quota_used and the session
  // key becomes current.
  std::optional<uint8_t> Login(const server::Account& a, Spoil spoil = Spoil::None) {
    auto first = SendLoginRequest(a.group, a.number);
    if (!first || *first != REPLY_OK) return first;
    uint8_t raw_login[16];
    std::memcpy(raw_login, a.login_key, 16);
    if (spoil == Spoil::LoginKey) raw_login[0] ^= 1;
    KeyContext login = key_from_raw(raw_login);
    auto sealed = Read(LOGIN_CHALLENGE_SIZE);
    if (!sealed) return std::nullopt;
    uint8_t challenge[LOGIN_CHALLENGE_SIZE];
    twofish_decrypt_blocks(login, sealed->data(), challenge, sizeof challenge);
    uint8_t stored1[16], stored2[16];
    std::memcpy(stored1, a.stored1, 16);
    std::memcpy(stored2, a.stored2, 16);
    if (spoil == Spoil::Stored1) stored1[15] ^= 0x80;
    if (spoil == Spoil::Stored2) stored2[3] ^= 0x01;
    uint8_t answer[LOGIN_ANSWER_SIZE];
    build_login_answer(challenge, session_raw_, stored2, stored1, answer);
    if (spoil == Spoil::Proof) answer[7] ^= 0x01;
    if (spoil == Spoil::Check) answer[48] ^= 0x01;
    uint8_t out[LOGIN_ANSWER_SIZE];
    twofish_encrypt_blocks(login, answer, out, sizeof out);
    Write(out, sizeof out);
    auto status = Read(1);
    if (!status || (*status)[0] != REPLY_OK) return status ? std::optional<uint8_t>((*status)[0]) : std::nullopt;
    auto quota = Read(QUOTA_RECORD_SIZE);
    if (!quota) return std::nullopt;
    quota_wire = *quota;
    open_quota_record(login, quota->data(), &quota_total, &quota_used);
    session = key_from_raw(session_raw_);
    return REPLY_OK;
  }

  // A request frame under the session key.
  void SendFrame(uint8_t command, const Bytes& payload = {}) {
    uint8_t buf[FRAME_MAX];
    size_t n = build_frame(session, command, payload.data(), payload.size(), buf, sizeof buf);
    Write(buf, n);
  }
  // A frame whose TotalLength says anything at all (for broken clients).
  void SendFrameClaiming(uint32_t total, uint8_t command, const Bytes& payload = {}) {
    uint8_t head[4];
    put_u32le(head, total);
    pc1_encrypt_field(session, head, 4);
    Bytes body{command};
    body.insert(body.end(), payload.begin(), payload.end());
    pc1_encrypt_field(session, body.data(), body.size());
    Write(head, 4);
    Write(body);
  }
  // One enciphered field of the client (a Size, a bare keep-alive).
  void SendField(Bytes field) {
    pc1_encrypt_field(session, field.data(), field.size());
    Write(field);
  }
  void SendBareKeepAlive() { SendField({KEEPALIVE_COMMAND}); }

  // One reply field deciphered by its own PC1 call.
  std::optional<Bytes> ReadField(size_t n, int timeout_ms = 5000) {
    auto f = Read(n, timeout_ms);
    if (f) pc1_decrypt_field(session, f->data(), n);
    return f;
  }
  std::optional<uint8_t> ReadStatus() {
    auto f = ReadField(1);
    if (!f) return std::nullopt;
    return (*f)[0];
  }
  std::optional<uint32_t> ReadU32() {
    auto f = ReadField(4);
    if (!f) return std::nullopt;
    return get_u32le(f->data());
  }

  // The session key the next login sends (A0 A1 ... AF unless a test sets it).
  void UseSessionKey(const uint8_t raw[16]) { std::memcpy(session_raw_, raw, 16); }

  KeyContext session;
  Bytes quota_wire;  // the quota record as it arrived
  uint64_t quota_total = 0;
  uint64_t quota_used = 0;

 private:
  int fd_ = -1;
  bool connected_ = false;
  uint8_t session_raw_[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                              0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
};

inline Bytes u32_bytes(uint32_t v) {
  Bytes b(4);
  put_u32le(b.data(), v);
  return b;
}

}  // namespace brisko::test
