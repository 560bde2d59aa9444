#include "protocol/body_sender.h"

#include <algorithm>
#include <utility>

namespace brisko {

namespace {

// Waits for room are cut into slices so that a cancel or a stop is seen soon.
constexpr int SEND_SLICE_MS = 100;

TransferResult channel_failed() {
  TransferResult r;
  r.status = WireStatus::ChannelFailed;
  return r;
}

}  // namespace

BodySender::BodySender(BodyPipeline& bodies, Link link, std::function<bool()> cancelled, int stall_ms)
    : bodies_(bodies), link_(std::move(link)), cancelled_(std::move(cancelled)), stall_ms_(stall_ms) {}

BodySender::~BodySender() { Stop(); }

void BodySender::Start() {
  items_.resize(bodies_.Count());
  thread_ = std::thread([this] { Run(); });
}

void BodySender::Stop() {
  stop_ = true;
  bodies_.Cancel();
  if (thread_.joinable()) thread_.join();
}

void BodySender::Run() {
  BodyPiece piece;
  bool go_on = true;
  for (size_t i = 0; go_on && i < bodies_.Count(); ++i) {
    for (;;) {
      if (stop_ || !bodies_.Take(i, piece)) {
        go_on = false;
        break;
      }
      uint64_t sent = 0;
      const bool ok = SendPiece(i, piece, &sent);
      Report(i, piece, sent, !ok);
      // After a failed send, or a body that could not be made, the exchange ends
      // at this item: nothing after it may go out.
      if (!ok || (piece.last && !piece.result.ok())) {
        bodies_.Cancel();
        go_on = false;
        break;
      }
      if (piece.last) break;
    }
  }
  std::lock_guard<std::mutex> l(m_);
  ended_ = true;
  if (awaited_.load() != NONE) cv_.notify_one();
}

bool BodySender::StalledOn(size_t i, Clock::time_point last_progress) const {
  // Before the exchange reaches the item the server may rightly be busy with the
  // earlier ones; their confirmations have time-outs of their own.
  if (awaited_.load() != i) return false;
  const Clock::time_point since(Clock::duration(awaited_since_.load()));
  return Clock::now() - std::max(last_progress, since) > std::chrono::milliseconds(stall_ms_);
}

bool BodySender::SendPiece(size_t i, const BodyPiece& piece, uint64_t* sent) {
  const uint8_t* p = piece.bytes.data();
  size_t left = piece.bytes.size();
  auto last_progress = Clock::now();
  while (left > 0) {
    if (stop_ || cancelled_()) return false;
    long n = link_(p, left, SEND_SLICE_MS);
    if (n < 0) return false;
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      *sent += static_cast<uint64_t>(n);
      last_progress = Clock::now();
      continue;
    }
    if (StalledOn(i, last_progress)) return false;
  }
  return true;
}

void BodySender::Report(size_t i, BodyPiece& piece, uint64_t sent, bool failed) {
  std::lock_guard<std::mutex> l(m_);
  Item& it = items_[i];
  for (BodyShow& s : piece.shows) add_show(it.shows, std::move(s));
  it.unreported += sent;
  if (failed) {
    it.failed = true;
    it.done = true;
  } else if (piece.last) {
    it.result = piece.result;
    it.done = true;
  }
  if (awaited_.load() == i) cv_.notify_one();
}

TransferResult BodySender::Await(FILE* file, Watcher& w) {
  const size_t i = bodies_.IndexOf(file);
  if (i >= items_.size()) return channel_failed();
  awaited_since_ = Clock::now().time_since_epoch().count();
  awaited_ = i;
  struct Done {
    std::atomic<size_t>& awaited;
    ~Done() { awaited = NONE; }
  } done_waiting{awaited_};

  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    Item& it = items_[i];
    std::vector<BodyShow> shows;
    shows.swap(it.shows);
    const uint64_t sent = std::exchange(it.unreported, 0);
    if (!shows.empty() || sent) {
      l.unlock();
      for (const BodyShow& s : shows) w.Show(s);
      if (sent) w.Sent(sent);
      l.lock();
      continue;
    }
    if (it.done) return it.failed ? channel_failed() : it.result;
    if (ended_ || cancelled_()) return channel_failed();
    // Timed: a cancel must be seen even while the body is still being made.
    cv_.wait_for(l, std::chrono::milliseconds(SEND_SLICE_MS));
  }
}

}  // namespace brisko
