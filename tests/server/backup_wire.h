#pragma once
// The backup requests as a client speaks them, on the raw test client: opening a
// backup, a block of names with its answers and signatures, the task list, file
// bodies sent as CompressedStreams and the confirmations read back.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/delta.h"
#include "codec/wire.h"
#include "protocol/parallel_deflate.h"
#include "server/backup_ops.h"
#include "support/wire_client.h"
#include "support/wire_samples.h"

namespace brisko::test {

// The raw client as a channel of the shared transfers.
class ClientChannel : public WireChannel {
 public:
  explicit ClientChannel(WireClient& c) : c_(c) {}
  bool Send(const uint8_t* data, size_t len) override {
    c_.Write(data, len);
    return true;
  }
  bool Recv(uint8_t* data, size_t len, WireWait) override {
    auto got = c_.Read(len);
    if (!got) return false;
    std::memcpy(data, got->data(), len);
    return true;
  }

 private:
  WireClient& c_;
};

// The buffers of the raw client's transfers, zlib's of zlib_size bytes.
class ClientBuffers {
 public:
  explicit ClientBuffers(uint32_t zlib_size)
      : msg_(WIRE_BUFFER_SIZE), cipher_(WIRE_BUFFER_SIZE), zin_(zlib_size), zout_(zlib_size + 4) {
    buf_.msg = msg_.data();
    buf_.cipher = cipher_.data();
    buf_.zin = zin_.data();
    buf_.zout = zout_.data();
    buf_.zlib_buffer_size = zlib_size;
  }
  ClientBuffers(const ClientBuffers&) = delete;
  ClientBuffers& operator=(const ClientBuffers&) = delete;
  WireBuffers& get() { return buf_; }

 private:
  std::vector<uint8_t> msg_, cipher_, zin_, zout_;
  WireBuffers buf_;
};

// A file in memory as a FILE* (closed with the object).
class MemFile {
 public:
  explicit MemFile(const std::string& bytes = {}) : f_(std::tmpfile()) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f_);
    std::rewind(f_);
  }
  ~MemFile() { std::fclose(f_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  FILE* get() { return f_; }
  std::string Bytes() {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    std::rewind(f_);
    return out;
  }

 private:
  FILE* f_;
};

struct NameAnswer {
  uint8_t status = 0;
  uint32_t stored_size = 0;
  std::string signature;  // with status 1
};

struct Confirmation {
  uint8_t status = 0;  // the first status after the waits
  int waits = 0;       // status 4 before it
  uint64_t end_stamp = 0;
  uint64_t quota_total = 0, quota_used = 0;
};

struct Task {
  uint8_t action;
  uint32_t attributes = 0x20;
  uint32_t time = 1700000000;
};

class BackupWire {
 public:
  explicit BackupWire(WireClient& c) : c_(c), ch_(c) {}

  // Op 10: the status and, on 1, the new full copy's id.
  std::pair<std::optional<uint8_t>, uint64_t> StartBackup(uint32_t def, uint64_t rotation = 0) {
    Bytes p(12);
    put_u32le(p.data(), def);
    put_u64le(p.data() + 4, rotation);
    c_.SendFrame(server::CMD_START_BACKUP, p);
    auto s = c_.ReadStatus();
    if (s != REPLY_OK) return {s, 0};
    auto id = c_.ReadField(8);
    return {s, id ? get_u64le(id->data()) : 0};
  }

  struct Opened {
    std::optional<uint8_t> status;
    uint64_t backup = 0, start_stamp = 0;
  };
  // Op 11.
  Opened StartIncrement(uint32_t def, uint64_t chain) {
    Bytes p(12);
    put_u32le(p.data(), def);
    put_u64le(p.data() + 4, chain);
    c_.SendFrame(server::CMD_START_INCREMENT, p);
    Opened o;
    o.status = c_.ReadStatus();
    if (o.status != REPLY_OK) return o;
    auto both = c_.ReadField(16);  // one piece, one cipher call
    if (both) {
      o.backup = get_u64le(both->data());
      o.start_stamp = get_u64le(both->data() + 8);
    }
    return o;
  }

  // Op 13.
  std::optional<uint8_t> Continue(uint32_t def, uint64_t chain, uint64_t backup, uint64_t rotation = 0) {
    Bytes p(28);
    put_u32le(p.data(), def);
    put_u64le(p.data() + 4, chain);
    put_u64le(p.data() + 12, backup);
    put_u64le(p.data() + 20, rotation);
    c_.SendFrame(server::CMD_CONTINUE_BACKUP, p);
    return c_.ReadStatus();
  }

  // Op 30: one answer per name, read as the client reads them (it stops at the
  // first status it does not know).
  std::vector<NameAnswer> SendNames(const std::vector<std::string>& names) {
    Bytes p(4);
    put_u32le(p.data(), static_cast<uint32_t>(names.size()));
    for (const auto& n : names) p.insert(p.end(), n.c_str(), n.c_str() + n.size() + 1);
    c_.SendFrame(server::CMD_SEND_NAMES, p);
    std::vector<NameAnswer> out;
    for (size_t i = 0; i < names.size(); ++i) {
      NameAnswer a;
      auto s = c_.ReadStatus();
      if (!s) break;
      a.status = *s;
      if (a.status == REPLY_OK) {
        auto size = c_.ReadU32();
        if (!size) break;
        a.stored_size = *size;
        MemFile sig;
        if (!wire_recv_encrypted(ch_, c_.session, sig.get(), buf_).ok()) break;
        a.signature = sig.Bytes();
      }
      out.push_back(a);
      if (a.status != REPLY_OK && a.status != REPLY_NO_COPY && a.status != REPLY_IN_BACKUP &&
          a.status != REPLY_DIRECTORY)
        break;
    }
    return out;
  }

  // Op 31's request alone.
  void SendTasks(const std::vector<Task>& tasks) {
    Bytes p(tasks.size() * server::TASK_ENTRY_SIZE, 0);
    for (size_t i = 0; i < tasks.size(); ++i) {
      uint8_t* e = p.data() + i * server::TASK_ENTRY_SIZE;
      e[0] = tasks[i].action;
      put_u32le(e + 4, tasks[i].attributes);
      put_u32le(e + 8, tasks[i].time);
    }
    c_.SendFrame(server::CMD_SEND_TASKS, p);
  }

  // A body as a CompressedStream.
  bool SendBody(const std::string& bytes) {
    MemFile f(bytes);
    return wire_send_compressed(ch_, c_.session, f.get(), buf_).ok();
  }

  // A body deflated on several cores in chunks of `chunk` bytes, as the client
  // sends its large files.
  bool SendBodyParallel(const std::string& bytes, size_t chunk) {
    MemFile f(bytes);
    WorkerPool pool(3);
    return wire_send_compressed_parallel(ch_, c_.session, f.get(), buf_, pool, chunk).ok();
  }

  // The bytes a CompressedStream of `bytes` puts on the wire (to send part of it).
  Bytes StreamBytes(const std::string& bytes) {
    RecordingChannel capture;
    MemFile f(bytes);
    wire_send_compressed(capture, c_.session, f.get(), buf_);
    return capture.sent;
  }

  // The confirmation loop: waits through status 4; after 1 the end stamp and quota.
  Confirmation ReadConfirmation() {
    Confirmation k;
    for (;;) {
      auto s = c_.ReadStatus();
      if (!s) return k;
      if (*s != REPLY_WAIT) {
        k.status = *s;
        break;
      }
      ++k.waits;
    }
    if (k.status != REPLY_OK) return k;
    auto stamp = c_.ReadField(8);
    auto quota = c_.ReadField(QUOTA_RECORD_SIZE);
    if (!stamp || !quota) {
      k.status = 0;
      return k;
    }
    k.end_stamp = get_u64le(stamp->data());
    k.quota_total = get_u64le(quota->data());
    k.quota_used = get_u64le(quota->data() + 8);
    return k;
  }

  // The client's delta of `now` against a signature: 1 identical, 0 differs.
  static int Delta(const std::string& signature, const std::string& now, uint32_t stored_size, std::string* delta) {
    MemFile sig(signature), file(now), out;
    std::string failure;
    int r = compute_delta(sig.get(), file.get(), out.get(), stored_size, &failure);
    *delta = out.Bytes();
    return r;
  }

 private:
  WireClient& c_;
  ClientChannel ch_;
  ClientBuffers buffers_{16384};
  WireBuffers& buf_ = buffers_.get();
};

}  // namespace brisko::test
