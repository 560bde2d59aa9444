#include "protocol/body_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"
#include "protocol/parallel_deflate.h"

namespace brisko {

namespace {

// Gives the disk back at once; where holes are not supported the space comes back
// when the file is emptied or closed.
void punch(int fd, uint64_t at, size_t len) {
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                  static_cast<off_t>(len)) != 0) { /* not supported here */ }
}

}  // namespace

void add_show(std::vector<BodyShow>& shows, BodyShow show) {
  if (show.kind == BodyShow::Progress && !shows.empty() && shows.back().kind == BodyShow::Progress) {
    shows.back().text = std::move(show.text);
    return;
  }
  shows.push_back(std::move(show));
}

// A made piece, held in memory or in the spill file.
struct BodyPipeline::Chunk {
  std::vector<BodyShow> shows;
  std::vector<uint8_t> bytes;
  bool spilled = false;
  uint64_t spilled_at = 0;
  size_t spilled_len = 0;
  bool last = false;
  TransferResult result;
};

struct BodyPipeline::Body {
  FILE* file = nullptr;
  std::deque<Chunk> chunks;
  size_t memory = 0;  // of its chunks held in memory
};

// The worker's end of a body: gathers what the transfer sends into pieces of a
// useful size and hands each over whole.
class BodyPipeline::Maker : public WireChannel {
 public:
  Maker(BodyPipeline& p, size_t i) : p_(p), i_(i) { buf_.reserve(p.limits_.chunk + WIRE_BUFFER_SIZE); }
  bool Send(const uint8_t* data, size_t len) override {
    if (p_.cancelled_.load(std::memory_order_relaxed)) return false;
    buf_.insert(buf_.end(), data, data + len);
    return buf_.size() < p_.limits_.chunk || Hand(false, {});
  }
  bool Recv(uint8_t*, size_t, WireWait) override { return false; }
  void Progress(const std::string& text) override { add_show(shows_, {BodyShow::Progress, text}); }
  void CipherWarning(const char* text) override { add_show(shows_, {BodyShow::CipherWarning, text}); }
  bool Finish(const TransferResult& r) { return Hand(true, r); }

 private:
  bool Hand(bool last, const TransferResult& r) {
    Chunk c;
    c.shows.swap(shows_);
    c.last = last;
    c.result = r;
    bool ok = p_.Put(i_, std::move(c), buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }
  BodyPipeline& p_;
  size_t i_;
  std::vector<uint8_t> buf_;
  std::vector<BodyShow> shows_;
};

BodyPipeline::BodyPipeline(const KeyContext& key, const WireBuffers& shape, size_t workers, PipelineLimits limits)
    : key_(key), shape_(shape), workers_(std::max<size_t>(workers, 1)), limits_(std::move(limits)) {
  limits_.chunk = std::max<size_t>(limits_.chunk, 1);
  // The body on the wire must always be able to hand over its next piece.
  limits_.head_reserve = std::max(limits_.head_reserve, limits_.chunk + 2 * WIRE_BUFFER_SIZE);
}

BodyPipeline::~BodyPipeline() {
  Cancel();
  for (auto& t : threads_) t.join();
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

// One core is left to the rest, as for the deflaters.
size_t BodyPipeline::DefaultWorkers() { return parallel_deflate_threads(); }

size_t BodyPipeline::Add(FILE* file) {
  auto b = std::make_unique<Body>();
  b->file = file;
  bodies_.push_back(std::move(b));
  return bodies_.size() - 1;
}

void BodyPipeline::Start() {
  const size_t n = std::min(workers_, bodies_.size());
  if (std::any_of(bodies_.begin(), bodies_.end(), [](const auto& b) { return parallel_deflate_pays(b->file); }))
    deflaters_ = std::make_unique<WorkerPool>(parallel_deflate_threads());
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

size_t BodyPipeline::IndexOf(FILE* file) const {
  for (size_t i = 0; i < bodies_.size(); ++i)
    if (bodies_[i]->file == file) return i;
  return bodies_.size();
}

size_t BodyPipeline::PeakMemory() const {
  std::lock_guard<std::mutex> l(m_);
  return peak_memory_;
}

uint64_t BodyPipeline::SpilledBytes() const {
  std::lock_guard<std::mutex> l(m_);
  return spilled_;
}

TransferResult BodyPipeline::MakeBody(WireChannel& out, KeyContext& key, size_t i, const WireBuffers& buf) {
  // The body going out first gets the deflaters first, so it reaches the server
  // early and is stored there while the later ones are made. Its share grows when
  // it comes to the wire.
  // The body on the wire may keep every deflater busy; the others made at the
  // same time take two chunks each, for the threads it leaves idle.
  DeflateShare share;
  share.priority = i;
  if (deflaters_) {
    const size_t lead = deflaters_->Size() + 2;
    share.in_flight = [this, i, lead] { return head_.load(std::memory_order_relaxed) == i ? lead : size_t{2}; };
  }
  return wire_send_compressed_by_size(out, key, bodies_[i]->file, buf, deflaters_.get(), std::move(share));
}

void BodyPipeline::Work() {
  // A worker's own key copy and buffers: nothing is shared with the others.
  KeyContext key = key_;
  std::vector<uint8_t> msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE);
  std::vector<uint8_t> zin(shape_.zlib_buffer_size), zout(shape_.zlib_buffer_size + 4);
  WireBuffers buf = shape_;
  buf.msg = msg.data();
  buf.cipher = cipher.data();
  buf.zin = zin.data();
  buf.zout = zout.data();
  // Bodies are taken in their wire order, so the one on the wire is always taken
  // before any later one, and it may always go on (head_reserve).
  for (size_t i; !cancelled_.load() && (i = next_.fetch_add(1)) < bodies_.size();) {
    Maker out(*this, i);
    TransferResult r = MakeBody(out, key, i, buf);
    if (!out.Finish(r)) return;
  }
}

bool BodyPipeline::OpenSpill() {
  const std::string& folder = limits_.spill_folder;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = folder + "/body-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  spill_fd_ = fd;
  return fd >= 0;
}

// Writes the piece to the spill file, the lock released meanwhile. false when the
// file cannot take it (none, full, over its limit): the piece stays the caller's.
bool BodyPipeline::Spill(std::unique_lock<std::mutex>& l, Chunk& chunk, const uint8_t* data, size_t len) {
  if (limits_.spill_folder.empty() || spill_broken_ || spill_held_ + len > limits_.spill) return false;
  if (spill_fd_ < 0 && !OpenSpill()) {
    spill_broken_ = true;
    return false;
  }
  const uint64_t at = spill_end_;
  spill_end_ += len;
  spill_held_ += len;
  l.unlock();
  const bool ok = pwrite_all(spill_fd_, data, len, at) == 0;
  l.lock();
  if (!ok) {
    // A full disk: from now on the workers wait for the wire instead.
    punch(spill_fd_, at, len);
    spill_held_ -= len;
    spill_broken_ = true;
    return false;
  }
  spilled_ += len;
  chunk.spilled = true;
  chunk.spilled_at = at;
  chunk.spilled_len = len;
  return true;
}

bool BodyPipeline::Put(size_t i, Chunk chunk, const uint8_t* data, size_t len) {
  std::unique_lock<std::mutex> l(m_);
  Body& b = *bodies_[i];
  for (;;) {
    if (cancelled_) return false;
    // A spill releases the lock: what changed meanwhile must not be waited for.
    const uint64_t seen = room_changes_;
    const bool in_memory = memory_ + len <= limits_.memory || (i == head_ && b.memory + len <= limits_.head_reserve);
    if (in_memory) {
      chunk.bytes.assign(data, data + len);
      memory_ += len;
      b.memory += len;
      peak_memory_ = std::max(peak_memory_, memory_);
    }
    if (in_memory || Spill(l, chunk, data, len)) {
      if (cancelled_) return false;
      b.chunks.push_back(std::move(chunk));
      if (taker_waits_ && i == head_) taker_cv_.notify_one();
      return true;
    }
    ++room_waiters_;
    room_cv_.wait(l, [&] { return cancelled_ || room_changes_ != seen; });
    --room_waiters_;
  }
}

void BodyPipeline::RoomChanged() {
  ++room_changes_;
  if (room_waiters_) room_cv_.notify_all();
}

bool BodyPipeline::ReadSpilled(const Chunk& c, BodyPiece& piece) {
  piece.bytes.resize(c.spilled_len);
  const bool ok = pread_all(spill_fd_, piece.bytes.data(), c.spilled_len, c.spilled_at) == 0;
  const int err = errno;
  punch(spill_fd_, c.spilled_at, c.spilled_len);
  {
    std::lock_guard<std::mutex> l(m_);
    spill_held_ -= c.spilled_len;
    if (spill_held_ == 0) {
      // Nothing left in it and no write under way: start it again from empty.
      spill_end_ = 0;
      if (::ftruncate(spill_fd_, 0) != 0) { /* holes were punched anyway */ }
    }
    RoomChanged();
  }
  if (ok) return true;
  piece.bytes.clear();
  piece.last = true;
  piece.result = TransferResult{};
  piece.result.status = WireStatus::ReadFailed;
  piece.result.err = err;
  piece.result.what = "pread()";
  return true;
}

bool BodyPipeline::Take(size_t i, BodyPiece& piece) {
  Chunk c;
  {
    std::unique_lock<std::mutex> l(m_);
    if (i >= bodies_.size()) return false;
    if (head_ != i) {
      // The new body on the wire may use its reserve: its worker may be waiting.
      head_ = i;
      RoomChanged();
    }
    Body& b = *bodies_[i];
    while (!cancelled_ && b.chunks.empty()) {
      taker_waits_ = true;
      taker_cv_.wait(l);
      taker_waits_ = false;
    }
    if (cancelled_) return false;
    c = std::move(b.chunks.front());
    b.chunks.pop_front();
    if (!c.spilled) {
      memory_ -= c.bytes.size();
      b.memory -= c.bytes.size();
      RoomChanged();
    }
  }
  piece.shows = std::move(c.shows);
  piece.last = c.last;
  piece.result = c.result;
  if (!c.spilled) {
    piece.bytes = std::move(c.bytes);
    return true;
  }
  return ReadSpilled(c, piece);
}

void BodyPipeline::Cancel() {
  {
    std::lock_guard<std::mutex> l(m_);
    cancelled_ = true;
  }
  taker_cv_.notify_all();
  room_cv_.notify_all();
}

TransferResult BodyPipeline::SendTo(FILE* file, WireChannel& ch) {
  const size_t i = IndexOf(file);
  if (i == Count()) return wire_send_compressed(ch, key_, file, shape_);
  TransferResult failed;
  failed.status = WireStatus::ChannelFailed;
  BodyPiece piece;
  for (;;) {
    if (!Take(i, piece)) return failed;
    for (const BodyShow& s : piece.shows) {
      if (s.kind == BodyShow::Progress)
        ch.Progress(s.text);
      else
        ch.CipherWarning(s.text.c_str());
    }
    if (!piece.bytes.empty() && !ch.Send(piece.bytes.data(), piece.bytes.size())) {
      Cancel();
      return failed;
    }
    if (piece.last) return piece.result;
  }
}

}  // namespace brisko
