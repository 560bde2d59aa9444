#include "server/decipher_crew.h"

#include <system_error>

#include "codec/wire.h"

namespace brisko::server {

namespace {

constexpr uint64_t GEN_MASK = (1u << 24) - 1;
constexpr uint64_t FIELD_MASK = (1u << 20) - 1;

}  // namespace

DecipherCrew::DecipherCrew(size_t helpers) : keys_(helpers + 1), done_(new Done[MAX_JOBS]) {
  threads_.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this, i] { Loop(i); });
    } catch (const std::system_error&) {
      break;  // the ones that started do the work
    }
  }
}

DecipherCrew::~DecipherCrew() {
  Drain();
  stop_.store(true);
  // A new word wakes every helper, which then sees the stop.
  word_.fetch_add(uint64_t{1} << 40);
  word_.notify_all();
  for (auto& t : threads_) t.join();
}

void DecipherCrew::SetKey(const KeyContext& key) {
  for (auto& k : keys_) k = key;
}

void DecipherCrew::Drain() {
  for (size_t i = 0; i < jobs_; ++i) Wait(i);
  jobs_ = 0;
}

size_t DecipherCrew::Start(const uint8_t* cipher, uint8_t* plain, size_t len, size_t piece, size_t pieces_per_job) {
  Drain();  // no helper may still read the last stretch's buffers
  cipher_ = cipher;
  plain_ = plain;
  len_ = len;
  piece_ = piece;
  job_bytes_ = piece * pieces_per_job;
  size_t jobs = (len + job_bytes_ - 1) / job_bytes_;
  if (jobs > MAX_JOBS) {
    job_bytes_ = (len / MAX_JOBS + piece) / piece * piece;
    jobs = (len + job_bytes_ - 1) / job_bytes_;
  }
  jobs_ = jobs;
  gen_ = gen_ % GEN_MASK + 1;
  if (gen_ == 1) {
    // The generation wrapped: no old mark may pass for a new one.
    for (size_t i = 0; i < MAX_JOBS; ++i) done_[i].gen.store(0);
  }
  word_.store(Word(gen_, jobs, 0), std::memory_order_release);
  // The owner takes a lone job itself: waking the helpers for it would cost a
  // switch each for every small body.
  if (jobs > 1 && !threads_.empty()) word_.notify_all();
  return jobs;
}

bool DecipherCrew::Claim(size_t* job, uint64_t* gen) {
  uint64_t w = word_.load(std::memory_order_acquire);
  for (;;) {
    uint64_t jobs = w >> 20 & FIELD_MASK;
    uint64_t next = w & FIELD_MASK;
    if (next >= jobs) return false;
    if (word_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      *job = next;
      *gen = w >> 40 & GEN_MASK;
      return true;
    }
  }
}

void DecipherCrew::Run(size_t job, uint64_t gen, KeyContext& key) {
  const size_t end = JobEnd(job);
  bool ok = true;
  for (size_t off = JobBegin(job); off < end; off += piece_) {
    size_t n = std::min(piece_, end - off);
    ok = decrypt_piece(key, cipher_ + off, plain_ + off, n) && ok;
  }
  Done& d = done_[job];
  d.ok = ok;
  d.gen.store(static_cast<uint32_t>(gen), std::memory_order_release);
  d.gen.notify_all();
}

bool DecipherCrew::Wait(size_t i) {
  Done& d = done_[i];
  const auto want = static_cast<uint32_t>(gen_);
  for (;;) {
    uint32_t seen = d.gen.load(std::memory_order_acquire);
    if (seen == want) return d.ok;
    size_t job;
    uint64_t gen;
    if (Claim(&job, &gen)) {
      Run(job, gen, keys_.back());
      continue;
    }
    d.gen.wait(seen, std::memory_order_acquire);
  }
}

void DecipherCrew::Loop(size_t self) {
  for (;;) {
    // The word before the stop: a stop set after this read comes with a new word,
    // so the wait below cannot sleep through it.
    uint64_t seen = word_.load(std::memory_order_acquire);
    if (stop_.load()) return;
    size_t job;
    uint64_t gen;
    if (Claim(&job, &gen)) {
      Run(job, gen, keys_[self]);
      continue;
    }
    word_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace brisko::server
