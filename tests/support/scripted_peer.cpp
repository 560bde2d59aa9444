/*
 * Implements the loopback test peers. PeerConn wraps one socket and reads an exact number of bytes
 * within a deadline. ScriptedPeer binds a free loopback port and runs one script per accepted
 * connection on a background thread. PeerSession plays the server's part of a client session over
 * a PeerConn, and ServeLogin must come first because it sets the session key that frames, fields
 * and body transfers use. Body transfers wrap the connection in a PeerChannel and pass it to the
 * shared wire codec, together with buffers the session keeps between calls.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "codec/twofish.h"
#include "support/wire_vectors.h"

namespace brisko::test {

namespace {

using Clock = std::chrono::steady_clock;

// Counts the milliseconds left before the deadline and clamps a past deadline to zero, so poll
// never gets a negative timeout, which would make it wait forever.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Gives false when the deadline has passed, poll times out or poll fails; a hangup or error event
// also counts as readable, so the caller's recv then sees the close.
bool wait_readable(int fd, Clock::time_point deadline) {
  int left = ms_left(deadline);
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, left) > 0;
}

// Puts the port and the loopback address in network byte order; port 0 lets bind choose any free
// port.
sockaddr_in loopback_address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

// One deadline covers the whole read, so the partial recvs share timeout_ms; with 5000 ms and a
// first chunk after 3000 ms, about 2000 ms remain for the rest. An orderly close or an error drops
// the bytes already received.
std::optional<Bytes> PeerConn::Read(size_t n, int timeout_ms) {
  Bytes out(n);
  size_t got = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got < n) {
    if (!wait_readable(fd_, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return out;
}

// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. The loop resends whatever is
// left after a short send and stops quietly at the first send that fails.
void PeerConn::Write(const uint8_t* d, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd_, d, n, MSG_NOSIGNAL);
    if (r <= 0) return;
    d += r;
    n -= static_cast<size_t>(r);
  }
}

// Collects or drops data until recv returns zero or fails, and either one counts as the close;
// reaching the deadline while data still flows gives false.
bool PeerConn::SeesClose(int timeout_ms, Bytes* before) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t buf[512];
  for (;;) {
    if (!wait_readable(fd_, deadline)) return false;
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return true;
    if (before) before->insert(before->end(), buf, buf + r);
  }
}

// Polls once: any readable event, including a close, gives false, and so does a poll error,
// because its result is not zero.
bool PeerConn::Silent(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 0;
}

// Setting fd_ to -1 makes any later Close, including the destructor's, do nothing.
void PeerConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A failed connect closes the socket, so the returned PeerConn is not Open(); a failed socket call
// gives the same result.
PeerConn connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
  return PeerConn(fd);
}

// Binding the source address before connecting makes the server see the connection as coming from
// that address; port 0 in src lets the kernel choose the local port.
PeerConn connect_loopback_from(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src = loopback_address(0);
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in a = loopback_address(port);
  if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
                  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
    ::close(fd);
    fd = -1;
  }
  return PeerConn(fd);
}

// Binds port 0 on loopback, then asks getsockname for the port the kernel chose, which Port()
// reports; connections can queue in the backlog before Run accepts them.
ScriptedPeer::ScriptedPeer() {
  lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(0);
  ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd_, 4);
  socklen_t len = sizeof a;
  ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

// Joins any running script before closing the listening socket, so a script thread never polls a
// closed descriptor.
ScriptedPeer::~ScriptedPeer() {
  Join();
  ::close(lfd_);
}

// Joining first keeps at most one script thread alive, so a new Run waits for the previous script
// to end. If no connection arrives within 10 s, the thread ends without calling the script.
void ScriptedPeer::Run(std::function<void(PeerConn&)> script) {
  Join();
  th_ = std::thread([this, script = std::move(script)] {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Replies of several fields go out at once, as a server's would, not after the
    // client's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The PeerConn owns the accepted descriptor and closes it when the script returns; if accept4
    // failed, the script receives a PeerConn that is not Open().
    PeerConn c(fd);
    script(c);
  });
}

void ScriptedPeer::Join() {
  if (th_.joinable()) th_.join();
}

// Always returns true, because PeerConn::Write reports nothing to pass on.
bool PeerChannel::Send(const uint8_t* d, size_t n) {
  c_.Write(d, n);
  return true;
}

// Ignores the wait hint: each Recv uses Read's default 5 s timeout and fails on a timeout or a
// close.
bool PeerChannel::Recv(uint8_t* d, size_t n, WireWait) {
  auto b = c_.Read(n);
  if (!b) return false;
  std::memcpy(d, b->data(), n);
  return true;
}

// Copies exactly 32 characters, so text must hold at least that many, and sets the key up for
// 128-bit ECB encryption.
KeyContext key_of_text(const char* text) {
  KeyContext k;
  std::memcpy(k.KeyText, text, 32);
  makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText);
  cipherInit(&k.cipher, MODE_ECB, nullptr);
  return k;
}

// Writes the value in little-endian order through put_u32le; u64_bytes does the same with 8 bytes.
Bytes u32_bytes(uint32_t v) {
  Bytes b(4);
  put_u32le(b.data(), v);
  return b;
}

Bytes u64_bytes(uint64_t v) {
  Bytes b(8);
  put_u64le(b.data(), v);
  return b;
}

PeerSession::PeerSession(PeerConn& conn, const char* login_key_text)
    : login(key_of_text(login_key_text)), conn_(conn) {}

// Sends a status byte after the request and another after the answer; when either is not REPLY_OK,
// it stops there and returns true. answer_checks records whether the answer was right, but
// answer_status does not depend on it, so the test decides. It returns false only when the
// client's bytes do not arrive or the request does not parse.
bool PeerSession::ServeLogin(uint8_t first_status, uint8_t answer_status, uint64_t quota_total,
                             uint64_t quota_used) {
  auto req = conn_.Read(LOGIN_REQUEST_SIZE);
  if (!req || !parse_login_request(req->data(), &group, &number)) return false;
  conn_.Write(&first_status, 1);
  if (first_status != REPLY_OK) return true;
  uint8_t sealed[LOGIN_CHALLENGE_SIZE];
  // Seals the fixed challenge under the login key; only a client holding the same key recovers the
  // plain text that login_answer_proof_ok later checks against.
  twofish_encrypt_blocks(login, wire::kLoginChallengePlain, sealed, sizeof sealed);
  conn_.Write(sealed, sizeof sealed);
  auto ans = conn_.Read(LOGIN_ANSWER_SIZE);
  if (!ans) return false;
  uint8_t plain[LOGIN_ANSWER_SIZE];
  twofish_decrypt_blocks(login, ans->data(), plain, sizeof plain);
  parse_login_answer(plain, &answer);
  answer_checks = login_answer_proof_ok(wire::kLoginChallengePlain, answer) && login_answer_check_ok(plain);
  conn_.Write(&answer_status, 1);
  if (answer_status != REPLY_OK) return true;
  uint8_t quota[QUOTA_RECORD_SIZE];
  build_quota_record(login, quota_total, quota_used, quota);
  conn_.Write(quota, sizeof quota);
  // text has room for the 32 characters that key_of_text reads, plus one.
  char text[33];
  bytes_to_hex16(answer.session_key, text);
  // From here on, frames and fields use the session key the client sent instead of the login key.
  session = key_of_text(text);
  return true;
}

// The 4-byte head carries the enciphered total length, which counts the head itself: a total of 9
// leaves 5 body bytes, one command byte and 4 payload bytes. A length that frame_length_ok rejects
// ends the read before any body bytes are taken.
std::optional<Frame> PeerSession::ReadFrame(int timeout_ms) {
  auto head = conn_.Read(4, timeout_ms);
  if (!head) return std::nullopt;
  uint32_t total = open_frame_length(session, head->data());
  if (!frame_length_ok(total)) return std::nullopt;
  auto body = conn_.Read(total - 4, timeout_ms);
  if (!body) return std::nullopt;
  open_frame_body(session, body->data(), body->size());
  Frame f{(*body)[0], Bytes(body->begin() + 1, body->end())};
  // Keeps every frame read, including the ones ReadFrameFor passes over.
  seen.push_back(f);
  return f;
}

// Gives each frame its own timeout_ms, so a client that keeps sending other commands can keep this
// waiting for longer than timeout_ms.
std::optional<Frame> PeerSession::ReadFrameFor(uint8_t command, int timeout_ms) {
  while (auto f = ReadFrame(timeout_ms))
    if (f->command == command) return f;
  return std::nullopt;
}

// Resizes the buffers on every call, so changes to zlib_buffer_size or max_socket_block between
// transfers take effect; zout_ gets 4 bytes more than zin_.
WireBuffers PeerSession::Buffers() {
  msg_.resize(WIRE_BUFFER_SIZE);
  cipher_.resize(WIRE_BUFFER_SIZE);
  zin_.resize(zlib_buffer_size);
  zout_.resize(zlib_buffer_size + 4);
  return WireBuffers{msg_.data(), cipher_.data(), zin_.data(), zout_.data(), zlib_buffer_size, max_socket_block, 6};
}

TransferResult PeerSession::SendEncrypted(FILE* in) {
  PeerChannel ch(conn_);
  return wire_send_encrypted(ch, session, in, Buffers());
}

TransferResult PeerSession::RecvEncrypted(FILE* out) {
  PeerChannel ch(conn_);
  return wire_recv_encrypted(ch, session, out, Buffers());
}

TransferResult PeerSession::SendCompressed(FILE* in) {
  PeerChannel ch(conn_);
  return wire_send_compressed(ch, session, in, Buffers());
}

TransferResult PeerSession::RecvCompressed(FILE* out) {
  PeerChannel ch(conn_);
  return wire_recv_compressed(ch, session, out, Buffers());
}

namespace {

// Holds a std::tmpfile, which the C library removes when it is closed; f is null when no file
// could be made.
struct TempFile {
  TempFile() : f(std::tmpfile()) {}
  ~TempFile() {
    if (f) std::fclose(f);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  FILE* f;
};

// The file holds content, read from its start; false when it could not be made.
bool fill(TempFile& t, const Bytes& content) {
  // Empty content still gets a rewind, so the file reads as empty.
  if (!t.f) return false;
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), t.f) != content.size()) return false;
  std::rewind(t.f);
  return true;
}

// content as a stream read from its start; kept in memory, so that a test's file
// size limit, meant for the client, never cuts what the peer sends.
struct MemoryStream {
  // Gives fmemopen a one-byte dummy for empty content so it never receives a null buffer, and size
  // 0 makes the stream read as empty. content is read in place, so it must outlive the stream.
  explicit MemoryStream(const Bytes& content)
      : f(::fmemopen(const_cast<uint8_t*>(content.empty() ? &none : content.data()), content.size(), "rb")) {}
  ~MemoryStream() {
    if (f) std::fclose(f);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  uint8_t none = 0;
  FILE* f;
};

// Rewinds first because the transfer leaves the position at the end of what it wrote.
Bytes content_of(FILE* f) {
  Bytes out;
  std::rewind(f);
  uint8_t buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

}  // namespace

// An encrypted body announces its length, which only a real file gives.
bool PeerSession::SendEncrypted(const Bytes& content) {
  TempFile t;
  return fill(t, content) && SendEncrypted(t.f).ok();
}

bool PeerSession::SendCompressed(const Bytes& content) {
  MemoryStream m(content);
  return m.f && SendCompressed(m.f).ok();
}

// Receives the body into a temporary file and reads it back whole; when the transfer fails, the
// part already written is dropped.
std::optional<Bytes> PeerSession::RecvEncrypted() {
  TempFile t;
  if (!t.f || !RecvEncrypted(t.f).ok()) return std::nullopt;
  return content_of(t.f);
}

std::optional<Bytes> PeerSession::RecvCompressed() {
  TempFile t;
  if (!t.f || !RecvCompressed(t.f).ok()) return std::nullopt;
  return content_of(t.f);
}

// Takes the field by value, so enciphering it in place leaves the caller's bytes unchanged.
void PeerSession::SendField(Bytes field) {
  pc1_encrypt_field(session, field.data(), field.size());
  conn_.Write(field);
}

// Enciphers the status and each field in separate SendField calls, so the reader must decipher
// them one field at a time, in the same sizes.
void PeerSession::Answer(uint8_t status, std::initializer_list<Bytes> fields) {
  SendField({status});
  for (const Bytes& f : fields) SendField(f);
}

}  // namespace brisko::test
