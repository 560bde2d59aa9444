// Bodies made ahead on worker threads put on the wire exactly what the sender makes
// itself: the same bytes in the same order, with the same progress texts, within a
// fixed memory budget (spilled to disk beyond it, or waited for when it cannot be).
#include "protocol/body_pipeline.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "protocol/parallel_deflate.h"
#include "support/file_size_limit.h"
#include "support/wire_samples.h"

namespace brisko {
namespace {

using test::Buffers;
using test::Bytes;
using test::file_of;
using test::make_key;
using test::RecordingChannel;
using test::sample;

// Each of a is in b, in the same order.
bool in_order_within(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t j = 0;
  for (const std::string& x : a) {
    while (j < b.size() && b[j] != x) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

// A folder of its own for the spill file, removed with what is left in it.
struct SpillFolder {
  SpillFolder() {
    char name[] = "/tmp/brisko-spill-XXXXXX";
    path = mkdtemp(name);
  }
  ~SpillFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

struct PipelineCase {
  const char* name;
  uint32_t piece;
  size_t memory;
  size_t chunk;
  bool spill;
  uint64_t spill_limit;
  rlim_t disk = 0;  // the spill file's disk is full past this many bytes (0: never)
};

TEST(BodyPipelineTest, EveryBodyGoesOutAsTheSenderWouldHaveMadeIt) {
  KeyContext key = make_key();
  // Empty, short, many blocks with odd pieces, one far over any budget below, and
  // a run of mixed sizes, so several bodies are made at once.
  std::vector<Bytes> contents = {Bytes{}, sample(100, 1), sample(300000, 2), sample(9 << 20, 3), sample(70000, 4)};
  for (uint32_t i = 0; i < 24; ++i) contents.push_back(sample((size_t{1} << (i % 12 * 2)) + i * 37, 10 + i));
  const PipelineCase cases[] = {
      {"the default budget", 8192, PipelineLimits{}.memory, PipelineLimits{}.chunk, false, 0},
      {"the default budget, short pieces", 1000, PipelineLimits{}.memory, PipelineLimits{}.chunk, false, 0},
      {"a small budget, spilled", 8192, 64 << 10, 16 << 10, true, 1ull << 30},
      {"a small budget, nowhere to spill", 8192, 64 << 10, 16 << 10, false, 0},
      {"a small budget, spill limit reached", 8192, 64 << 10, 16 << 10, true, 200 << 10},
      {"a small budget, the spill disk full", 8192, 64 << 10, 16 << 10, true, 1ull << 30, 8 << 10},
  };
  // Large bodies are deflated on several cores; their stream does not depend on
  // how many.
  WorkerPool deflaters(2);
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffers direct_buf(65536, c.piece);
    std::vector<RecordingChannel> direct(contents.size());
    std::vector<TransferResult> direct_results;
    std::vector<FilePtr> files;
    for (size_t i = 0; i < contents.size(); ++i) {
      FilePtr f = file_of(contents[i]);
      direct_results.push_back(wire_send_compressed_by_size(direct[i], key, f.get(), direct_buf.b, &deflaters));
      std::rewind(f.get());
      files.push_back(std::move(f));
    }

    SpillFolder folder;
    PipelineLimits limits;
    limits.memory = c.memory;
    limits.chunk = c.chunk;
    limits.head_reserve = 2 * c.chunk;
    limits.spill = c.spill_limit;
    if (c.spill) limits.spill_folder = folder.path;
    std::optional<test::FileSizeLimit> full_disk;
    if (c.disk) full_disk.emplace(c.disk);
    Buffers shape(65536, c.piece);
    BodyPipeline pipeline(key, shape.b, 3, limits);
    for (const FilePtr& f : files) pipeline.Add(f.get());
    pipeline.Start();
    for (size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE("body " + std::to_string(i));
      ASSERT_TRUE(pipeline.Holds(files[i].get()));
      RecordingChannel wire;
      TransferResult r = pipeline.SendTo(files[i].get(), wire);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.compressed, direct_results[i].compressed);
      EXPECT_EQ(r.uncompressed, contents[i].size());
      EXPECT_TRUE(wire.sent == direct[i].sent) << "the same bytes in the same order";
      ASSERT_FALSE(wire.progress.empty());
      EXPECT_EQ(wire.progress.back(), direct[i].progress.back());
      EXPECT_TRUE(in_order_within(wire.progress, direct[i].progress));
    }
    // Never more in memory than the budget and one body's reserve, whatever the
    // number and size of the bodies.
    EXPECT_LE(pipeline.PeakMemory(), limits.memory + limits.head_reserve + c.chunk + WIRE_BUFFER_SIZE);
    // With the spill disk full, what counts is that every body above still went out
    // whole: how much a small body's pieces spilled first depends on how far the
    // workers ran ahead.
    if (c.spill && !c.disk) {
      EXPECT_GT(pipeline.SpilledBytes(), 0u) << "ran far enough ahead to spill";
    }
  }
}

// The spill disk is full past `bytes`, and the first write that finds it full is
// held inside the writing thread (its SIGXFSZ) until Release(): the pipeline's lock
// is released meanwhile, as it is while any spill is written.
class HeldFullDisk {
 public:
  explicit HeldFullDisk(rlim_t bytes) {
    held_ = false;
    released_ = false;
    struct sigaction sa {};
    sa.sa_handler = &HeldFullDisk::Hold;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, &old_action_);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit lim = old_limit_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~HeldFullDisk() {
    Release();
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  HeldFullDisk(const HeldFullDisk&) = delete;
  HeldFullDisk& operator=(const HeldFullDisk&) = delete;

  bool AwaitHeld() {
    for (int i = 0; i < 30000 && !held_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return held_;
  }
  void Release() { released_ = true; }

 private:
  static void Hold(int) {
    if (held_.exchange(true)) return;
    const timespec step{0, 1000000};
    while (!released_) nanosleep(&step, nullptr);
  }
  static inline std::atomic<bool> held_{false};
  static inline std::atomic<bool> released_{false};
  struct sigaction old_action_ {};
  rlimit old_limit_{};
};

TEST(BodyPipelineTest, ABodyWhoseSpillFailsAsItReachesTheWireStillGoesOut) {
  KeyContext key = make_key();
  Buffers shape(65536, 8192);
  // A short body on the wire first, then one of noise: its first piece finds no
  // memory (it is not on the wire yet) and the spill disk full.
  FilePtr first = file_of(sample(100, 1));
  Bytes noise(200000);
  uint32_t seed = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  FilePtr second = file_of(noise);
  SpillFolder folder;
  PipelineLimits limits;
  limits.memory = 1;
  limits.chunk = 16 << 10;
  limits.head_reserve = 2 * limits.chunk;
  limits.spill_folder = folder.path;

  bool held = false, in_time = false;
  TransferResult r0, r1;
  RecordingChannel wire0, wire1;
  {
    HeldFullDisk disk(8 << 10);
    BodyPipeline pipeline(key, shape.b, 2, limits);
    pipeline.Add(first.get());
    pipeline.Add(second.get());
    pipeline.Start();
    held = disk.AwaitHeld();
    r0 = pipeline.SendTo(first.get(), wire0);
    // The second body reaches the wire while its worker is still in the failed write.
    auto sending = std::async(std::launch::async, [&] { return pipeline.SendTo(second.get(), wire1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    disk.Release();
    in_time = sending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!in_time) pipeline.Cancel();
    r1 = sending.get();
  }
  ASSERT_TRUE(held) << "no spill write found the disk full";
  ASSERT_TRUE(in_time) << "the worker kept waiting for room after its body reached the wire";
  EXPECT_TRUE(r0.ok());
  EXPECT_TRUE(r1.ok());
  EXPECT_EQ(r1.uncompressed, noise.size());
  std::rewind(second.get());
  Buffers own(65536, 8192);
  RecordingChannel direct;
  ASSERT_TRUE(wire_send_compressed(direct, key, second.get(), own.b).ok());
  EXPECT_TRUE(wire1.sent == direct.sent);
}

TEST(BodyPipelineTest, AFailedSendEndsTheTransferAndStopsTheWorkers) {
  KeyContext key = make_key();
  Buffers shape(65536, 8192);
  std::vector<FilePtr> files;
  BodyPipeline pipeline(key, shape.b, 2);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    files.push_back(file_of(sample(6 << 20, seed)));
    pipeline.Add(files.back().get());
  }
  pipeline.Start();
  RecordingChannel wire;
  wire.fail_after = 3;
  TransferResult r = pipeline.SendTo(files[0].get(), wire);
  EXPECT_EQ(r.status, WireStatus::ChannelFailed);
  EXPECT_EQ(wire.sends.size(), 3u);
  // The destructor joins workers that were waiting for room: reaching the end of
  // the test is the check.
}

TEST(BodyPipelineTest, AFileItDoesNotHoldIsSentDirectly) {
  KeyContext key = make_key();
  Buffers shape(65536, 8192);
  BodyPipeline pipeline(key, shape.b, 2);
  pipeline.Start();
  FilePtr f = file_of(sample(5000, 9));
  EXPECT_FALSE(pipeline.Holds(f.get()));
  RecordingChannel via, direct;
  EXPECT_TRUE(pipeline.SendTo(f.get(), via).ok());
  std::rewind(f.get());
  Buffers own(65536, 8192);
  EXPECT_TRUE(wire_send_compressed(direct, key, f.get(), own.b).ok());
  EXPECT_TRUE(via.sent == direct.sent);
  EXPECT_EQ(via.sends, direct.sends);
}

}  // namespace
}  // namespace brisko
