#include "codec/deflate_chunk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace brisko {

namespace {

constexpr size_t WINDOW = 32u * 1024;  // deflate's reach back: the default window
constexpr int WINDOW_BITS = 15;
constexpr int MEM_LEVEL = 8;

struct DeflateEnd {
  z_stream* s;
  ~DeflateEnd() { deflateEnd(s); }
};

struct InflateEnd {
  z_stream* s;
  ~InflateEnd() { inflateEnd(s); }
};

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A thread's compressors, one per level, made when first used: allocating one
// costs more than deflating a small file.
libdeflate_compressor* compressor_for(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 10> held;
  auto& c = held[static_cast<size_t>(level)];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

// Deflates probes of a chunk at level 1, each after the bytes before it.
class Probe {
 public:
  Probe() { ok_ = deflateInit2(&zs_, 1, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Probe() {
    if (ok_) deflateEnd(&zs_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The deflated size of n bytes at data, with the `before` bytes in front as
  // dictionary; 0 when deflate failed.
  size_t Size(const std::vector<uint8_t>& before, const uint8_t* data, size_t n) {
    if (!ok_ || deflateReset(&zs_) != Z_OK) return 0;
    if (!before.empty() && deflateSetDictionary(&zs_, before.data(), static_cast<uInt>(before.size())) != Z_OK)
      return 0;
    out_.resize(deflateBound(&zs_, n) + 16);
    zs_.next_in = const_cast<uint8_t*>(data);
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return 0;
    return zs_.total_out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

// Probes of a chunk: PROBES windows of PROBE bytes spread over it.
constexpr size_t PROBE = 8 * 1024;
constexpr size_t PROBES = 8;

// The 32 KiB before offset `at` of the chunk: the chunk's dictionary, then its own input.
void window_before(const std::vector<uint8_t>& dict, const uint8_t* in, size_t at, std::vector<uint8_t>* before) {
  const size_t own = std::min(at, WINDOW);
  const size_t from_dict = std::min(dict.size(), WINDOW - own);
  before->assign(dict.end() - static_cast<long>(from_dict), dict.end());
  before->insert(before->end(), in + (at - own), in + at);
}

// Whether the chunk is data that deflate cannot shrink (pictures, video, archives):
// each probe, deflated fast with the 32 KiB before it as dictionary (so repeats
// within deflate's reach count), shrinks by less than a 64th. One probe that
// shrinks is enough to say no. Deflate spends as long on such data as on text and
// still ends up storing it; a few probes cost a tenth of that.
bool looks_incompressible(Probe& probe, const std::vector<uint8_t>& dict, const uint8_t* in, size_t n) {
  if (n < PROBES * PROBE) return false;
  std::vector<uint8_t> before;
  for (size_t k = 0; k < PROBES; ++k) {
    const size_t at = k * (n - PROBE) / (PROBES - 1);
    window_before(dict, in, at, &before);
    const size_t size = probe.Size(before, in + at, PROBE);
    if (size == 0 || size < PROBE - PROBE / 64) return false;
  }
  return true;
}

// Whether deflating the chunk without its dictionary would lose more than a 128th
// of the chunk: the saving the dictionary brings to the chunk's first probe, times
// the probes in a window (only the chunk's first window can reach back into it).
// Text gains little from it; data that repeats what came before the chunk gains a
// lot.
bool dictionary_matters(Probe& probe, const std::vector<uint8_t>& dict, const uint8_t* in, size_t n) {
  if (dict.empty() || n == 0) return false;
  const size_t len = std::min(n, PROBE);
  const size_t with = probe.Size(dict, in, len);
  const size_t without = probe.Size({}, in, len);
  if (with == 0 || without == 0) return true;
  const size_t lost = without > with ? (without - with) * (WINDOW / PROBE) : 0;
  return lost * 128 > n;
}

// zlib's raw deflate of in after dict, ended on a byte boundary (a sync flush) or
// finishing the stream.
bool zlib_chunk(int level, const std::vector<uint8_t>& dict, const uint8_t* in, size_t n, bool last,
                std::vector<uint8_t>* out) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  DeflateEnd end{&zs};
  // A stored chunk refers to nothing before it.
  if (level != Z_NO_COMPRESSION && !dict.empty() &&
      deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size())) != Z_OK)
    return false;
  // Room for incompressible input and the flush marker; grown if ever short.
  out->resize(deflateBound(&zs, n) + 16);
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = static_cast<uInt>(n);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t made = 0;
  for (;;) {
    zs.next_out = out->data() + made;
    zs.avail_out = static_cast<uInt>(out->size() - made);
    int ret = deflate(&zs, flush);
    if (ret == Z_STREAM_ERROR) return false;
    made = out->size() - zs.avail_out;
    if (last ? ret == Z_STREAM_END : zs.avail_out != 0) break;
    out->resize(out->size() + 64 * 1024);
  }
  out->resize(made);
  return zs.avail_in == 0;
}

bool libdeflate_chunk(int level, const uint8_t* in, size_t n, bool last, std::vector<uint8_t>* out) {
  libdeflate_compressor* c = compressor_for(level);
  if (!c) return false;
  out->resize(libdeflate_deflate_compress_bound(c, n));
  const size_t made = libdeflate_deflate_compress(c, in, n, out->data(), out->size());
  if (made == 0) return false;
  out->resize(made);
  return last || deflate_unfinish(out);
}

}  // namespace

void deflate_zlib_header(int level, std::vector<uint8_t>* out) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned head = (Z_DEFLATED + ((WINDOW_BITS - 8) << 4)) << 8 | flags << 6;
  head += 31 - head % 31;
  out->push_back(static_cast<uint8_t>(head >> 8));
  out->push_back(static_cast<uint8_t>(head));
}

bool deflate_chunk(int level, const std::vector<uint8_t>& dict, const uint8_t* in, size_t n, bool last,
                   std::vector<uint8_t>* out) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  if (level < Z_NO_COMPRESSION || level > Z_BEST_COMPRESSION) return false;
  if (level == Z_NO_COMPRESSION) return zlib_chunk(level, dict, in, n, last, out);
  Probe probe;
  // A chunk that does not compress goes in stored blocks, as deflate itself would
  // send it in the end, without the search for matches.
  if (looks_incompressible(probe, dict, in, n)) return zlib_chunk(Z_NO_COMPRESSION, dict, in, n, last, out);
  if (dictionary_matters(probe, dict, in, n)) return zlib_chunk(level, dict, in, n, last, out);
  return libdeflate_chunk(level, in, n, last, out);
}

bool deflate_unfinish(std::vector<uint8_t>* raw) {
  z_stream zs{};
  if (inflateInit2(&zs, -WINDOW_BITS) != Z_OK) return false;
  InflateEnd end{&zs};
  // The inflated bytes are not needed, only where each block starts and ends.
  thread_local std::vector<uint8_t> sink(256 * 1024);
  zs.next_in = raw->data();
  zs.avail_in = static_cast<uInt>(raw->size());
  uint64_t block_at = 0;  // bit offset of the header of the block being inflated
  uint64_t end_at = 0;
  for (;;) {
    zs.next_out = sink.data();
    zs.avail_out = static_cast<uInt>(sink.size());
    // Stops at the end of each block, before the next header (or the end's padding).
    const int ret = inflate(&zs, Z_BLOCK);
    if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
    if (zs.data_type & 128) {
      const uint64_t bit = uint64_t{zs.total_in} * 8 - static_cast<uint64_t>(zs.data_type & 7);
      if (zs.data_type & 64) {  // the final block ended there
        end_at = bit;
        break;
      }
      block_at = bit;
      continue;
    }
    if (zs.avail_in == 0 && zs.avail_out != 0) return false;  // cut short
  }
  (*raw)[block_at / 8] &= static_cast<uint8_t>(~(1u << (block_at % 8)));
  raw->resize((end_at + 7) / 8);
  const unsigned used = end_at % 8;
  if (used) raw->back() &= static_cast<uint8_t>((1u << used) - 1);
  // The empty stored block: three header bits, which fit in the last byte when it
  // has three free, then its length and the length's complement from a byte boundary.
  if (used == 0 || used > 5) raw->push_back(0);
  for (uint8_t b : {0x00, 0x00, 0xff, 0xff}) raw->push_back(b);
  return true;
}

uint32_t deflate_adler32(uint32_t adler, const uint8_t* data, size_t n) {
  return libdeflate_adler32(adler, data, n);
}

}  // namespace brisko
