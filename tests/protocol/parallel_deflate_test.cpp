// A zlib stream deflated on several cores: whatever the input, zlib's own inflate
// (with its Adler-32 check) gives the input back, the stream carries the header of
// its level, and on the wire it is cut, enciphered and reported like the
// single-stream sender's.
#include "protocol/parallel_deflate.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/wire_samples.h"

namespace brisko {
namespace {

using test::Buffers;
using test::noise_bytes;
using test::Bytes;
using test::file_of;
using test::make_key;
using test::RecordingChannel;

// Words from a small vocabulary: compresses about as well as the backed-up text.
Bytes text_like(size_t n, uint32_t seed) {
  // A fixed table of eight pieces picked by `gen() % 8`. The same seed always yields the same
  // bytes, so the tests below can compare whole streams.
  static const char* words[] = {"copia ", "remota ", "fichero ", "bloque ", "servidor ", "de ", "la ", "\n"};
  std::mt19937 gen(seed);
  Bytes out;
  // The longest piece is 9 bytes, so the last insert can run up to 8 bytes past `n`. The 16 spare
  // bytes keep that from reallocating.
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = words[gen() % 8];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // Cuts the overshoot of the last word so the result is exactly `n` bytes, even if that splits a
  // word.
  out.resize(n);
  return out;
}

// A zero leaves `in_flight` unset, so ParallelDeflate receives the DeflateShare exactly as
// default-constructed. Any other value makes the share report that fixed count on every call.
DeflateShare fixed_share(size_t in_flight) {
  DeflateShare share;
  if (in_flight) share.in_flight = [in_flight] { return in_flight; };
  return share;
}

// The whole stream through ParallelDeflate, fed in pieces of `feed` bytes.
Bytes deflate_all(const Bytes& in, WorkerPool& pool, int level, size_t chunk, size_t in_flight = 0,
                  size_t feed = 65536) {
  // Input goes in pieces of at most `feed` bytes, and Add returns how many it accepted. When Full,
  // one block is taken and the loop retries Add with the same offset.
  ParallelDeflate d(pool, level, chunk, fixed_share(in_flight));
  Bytes out;
  // `end` is what Take reports as the input offset its output reaches. It must grow with every
  // take and finish at `in.size()`.
  uint64_t end = 0, last_end = 0;
  for (size_t off = 0; off < in.size();) {
    if (d.Full()) {
      EXPECT_TRUE(d.Take(&out, &end));
      EXPECT_GT(end, last_end);
      last_end = end;
      continue;
    }
    off += d.Add(in.data() + off, std::min(feed, in.size() - off));
  }
  // After Finish the remaining chunks and the trailer are drained until Busy turns false. The
  // final `end` must then cover the whole input, which is 0 for empty input.
  d.Finish();
  while (d.Busy()) EXPECT_TRUE(d.Take(&out, &end));
  EXPECT_EQ(end, in.size());
  return out;
}

// zlib's one-call inflate: checks the header and the Adler-32 trailer.
int inflate_all(const Bytes& z, size_t expected, Bytes* out) {
  // One byte beyond `expected` is allocated, so an overlong inflate makes the size comparison
  // fail. The buffer is also never zero-length for empty input.
  out->assign(expected + 1, 0);
  uLongf len = static_cast<uLongf>(out->size());
  // `uncompress` returns Z_OK only if the zlib header, the deflate data and the Adler-32 trailer
  // all check. `len` comes back as the bytes actually written.
  int ret = uncompress(out->data(), &len, z.data(), static_cast<uLong>(z.size()));
  out->resize(len);
  return ret;
}

// The sizes straddle the 64 KiB chunk boundary: 0, 1, chunk−1, chunk, chunk+1, exact multiples and
// a short tail. Incompressible and all-zero inputs exercise both extremes at levels 1, 6 and 9.
TEST(ParallelDeflateTest, InflatesBackToTheInputWithZlibsOwnChecks) {
  constexpr size_t chunk = 64 * 1024;
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"tiny", text_like(100, 1)},
      {"one byte short of a chunk", text_like(chunk - 1, 2)},
      {"exactly one chunk", text_like(chunk, 3)},
      {"one byte over a chunk", text_like(chunk + 1, 4)},
      {"exactly three chunks", text_like(3 * chunk, 5)},
      {"many chunks and a short tail", text_like(7 * chunk + 1000, 6)},
      {"incompressible", noise_bytes(5 * chunk + 17, 7)},
      {"highly compressible", Bytes(9 * chunk + 5, 0)},
  };
  WorkerPool pool(4);
  for (int level : {1, 6, 9}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      Bytes z = deflate_all(c.in, pool, level, chunk);
      Bytes back;
      ASSERT_EQ(inflate_all(z, c.in.size(), &back), Z_OK);
      EXPECT_TRUE(back == c.in);
      // The header deflateInit writes for the same level, default window.
      Bytes serial(compressBound(1));
      uLongf n = static_cast<uLongf>(serial.size());
      ASSERT_EQ(compress2(serial.data(), &n, reinterpret_cast<const Bytef*>("x"), 1, level), Z_OK);
      // Six bytes is the least a zlib stream can be: a 2-byte header and a 4-byte Adler-32
      // trailer.
      ASSERT_GE(z.size(), 6u);
      EXPECT_EQ(z[0], serial[0]);
      EXPECT_EQ(z[1], serial[1]);
    }
  }
}

TEST(ParallelDeflateTest, ADamagedTrailerOrBodyFailsInflate) {
  WorkerPool pool(3);
  const Bytes in = text_like(200000, 8);
  // 200000 bytes in 50000-byte chunks gives four chunks, so the trailer's Adler-32 must be
  // combined across chunks.
  const Bytes z = deflate_all(in, pool, 6, 50000);
  Bytes back;
  ASSERT_EQ(inflate_all(z, in.size(), &back), Z_OK);
  Bytes bad_trailer = z;
  // The last byte belongs to the Adler-32 trailer. Flipping one bit there leaves the deflate data
  // intact, so only the checksum can catch it.
  bad_trailer.back() ^= 0x01;
  EXPECT_EQ(inflate_all(bad_trailer, in.size(), &back), Z_DATA_ERROR) << "the Adler-32 of the whole input";
  // Dropping the 4 trailer bytes may give Z_BUF_ERROR or Z_DATA_ERROR depending on zlib. Only "not
  // Z_OK" is required.
  Bytes truncated(z.begin(), z.end() - 4);
  EXPECT_NE(inflate_all(truncated, in.size(), &back), Z_OK);
}

// 600000 bytes in 100000-byte chunks gives six chunks. The reference uses one thread with one
// chunk in flight, and every other run must match it byte for byte.
TEST(ParallelDeflateTest, TheStreamDoesNotDependOnThreadsOrHowInputArrives) {
  const Bytes in = text_like(600000, 9);
  WorkerPool one(1), four(4);
  const Bytes ref = deflate_all(in, one, 6, 100000, 1, 65536);
  EXPECT_TRUE(deflate_all(in, four, 6, 100000, 0, 65536) == ref);
  // Feeds of 777 bytes fill each chunk across about 129 Add calls.
  EXPECT_TRUE(deflate_all(in, four, 6, 100000, 2, 777) == ref) << "odd feeds, two chunks in flight";
  // A 1 MiB feed exceeds the whole 600000-byte input, so Add takes only what the share allows and
  // the loop hands it the rest later.
  EXPECT_TRUE(deflate_all(in, four, 6, 100000, 1, 1 << 20) == ref) << "a feed over several chunks";
}

TEST(ParallelDeflateTest, EachChunkReachesBackIntoTheOneBefore) {
  // 16 KiB of noise repeated: only a chunk primed with the input before it can
  // refer back to the copy that ended the previous chunk.
  const Bytes unit = noise_bytes(16 * 1024, 10);
  // 64 copies of 16 KiB make 1 MiB, which is 16 chunks of 64 KiB each. Every copy lies within
  // deflate's 32 KiB window of the one before.
  Bytes in;
  for (int i = 0; i < 64; ++i) in.insert(in.end(), unit.begin(), unit.end());
  WorkerPool pool(4);
  const Bytes z = deflate_all(in, pool, 6, 64 * 1024);
  Bytes back;
  ASSERT_EQ(inflate_all(z, in.size(), &back), Z_OK);
  EXPECT_TRUE(back == in);
  // About 16 KiB for the first copy of the noise, plus an 8 KiB allowance for matches, headers and
  // trailer across all 16 chunks.
  EXPECT_LT(z.size(), unit.size() + 8 * 1024) << "16 chunks, only the first pays for the noise";
}

// Chunks that deflate cannot shrink are stored without searching them; nothing that
// compresses may be taken for such a chunk.
TEST(ParallelDeflateTest, OnlyChunksThatDoNotCompressAreStored) {
  // 1 MiB chunks over 4 MiB inputs, so each case spans four chunks.
  constexpr size_t chunk = 1 << 20;
  const Bytes noise = noise_bytes(4 * chunk, 21);
  const Bytes text = text_like(4 * chunk, 22);
  // Overwrites the first `noisy` bytes of every `period` with noise from the same offset.
  // `std::min` clips the final period at the end of the buffer.
  auto mix = [&](size_t period, size_t noisy) {  // noisy bytes at the start of every period
    Bytes b = text;
    for (size_t at = 0; at < b.size(); at += period)
      std::copy_n(noise.begin() + static_cast<long>(at), std::min(noisy, b.size() - at), b.begin() + static_cast<long>(at));
    return b;
  };
  // A 24 KiB period is shorter than deflate's 32 KiB window, so this noise compresses to about 5%
  // of its size.
  Bytes repeated;  // noise that repeats within deflate's reach
  while (repeated.size() < 4 * chunk) repeated.insert(repeated.end(), noise.begin(), noise.begin() + 24 * 1024);
  // 2.5 MiB of noise then 1.5 MiB of text: the third 1 MiB chunk is half noise and half text, so
  // it must not be treated as incompressible.
  Bytes halves(noise.begin(), noise.begin() + 2 * chunk + chunk / 2);
  halves.insert(halves.end(), text.begin(), text.begin() + chunk + chunk / 2);
  struct Case {
    const char* what;
    Bytes in;
    double most;  // of the input, compressed
  } cases[] = {
      {"noise: stored, a few bytes a block more", noise, 1.001},
      {"text", text, 0.5},
      {"a third noise in every 96 KiB", mix(96 * 1024, 32 * 1024), 0.6},
      {"noise but the 16 KiB ending every 128 KiB", mix(128 * 1024, 112 * 1024), 0.95},
      {"noise repeated every 24 KiB", repeated, 0.05},
      {"noise, then text inside one chunk", halves, 0.75},
  };
  WorkerPool pool(4);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes z = deflate_all(c.in, pool, 6, chunk);
    Bytes back;
    ASSERT_EQ(inflate_all(z, c.in.size(), &back), Z_OK);
    EXPECT_TRUE(back == c.in);
    // `most` bounds compressed size as a fraction of input. For example, 1.001 on pure noise
    // allows only stored-block overhead.
    EXPECT_LE(static_cast<double>(z.size()), c.most * static_cast<double>(c.in.size()));
  }
}

TEST(ParallelDeflateTest, GoingAwayWithChunksInFlightWaitsForThem) {
  WorkerPool pool(2);
  const Bytes in = noise_bytes(1 << 20, 11);
  for (size_t taken : {0, 1, 3}) {
    // Six chunks may be in flight on a pool of only two threads, so some are queued and some are
    // running when `d` goes out of scope.
    ParallelDeflate d(pool, 6, 64 * 1024, fixed_share(6));
    // Add is offered everything left each time and stops accepting once Full. No Finish is called.
    for (size_t off = 0; off < in.size() && !d.Full();) off += d.Add(in.data() + off, in.size() - off);
    Bytes out;
    uint64_t end;
    for (size_t i = 0; i < taken; ++i) ASSERT_TRUE(d.Take(&out, &end));
  }  // each destructor drops what is queued and waits for what runs
}

// `allowed` is captured by reference, so the share is read again on each call and the test can
// raise it midway.
TEST(ParallelDeflateTest, AShareThatGrowsLetsMoreChunksOutAndKeepsTheStream) {
  WorkerPool pool(2);
  const Bytes in = text_like(600 * 1024, 5);
  size_t allowed = 1;
  DeflateShare share;
  share.in_flight = [&allowed] { return allowed; };
  ParallelDeflate d(pool, 6, 64 * 1024, share);
  size_t off = d.Add(in.data(), in.size());
  // With a share of one, a single Add over the whole 600 KiB accepts exactly one 64 KiB chunk.
  EXPECT_EQ(off, 64u * 1024) << "one chunk out fills a share of one";
  allowed = 4;  // the body came to the wire
  off += d.Add(in.data() + off, in.size() - off);
  // After the share grows to four, the next Add fills three more chunks at once: 4 × 65536 =
  // 262144.
  EXPECT_EQ(off, 4u * 64 * 1024) << "the grown share is used at once";
  Bytes out;
  uint64_t end;
  // Same drive loop as `deflate_all`: take a block when Full, otherwise add. Then Finish and
  // drain.
  while (off < in.size()) {
    if (d.Full()) {
      ASSERT_TRUE(d.Take(&out, &end));
      continue;
    }
    off += d.Add(in.data() + off, in.size() - off);
  }
  d.Finish();
  while (d.Busy()) ASSERT_TRUE(d.Take(&out, &end));
  Bytes back;
  ASSERT_EQ(inflate_all(out, in.size(), &back), Z_OK);
  EXPECT_TRUE(back == in);
}

// ---------------------------------------------------------------------------------
// On the wire.

Bytes content_of(FILE* f) {
  // Flush and rewind so the read sees everything written through the same FILE from its start.
  std::fflush(f);
  std::rewind(f);
  Bytes out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// The block lengths of a sent stream, and the sizes of the sends of each block.
struct Cut {
  // `blocks` holds the deciphered BlockLength values in order. `pieces_ok` turns false at the
  // first send whose size breaks the expected pattern.
  std::vector<uint32_t> blocks;
  bool pieces_ok = true;
};
// Each block must arrive as one 4-byte send with its enciphered length, then sends of min(piece,
// remaining). For example, n = 20000 with piece 8192 expects sends of 8192, 8192 and 3616.
Cut cut_of(const KeyContext& key, const RecordingChannel& ch, uint32_t piece) {
  Cut c;
  size_t step = 0;
  while (step < ch.sends.size()) {
    if (ch.sends[step] != 4) {
      c.pieces_ok = false;
      return c;
    }
    size_t at = 0;
    // The byte offset of this send is recomputed by summing the sizes of all earlier sends.
    for (size_t i = 0; i < step; ++i) at += ch.sends[i];
    uint8_t head[4];
    std::memcpy(head, ch.sent.data() + at, 4);
    // The length is deciphered in a local copy, so `ch.sent` stays as sent for the receiver later.
    pc1_decrypt_field(key, head, 4);
    uint32_t n = get_u32le(head);
    c.blocks.push_back(n);
    ++step;
    for (uint32_t left = n; left > 0; ++step) {
      size_t want = std::min<size_t>(piece, left);
      if (step >= ch.sends.size() || ch.sends[step] != want) {
        c.pieces_ok = false;
        return c;
      }
      left -= static_cast<uint32_t>(want);
    }
  }
  return c;
}

TEST(ParallelDeflateWireTest, TheReceiverInflatesItAndItIsCutLikeTheSerialSender) {
  KeyContext key = make_key();
  WorkerPool pool(4);
  struct Case {
    const char* what;
    Bytes in;
    uint32_t zbs, piece;
  } cases[] = {
      {"empty", {}, 65536, 8192},
      {"tiny", text_like(300, 12), 65536, 8192},
      {"text over many chunks", text_like(900000, 13), 65536, 8192},
      {"noise, blocks smaller than chunks, odd pieces", noise_bytes(500000, 14), 5000, 777},
      {"a read size that is a multiple of the file", text_like(4 * 65536, 15), 65536, 8192},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Separate buffers for the parallel and the serial sender, each with the case's block and
    // piece sizes.
    Buffers sb(c.zbs, c.piece), serial_buf(c.zbs, c.piece);
    FilePtr f = file_of(c.in);
    RecordingChannel ch;
    TransferResult s = wire_send_compressed_parallel(ch, key, f.get(), sb.b, pool, 100000);
    ASSERT_TRUE(s.ok()) << wire_status_name(s.status);
    EXPECT_EQ(s.uncompressed, c.in.size());

    Cut cut = cut_of(key, ch, c.piece);
    ASSERT_TRUE(cut.pieces_ok) << "a BlockLength, then pieces counted from the block's start";
    // Even empty input must produce at least one block, since the zlib header and trailer still go
    // out.
    ASSERT_FALSE(cut.blocks.empty());
    uint64_t sum = 0;
    for (size_t i = 0; i < cut.blocks.size(); ++i) {
      // Every block but the last is exactly `zbs`, and the last is between 1 and `zbs`. Their sum
      // must equal the reported compressed size.
      if (i + 1 < cut.blocks.size()) {
        EXPECT_EQ(cut.blocks[i], c.zbs);
      }
      EXPECT_GE(cut.blocks[i], 1u);
      EXPECT_LE(cut.blocks[i], c.zbs);
      sum += cut.blocks[i];
    }
    EXPECT_EQ(sum, s.compressed);

    // The progress figures of the file read are those the serial sender shows.
    FilePtr g = file_of(c.in);
    RecordingChannel serial;
    ASSERT_TRUE(wire_send_compressed(serial, key, g.get(), serial_buf.b).ok());
    EXPECT_EQ(ch.progress, serial.progress);

    // The receiver runs with a block buffer equal to and far smaller than the sender's. The stream
    // must decode either way.
    for (uint32_t recv_zbs : {65536u, 1000u}) {
      Buffers rb(recv_zbs, c.piece);
      // Rewinds the recording channel's read position so each receive replays the same sent bytes.
      ch.read = 0;
      FilePtr out(std::tmpfile());
      TransferResult r = wire_recv_compressed(ch, key, out.get(), rb.b);
      ASSERT_TRUE(r.ok()) << wire_status_name(r.status);
      EXPECT_EQ(r.compressed, s.compressed);
      EXPECT_TRUE(content_of(out.get()) == c.in);
      EXPECT_EQ(ch.read, ch.sent.size()) << "the stream ends exactly at its last block";
    }
  }
}

// A file whose reads fail after `good` bytes.
struct FailingFile {
  // Each read hands out the repeating "abcdefgh" pattern by absolute position, so consecutive
  // reads continue it. At `good` bytes it fails with EIO.
  static ssize_t Read(void* cookie, char* buf, size_t n) {
    auto* self = static_cast<FailingFile*>(cookie);
    if (self->pos >= self->good) {
      errno = EIO;
      return -1;
    }
    size_t k = std::min(n, self->good - self->pos);
    for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>("abcdefgh"[(self->pos + i) % 8]);
    self->pos += k;
    return static_cast<ssize_t>(k);
  }
  explicit FailingFile(size_t good_bytes) : good(good_bytes) {
    cookie_io_functions_t io{};
    io.read = &FailingFile::Read;
    // The FILE keeps `this` as its cookie, so the object must stay at its address while `f` is
    // open.
    f.reset(fopencookie(this, "r", io));
  }
  // `f` is declared last and so destroyed first, closing the FILE while `good` and `pos` still
  // exist.
  size_t good, pos = 0;
  FilePtr f;
};

TEST(ParallelDeflateWireTest, AReadErrorInTheMiddleIsReportedLikeTheSerialSenders) {
  KeyContext key = make_key();
  WorkerPool pool(3);
  // Two separate files failing at the same offset, so each sender meets the error at the same
  // input position.
  FailingFile a(700000), b(700000);
  Buffers pb(65536), sb(65536);
  RecordingChannel pch, sch;
  TransferResult p = wire_send_compressed_parallel(pch, key, a.f.get(), pb.b, pool, 100000);
  TransferResult s = wire_send_compressed(sch, key, b.f.get(), sb.b);
  EXPECT_EQ(s.status, WireStatus::ReadFailed);
  EXPECT_EQ(p.status, s.status);
  EXPECT_EQ(p.err, EIO);
  EXPECT_EQ(p.err, s.err);
  ASSERT_NE(p.what, nullptr);
  // Both senders must report the same status, errno and description text.
  EXPECT_STREQ(p.what, s.what);
}

TEST(ParallelDeflateWireTest, AFailedSendEndsTheTransferAtOnce) {
  KeyContext key = make_key();
  WorkerPool pool(2);
  FilePtr f = file_of(noise_bytes(3 << 20, 16));
  Buffers b(65536);
  RecordingChannel ch;
  // With 3 MiB of noise far more sends would follow. Exactly five sends recorded shows the sender
  // stops at the failing one.
  ch.fail_after = 5;
  TransferResult r = wire_send_compressed_parallel(ch, key, f.get(), b.b, pool, 128 * 1024);
  EXPECT_EQ(r.status, WireStatus::ChannelFailed);
  EXPECT_EQ(ch.sends.size(), 5u);
}

TEST(ParallelDeflateWireTest, OnlyLargeFilesWithAPoolLeaveTheSerialDeflate) {
  KeyContext key = make_key();
  WorkerPool pool(4), single(1);
  const Bytes small = text_like(PARALLEL_DEFLATE_MIN_SIZE - 1, 17);
  const Bytes large = text_like(PARALLEL_DEFLATE_MIN_SIZE, 18);
  // `by_size` chooses the size-based dispatcher with pool `p`; otherwise the plain serial sender
  // is used. Either way the recorded wire bytes are returned.
  auto sent = [&](const Bytes& in, WorkerPool* p, bool by_size) {
    FilePtr f = file_of(in);
    Buffers b(65536);
    RecordingChannel ch;
    TransferResult r = by_size ? wire_send_compressed_by_size(ch, key, f.get(), b.b, p)
                               : wire_send_compressed(ch, key, f.get(), b.b);
    EXPECT_TRUE(r.ok());
    return ch.sent;
  };
  EXPECT_TRUE(sent(small, &pool, true) == sent(small, nullptr, false)) << "small files keep their bytes";
  EXPECT_TRUE(sent(large, nullptr, true) == sent(large, nullptr, false)) << "no pool";
  EXPECT_TRUE(sent(large, &single, true) == sent(large, nullptr, false)) << "one thread gains nothing";

  // Only a large file with a multi-thread pool changes the bytes, and the serial receiver must
  // still restore them.
  Bytes wire = sent(large, &pool, true);
  EXPECT_FALSE(wire == sent(large, nullptr, false)) << "deflated in chunks";
  RecordingChannel ch;
  ch.sent = wire;
  Buffers rb(65536);
  FilePtr out(std::tmpfile());
  ASSERT_TRUE(wire_recv_compressed(ch, key, out.get(), rb.b).ok());
  EXPECT_TRUE(content_of(out.get()) == large);
}

}  // namespace
}  // namespace brisko

namespace brisko {
namespace {

// A channel that changes the file being sent once its first bytes go out, as a
// program that truncates or appends to it while the backup reads it.
struct ChangingFileChannel : RecordingChannel {
  ChangingFileChannel(FILE* f, std::function<void(int fd)> change) : file(f), change(std::move(change)) {}
  // On the first Send only, the file is flushed and changed through its descriptor. `change` is
  // then cleared so later sends go out untouched.
  bool Send(const uint8_t* d, size_t n) override {
    if (change) {
      std::fflush(file);
      change(fileno(file));
      change = nullptr;
    }
    return RecordingChannel::Send(d, n);
  }
  FILE* file;
  std::function<void(int fd)> change;
};

// Three file sizes (3, 6 and 12 MiB), each changed while being sent. The third goes through the
// size-based dispatcher with a pool.
TEST(ShortReadTest, AFileThatEndsBeforeItsSizeLeavesItsStreamUnfinishedWhicheverSenderReadsIt) {
  KeyContext key = make_key();
  WorkerPool pool(2);
  using Sender = std::function<TransferResult(WireChannel&, FILE*, const WireBuffers&)>;
  struct Way {
    const char* what;
    size_t size;
    Sender send;
  } ways[] = {
      {"small file, deflated in chunks", 3u << 20,
       [&](WireChannel& ch, FILE* f, const WireBuffers& b) { return wire_send_compressed(ch, key, f, b); }},
      {"large file, one zlib stream", 6u << 20,
       [&](WireChannel& ch, FILE* f, const WireBuffers& b) { return wire_send_compressed(ch, key, f, b); }},
      {"large file, deflated on several cores", 12u << 20,
       [&](WireChannel& ch, FILE* f, const WireBuffers& b) {
         return wire_send_compressed_by_size(ch, key, f, b, &pool);
       }},
  };
  struct Change {
    const char* what;
    // The file's size after the change, from its size before.
    std::function<size_t(size_t)> to;
  } changes[] = {
      {"emptied", [](size_t) { return size_t{0}; }},
      {"cut in the middle", [](size_t n) { return n / 2 + 12345; }},
      {"one byte short", [](size_t n) { return n - 1; }},
      {"grown", [](size_t n) { return n + 70000; }},
  };
  for (const Way& w : ways) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(w.what) + ", " + c.what);
      const Bytes content = noise_bytes(w.size, 21);
      FilePtr f = file_of(content);
      // Computed before sending, so the channel's lambda and the checks below see the same target
      // size.
      const size_t after = c.to(w.size);
      ChangingFileChannel ch(f.get(), [&](int fd) {
        // Shrinking truncates the descriptor. Growing writes fresh noise at the old end with
        // pwrite, leaving the stream position alone.
        if (after <= w.size) {
          ASSERT_EQ(ftruncate(fd, static_cast<off_t>(after)), 0);
          return;
        }
        const Bytes more = noise_bytes(after - w.size, 22);
        ASSERT_EQ(pwrite(fd, more.data(), more.size(), static_cast<off_t>(w.size)), static_cast<ssize_t>(more.size()));
      });
      Buffers sb(65536);
      TransferResult s = w.send(ch, f.get(), sb.b);

      Buffers rb(65536);
      FilePtr out(std::tmpfile());
      TransferResult r = wire_recv_compressed(ch, key, out.get(), rb.b);
      // A grown file is read to its new end: both sides succeed and count `after` bytes.
      if (after > w.size) {
        // Stored as far as the read went.
        ASSERT_TRUE(s.ok()) << wire_status_name(s.status);
        EXPECT_EQ(s.uncompressed, after);
        ASSERT_TRUE(r.ok()) << wire_status_name(r.status);
        EXPECT_EQ(r.uncompressed, after);
        continue;
      }
      // A shrunk file yields ShortRead with `size` kept at the starting size and fewer bytes read.
      EXPECT_EQ(s.status, WireStatus::ShortRead) << wire_status_name(s.status);
      EXPECT_EQ(s.size, w.size) << "the size the read began with";
      EXPECT_LT(s.uncompressed, w.size);
      // The receiver runs out of stream before its end: it never holds a whole body.
      EXPECT_EQ(r.status, WireStatus::ChannelFailed) << wire_status_name(r.status);
      EXPECT_LE(r.uncompressed, s.uncompressed);
    }
  }
}

}  // namespace
}  // namespace brisko
