#include "protocol/parallel_deflate.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace brisko {

namespace {

constexpr size_t WINDOW = 32u * 1024;  // deflate's reach back: the default window
constexpr int WINDOW_BITS = 15;
constexpr int MEM_LEVEL = 8;

// The two bytes deflateInit writes in front of its stream for this level.
void zlib_header(int level, std::vector<uint8_t>* out) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned head = (Z_DEFLATED + ((WINDOW_BITS - 8) << 4)) << 8 | flags << 6;
  head += 31 - head % 31;
  out->push_back(static_cast<uint8_t>(head >> 8));
  out->push_back(static_cast<uint8_t>(head));
}

void put_u32be(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

struct DeflateEnd {
  z_stream* s;
  ~DeflateEnd() { deflateEnd(s); }
};

// Probes of a chunk for data that does not compress: PROBES windows of PROBE bytes
// spread over it.
constexpr size_t PROBE = 8 * 1024;
constexpr size_t PROBES = 8;

// Whether the chunk is data that deflate cannot shrink (pictures, video, archives):
// each probe, deflated fast with the 32 KiB before it as dictionary (so repeats
// within deflate's reach count), shrinks by less than a 64th. One probe that
// shrinks is enough to say no. Deflate at level 6 spends as long on such data as on
// text and still ends up storing it; a few probes cost a tenth of that.
bool looks_incompressible(const std::vector<uint8_t>& dict, const std::vector<uint8_t>& in) {
  if (in.size() < PROBES * PROBE) return false;
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  DeflateEnd end{&zs};
  std::vector<uint8_t> before, out(deflateBound(&zs, PROBE) + 16);
  for (size_t k = 0; k < PROBES; ++k) {
    const size_t at = k * (in.size() - PROBE) / (PROBES - 1);
    // The 32 KiB before the probe: the chunk's dictionary, then its own input.
    const size_t own = std::min(at, WINDOW);
    const size_t from_dict = std::min(dict.size(), WINDOW - own);
    before.assign(dict.end() - static_cast<long>(from_dict), dict.end());
    before.insert(before.end(), in.begin() + static_cast<long>(at - own), in.begin() + static_cast<long>(at));
    if (deflateReset(&zs) != Z_OK) return false;
    if (!before.empty() && deflateSetDictionary(&zs, before.data(), static_cast<uInt>(before.size())) != Z_OK)
      return false;
    zs.next_in = const_cast<uint8_t*>(in.data() + at);
    zs.avail_in = static_cast<uInt>(PROBE);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
    if (zs.total_out < PROBE - PROBE / 64) return false;
  }
  return true;
}

// Raw deflate of in after dict, ended on a byte boundary, or finishing the stream.
// A chunk that does not compress goes in stored blocks, as deflate itself would
// send it in the end, without the search for matches.
bool deflate_chunk(int level, const std::vector<uint8_t>& dict, const std::vector<uint8_t>& in, bool last,
                   std::vector<uint8_t>* out) {
  if (level != Z_NO_COMPRESSION && looks_incompressible(dict, in)) level = Z_NO_COMPRESSION;
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -WINDOW_BITS, MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  DeflateEnd end{&zs};
  // A stored chunk refers to nothing before it.
  if (level != Z_NO_COMPRESSION && !dict.empty() &&
      deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size())) != Z_OK)
    return false;
  // Room for incompressible input and the flush marker; grown if ever short.
  out->resize(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<uint8_t*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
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

}  // namespace

struct ParallelDeflate::Chunk {
  std::vector<uint8_t> dict;  // the input before it, at most WINDOW bytes
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint32_t adler = 1;
  uint64_t len = 0;
  uint64_t end = 0;  // input offset of its end
  bool last = false;
  bool done = false;  // under the owner's mutex
  bool ok = false;
  bool dropped = false;
};

ParallelDeflate::ParallelDeflate(WorkerPool& pool, int level, size_t chunk, DeflateShare share)
    : pool_(pool), level_(level), chunk_size_(std::max<size_t>(chunk, 1)), share_(std::move(share)) {
  filling_.reserve(chunk_size_);
}

ParallelDeflate::~ParallelDeflate() {
  std::unique_lock<std::mutex> l(m_);
  for (auto& c : chunks_) c->dropped = true;
  cv_.wait(l, [&] { return running_ == 0; });
}

size_t ParallelDeflate::Add(const uint8_t* data, size_t n) {
  size_t taken = 0;
  while (taken < n && !Full()) {
    size_t k = std::min(n - taken, chunk_size_ - filling_.size());
    filling_.insert(filling_.end(), data + taken, data + taken + k);
    taken += k;
    if (filling_.size() == chunk_size_) HandOut(false);
  }
  return taken;
}

void ParallelDeflate::Finish() {
  if (finished_) return;
  finished_ = true;
  HandOut(true);
}

void ParallelDeflate::HandOut(bool last) {
  auto c = std::make_shared<Chunk>();
  c->dict = window_;
  c->in.swap(filling_);
  c->last = last;
  c->len = c->in.size();
  handed_ += c->len;
  c->end = handed_;
  // The next chunk reaches back into this one, and before it when this one is short.
  window_.insert(window_.end(), c->in.end() - static_cast<long>(std::min(c->in.size(), WINDOW)), c->in.end());
  if (window_.size() > WINDOW) window_.erase(window_.begin(), window_.end() - static_cast<long>(WINDOW));
  if (!last) filling_.reserve(chunk_size_);
  chunks_.push_back(c);
  {
    std::lock_guard<std::mutex> l(m_);
    ++running_;
  }
  const int level = level_;
  pool_.Submit([this, c, level] {
    bool dropped;
    {
      std::lock_guard<std::mutex> l(m_);
      dropped = c->dropped;
    }
    bool ok = false;
    uint32_t adler = 1;
    if (!dropped) {
      ok = deflate_chunk(level, c->dict, c->in, c->last, &c->out);
      adler = static_cast<uint32_t>(adler32(1, c->in.data(), static_cast<uInt>(c->in.size())));
    }
    std::vector<uint8_t>().swap(c->in);
    std::vector<uint8_t>().swap(c->dict);
    // Notified under the lock: the owner may be destroyed as soon as it sees zero.
    std::lock_guard<std::mutex> l(m_);
    c->ok = ok;
    c->adler = adler;
    c->done = true;
    --running_;
    cv_.notify_all();
  }, share_.priority);
}

bool ParallelDeflate::Take(std::vector<uint8_t>* out, uint64_t* input_end) {
  if (chunks_.empty()) return false;
  std::shared_ptr<Chunk> c = chunks_.front();
  {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return c->done; });
  }
  chunks_.pop_front();
  if (!c->ok) return false;
  if (!header_done_) {
    zlib_header(level_, out);
    header_done_ = true;
  }
  out->insert(out->end(), c->out.begin(), c->out.end());
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, c->adler, static_cast<z_off_t>(c->len)));
  if (c->last) put_u32be(out, adler_);
  *input_end = c->end;
  return true;
}

namespace {

TransferResult fail(TransferResult r, WireStatus s, int err = 0, const char* what = nullptr) {
  r.status = s;
  r.err = err;
  r.what = what;
  return r;
}

// Cuts the stream into whole blocks of the buffer's size as it comes; the last
// block takes what is left.
class BlockCutter {
 public:
  BlockCutter(WireChannel& ch, KeyContext& ctx, const WireBuffers& buf, TransferResult& r)
      : ch_(ch), ctx_(ctx), buf_(buf), r_(r) {}
  bool Put(const uint8_t* data, size_t n) {
    const uint32_t zbs = buf_.zlib_buffer_size;
    while (n > 0) {
      size_t k = std::min<size_t>(n, zbs - held_);
      std::memcpy(buf_.zout + 4 + held_, data, k);
      held_ += static_cast<uint32_t>(k);
      data += k;
      n -= k;
      if (held_ == zbs && !SendHeld()) return false;
    }
    return true;
  }
  bool Flush() { return held_ == 0 || SendHeld(); }

 private:
  bool SendHeld() {
    if (!wire_send_block(ch_, ctx_, buf_.zout + 4, held_, buf_)) return false;
    r_.compressed += held_;
    held_ = 0;
    return true;
  }
  WireChannel& ch_;
  KeyContext& ctx_;
  const WireBuffers& buf_;
  TransferResult& r_;
  uint32_t held_ = 0;
};

}  // namespace

TransferResult wire_send_compressed_parallel(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                             WorkerPool& pool, size_t chunk, DeflateShare share) {
  TransferResult r;
  if (buf.zlib_buffer_size == 0) return fail(r, WireStatus::DeflateFailed, 0, "deflateInit()");
  struct stat st;
  const int64_t file_size = fstat(fileno(file), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;

  ParallelDeflate deflater(pool, buf.compression_level, chunk, std::move(share));
  BlockCutter cutter(ch, ctx, buf, r);
  // The figure after each read goes out with the chunk that read ends in, so the
  // status line moves with the stream on the wire, as when deflating in line.
  std::deque<uint64_t> reads;
  std::vector<uint8_t> out;
  enum class Taken { Ok, DeflateFailed, ChannelFailed };
  auto take_one = [&]() {
    out.clear();
    uint64_t end = 0;
    if (!deflater.Take(&out, &end)) return Taken::DeflateFailed;
    for (; !reads.empty() && reads.front() <= end; reads.pop_front()) ch.Progress(wire_percent_text(reads.front(), file_size));
    return cutter.Put(out.data(), out.size()) ? Taken::Ok : Taken::ChannelFailed;
  };
  auto failed = [&](Taken t) {
    return t == Taken::DeflateFailed ? fail(r, WireStatus::DeflateFailed, 0, "deflate()")
                                     : fail(r, WireStatus::ChannelFailed);
  };

  for (bool at_end = false; !at_end;) {
    size_t got = std::fread(buf.zin, 1, buf.zlib_buffer_size, file);
    if (std::ferror(file)) return fail(r, WireStatus::ReadFailed, errno, "fread()");
    r.uncompressed += got;
    reads.push_back(r.uncompressed);
    at_end = std::feof(file);
    for (size_t off = 0; off < got;) {
      if (deflater.Full()) {
        if (Taken t = take_one(); t != Taken::Ok) return failed(t);
        continue;
      }
      off += deflater.Add(buf.zin + off, got - off);
    }
  }
  deflater.Finish();
  while (deflater.Busy())
    if (Taken t = take_one(); t != Taken::Ok) return failed(t);
  if (!cutter.Flush()) return fail(r, WireStatus::ChannelFailed);
  return r;
}

bool parallel_deflate_pays(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_size) >= PARALLEL_DEFLATE_MIN_SIZE;
}

size_t parallel_deflate_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 2 ? n - 1 : 1;
}

TransferResult wire_send_compressed_by_size(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                            WorkerPool* pool, DeflateShare share) {
  if (pool && pool->Size() > 1 && parallel_deflate_pays(file))
    return wire_send_compressed_parallel(ch, ctx, file, buf, *pool, PARALLEL_DEFLATE_CHUNK, std::move(share));
  return wire_send_compressed(ch, ctx, file, buf);
}

}  // namespace brisko
