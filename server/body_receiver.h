#pragma once
// The CompressedStream receiver of a session's uploads. A block's BlockLength says
// how many bytes of the stream follow, so all of them are read at once (never a
// byte past the block: the stream may end with it, and the client then waits for
// an answer before sending more). Its pieces, cut from the block's start as the
// sender cut them, are deciphered on a small crew while the session thread inflates
// the ones already done, straight into the room its sink offers. The bytes read
// and deciphered at once are bounded by RECEIVE_STRETCH whatever the block length.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/wire.h"
#include "server/decipher_crew.h"

namespace brisko::server {

// Bytes of a block read off the socket and deciphered at once at most.
constexpr size_t RECEIVE_STRETCH = 256u << 10;
// Bytes of a stretch one crew job deciphers, about.
constexpr size_t RECEIVE_JOB = 16u << 10;

// Where an inflated body goes: inflate writes into the room it offers.
class InflateSink {
 public:
  virtual ~InflateSink() = default;
  // Room for at least one byte; *len is its size.
  virtual uint8_t* Room(size_t* len) = 0;
  // The first n bytes (n may be 0) of the last room hold inflated bytes. false when
  // they cannot be kept (errno says why).
  virtual bool Filled(size_t n) = 0;
};

class BodyReceiver {
 public:
  // helpers: crew threads besides the session's own; piece: the client's
  // MAX_SOCKET_BLOCK (1 to WIRE_BUFFER_SIZE).
  BodyReceiver(size_t helpers, uint32_t piece);
  ~BodyReceiver();
  BodyReceiver(const BodyReceiver&) = delete;
  BodyReceiver& operator=(const BodyReceiver&) = delete;

  // One CompressedStream into sink, or dropped when sink is null. The same
  // results as wire_recv_compressed; the channel's Recv calls are a BlockLength
  // or up to a stretch of a block each.
  TransferResult Receive(WireChannel& ch, const KeyContext& key, InflateSink* sink);

 private:
  struct Stream;
  // Inflates n deciphered bytes into the sink; sets *ended at the stream's end.
  WireStatus Inflate(Stream& s, const uint8_t* data, size_t n, bool* ended);

  DecipherCrew crew_;
  const size_t piece_;
  std::unique_ptr<uint8_t[]> cipher_, plain_, drop_;
};

}  // namespace brisko::server
