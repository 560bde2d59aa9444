/*
 * Deflates one input into a single zlib stream on pool threads and sends it in fixed-size blocks.
 * Add fills a chunk, and HandOut submits each full one with the input before it as its dictionary.
 * Take waits for the oldest chunk, puts the zlib header before the first and folds each chunk's
 * Adler-32 into a running one, writing it after the last. wire_send_compressed_parallel reads the
 * file and adds input until Full, then takes one chunk before adding more; Finish comes after all
 * input, then Take runs until not Busy. The mutex guards each chunk's done, ok, adler and dropped,
 * and the running count shared with the jobs.
 */
#include "protocol/parallel_deflate.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "codec/deflate_chunk.h"

namespace brisko {

namespace {

constexpr size_t WINDOW = 32u * 1024;  // deflate's reach back: the default window

// Most significant byte first, as the zlib trailer wants: 0x01020304 becomes 01 02 03 04.
void put_u32be(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// A pool job reads in and dict and then frees them; Take reads out, ok and adler only after done
// is set under the mutex.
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

// A chunk size of 0 becomes 1, so each pass of Add takes at least one byte.
ParallelDeflate::ParallelDeflate(WorkerPool& pool, int level, size_t chunk, DeflateShare share)
    : pool_(pool), level_(level), chunk_size_(std::max<size_t>(chunk, 1)), share_(std::move(share)) {
  filling_.reserve(chunk_size_);
}

// Jobs still queued see dropped and skip the deflate; waiting for running_ to reach zero keeps any
// job from touching this object after it is gone.
ParallelDeflate::~ParallelDeflate() {
  std::unique_lock<std::mutex> l(m_);
  for (auto& c : chunks_) c->dropped = true;
  cv_.wait(l, [&] { return running_ == 0; });
}

size_t ParallelDeflate::Add(const uint8_t* data, size_t n) {
  size_t taken = 0;
  // Stops early once Full, so the caller gets fewer bytes back and must Take before adding the
  // rest.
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
  // With 1 MiB chunks, the first chunk's end is 1048576 and the second's is 2097152.
  handed_ += c->len;
  c->end = handed_;
  // The next chunk reaches back into this one, and before it when this one is short.
  window_.insert(window_.end(), c->in.end() - static_cast<long>(std::min(c->in.size(), WINDOW)), c->in.end());
  if (window_.size() > WINDOW) window_.erase(window_.begin(), window_.end() - static_cast<long>(WINDOW));
  if (!last) filling_.reserve(chunk_size_);
  chunks_.push_back(c);
  {
    std::lock_guard<std::mutex> l(m_);
    // Counted before Submit, so the destructor waits for a job even if it has not started yet.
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
      ok = deflate_chunk(level, c->dict, c->in.data(), c->in.size(), c->last, &c->out);
      adler = deflate_adler32(1, c->in.data(), c->in.size());
    }
    // Input and dictionary are released before taking the lock, so a finished chunk holds only its
    // output while it waits for Take.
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
    // Only the oldest chunk is awaited, so chunks leave in input order even when later ones finish
    // first.
    cv_.wait(l, [&] { return c->done; });
  }
  chunks_.pop_front();
  if (!c->ok) return false;
  if (!header_done_) {
    deflate_zlib_header(level_, out);
    header_done_ = true;
  }
  out->insert(out->end(), c->out.begin(), c->out.end());
  // adler32_combine needs the length of the second part; folding in order gives the checksum of
  // the whole input.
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
  // Bytes go in from offset 4 of zout, the same place SendHeld sends from; each full block goes
  // out at once.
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
  // An empty remainder sends nothing, so a stream that ends on a block boundary gets no empty
  // block.
  bool Flush() { return held_ == 0 || SendHeld(); }

 private:
  bool SendHeld() {
    if (!wire_send_block(ch_, ctx_, buf_.zout + 4, held_, buf_)) return false;
    // compressed counts only bytes actually sent on the channel.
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
  // A zero size is refused before anything else, because Put could never make room (zbs - held_
  // would stay 0) and would loop forever.
  if (buf.zlib_buffer_size == 0) return fail(r, WireStatus::DeflateFailed, 0, "deflateInit()");
  const int64_t file_size = wire_source_size(file);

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
    // Example: read figures 65536 and 131072 are both at or below a chunk end of 1048576, so both
    // are shown when that chunk goes out.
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
      // Taking one chunk before adding more caps memory at the in-flight limit, whatever the file
      // size.
      if (deflater.Full()) {
        if (Taken t = take_one(); t != Taken::Ok) return failed(t);
        continue;
      }
      off += deflater.Add(buf.zin + off, got - off);
    }
  }
  // The last chunk finishes the stream: a file that fell short must not.
  if (wire_short_read(r, r.uncompressed, file_size)) return r;
  deflater.Finish();
  // Drains every chunk left, the last one carrying the trailer.
  while (deflater.Busy())
    if (Taken t = take_one(); t != Taken::Ok) return failed(t);
  if (!cutter.Flush()) return fail(r, WireStatus::ChannelFailed);
  return r;
}

// A failed fstat counts as too small, so the single-stream deflate is used.
bool parallel_deflate_pays(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_size) >= PARALLEL_DEFLATE_MIN_SIZE;
}

size_t parallel_deflate_threads() {
  unsigned n = std::thread::hardware_concurrency();
  // Example: 8 cores give 7 threads; 2 or fewer, or 0 when the count is unknown, give 1.
  return n > 2 ? n - 1 : 1;
}

TransferResult wire_send_compressed_by_size(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                            WorkerPool* pool, DeflateShare share) {
  if (pool && pool->Size() > 1 && parallel_deflate_pays(file))
    return wire_send_compressed_parallel(ch, ctx, file, buf, *pool, PARALLEL_DEFLATE_CHUNK, std::move(share));
  return wire_send_compressed(ch, ctx, file, buf);
}

}  // namespace brisko
