/*
 * Drives a login and request traffic from the client's side over one loopback PeerConn, calling
 * the wire codec directly. Login answers the server's challenge under the account's login key,
 * reads the quota record, and only then switches session to the raw session key it offered.
 * SendFrame, SendField and ReadField all depend on that switch. Spoil flips one chosen bit so a
 * test can see how the server treats each kind of wrong answer.
 */
#include "support/wire_client.h"

#include <cstring>

#include "codec/twofish.h"

namespace brisko::test {

// Builds the key like key_of_text, but from 16 raw bytes set through key_ctx_set_raw instead of 32
// copied characters.
KeyContext key_from_raw(const uint8_t raw[16]) {
  KeyContext k;
  key_ctx_set_raw(&k, raw);
  makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText);
  cipherInit(&k.cipher, MODE_ECB, nullptr);
  return k;
}

// Reads only the first status byte; what follows depends on it, so the caller decides whether to
// go on.
std::optional<uint8_t> WireClient::SendLoginRequest(uint16_t group, uint32_t number) {
  uint8_t req[LOGIN_REQUEST_SIZE];
  build_login_request(group, number, req);
  Write(req, sizeof req);
  auto s = Read(1);
  if (!s) return std::nullopt;
  return (*s)[0];
}

// Returns a first status that is not REPLY_OK, or a missing one, as it came, before any key is
// made.
std::optional<uint8_t> WireClient::Login(const ClientKeys& a, Spoil spoil) {
  auto first = SendLoginRequest(a.group, a.number);
  if (!first || *first != REPLY_OK) return first;
  uint8_t raw_login[16];
  std::memcpy(raw_login, a.login_key, 16);
  // Each spoil flips a single bit at a fixed spot in the login key, a stored key or the built
  // answer, and leaves everything else right.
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
  // Puts session_raw_ in the answer so the server learns the session key; the local session key
  // changes only after a REPLY_OK.
  build_login_answer(challenge, session_raw_, stored2, stored1, answer);
  if (spoil == Spoil::Proof) answer[7] ^= 0x01;
  if (spoil == Spoil::Check) answer[48] ^= 0x01;
  uint8_t out[LOGIN_ANSWER_SIZE];
  twofish_encrypt_blocks(login, answer, out, sizeof out);
  Write(out, sizeof out);
  auto status = Read(1);
  if (!status) return std::nullopt;
  // Returns a refused answer's status without reading the quota record, and session keeps its
  // previous value.
  if ((*status)[0] != REPLY_OK) return (*status)[0];
  auto quota = Read(QUOTA_RECORD_SIZE);
  if (!quota) return std::nullopt;
  quota_wire = *quota;
  open_quota_record(login, quota->data(), &quota_total, &quota_used);
  session = key_from_raw(session_raw_);
  return REPLY_OK;
}

void WireClient::SendFrame(uint8_t command, const Bytes& payload) {
  uint8_t buf[FRAME_MAX];
  size_t n = build_frame(session, command, payload.data(), payload.size(), buf, sizeof buf);
  Write(buf, n);
}

// Enciphers the head and the body as two separate fields and sends total as given, so a test can
// claim a length that disagrees with the body.
void WireClient::SendFrameClaiming(uint32_t total, uint8_t command, const Bytes& payload) {
  uint8_t head[4];
  put_u32le(head, total);
  pc1_encrypt_field(session, head, 4);
  Bytes body{command};
  body.insert(body.end(), payload.begin(), payload.end());
  pc1_encrypt_field(session, body.data(), body.size());
  Write(head, 4);
  Write(body);
}

void WireClient::SendField(Bytes field) {
  pc1_encrypt_field(session, field.data(), field.size());
  Write(field);
}

// Deciphers only when all n bytes arrived; a short read returns nothing.
std::optional<Bytes> WireClient::ReadField(size_t n, int timeout_ms) {
  auto f = Read(n, timeout_ms);
  if (f) pc1_decrypt_field(session, f->data(), n);
  return f;
}

std::optional<uint8_t> WireClient::ReadStatus() {
  auto f = ReadField(1);
  if (!f) return std::nullopt;
  return (*f)[0];
}

std::optional<uint32_t> WireClient::ReadU32() {
  auto f = ReadField(4);
  if (!f) return std::nullopt;
  return get_u32le(f->data());
}

// Takes effect at the next Login and leaves the current session key untouched.
void WireClient::UseSessionKey(const uint8_t raw[16]) { std::memcpy(session_raw_, raw, 16); }

}  // namespace brisko::test
