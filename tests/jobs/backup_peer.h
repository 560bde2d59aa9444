/*
 * Serves one client connection on a loopback port from a background thread. BackupPeer binds a
 * kernel-chosen port when constructed, and Start accepts one connection and runs Serve. Serve does
 * the login exchange, then reads encrypted frames and dispatches on each frame's first byte.
 * Replies to name blocks and task lists come from the public maps, which a test fills before
 * Start. Everything the client sends is recorded in the public vectors, to be read after Join.
 * PeerConn does deadline-bounded reads, PeerChannel adapts it to WireChannel for the shared wire
 * helpers, and key_ switches from the login key to the session key once login finishes.
 */
#pragma once
// A scripted backup server on loopback for the backup tests: logs the client in,
// answers the opening of a backup, the blocks of names and the task lists, keeps
// what it is sent, and lets a test change any answer.
#include <arpa/inet.h>
#include <librsync.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "support/wire_vectors.h"

namespace brisko::test {

using Bytes = std::vector<uint8_t>;

class PeerConn {
 public:
  explicit PeerConn(int fd) : fd_(fd) {}
  ~PeerConn() { Close(); }
  // Returns exactly n bytes or nothing. The deadline is computed once, so the timeout bounds the
  // whole read rather than each recv. A poll timeout, a closed peer (recv returns 0) or an error
  // each yields nullopt.
  std::optional<Bytes> Read(size_t n, int timeout_ms = 10000) {
    Bytes out(n);
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return out;
  }
  // Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a closed peer into
  // an error return instead of a signal, and any failure simply stops writing without reporting
  // it.
  void Write(const uint8_t* d, size_t n) {
    while (n > 0) {
      ssize_t r = ::send(fd_, d, n, MSG_NOSIGNAL);
      if (r <= 0) return;
      d += r;
      n -= static_cast<size_t>(r);
    }
  }
  void Write(const Bytes& b) { Write(b.data(), b.size()); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class PeerChannel : public WireChannel {
 public:
  explicit PeerChannel(PeerConn& c) : c_(c) {}
  // Always reports success, because PeerConn::Write returns no result.
  bool Send(const uint8_t* data, size_t len) override {
    c_.Write(data, len);
    return true;
  }
  // The WireWait argument is ignored. Every read uses PeerConn's default ten-second deadline, and
  // a short or failed read becomes false.
  bool Recv(uint8_t* data, size_t len, WireWait) override {
    auto b = c_.Read(len);
    if (!b) return false;
    std::memcpy(data, b->data(), len);
    return true;
  }

 private:
  PeerConn& c_;
};

// Copies exactly 32 characters from text, so text must hold at least 32 bytes. Login uses this
// both for the fixed login key and for the session key rendered as hex.
inline KeyContext peer_key(const char* text) {
  KeyContext k;
  std::memcpy(k.KeyText, text, 32);
  makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText);
  cipherInit(&k.cipher, MODE_ECB, nullptr);
  return k;
}

// One task of a task list as the server saw it, with the body that followed.
struct SeenTask {
  std::string path;
  uint8_t action = 0;
  uint32_t attributes = 0;
  uint32_t time = 0;
  std::string body;  // inflated whole file or delta
};

class BackupPeer {
 public:
  // Binding port 0 lets the kernel pick a free port. getsockname reads it back so a test can
  // connect to Port() before Start.
  BackupPeer() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Joins first so the peer thread no longer uses lfd_ when it is closed.
  ~BackupPeer() {
    Join();
    ::close(lfd_);
  }
  int Port() const { return port_; }

  // Answers of the script; a test changes them before Start.
  std::map<std::string, std::string> stored;  // path -> stored version: answer 1 with its signature
  std::set<std::string> in_backup;            // answer 9
  std::map<std::string, uint8_t> answer;      // any other answer byte for a path
  std::map<std::string, std::vector<uint8_t>> confirm;  // statuses sent before the final one
  std::map<std::string, uint8_t> final_status;          // instead of 1
  // Zero keeps the true content size.
  uint32_t saturate_size_of_stored = 0;                 // a StoredSize to send instead of the true one
  uint64_t quota_total = 1ull << 40;
  uint64_t quota_used = 0;
  // When set, each task confirmed with REPLY_OK adds its body length to quota_used before that
  // task's quota record is sent.
  bool quota_grows_by_body = false;
  // Called after each block's task list is handled, and before a block of names is
  // answered (the peer thread).
  std::function<void()> after_task_list;
  std::function<void(const std::vector<std::string>&)> before_answers;

  // What the client sent.
  std::vector<std::vector<std::string>> blocks;
  std::vector<SeenTask> tasks;
  std::vector<uint8_t> commands;
  Bytes start_payload;  // of op 10, 11 or 13, the last one
  int keepalives = 0;

  // Accepts a single connection and gives up if none arrives within 20 seconds. The thread writes
  // the recorded fields, so a test reads them only after Join.
  void Start() {
    th_ = std::thread([this] {
      pollfd p{lfd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return;
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      PeerConn c(fd);
      Serve(c);
    });
  }
  void Join() {
    if (th_.joinable()) th_.join();
  }

 private:
  // The steps run in a fixed order: read the request, acknowledge with 1, send the challenge
  // sealed with the login key, decrypt and parse the answer, acknowledge again, and send the quota
  // record under the login key. Only then does key_ become the session key, so all later fields
  // and frames use it.
  bool Login(PeerConn& c) {
    KeyContext login = peer_key(wire::kKeyTextA);
    auto req = c.Read(LOGIN_REQUEST_SIZE);
    if (!req) return false;
    uint8_t one = 1;
    c.Write(&one, 1);
    uint8_t sealed[32];
    twofish_encrypt_blocks(login, wire::kLoginChallengePlain, sealed, 32);
    c.Write(sealed, 32);
    auto ans = c.Read(LOGIN_ANSWER_SIZE);
    if (!ans) return false;
    uint8_t plain[LOGIN_ANSWER_SIZE];
    twofish_decrypt_blocks(login, ans->data(), plain, LOGIN_ANSWER_SIZE);
    LoginAnswer a;
    parse_login_answer(plain, &a);
    c.Write(&one, 1);
    uint8_t quota[QUOTA_RECORD_SIZE];
    build_quota_record(login, quota_total, quota_used, quota);
    c.Write(quota, sizeof quota);
    char text[33];
    bytes_to_hex16(a.session_key, text);
    key_ = peer_key(text);
    return true;
  }

  // Encrypts the field in place with key_ before writing it, which is why b is taken by value.
  void Field(PeerConn& c, Bytes b) {
    pc1_encrypt_field(key_, b.data(), b.size());
    c.Write(b);
  }
  void Status(PeerConn& c, uint8_t s) { Field(c, {s}); }
  void U64(PeerConn& c, uint64_t v) {
    Bytes b(8);
    put_u64le(b.data(), v);
    Field(c, b);
  }

  // Points the wire helpers at the peer's own scratch buffers. zlib_buffer_size is the size of
  // zin_, while zout_ is four bytes larger.
  WireBuffers Buffers() {
    WireBuffers b;
    b.msg = msg_;
    b.cipher = cipher_;
    b.zin = zin_;
    b.zout = zout_;
    b.zlib_buffer_size = sizeof zin_;
    return b;
  }

  // Sends the four-byte stored size as a field, then a librsync MD4 signature of content through
  // the encrypted channel. The signature uses 2048-byte blocks and 8-byte strong sums. Empty
  // content is signed from an empty temporary file.
  void SendSignature(PeerConn& c, const std::string& content) {
    FILE* in = fmemopen(const_cast<char*>(content.data()), content.size(), "rb");
    if (content.empty()) in = std::tmpfile();
    FILE* sig = std::tmpfile();
    rs_sig_file(in, sig, 2048, 8, RS_MD4_SIG_MAGIC, nullptr);
    std::fclose(in);
    std::rewind(sig);
    Bytes size(4);
    put_u32le(size.data(), saturate_size_of_stored ? saturate_size_of_stored : static_cast<uint32_t>(content.size()));
    Field(c, size);
    PeerChannel ch(c);
    wire_send_encrypted(ch, key_, sig, Buffers());
    std::fclose(sig);
  }

  // The payload is a little-endian 32-bit count followed by that many NUL-terminated names. One
  // status goes back per name, chosen in priority order: an entry in answer, then in_backup, then
  // a trailing slash as a directory, then stored with a signature, else no copy. For example, a
  // name "d/" present in stored still answers as a directory.
  void Names(PeerConn& c, const Bytes& payload) {
    uint32_t n = get_u32le(payload.data());
    std::vector<std::string> names;
    const char* p = reinterpret_cast<const char*>(payload.data() + 4);
    for (uint32_t i = 0; i < n; ++i) {
      names.emplace_back(p);
      p += names.back().size() + 1;
    }
    blocks.push_back(names);
    if (before_answers) before_answers(names);
    for (const auto& name : names) {
      if (answer.count(name)) {
        Status(c, answer[name]);
      } else if (in_backup.count(name)) {
        Status(c, REPLY_IN_BACKUP);
      } else if (!name.empty() && name.back() == '/') {
        Status(c, REPLY_DIRECTORY);
      } else if (stored.count(name)) {
        Status(c, REPLY_OK);
        SendSignature(c, stored[name]);
      } else {
        Status(c, REPLY_NO_COPY);
      }
    }
  }

  // Parses 12-byte entries: action at offset 0, attributes at offset 4, time at offset 8. Each
  // entry is paired with a name of the last block, and parsing stops when either the entries or
  // the names run out.
  bool Tasks(PeerConn& c, const Bytes& payload) {
    const auto& names = blocks.back();
    for (size_t i = 0; i * TASK_ENTRY_SIZE_ < payload.size() && i < names.size(); ++i) {
      SeenTask t;
      t.path = names[i];
      t.action = payload[i * TASK_ENTRY_SIZE_];
      t.attributes = get_u32le(payload.data() + i * TASK_ENTRY_SIZE_ + 4);
      t.time = get_u32le(payload.data() + i * TASK_ENTRY_SIZE_ + 8);
      tasks.push_back(t);
    }
    // Walks only the tasks this call appended. For example, with 13 tasks seen and a 3-name block,
    // i runs from 10 to 12. Actions 21 and 22 are followed by a compressed body, 23 and 24 carry
    // none, and any other action gets no reply.
    for (size_t i = tasks.size() - std::min(tasks.size(), names.size()); i < tasks.size(); ++i) {
      SeenTask& t = tasks[i];
      if (t.action == 21 || t.action == 22) {
        FILE* out = std::tmpfile();
        PeerChannel ch(c);
        if (!wire_recv_compressed(ch, key_, out, Buffers()).ok()) return false;
        long size = std::ftell(out);
        std::rewind(out);
        t.body.resize(static_cast<size_t>(size));
        if (size > 0 && std::fread(t.body.data(), 1, t.body.size(), out) != t.body.size()) return false;
        std::fclose(out);
      } else if (t.action != 23 && t.action != 24) {
        continue;
      }
      // Statuses listed in confirm come before the final one. Only a final REPLY_OK is followed by
      // an eight-byte value derived from i and by a fresh quota record.
      for (uint8_t s : confirm[t.path]) Status(c, s);
      uint8_t last = final_status.count(t.path) ? final_status[t.path] : REPLY_OK;
      Status(c, last);
      if (last != REPLY_OK) continue;
      U64(c, 20261212120000ull + i);
      if (quota_grows_by_body) quota_used += t.body.size();
      uint8_t q[QUOTA_RECORD_SIZE];
      build_quota_record(key_, quota_total, quota_used, q);
      c.Write(q, sizeof q);
    }
    if (after_task_list) after_task_list();
    return true;
  }

  // Each frame starts with a four-byte encrypted header giving the total length, including the
  // header itself. The first byte of the body is the command. Keepalives are counted but not added
  // to commands. Commands 10, 11 and 13 keep their payload and answer status 1: 10 adds one
  // eight-byte field, and 11 adds a sixteen-byte field holding two values. Commands 30 and 31 go
  // to Names and Tasks, and 2 or any unknown command ends the session.
  void Serve(PeerConn& c) {
    if (!Login(c)) return;
    for (;;) {
      auto head = c.Read(4, 20000);
      if (!head) return;
      uint8_t h[4];
      std::memcpy(h, head->data(), 4);
      uint32_t total = open_frame_length(key_, h);
      if (!frame_length_ok(total)) return;
      auto body = c.Read(total - 4);
      if (!body) return;
      open_frame_body(key_, body->data(), body->size());
      uint8_t cmd = (*body)[0];
      Bytes payload(body->begin() + 1, body->end());
      if (cmd == KEEPALIVE_COMMAND) {
        ++keepalives;
        continue;
      }
      commands.push_back(cmd);
      switch (cmd) {
        case 10:
          start_payload = payload;
          Status(c, 1);
          U64(c, 77);
          break;
        case 11: {
          start_payload = payload;
          Status(c, 1);
          Bytes b(16);
          put_u64le(b.data(), 5);
          put_u64le(b.data() + 8, 20261212110000ull);
          Field(c, b);
          break;
        }
        case 13:
          start_payload = payload;
          Status(c, 1);
          break;
        case 30:
          Names(c, payload);
          break;
        case 31:
          if (!Tasks(c, payload)) return;
          break;
        case 2:
          return;
        default:
          return;
      }
    }
  }

  // Bytes per task-list entry, matching the offsets Tasks reads.
  static constexpr size_t TASK_ENTRY_SIZE_ = 12;
  int lfd_ = -1;
  int port_ = 0;
  std::thread th_;
  KeyContext key_;
  uint8_t msg_[8192];
  uint8_t cipher_[8192];
  uint8_t zin_[4096];
  uint8_t zout_[4096 + 4];
};

}  // namespace brisko::test
