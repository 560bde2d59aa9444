#pragma once
// One zlib stream deflated on several cores. The input is cut into chunks; each is
// deflated raw on a pool thread (deflate_chunk, given the 32 KiB of input before
// it) and ended on a byte boundary (the last chunk finishes the stream), so the
// chunks joined in order are one deflate stream. The zlib header in front and the
// Adler-32 of the whole input behind make it a zlib stream of the given level with
// the default window. At most a fixed number of chunks are in flight, whatever the
// size of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <vector>

#include "codec/wire.h"
#include "platform/worker_pool.h"

namespace brisko {

constexpr size_t PARALLEL_DEFLATE_CHUNK = 1u << 20;
// From this size on a file body is deflated on several cores; below it the
// single-stream deflate is kept, and with it the bytes smaller files always had.
constexpr uint64_t PARALLEL_DEFLATE_MIN_SIZE = 4u << 20;

// What one deflate may use of a pool that several share.
struct DeflateShare {
  // Chunks handed out and not yet taken, asked again before each chunk goes out
  // (a share may grow while the deflate runs); empty: two more than the pool has
  // threads.
  std::function<size_t()> in_flight;
  // Of its jobs in the pool, lower first.
  uint64_t priority = 0;
};

class ParallelDeflate {
 public:
  // level as for deflateInit; chunk: input bytes per job. The pool must outlive
  // this object.
  ParallelDeflate(WorkerPool& pool, int level, size_t chunk = PARALLEL_DEFLATE_CHUNK, DeflateShare share = {});
  // Drops chunks still queued and waits for those being deflated.
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Takes input until all of it is taken or a chunk handed out made it Full();
  // returns the bytes taken.
  size_t Add(const uint8_t* data, size_t n);
  // Ends the input; the last chunk goes out to finish the stream.
  void Finish();
  // As many chunks in flight as allowed: take one before adding more.
  bool Full() const { return chunks_.size() >= (share_.in_flight ? share_.in_flight() : pool_.Size() + 2); }
  bool Busy() const { return !chunks_.empty(); }
  // Waits for the oldest chunk and appends its deflated bytes to out (the zlib
  // header before the first chunk, the trailer behind the last). *input_end is the
  // input consumed up to the end of that chunk. false when deflate failed.
  bool Take(std::vector<uint8_t>* out, uint64_t* input_end);

 private:
  struct Chunk;
  void HandOut(bool last);

  WorkerPool& pool_;
  int level_;
  size_t chunk_size_;
  DeflateShare share_;
  std::vector<uint8_t> filling_;  // input of the chunk not yet handed out
  std::vector<uint8_t> window_;   // the last 32 KiB of input handed out
  uint64_t handed_ = 0;           // input bytes handed out
  std::deque<std::shared_ptr<Chunk>> chunks_;
  bool header_done_ = false;
  bool finished_ = false;
  uint32_t adler_ = 1;
  // Completion of the jobs; outlives none of them (the destructor waits).
  std::mutex m_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

// Sends the file as a CompressedStream deflated with a ParallelDeflate: blocks of
// buf.zlib_buffer_size bytes (the last one shorter), pieces, the progress figure
// of the file read and the failures as wire_send_compressed.
TransferResult wire_send_compressed_parallel(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                             WorkerPool& pool, size_t chunk = PARALLEL_DEFLATE_CHUNK,
                                             DeflateShare share = {});
// The file is large enough for its deflate to be worth several cores.
bool parallel_deflate_pays(FILE* file);
// Threads of a pool for deflating on this machine: one core is left to the rest.
size_t parallel_deflate_threads();

// wire_send_compressed_parallel for a file of at least PARALLEL_DEFLATE_MIN_SIZE
// bytes when a pool of more than one thread is given, wire_send_compressed otherwise.
// A pool shared by several transfers at once gives each a share, so that together
// they hold a bounded number of chunks, and serves first the one that goes on the
// wire first.
TransferResult wire_send_compressed_by_size(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                            WorkerPool* pool, DeflateShare share = {});

}  // namespace brisko
