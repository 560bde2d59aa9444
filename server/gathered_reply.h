#pragma once
// The replies of one request part gathered and sent in one write: the same bytes,
// enciphered field by field as SessionChannel does, but one send instead of one per
// field (a name of a block is answered with four of them).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/wire.h"

namespace brisko::server {

class SessionChannel;

// What one write may gather before it goes out on its own.
constexpr size_t GATHER_LIMIT = 64 * 1024;

class GatheredReply : public WireChannel {
 public:
  explicit GatheredReply(SessionChannel& ch) : ch_(ch) {}
  // Whatever is still gathered goes out: a refusal sent before giving up must
  // reach the client as it did when it was sent at once.
  ~GatheredReply() override { Flush(); }
  GatheredReply(const GatheredReply&) = delete;
  GatheredReply& operator=(const GatheredReply&) = delete;

  // Raw bytes, after those gathered so far. false once a write has failed.
  bool Send(const uint8_t* data, size_t len) override;
  // A receive never waits on bytes still held here.
  bool Recv(uint8_t* data, size_t len, WireWait wait) override;

  // One field enciphered by its own PC1 call with the channel's key.
  bool SendField(const uint8_t* data, size_t len);
  bool SendStatus(uint8_t status) { return SendField(&status, 1); }
  bool SendU32(uint32_t value);

  // A stored file as an EncryptedFile, the same bytes as wire_send_encrypted sends:
  // each piece is read straight into what is gathered and enciphered there.
  TransferResult SendFileEncrypted(int fd);
  // The same for bytes in memory (a signature kept in the index).
  TransferResult SendBytesEncrypted(const uint8_t* data, size_t size);

  // Sends what is gathered; false when the write failed (the channel says why).
  bool Flush();

 private:
  // The EncryptedFile of size bytes, each piece filled by read(piece, offset, n).
  template <class Read>
  TransferResult SendEncrypted(uint64_t size, Read read);

  SessionChannel& ch_;
  std::vector<uint8_t> held_;
  bool failed_ = false;
};

}  // namespace brisko::server
