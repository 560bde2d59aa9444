/*
 * GatheredReply collects outgoing bytes in held_ and writes them through the SessionChannel in one
 * SendRaw. It writes when GATHER_LIMIT is reached, before a receive, or on Flush. Fields are
 * enciphered one by one with the channel's key. Encrypted files and byte buffers go through
 * SendEncrypted: a size field, then pieces read directly into held_ and enciphered in place.
 */
#include "server/gathered_reply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/session.h"

namespace brisko::server {

bool GatheredReply::Send(const uint8_t* data, size_t len) {
  if (failed_) return false;
  held_.insert(held_.end(), data, data + len);
  // Bytes stay held until the total reaches GATHER_LIMIT.
  return held_.size() < GATHER_LIMIT || Flush();
}

bool GatheredReply::Recv(uint8_t* data, size_t len, WireWait wait) {
  // The held reply must go out first, or the client could wait for it while the server waits for
  // the client.
  return Flush() && ch_.Recv(data, len, wait);
}

bool GatheredReply::SendField(const uint8_t* data, size_t len) {
  uint8_t buf[16];
  // A field is enciphered in a 16-byte local copy, so longer fields, or a channel without a key,
  // fail.
  if (len > sizeof buf || !ch_.Key()) return false;
  std::memcpy(buf, data, len);
  pc1_encrypt_field(*ch_.Key(), buf, len);
  return Send(buf, len);
}

bool GatheredReply::SendU32(uint32_t value) {
  uint8_t b[4];
  put_u32le(b, value);
  return SendField(b, sizeof b);
}

namespace {

TransferResult failure(WireStatus status, int err = 0, const char* what = nullptr) {
  TransferResult r;
  r.status = status;
  r.err = err;
  r.what = what;
  return r;
}

}  // namespace

template <class Read>
TransferResult GatheredReply::SendEncrypted(uint64_t size, Read read) {
  // The size is sent as a 32-bit field, so larger files are refused before anything is gathered.
  if (size > UINT32_MAX) return failure(WireStatus::FileTooLarge);
  TransferResult r;
  r.size = static_cast<uint32_t>(size);
  if (!SendU32(r.size)) return failure(WireStatus::ChannelFailed);
  KeyContext& key = *ch_.Key();
  for (uint32_t left = r.size; left > 0;) {
    const size_t n = std::min<size_t>(WIRE_BUFFER_SIZE, left);
    const size_t at = held_.size();
    held_.resize(at + n);
    uint8_t* piece = held_.data() + at;
    TransferResult bad = read(piece, static_cast<uint64_t>(r.size - left), n);
    if (!bad.ok()) {
      // After a failed read, the partly filled piece is dropped from held_.
      held_.resize(at);
      return bad;
    }
    // An encryption failure only logs a warning, and the piece is still sent.
    if (!encrypt_piece(key, piece, piece, n)) CipherWarning("ERROR: blockEncrypt().");
    if (held_.size() >= GATHER_LIMIT && !Flush()) return failure(WireStatus::ChannelFailed);
    left -= static_cast<uint32_t>(n);
  }
  return r;
}

TransferResult GatheredReply::SendFileEncrypted(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failure(WireStatus::StatFailed, errno, "fstat()");
  if (st.st_size < 0) return failure(WireStatus::FileTooLarge);
  return SendEncrypted(static_cast<uint64_t>(st.st_size), [fd](uint8_t* piece, uint64_t offset, size_t n) {
    for (size_t got = 0; got < n;) {
      const ssize_t k = ::pread(fd, piece + got, n - got, static_cast<off_t>(offset + got));
      if (k < 0 && errno == EINTR) continue;
      // A read of 0 bytes, meaning the file ended early, fails with err 0.
      if (k <= 0) return failure(WireStatus::ReadFailed, k < 0 ? errno : 0, "pread()");
      got += static_cast<size_t>(k);
    }
    return TransferResult{};
  });
}

TransferResult GatheredReply::SendBytesEncrypted(const uint8_t* data, size_t size) {
  return SendEncrypted(size, [data](uint8_t* piece, uint64_t offset, size_t n) {
    std::memcpy(piece, data + offset, n);
    return TransferResult{};
  });
}

bool GatheredReply::Flush() {
  if (failed_) return false;
  if (held_.empty()) return true;
  // held_ is cleared whether the write succeeded or not.
  failed_ = !ch_.SendRaw(held_.data(), held_.size());
  held_.clear();
  return !failed_;
}

}  // namespace brisko::server
