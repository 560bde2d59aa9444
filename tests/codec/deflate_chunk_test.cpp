// Chunks deflated apart and joined in order: plain zlib inflates the joined stream
// back to the input, with its header and Adler-32 checks, whatever the input and
// wherever the chunks end; and a level keeps the ratio zlib gives it.
#include "codec/deflate_chunk.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/wire_samples.h"

namespace brisko {
namespace {

using test::Bytes;
using test::noise_bytes;

// Lines of words from a few hundred made-up ones, with numbers: compresses about
// as well as the backed-up documents and logs.
Bytes text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (size_t k = 2 + gen() % 8; k > 0; --k) w.push_back(static_cast<char>('a' + gen() % 26));
    words.push_back(w);
  }
  Bytes out;
  out.reserve(n + 64);
  while (out.size() < n) {
    std::string piece = gen() % 10 == 0 ? std::to_string(gen() % 100000) : words[gen() % words.size()];
    piece += gen() % 12 == 0 ? "\n" : " ";
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(n);
  return out;
}

// The zlib stream of in, cut into chunks of `chunk` bytes deflated one by one, each
// given the 32 KiB before it.
Bytes joined(const Bytes& in, size_t chunk, int level) {
  Bytes z;
  deflate_zlib_header(level, &z);
  uint32_t adler = 1;
  size_t at = 0;
  do {
    const size_t n = std::min(chunk, in.size() - at);
    const bool last = at + n == in.size();
    const size_t from = at - std::min<size_t>(at, 32 * 1024);
    Bytes dict(in.begin() + static_cast<long>(from), in.begin() + static_cast<long>(at)), out;
    EXPECT_TRUE(deflate_chunk(level, dict, in.data() + at, n, last, &out));
    z.insert(z.end(), out.begin(), out.end());
    adler = deflate_adler32(adler, in.data() + at, n);
    at += n;
  } while (at < in.size());
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<uint8_t>(adler >> shift));
  return z;
}

// zlib's one-call inflate: checks the header and the Adler-32 trailer.
int inflate_all(const Bytes& z, size_t expected, Bytes* out) {
  out->assign(expected + 1, 0);
  uLongf len = static_cast<uLongf>(out->size());
  const int ret = uncompress(out->data(), &len, z.data(), static_cast<uLong>(z.size()));
  out->resize(len);
  return ret;
}

size_t zlib_size(const Bytes& in, int level) {
  Bytes z(compressBound(static_cast<uLong>(in.size())));
  uLongf n = static_cast<uLongf>(z.size());
  EXPECT_EQ(compress2(z.data(), &n, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
  return n;
}

TEST(DeflateChunkTest, JoinedChunksInflateBackWithPlainZlib) {
  constexpr size_t chunk = 256 * 1024;
  Bytes repeat;  // noise repeated within deflate's reach: only the dictionary finds it
  const Bytes unit = noise_bytes(16 * 1024, 1);
  while (repeat.size() < 4 * chunk) repeat.insert(repeat.end(), unit.begin(), unit.end());
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"one byte short of a chunk", text(chunk - 1, 2)},
      {"exactly one chunk", text(chunk, 3)},
      {"one byte over a chunk", text(chunk + 1, 4)},
      {"exactly three chunks", text(3 * chunk, 5)},
      {"many chunks and a short tail", text(5 * chunk + 1000, 6)},
      {"incompressible", noise_bytes(3 * chunk + 17, 7)},
      {"highly compressible", Bytes(4 * chunk + 5, 0)},
      {"noise repeated across chunks", repeat},
  };
  for (int level : {0, 1, 6, 9}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      const Bytes z = joined(c.in, chunk, level);
      Bytes back;
      ASSERT_EQ(inflate_all(z, c.in.size(), &back), Z_OK);
      EXPECT_TRUE(back == c.in);
      // The header deflateInit writes for the same level.
      EXPECT_EQ(z[0], 0x78);
      EXPECT_EQ(z[1] >> 6, level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);
    }
  }
}

// libdeflate's streams ended at every bit of their last byte, each made to go on:
// a second stream joined behind it is inflated too.
TEST(DeflateChunkTest, AnEndedStreamGoesOnWhereverItsLastBlockEnds) {
  std::set<size_t> added;  // bytes the end took: 4 when the stored block's header fit in the last byte, else 5
  const Bytes tail = text(5000, 9);
  for (int level : {1, 6, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    ASSERT_NE(c, nullptr);
    for (size_t n = 1; n < 3000; n += 97) {
      for (const Bytes& in : {text(n, static_cast<uint32_t>(n)), noise_bytes(n, static_cast<uint32_t>(n))}) {
        Bytes raw(libdeflate_deflate_compress_bound(c, in.size()) + tail.size() + 64);
        raw.resize(libdeflate_deflate_compress(c, in.data(), in.size(), raw.data(), raw.size()));
        ASSERT_FALSE(raw.empty());
        const size_t before = raw.size();
        ASSERT_TRUE(deflate_unfinish(&raw));
        added.insert(raw.size() - before);
        EXPECT_EQ(Bytes(raw.end() - 4, raw.end()), (Bytes{0, 0, 0xff, 0xff}));
        Bytes more(libdeflate_deflate_compress_bound(c, tail.size()));
        more.resize(libdeflate_deflate_compress(c, tail.data(), tail.size(), more.data(), more.size()));
        raw.insert(raw.end(), more.begin(), more.end());

        Bytes back(in.size() + tail.size() + 1);
        z_stream zs{};
        ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
        zs.next_in = raw.data();
        zs.avail_in = static_cast<uInt>(raw.size());
        zs.next_out = back.data();
        zs.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << n;
        EXPECT_EQ(zs.avail_in, 0u);
        back.resize(zs.total_out);
        inflateEnd(&zs);
        Bytes want = in;
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_TRUE(back == want) << n;
      }
    }
    libdeflate_free_compressor(c);
  }
  EXPECT_EQ(added, (std::set<size_t>{4, 5}));
  Bytes cut{0x04};  // a dynamic block's header, cut short
  EXPECT_FALSE(deflate_unfinish(&cut));
}

// The level keeps the ratio zlib gives it on text, chunks of the size large bodies
// use: at most 2 % more bytes.
TEST(DeflateChunkTest, ALevelKeepsZlibsRatio) {
  const Bytes in = text(4u << 20, 10);
  for (int level : {1, 3, 6, 9}) {
    SCOPED_TRACE(level);
    const size_t ours = joined(in, 1u << 20, level).size();
    EXPECT_LE(static_cast<double>(ours), 1.02 * static_cast<double>(zlib_size(in, level)));
  }
}

}  // namespace
}  // namespace brisko
