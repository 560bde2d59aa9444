// The server's upload receiver against the serial receiver of the wire codec:
// blocks of every shape (tails under 16 bytes, exact multiples of the piece,
// blocks longer than a stretch, pieces that are no multiple of 16) come out as the
// same bytes with the same totals and the same failures, and nothing behind the
// stream's last block is read.
#include "server/body_receiver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/pc1.h"
#include "codec/twofish.h"
#include "server/decipher_crew.h"
#include "support/wire_samples.h"
#include "support/wire_vectors.h"

namespace brisko {
namespace {

namespace v = test::wire;
using test::Bytes;
using test::make_stream;
using server::BodyReceiver;
using server::DecipherCrew;
using server::InflateSink;
using server::RECEIVE_STRETCH;

// Copies the 32 bytes of key text and builds a 128-bit Twofish encrypting key in ECB mode from
// them; both calls must report 1, or every stream below would decipher to nothing useful.
KeyContext make_key(const char* text) {
  KeyContext k;
  std::memcpy(k.KeyText, text, 32);
  EXPECT_EQ(makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText), 1);
  EXPECT_EQ(cipherInit(&k.cipher, MODE_ECB, nullptr), 1);
  return k;
}

// A channel fed from a byte queue that never sends. Each Recv notes its wait mode and takes
// exactly n bytes from the front, or fails when fewer are left, so a short inbox acts as a dropped
// connection. Whatever stays in the inbox afterwards is what the receiver left unread.
class MemChannel : public WireChannel {
 public:
  bool Send(const uint8_t*, size_t) override { return false; }
  bool Recv(uint8_t* d, size_t n, WireWait wait) override {
    waits.push_back(wait);
    if (inbox.size() < n) return false;  // the peer went away
    std::copy(inbox.begin(), inbox.begin() + static_cast<long>(n), d);
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(n));
    return true;
  }
  std::deque<uint8_t> inbox;
  std::vector<WireWait> waits;
};

// Keeps what it is given, offering rooms of the sizes given in turn.
class VectorSink : public InflateSink {
 public:
  // The rooms are offered in turn and then repeat: with {1, 7, 4096} the receiver gets 1, 7, 4096,
  // 1, 7, ... bytes of room, so its output is cut at odd places. The default is a single 1 MiB
  // room.
  explicit VectorSink(std::vector<size_t> rooms = {1u << 20}) : rooms_(std::move(rooms)) {}
  uint8_t* Room(size_t* len) override {
    *len = rooms_[turn_++ % rooms_.size()];
    room_.resize(*len);
    return room_.data();
  }
  // Once fail_after_ is set, a fill that would take the total past it is refused with ENOSPC. For
  // example, with 99,000 bytes kept, a fill of 4,096 against a limit of 100,000 fails and keeps
  // nothing.
  bool Filled(size_t n) override {
    if (fail_after_ && bytes.size() + n > *fail_after_) {
      errno = ENOSPC;
      return false;
    }
    bytes.insert(bytes.end(), room_.begin(), room_.begin() + static_cast<long>(n));
    return true;
  }
  Bytes bytes;
  std::optional<size_t> fail_after_;

 private:
  std::vector<size_t> rooms_;
  size_t turn_ = 0;
  Bytes room_;
};

// compressBound gives zlib's worst-case size. The buffer is then cut to the length compress2
// reports, so the result is exactly one zlib stream with nothing after it.
Bytes deflated(const Bytes& plain, int level = 6) {
  uLongf len = compressBound(plain.size());
  Bytes z(len);
  EXPECT_EQ(compress2(z.data(), &len, plain.data(), plain.size(), level), Z_OK);
  z.resize(len);
  return z;
}

// Each seed always gives the same bytes. Text is made of repeated short lines and deflates well,
// while random bytes hardly shrink. The resize trims to exactly n, so the last line may be cut
// off.
Bytes content(size_t n, uint32_t seed, bool text) {
  std::mt19937 gen(seed);
  Bytes b;
  while (b.size() < n) {
    if (!text) {
      b.push_back(static_cast<uint8_t>(gen()));
      continue;
    }
    std::string line = "line " + std::to_string(gen() % 5000) + " of some text\n";
    b.insert(b.end(), line.begin(), line.end());
  }
  b.resize(n);
  return b;
}

// What the serial receiver makes of wire: its result and the bytes it wrote.
TransferResult serial(const KeyContext& key, const Bytes& wire, uint32_t piece, Bytes* out) {
  // The serial receiver works on its own copy of the key and leaves the caller's for the receivers
  // under test.
  KeyContext k = key;
  MemChannel ch;
  ch.inbox.assign(wire.begin(), wire.end());
  Bytes msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE), zin(65536), zout(65536 + 4);
  // These buffers match the receivers under test: a zlib buffer of 65536 bytes, an output buffer
  // four bytes larger, and the case's piece size.
  WireBuffers b{msg.data(), cipher.data(), zin.data(), zout.data(), 65536, piece, 6};
  FILE* f = std::tmpfile();
  TransferResult r = wire_recv_compressed(ch, k, f, b);
  std::fflush(f);
  // After the flush, the file position is the count of bytes written. An empty result skips fread
  // entirely.
  long size = std::ftell(f);
  out->assign(static_cast<size_t>(size), 0);
  std::rewind(f);
  if (size > 0) {
    EXPECT_EQ(std::fread(out->data(), 1, out->size(), f), out->size());
  }
  std::fclose(f);
  return r;
}

// These bytes are queued behind a stream. A receiver that stops at the stream's last block leaves
// them in the inbox untouched.
const Bytes kBehind = {'N', 'E', 'X', 'T'};

TEST(BodyReceiverTest, EveryBlockShapeGivesTheSerialReceiversBytes) {
  KeyContext key = make_key(v::kKeyTextA);
  const size_t stretch = RECEIVE_STRETCH;
  struct Case {
    const char* what;
    size_t size;
    bool text;
    std::vector<size_t> blocks;
    uint32_t piece;
  } cases[] = {
      {"empty file: one block under 16 bytes", 0, true, {65536}, 8192},
      {"blocks of the client's default size", 900'000, true, {65536}, 8192},
      {"blocks that are exact multiples of the piece", 300'000, false, {2 * 8192}, 8192},
      {"blocks ending in a tail under 16 bytes", 300'000, false, {3 * 8192 + 7}, 8192},
      {"blocks shorter than a Twofish block", 3000, false, {5}, 8192},
      {"one block over several stretches", 1'000'000, false, {64u << 20}, 8192},
      {"blocks a little over a stretch", 700'000, false, {stretch + 20}, 8192},
      {"pieces of 20: no multiple of 16, across stretches", 600'000, false, {stretch * 2 + 13}, 20},
      {"pieces of one Twofish block", 200'000, true, {100'003}, 16},
      {"odd pieces, uneven blocks", 400'000, true, {777, 65536, 12345}, 1000},
  };
  for (const Case& c : cases) {
    Bytes plain = content(c.size, static_cast<uint32_t>(c.size), c.text);
    Bytes wire = make_stream(key, deflated(plain), c.blocks, c.piece);
    Bytes expected;
    // The serial receiver is the reference. It must succeed and give back the plain bytes before
    // its totals mean anything as expectations.
    TransferResult want = serial(key, wire, c.piece, &expected);
    ASSERT_TRUE(want.ok()) << c.what;
    ASSERT_EQ(expected, plain) << c.what;
    // Each case runs four times: with no helpers and with three, and with one large room and with
    // tiny uneven rooms.
    for (size_t helpers : {size_t{0}, size_t{3}}) {
      for (const std::vector<size_t>& rooms : {std::vector<size_t>{1u << 20}, std::vector<size_t>{1, 7, 4096}}) {
        BodyReceiver receiver(helpers, c.piece);
        MemChannel ch;
        ch.inbox.assign(wire.begin(), wire.end());
        ch.inbox.insert(ch.inbox.end(), kBehind.begin(), kBehind.end());
        VectorSink sink(rooms);
        TransferResult r = receiver.Receive(ch, key, &sink);
        ASSERT_TRUE(r.ok()) << c.what << ": " << wire_status_name(r.status);
        EXPECT_TRUE(sink.bytes == plain) << c.what << ", " << helpers << " helpers";
        EXPECT_EQ(r.compressed, want.compressed) << c.what;
        EXPECT_EQ(r.uncompressed, want.uncompressed) << c.what;
        EXPECT_EQ(Bytes(ch.inbox.begin(), ch.inbox.end()), kBehind) << c.what << ": nothing read past the stream";
        // The body is read only with blocking waits.
        for (WireWait w : ch.waits) EXPECT_EQ(w, WireWait::Block);
      }
    }
  }
}

// For the fixed vector stream, all of it is consumed (the inbox ends empty) and the compressed
// total is counted as 67 bytes.
TEST(BodyReceiverTest, TheVectorStreamWithItsOwnPieceSize) {
  KeyContext key = make_key(v::kKeyTextA);
  BodyReceiver receiver(2, v::kStreamPieceSize);
  MemChannel ch;
  ch.inbox.assign(v::kStreamWire, v::kStreamWire + sizeof v::kStreamWire);
  VectorSink sink;
  TransferResult r = receiver.Receive(ch, key, &sink);
  ASSERT_TRUE(r.ok()) << wire_status_name(r.status);
  EXPECT_EQ(sink.bytes, Bytes(v::kStreamPlain, v::kStreamPlain + sizeof v::kStreamPlain));
  EXPECT_EQ(r.compressed, 67u);
  EXPECT_TRUE(ch.inbox.empty());
}

TEST(BodyReceiverTest, FailsWhereTheSerialReceiverFails) {
  KeyContext key = make_key(v::kKeyTextA);
  Bytes plain = content(500'000, 7, false);
  Bytes z = deflated(plain);
  Bytes damaged = z;
  // Flips one bit in the middle of the deflated data, so inflating it must fail partway through.
  damaged[z.size() / 2] ^= 0x01;
  Bytes trailing = z;
  trailing.push_back(0);
  Bytes longer = z;
  longer.insert(longer.end(), 9000, 0);  // whole pieces after the end, in the same block
  // A lone encrypted BlockLength with no block behind it. The length check must fail before the
  // receiver tries to read any block.
  auto head_of = [&](uint32_t len) {
    uint8_t head[4];
    put_u32le(head, len);
    pc1_encrypt_field(key, head, 4);
    return Bytes(head, head + 4);
  };
  // The cut cases below take prefixes of this stream of 65536-byte blocks. Assuming each block
  // follows a 4-byte length, the first block ends at 65540. A cut at 65540+4 then falls just after
  // the second length, and one at 65540+2 falls inside it.
  Bytes whole = make_stream(key, z, {65536}, 8192);
  struct Case {
    const char* what;
    Bytes wire;
    WireStatus status;
  } cases[] = {
      {"BlockLength 0", head_of(0), WireStatus::BadLength},
      {"BlockLength over the limit", head_of(MAX_BLOCK_LENGTH + 1), WireStatus::BadLength},
      {"damaged content", make_stream(key, damaged, {65536}, 8192), WireStatus::CorruptStream},
      {"not a zlib stream", make_stream(key, Bytes(40'000, 0xAB), {65536}, 8192), WireStatus::CorruptStream},
      {"a byte after the end, in the last piece", make_stream(key, trailing, {1u << 20}, 8192),
       WireStatus::CorruptStream},
      {"pieces after the end, in the same block", make_stream(key, longer, {1u << 20}, 8192),
       WireStatus::CorruptStream},
      {"connection cut in the middle of a block", Bytes(whole.begin(), whole.begin() + 3 * 65536 + 5000),
       WireStatus::ChannelFailed},
      {"connection cut after a BlockLength", Bytes(whole.begin(), whole.begin() + 65540 + 4),
       WireStatus::ChannelFailed},
      {"connection cut inside a BlockLength", Bytes(whole.begin(), whole.begin() + 65540 + 2),
       WireStatus::ChannelFailed},
  };
  // Each case first confirms that the serial receiver gives the expected status, then checks that
  // both helper counts give the same.
  for (const Case& c : cases) {
    Bytes ignored;
    TransferResult want = serial(key, c.wire, 8192, &ignored);
    ASSERT_EQ(want.status, c.status) << c.what;
    for (size_t helpers : {size_t{0}, size_t{3}}) {
      BodyReceiver receiver(helpers, 8192);
      MemChannel ch;
      ch.inbox.assign(c.wire.begin(), c.wire.end());
      VectorSink sink;
      TransferResult r = receiver.Receive(ch, key, &sink);
      EXPECT_EQ(r.status, c.status) << c.what << ": " << wire_status_name(r.status);
      // bad_value is compared only for length failures, where it carries the rejected length.
      if (c.status == WireStatus::BadLength) {
        EXPECT_EQ(r.bad_value, want.bad_value) << c.what;
      }
    }
  }

  // A sink that cannot keep its bytes fails the transfer with its errno.
  BodyReceiver receiver(3, 8192);
  MemChannel ch;
  ch.inbox.assign(whole.begin(), whole.end());
  VectorSink sink;
  // The plain data is 500,000 bytes, so writing stops partway through the stream.
  sink.fail_after_ = 100'000;
  TransferResult r = receiver.Receive(ch, key, &sink);
  EXPECT_EQ(r.status, WireStatus::WriteFailed);
  EXPECT_EQ(r.err, ENOSPC);

  // The receiver serves the next stream after a failed one.
  ch.inbox.assign(whole.begin(), whole.end());
  VectorSink again;
  ASSERT_TRUE(receiver.Receive(ch, key, &again).ok());
  EXPECT_TRUE(again.bytes == plain);
}

TEST(BodyReceiverTest, DroppedBodiesAreReadToTheirEnd) {
  KeyContext key = make_key(v::kKeyTextA);
  Bytes plain = content(300'000, 3, true);
  Bytes wire = make_stream(key, deflated(plain), {65536}, 8192);
  BodyReceiver receiver(3, 8192);
  MemChannel ch;
  ch.inbox.assign(wire.begin(), wire.end());
  ch.inbox.insert(ch.inbox.end(), kBehind.begin(), kBehind.end());
  // With no sink, the body is still read and inflated to its end. Its uncompressed total is
  // counted and the bytes behind it stay unread.
  TransferResult r = receiver.Receive(ch, key, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.uncompressed, plain.size());
  EXPECT_EQ(Bytes(ch.inbox.begin(), ch.inbox.end()), kBehind);
}

TEST(DecipherCrewTest, ManyStretchesComeOutAsPieceByPieceDeciphering) {
  KeyContext key = make_key(v::kKeyTextA);
  std::mt19937 gen(5);
  // Each round deciphers at most one stretch, so buffers of that size hold any round.
  Bytes cipher(RECEIVE_STRETCH), plain(RECEIVE_STRETCH), expected(RECEIVE_STRETCH);
  for (auto& b : cipher) b = static_cast<uint8_t>(gen());
  DecipherCrew crew(3);
  crew.SetKey(key);
  KeyContext serial_key = key;
  for (int round = 0; round < 2000; ++round) {
    // The piece sizes include 1, 15 and 20, which are not multiples of the 16-byte Twofish block.
    size_t piece = std::vector<size_t>{1, 15, 16, 20, 8192}[gen() % 5];
    // Every seventh round may run up to a full stretch; the others stay under 40,000 bytes.
    size_t len = 1 + gen() % (round % 7 == 0 ? RECEIVE_STRETCH : 40'000);
    size_t per_job = 1 + gen() % 8;
    // The reference deciphers piece by piece with its own key copy. The last piece is cut short at
    // len.
    for (size_t off = 0; off < len; off += piece)
      decrypt_piece(serial_key, cipher.data() + off, expected.data() + off, std::min(piece, len - off));
    size_t jobs = crew.Start(cipher.data(), plain.data(), len, piece, per_job);
    ASSERT_LE(jobs, DecipherCrew::MAX_JOBS);
    // Every other round is left to Start's drain, in the middle of its jobs.
    size_t waited = round % 2 ? jobs : jobs / 2;
    for (size_t j = 0; j < waited; ++j) {
      EXPECT_TRUE(crew.Wait(j));
      // Each job begins on a piece boundary, so no piece is split between helpers.
      ASSERT_EQ(crew.JobBegin(j) % piece, 0u);
    }
    crew.Drain();
    // The last job must end exactly at len, so the jobs cover every byte.
    ASSERT_EQ(crew.JobEnd(jobs - 1), len);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(len), expected.begin()))
        << "round " << round << ", piece " << piece << ", " << len << " bytes";
  }
}

// A crew dropped while its helpers are still on their way to their first wait, or
// right after a stretch, must see the stop: a helper that read the word after the
// stop's wake-up and the stop before it would sleep forever, and the drop with it.
TEST(DecipherCrewTest, ACrewDroppedAsItsHelpersStartOrFinishEnds) {
  KeyContext key = make_key(v::kKeyTextA);
  Bytes cipher(4096, 0x5a), plain(4096);
  // Many rounds are run to meet the timing where the stop and a helper's wait cross. A stuck
  // helper shows up as a test that never finishes, not as a failed check.
  for (int round = 0; round < 3000; ++round) {
    DecipherCrew crew(4);
    // Even rounds drop the crew at once, with no key and no work. Odd rounds drop it right after
    // one stretch of four-byte jobs.
    if (round % 2 == 0) continue;
    crew.SetKey(key);
    crew.Start(cipher.data(), plain.data(), cipher.size(), 16, 4);
    crew.Drain();
  }
}

}  // namespace
}  // namespace brisko
