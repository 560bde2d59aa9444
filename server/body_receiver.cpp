/*
 * Reads one compressed stream that arrives as enciphered blocks, each led by an enciphered 4-byte
 * length. Each block is read in stretches that are whole multiples of the piece size. The crew
 * deciphers a stretch's jobs in parallel while the session thread inflates each finished job, in
 * order, into the sink, or into a scratch buffer when there is none. Stream carries the zlib
 * state, the sink and the running result through Inflate. A guard drains the crew on every return
 * from Receive.
 */
#include "server/body_receiver.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace brisko::server {

namespace {

// Size of the scratch buffer that inflated bytes go to without a sink, and the room first asked of
// a sink each round.
constexpr size_t DROP_ROOM = 256u << 10;

// Works on the running result, so its byte counts stay and each early exit still reports how far
// the stream got.
TransferResult fail(TransferResult r, WireStatus s, int err = 0, const char* what = nullptr) {
  r.status = s;
  r.err = err;
  if (what) r.what = what;
  return r;
}

}  // namespace

struct BodyReceiver::Stream {
  z_stream zs{};
  InflateSink* sink = nullptr;
  TransferResult r;
  // Frees zlib's state on every return path of Receive, failed or not.
  ~Stream() { inflateEnd(&zs); }
};

// Clamping piece to at least 1 keeps the divisions in Receive from dividing by zero.
BodyReceiver::BodyReceiver(size_t helpers, uint32_t piece)
    : crew_(helpers),
      piece_(std::clamp<size_t>(piece, 1, WIRE_BUFFER_SIZE)),
      cipher_(new uint8_t[RECEIVE_STRETCH]),
      plain_(new uint8_t[RECEIVE_STRETCH]),
      drop_(new uint8_t[DROP_ROOM]) {}

BodyReceiver::~BodyReceiver() = default;

// Loops while inflate used up all the room it had, since a full output can leave input unread or
// output pending. Each round takes fresh room from the sink.
WireStatus BodyReceiver::Inflate(Stream& s, const uint8_t* data, size_t n, bool* ended) {
  z_stream& zs = s.zs;
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(n);
  do {
    size_t room = DROP_ROOM;
    uint8_t* out = s.sink ? s.sink->Room(&room) : drop_.get();
    room = std::min<size_t>(room, UINT_MAX);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(room);
    int ret = inflate(&zs, Z_NO_FLUSH);
    bool broken = ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR || ret == Z_NEED_DICT || ret == Z_DATA_ERROR;
    // A broken stream keeps nothing of its last call.
    size_t produced = broken ? 0 : room - zs.avail_out;
    // The sink hears of each round, even of 0 bytes and of a broken stream, before any zlib error
    // is returned, so a failed write is reported first.
    if (s.sink && !s.sink->Filled(produced)) {
      s.r.err = errno;
      return WireStatus::WriteFailed;
    }
    if (ret == Z_MEM_ERROR) return WireStatus::InflateFailed;
    if (broken) return WireStatus::CorruptStream;
    s.r.uncompressed += produced;
    if (ret == Z_STREAM_END) {
      *ended = true;
      // Bytes behind the end of the stream: the stream is not what the sender made.
      return zs.avail_in == 0 ? WireStatus::Ok : WireStatus::CorruptStream;
    }
  } while (zs.avail_out == 0);
  // Inflate stopped with room to spare, so any input still left cannot belong to the stream.
  return zs.avail_in == 0 ? WireStatus::Ok : WireStatus::CorruptStream;
}

TransferResult BodyReceiver::Receive(WireChannel& ch, const KeyContext& key, InflateSink* sink) {
  Stream s;
  s.sink = sink;
  if (inflateInit(&s.zs) != Z_OK) return fail(s.r, WireStatus::InflateFailed, 0, "inflateInit()");
  crew_.SetKey(key);
  // No helper may touch the buffers or the key once this returns.
  struct DrainGuard {
    DecipherCrew& c;
    ~DrainGuard() { c.Drain(); }
  } drain{crew_};
  // Rounded down to whole pieces: a piece of 100000 gives stretches of 200000 bytes, not 262144. A
  // job takes RECEIVE_JOB worth of pieces, e.g. 4 of 4096, but at least one when a piece is
  // larger.
  const size_t stretch = RECEIVE_STRETCH / piece_ * piece_;
  const size_t per_job = std::max<size_t>(1, RECEIVE_JOB / piece_);

  for (bool ended = false; !ended;) {
    uint8_t head[4];
    if (!ch.Recv(head, 4, WireWait::Block)) return fail(s.r, WireStatus::ChannelFailed);
    // The length field is deciphered on its own, before any of the block is read.
    pc1_decrypt_field(key, head, 4);
    uint32_t block = get_u32le(head);
    if (block == 0 || block > MAX_BLOCK_LENGTH) {
      s.r.bad_value = block;
      return fail(s.r, WireStatus::BadLength);
    }
    // Stretches start at multiples of the piece, so the pieces are those the sender
    // cut from the block's start.
    for (uint32_t off = 0; off < block;) {
      // The stream ended in an earlier stretch, yet the block goes on.
      if (ended) return fail(s.r, WireStatus::CorruptStream);  // the block goes on past the end
      size_t t = std::min<size_t>(stretch, block - off);
      if (!ch.Recv(cipher_.get(), t, WireWait::Block)) return fail(s.r, WireStatus::ChannelFailed);
      size_t jobs = crew_.Start(cipher_.get(), plain_.get(), t, piece_, per_job);
      for (size_t j = 0; j < jobs; ++j) {
        // A deciphering failure only warns on the channel; the job's bytes are still inflated.
        if (!crew_.Wait(j)) ch.CipherWarning("ERROR: blockDecrypt().");
        if (ended) return fail(s.r, WireStatus::CorruptStream);
        size_t begin = crew_.JobBegin(j);
        WireStatus st = Inflate(s, plain_.get() + begin, crew_.JobEnd(j) - begin, &ended);
        if (st == WireStatus::WriteFailed) return fail(s.r, st, s.r.err, "fwrite()");
        if (st == WireStatus::InflateFailed) return fail(s.r, st, 0, "inflate()");
        if (st != WireStatus::Ok) return fail(s.r, st);
      }
      // Counted only once every job of the stretch has been inflated.
      s.r.compressed += t;
      off += static_cast<uint32_t>(t);
    }
  }
  return s.r;
}

}  // namespace brisko::server
