#pragma once
// The bodies of a task list put on the wire by a thread of their own, in item
// order, without waiting for the server's confirmations, while the exchange handles
// the items one by one as before. The exchange learns how a body went (its shows,
// its bytes, its result) when it reaches the body's item. A send that fails or a
// cancel stops the thread; it is always joined before the sender is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/body_pipeline.h"

namespace brisko {

class BodySender {
 public:
  // Offers bytes to the connection: how many it took (> 0), 0 when no room came
  // within timeout_ms, -1 on an error.
  using Link = std::function<long(const uint8_t* data, size_t len, int timeout_ms)>;

  // What the exchange is shown of a body while it waits for it, in order.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void Show(const BodyShow& show) = 0;
    virtual void Sent(uint64_t bytes) = 0;
  };

  // cancelled is asked between sends; a send that makes no progress for stall_ms
  // while the exchange waits for its body has lost its server.
  BodySender(BodyPipeline& bodies, Link link, std::function<bool()> cancelled, int stall_ms);
  ~BodySender();
  BodySender(const BodySender&) = delete;
  BodySender& operator=(const BodySender&) = delete;

  void Start();
  bool Holds(FILE* file) const { return bodies_.Holds(file); }

  // Waits until the body of file is on the wire, handing its shows and bytes to w
  // as they go out; the body's result, or ChannelFailed when its send failed (the
  // exchange reports it) or was cancelled (reported by nobody).
  TransferResult Await(FILE* file, Watcher& w);

  // Ends the thread and joins it; the bodies not yet sent are dropped.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    std::vector<BodyShow> shows;
    uint64_t unreported = 0;
    bool done = false;
    bool failed = false;
    TransferResult result;
  };
  void Run();
  // Sends one piece of body i; false when the connection failed or the run ended.
  bool SendPiece(size_t i, const BodyPiece& piece, uint64_t* sent);
  void Report(size_t i, BodyPiece& piece, uint64_t sent, bool failed);
  bool StalledOn(size_t i, Clock::time_point last_progress) const;

  BodyPipeline& bodies_;
  Link link_;
  std::function<bool()> cancelled_;
  int stall_ms_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex m_;
  std::condition_variable cv_;  // the exchange, waiting for the body of awaited_
  std::vector<Item> items_;
  bool ended_ = false;  // the thread has stopped, everything after is dropped
  // The body the exchange waits for and since when; a stall counts only from then.
  static constexpr size_t NONE = static_cast<size_t>(-1);
  std::atomic<size_t> awaited_{NONE};
  std::atomic<Clock::rep> awaited_since_{0};
};

}  // namespace brisko
