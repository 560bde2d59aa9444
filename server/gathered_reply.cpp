#include "server/gathered_reply.h"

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

bool GatheredReply::Flush() {
  if (failed_) return false;
  if (held_.empty()) return true;
  failed_ = !ch_.SendRaw(held_.data(), held_.size());
  held_.clear();
  return !failed_;
}

}  // namespace brisko::server
