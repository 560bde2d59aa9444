#pragma once
// The bodies of a task list, compressed and enciphered ahead of the wire on worker
// threads, several bodies at once. Each body becomes exactly the bytes the sender
// would have made itself; the sender then only puts them on the wire, in order.
// What is made ahead is held in memory up to one budget for the whole pipeline and
// spilled beyond it to an unlinked file in the tmp folder; when that file cannot
// take it, the workers wait for the wire instead. Memory never grows with the data.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/keystore_format.h"
#include "codec/wire.h"
#include "platform/worker_pool.h"

namespace brisko {

struct PipelineLimits {
  size_t memory = 32u << 20;       // made bytes held in memory, all bodies together
  size_t head_reserve = 4u << 20;  // what the body on the wire may hold beyond that
  size_t chunk = 256u << 10;       // a worker hands its output over in pieces of this size
  uint64_t spill = 1ull << 30;     // bytes held in the spill file at most
  std::string spill_folder;        // where the spill file goes; empty: no spill
};

// What a body shows while it is made, in order: its progress and cipher warnings.
struct BodyShow {
  enum Kind { Progress, CipherWarning } kind;
  std::string text;
};

// Adds a show to a list, a progress replacing the progress just before it (only
// the latest one is ever seen on the status line).
void add_show(std::vector<BodyShow>& shows, BodyShow show);

// A piece of a body, ready for the wire: its shows come first, then its bytes.
struct BodyPiece {
  std::vector<BodyShow> shows;
  std::vector<uint8_t> bytes;
  bool last = false;
  TransferResult result;  // of the whole body, on the last piece
};

class BodyPipeline {
 public:
  // shape gives the zlib buffer size, piece size and level; the buffers are the
  // workers' own.
  BodyPipeline(const KeyContext& key, const WireBuffers& shape, size_t workers, PipelineLimits limits = {});
  ~BodyPipeline();
  BodyPipeline(const BodyPipeline&) = delete;
  BodyPipeline& operator=(const BodyPipeline&) = delete;

  // Queues a body, in the order they will be sent; the file stays the caller's.
  // Returns its number in that order.
  size_t Add(FILE* file);
  // Starts the workers once every body is queued.
  void Start();
  size_t Count() const { return bodies_.size(); }
  // The number of file's body, or Count() when it does not hold it.
  size_t IndexOf(FILE* file) const;
  bool Holds(FILE* file) const { return IndexOf(file) < Count(); }

  // The next piece of body i, waiting for it; bodies are taken in order, each
  // to its last piece. false once the pipeline is cancelled.
  bool Take(size_t i, BodyPiece& piece);
  // Stops the workers and every wait; the bodies made so far are dropped.
  void Cancel();

  // Puts the body of file on ch as wire_send_compressed would (the same bytes, in
  // larger steps; the same progress, the latest of each piece); the result is the
  // one it would have given.
  TransferResult SendTo(FILE* file, WireChannel& ch);

  // The most made bytes ever held in memory at once, and all bytes ever spilled
  // (for the tests of the budget).
  size_t PeakMemory() const;
  uint64_t SpilledBytes() const;

  // How many workers a pipeline uses on this machine.
  static size_t DefaultWorkers();

 private:
  struct Chunk;
  struct Body;
  class Maker;
  void Work();
  // One body's compression and encipherment: everything a worker makes goes
  // through here.
  TransferResult MakeBody(WireChannel& out, KeyContext& key, size_t i, const WireBuffers& buf);
  bool Put(size_t i, Chunk chunk, const uint8_t* data, size_t len);
  // Under m_: memory, spill room or the body on the wire changed; wakes the workers.
  void RoomChanged();
  bool Spill(std::unique_lock<std::mutex>& l, Chunk& chunk, const uint8_t* data, size_t len);
  bool ReadSpilled(const Chunk& c, BodyPiece& piece);
  bool OpenSpill();

  KeyContext key_;
  WireBuffers shape_;
  size_t workers_;
  PipelineLimits limits_;
  std::vector<std::unique_ptr<Body>> bodies_;
  std::vector<std::thread> threads_;
  // Large bodies are deflated on these; made only when there is one.
  std::unique_ptr<WorkerPool> deflaters_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> cancelled_{false};

  mutable std::mutex m_;
  std::condition_variable taker_cv_;  // the sender, waiting for a piece of body head_
  std::condition_variable room_cv_;   // workers waiting for memory
  std::atomic<size_t> head_{0};       // the body being taken; changed under m_
  bool taker_waits_ = false;
  size_t room_waiters_ = 0;
  uint64_t room_changes_ = 0;  // every change RoomChanged told, so none is missed
  size_t memory_ = 0;
  size_t peak_memory_ = 0;
  int spill_fd_ = -1;
  bool spill_broken_ = false;
  uint64_t spill_held_ = 0;  // reserved or written, not yet read back
  uint64_t spill_end_ = 0;
  uint64_t spilled_ = 0;
};

}  // namespace brisko
