#pragma once
// The raw client side of the loopback peers, for the server's tests: a plain
// connection written on the shared wire codec, so each test can send exactly the
// bytes it means, right or wrong.
#include <cstdint>
#include <optional>

#include "codec/keystore_format.h"
#include "codec/wire.h"
#include "support/scripted_peer.h"

namespace brisko::test {

KeyContext key_from_raw(const uint8_t raw[16]);

// What the client of an account holds: its numbers and its three raw keys.
struct ClientKeys {
  uint16_t group = 0;
  uint32_t number = 0;
  uint8_t login_key[16] = {};
  uint8_t stored1[16] = {};
  uint8_t stored2[16] = {};
};

class WireClient {
 public:
  explicit WireClient(int port) : conn_(connect_loopback(port)) {}
  WireClient(int port, const std::string& from) : conn_(connect_loopback_from(from, port)) {}

  bool Connected() const { return conn_.Open(); }

  void Write(const Bytes& b) { conn_.Write(b); }
  void Write(const uint8_t* d, size_t n) { conn_.Write(d, n); }
  std::optional<Bytes> Read(size_t n, int timeout_ms = 5000) { return conn_.Read(n, timeout_ms); }
  bool SeesClose(int timeout_ms = 5000, Bytes* before = nullptr) { return conn_.SeesClose(timeout_ms, before); }

  // The login up to the first status byte.
  std::optional<uint8_t> SendLoginRequest(uint16_t group, uint32_t number);

  // How a test answer differs from a right one.
  enum class Spoil { None, Proof, Check, Stored2, Stored1, LoginKey };

  // The whole login with the account's keys; the status after the answer. With
  // status 1 the quota record is read into quota_total/quota_used and the session
  // key becomes current.
  std::optional<uint8_t> Login(const ClientKeys& a, Spoil spoil = Spoil::None);

  // A request frame under the session key.
  void SendFrame(uint8_t command, const Bytes& payload = {});
  // A frame whose TotalLength says anything at all (for broken clients).
  void SendFrameClaiming(uint32_t total, uint8_t command, const Bytes& payload = {});
  // One enciphered field of the client (a Size, a bare keep-alive).
  void SendField(Bytes field);
  void SendBareKeepAlive() { SendField({KEEPALIVE_COMMAND}); }

  // One reply field deciphered by its own PC1 call.
  std::optional<Bytes> ReadField(size_t n, int timeout_ms = 5000);
  std::optional<uint8_t> ReadStatus();
  std::optional<uint32_t> ReadU32();

  // The session key the next login sends (A0 A1 ... AF unless a test sets it).
  void UseSessionKey(const uint8_t raw[16]);

  KeyContext session;
  Bytes quota_wire;  // the quota record as it arrived
  uint64_t quota_total = 0;
  uint64_t quota_used = 0;

 private:
  PeerConn conn_;
  uint8_t session_raw_[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                              0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
};

}  // namespace brisko::test
