// The sending thread of a task list's bodies: every body goes out in item order
// without waiting for the exchange, and the exchange learns each body's fate when it
// reaches it; a failed send, a cancel or a peer that takes nothing end it cleanly.
#include "protocol/body_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "support/wire_samples.h"

namespace brisko {
namespace {

using test::Buffers;
using test::Bytes;
using test::file_of;
using test::make_key;
using test::RecordingChannel;
using test::sample;

struct Watch : BodySender::Watcher {
  void Show(const BodyShow& s) override {
    if (s.kind == BodyShow::Progress) last_progress = s.text;
  }
  void Sent(uint64_t n) override { sent += n; }
  std::string last_progress;
  uint64_t sent = 0;
};

// The connection as the sender sees it: takes a few KiB at a time, may refuse room
// (a peer that reads nothing) and may fail once it has taken fail_at bytes.
struct Link {
  std::mutex m;
  Bytes got;
  long fail_at = -1;
  std::atomic<bool> room{true};
  std::function<void(size_t)> on_taken;  // called under m

  void OnTaken(std::function<void(size_t)> fn) {
    std::lock_guard<std::mutex> l(m);
    on_taken = std::move(fn);
  }

  BodySender::Link Fn() {
    return [this](const uint8_t* d, size_t n, int ms) -> long {
      if (!room) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
        return 0;
      }
      std::lock_guard<std::mutex> l(m);
      if (fail_at >= 0 && static_cast<long>(got.size()) >= fail_at) return -1;
      size_t take = std::min<size_t>(n, 7000);
      if (fail_at >= 0) take = std::min<size_t>(take, static_cast<size_t>(fail_at) - got.size());
      got.insert(got.end(), d, d + take);
      if (on_taken) on_taken(got.size());
      return static_cast<long>(take);
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> l(m);
    return got.size();
  }
};

class BodySenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_key();
    for (size_t n : {size_t{5000}, size_t{1} << 20, size_t{0}, size_t{300000}, size_t{3} << 20, size_t{123}}) {
      contents.push_back(sample(n, static_cast<uint32_t>(n + 7)));
      FilePtr f = file_of(contents.back());
      RecordingChannel c;
      results.push_back(wire_send_compressed(c, key, f.get(), shape));
      wire.push_back(c.sent);
      progress.push_back(c.LastProgress());
      std::rewind(f.get());
      files.push_back(std::move(f));
    }
    PipelineLimits limits;
    limits.memory = 256 << 10;
    limits.chunk = 32 << 10;
    pipeline = std::make_unique<BodyPipeline>(key, shape, 3, limits);
    for (const FilePtr& f : files) pipeline->Add(f.get());
    pipeline->Start();
  }
  void StartSender(int stall_ms = 5000) {
    sender = std::make_unique<BodySender>(*pipeline, link.Fn(), [this] { return cancelled.load(); }, stall_ms);
    sender->Start();
  }
  size_t WireUpTo(size_t n) {
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) total += wire[i].size();
    return total;
  }

  KeyContext key;
  Buffers buffers{65536, 8192};
  WireBuffers& shape = buffers.b;
  std::vector<Bytes> contents, wire;
  std::vector<std::string> progress;
  std::vector<TransferResult> results;
  std::vector<FilePtr> files;
  Link link;
  std::atomic<bool> cancelled{false};
  std::unique_ptr<BodyPipeline> pipeline;
  std::unique_ptr<BodySender> sender;  // after the pipeline: stopped first
};

TEST_F(BodySenderTest, EveryBodyGoesOutInOrderAndIsReportedWhenItsItemComes) {
  StartSender();
  // The exchange is slow (it waits for each confirmation); the bodies do not wait for it.
  uint64_t counted = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Watch w;
    TransferResult r = sender->Await(files[i].get(), w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.compressed, results[i].compressed);
    EXPECT_EQ(r.uncompressed, contents[i].size());
    EXPECT_EQ(w.sent, wire[i].size()) << "each body's bytes are counted at its own item";
    EXPECT_EQ(w.last_progress, progress[i]);
    counted += w.sent;
  }
  Bytes all;
  for (const Bytes& b : wire) all.insert(all.end(), b.begin(), b.end());
  std::lock_guard<std::mutex> l(link.m);
  EXPECT_TRUE(link.got == all) << "the bytes of the serial sender, in the same order";
  EXPECT_EQ(counted, all.size());
}

TEST_F(BodySenderTest, ASendThatFailsIsReportedAtItsItemAfterTheEarlierOnes) {
  // The connection breaks in the middle of the fourth body.
  link.fail_at = static_cast<long>(WireUpTo(4) + wire[4].size() / 2);
  StartSender();
  uint64_t counted = 0;
  for (size_t i = 0; i < 4; ++i) {
    Watch w;
    EXPECT_TRUE(sender->Await(files[i].get(), w).ok()) << i;
    counted += w.sent;
  }
  Watch w;
  EXPECT_EQ(sender->Await(files[4].get(), w).status, WireStatus::ChannelFailed);
  EXPECT_EQ(counted + w.sent, static_cast<uint64_t>(link.fail_at)) << "what the socket took is counted";
  sender.reset();
  EXPECT_EQ(link.Size(), static_cast<size_t>(link.fail_at)) << "nothing after the failure";
}

TEST_F(BodySenderTest, ACancelStopsTheSendingAtOnce) {
  // Cancel comes while the second body is going out.
  const size_t first = wire[0].size();
  link.on_taken = [&](size_t total) {
    if (total > first) cancelled = true;
  };
  StartSender();
  Watch w0, w1;
  EXPECT_TRUE(sender->Await(files[0].get(), w0).ok());
  EXPECT_EQ(sender->Await(files[1].get(), w1).status, WireStatus::ChannelFailed);
  sender.reset();
  EXPECT_LT(link.Size(), WireUpTo(2)) << "the second body was cut short";
}

TEST_F(BodySenderTest, APeerBusyWithEarlierItemsIsNoStallButOneThatTakesNothingIs) {
  // After the first body the peer takes nothing for a while: it is storing that
  // body. The stall time counts only once the exchange waits for the next body.
  link.on_taken = [&](size_t total) {
    if (total >= wire[0].size()) link.room = false;
  };
  // A stall limit long enough that a loaded machine's scheduling is never taken
  // for a stall, and a pause well over it before the exchange waits again.
  StartSender(1000);
  Watch w;
  ASSERT_TRUE(sender->Await(files[0].get(), w).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the confirmation takes its time
  // Then it takes the second body and a little of the fourth, and never more: a
  // peer that takes nothing ends the wait with a failed send.
  const size_t stop_at = WireUpTo(3) + 100;
  link.OnTaken([&, stop_at](size_t total) {
    if (total >= stop_at) link.room = false;
  });
  link.room = true;
  EXPECT_TRUE(sender->Await(files[1].get(), w).ok());
  EXPECT_TRUE(sender->Await(files[2].get(), w).ok()) << "empty";
  EXPECT_EQ(sender->Await(files[3].get(), w).status, WireStatus::ChannelFailed);
}

}  // namespace
}  // namespace brisko
