#include "protocol/body_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace brisko {

namespace {

// What one body may hold ready before its turn on the wire.
constexpr size_t BODY_AHEAD_BYTES = 4u << 20;

enum class Step { Send, Progress, CipherWarning };

struct Recorded {
  Step step;
  std::string bytes;  // the piece, or the text
};

}  // namespace

struct BodyPipeline::Body {
  FILE* file = nullptr;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Recorded> steps;
  size_t ahead = 0;
  bool sender_waits = false;
  bool worker_waits = false;
  bool done = false;
  bool cancelled = false;
  TransferResult result;
};

// The worker's end: records every step the transfer makes, waiting while the body
// is far enough ahead of the wire.
class BodyPipeline::Recorder : public WireChannel {
 public:
  explicit Recorder(Body& b) : b_(b) {}
  bool Send(const uint8_t* data, size_t len) override {
    return Put(Step::Send, std::string(reinterpret_cast<const char*>(data), len));
  }
  bool Recv(uint8_t*, size_t, WireWait) override { return false; }
  void Progress(const std::string& text) override { Put(Step::Progress, text); }
  void CipherWarning(const char* text) override { Put(Step::CipherWarning, text); }

 private:
  bool Put(Step step, std::string bytes) {
    std::unique_lock<std::mutex> l(b_.m);
    if (!b_.cancelled && b_.ahead >= BODY_AHEAD_BYTES) {
      b_.worker_waits = true;
      b_.cv.wait(l, [&] { return b_.cancelled || b_.ahead < BODY_AHEAD_BYTES / 2; });
      b_.worker_waits = false;
    }
    if (b_.cancelled) return false;
    b_.ahead += bytes.size();
    b_.steps.push_back(Recorded{step, std::move(bytes)});
    if (b_.sender_waits) b_.cv.notify_all();
    return true;
  }
  Body& b_;
};

BodyPipeline::BodyPipeline(const KeyContext& key, const WireBuffers& shape, size_t workers)
    : key_(key), shape_(shape), workers_(std::max<size_t>(workers, 1)) {}

BodyPipeline::~BodyPipeline() {
  CancelAll();
  for (auto& t : threads_) t.join();
}

size_t BodyPipeline::DefaultWorkers() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 2 ? n - 1 : 1;
}

void BodyPipeline::Add(FILE* file) {
  auto b = std::make_unique<Body>();
  b->file = file;
  bodies_.push_back(std::move(b));
}

void BodyPipeline::Start() {
  const size_t n = std::min(workers_, bodies_.size());
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

bool BodyPipeline::Holds(FILE* file) const {
  for (const auto& b : bodies_)
    if (b->file == file) return true;
  return false;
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
  // Bodies are taken in their wire order, so the next one to send is always first.
  for (size_t i; (i = next_.fetch_add(1)) < bodies_.size();) {
    Body& b = *bodies_[i];
    {
      std::lock_guard<std::mutex> l(b.m);
      if (b.cancelled) continue;
    }
    Recorder rec(b);
    TransferResult r = wire_send_compressed(rec, key, b.file, buf);
    std::lock_guard<std::mutex> l(b.m);
    b.result = r;
    b.done = true;
    b.cv.notify_all();
  }
}

void BodyPipeline::CancelAll() {
  for (auto& b : bodies_) {
    std::lock_guard<std::mutex> l(b->m);
    b->cancelled = true;
    b->cv.notify_all();
  }
}

TransferResult BodyPipeline::SendTo(FILE* file, WireChannel& ch) {
  Body* body = nullptr;
  for (auto& b : bodies_)
    if (b->file == file) body = b.get();
  if (!body) return wire_send_compressed(ch, key_, file, shape_);
  std::deque<Recorded> batch;
  for (;;) {
    {
      // Everything ready at once: one lock and at most one wake-up per batch.
      std::unique_lock<std::mutex> l(body->m);
      if (body->steps.empty() && !body->done) {
        body->sender_waits = true;
        body->cv.wait(l, [&] { return !body->steps.empty() || body->done; });
        body->sender_waits = false;
      }
      if (body->steps.empty()) return body->result;
      batch.swap(body->steps);
      for (const Recorded& r : batch) body->ahead -= r.bytes.size();
      if (body->worker_waits) body->cv.notify_all();
    }
    for (Recorded& step : batch) {
      switch (step.step) {
        case Step::Send:
          if (!ch.Send(reinterpret_cast<const uint8_t*>(step.bytes.data()), step.bytes.size())) {
            CancelAll();
            TransferResult r;
            r.status = WireStatus::ChannelFailed;
            return r;
          }
          break;
        case Step::Progress:
          ch.Progress(step.bytes);
          break;
        case Step::CipherWarning:
          ch.CipherWarning(step.bytes.c_str());
          break;
      }
    }
    batch.clear();
  }
}

}  // namespace brisko
