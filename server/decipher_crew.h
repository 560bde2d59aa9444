#pragma once
// A few threads that decipher the pieces of one stretch of a CompressedStream block
// together with the thread that owns the stretch. The stretch is split into jobs of
// whole pieces; the owner takes jobs too and waits for them in order, so that it can
// inflate job i while the others still decipher later ones. Each thread deciphers
// with a key instance of its own (Twofish rewrites it when its direction changes).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "codec/keystore_format.h"

namespace brisko::server {

class DecipherCrew {
 public:
  // Most jobs one stretch is split into.
  static constexpr size_t MAX_JOBS = 64;

  // helpers threads besides the owner; fewer when a thread cannot start (none: the
  // owner deciphers alone).
  explicit DecipherCrew(size_t helpers);
  ~DecipherCrew();
  DecipherCrew(const DecipherCrew&) = delete;
  DecipherCrew& operator=(const DecipherCrew&) = delete;

  size_t Helpers() const { return threads_.size(); }

  // The key of the next stretches (copied for every thread).
  void SetKey(const KeyContext& key);

  // Starts deciphering len bytes of cipher into plain, cut into pieces of `piece`
  // bytes from cipher's start, the pieces grouped into jobs of pieces_per_job (more
  // when that makes over MAX_JOBS jobs). The last stretch's jobs are finished first.
  // Returns the job count.
  size_t Start(const uint8_t* cipher, uint8_t* plain, size_t len, size_t piece, size_t pieces_per_job);
  // Waits until job i is deciphered, helping with other jobs meanwhile. Its bytes are
  // plain[JobBegin(i), JobEnd(i)). false when Twofish processed fewer bits than asked
  // in one of its pieces (the bytes are written all the same).
  bool Wait(size_t i);
  size_t JobBegin(size_t i) const { return i * job_bytes_; }
  size_t JobEnd(size_t i) const { return std::min(len_, (i + 1) * job_bytes_); }
  // Finishes every job of the last stretch, so that its buffers may go.
  void Drain();

 private:
  // The claim word: generation (24 bits), job count (20 bits), next job (20 bits).
  static uint64_t Word(uint64_t gen, uint64_t jobs, uint64_t next) { return gen << 40 | jobs << 20 | next; }
  // Claims a job of the current stretch; false when none is left.
  bool Claim(size_t* job, uint64_t* gen);
  void Run(size_t job, uint64_t gen, KeyContext& key);
  void Loop(size_t self);

  struct Done {
    std::atomic<uint32_t> gen{0};  // the stretch it was last deciphered for
    bool ok = true;
  };

  std::vector<KeyContext> keys_;  // one per helper, and the owner's last
  const uint8_t* cipher_ = nullptr;
  uint8_t* plain_ = nullptr;
  size_t len_ = 0, piece_ = 1, job_bytes_ = 1, jobs_ = 0;
  uint64_t gen_ = 0;
  std::atomic<uint64_t> word_{0};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Done[]> done_;
  std::vector<std::thread> threads_;
};

}  // namespace brisko::server
