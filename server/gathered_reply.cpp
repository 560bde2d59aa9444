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
  return held_.size() < GATHER_LIMIT || Flush();
}

bool GatheredReply::Recv(uint8_t* data, size_t len, WireWait wait) {
  return Flush() && ch_.Recv(data, len, wait);
}

bool GatheredReply::SendField(const uint8_t* data, size_t len) {
  uint8_t buf[16];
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

TransferResult GatheredReply::SendFileEncrypted(int fd) {
  TransferResult r;
  auto fail = [&r](WireStatus status, int err = 0, const char* what = nullptr) {
    r.status = status;
    r.err = err;
    r.what = what;
    return r;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(WireStatus::StatFailed, errno, "fstat()");
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) return fail(WireStatus::FileTooLarge);
  const uint32_t size = static_cast<uint32_t>(st.st_size);
  r.size = size;
  if (!SendU32(size)) return fail(WireStatus::ChannelFailed);
  KeyContext& key = *ch_.Key();
  for (uint32_t left = size; left > 0;) {
    const size_t n = std::min<size_t>(WIRE_BUFFER_SIZE, left);
    const size_t at = held_.size();
    held_.resize(at + n);
    uint8_t* piece = held_.data() + at;
    const off_t offset = static_cast<off_t>(size - left);
    for (size_t got = 0; got < n;) {
      const ssize_t k = ::pread(fd, piece + got, n - got, offset + static_cast<off_t>(got));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        held_.resize(at);
        return fail(WireStatus::ReadFailed, k < 0 ? errno : 0, "pread()");
      }
      got += static_cast<size_t>(k);
    }
    if (!encrypt_piece(key, piece, piece, n)) CipherWarning("ERROR: blockEncrypt().");
    if (held_.size() >= GATHER_LIMIT && !Flush()) return fail(WireStatus::ChannelFailed);
    left -= static_cast<uint32_t>(n);
  }
  return r;
}

bool GatheredReply::Flush() {
  if (failed_) return false;
  if (held_.empty()) return true;
  failed_ = !ch_.SendRaw(held_.data(), held_.size());
  held_.clear();
  return !failed_;
}

}  // namespace brisko::server
