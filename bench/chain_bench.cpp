// A file that changes a little between backups (a mailbox, a database), on loopback
// with client and server in this process: a full copy of a 64 MiB file, then 30
// incremental ones, each after 6 bytes of it changed. Prints per incremental its
// time and what it added to the account's quota and to the server's disk; then the
// time the server takes to read back the oldest version of the chain (all a
// restore of it costs beyond the wire) beside the newest, kept whole.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loopback_backup.h"
#include "server/content_files.h"
#include "server/content_stream.h"

namespace {

using namespace brisko;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = 64u << 20;
constexpr int kIncrementals = 30;

uint64_t folder_bytes(const std::string& dir) {
  uint64_t sum = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  while (dirent* e = d ? readdir(d.get()) : nullptr) {
    struct stat st;
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
  }
  return sum;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class Bench : public brisko::bench::LoopbackBackup {
 public:
  Bench()
      : LoopbackBackup([](const std::string& data) { bench::write_file(data + "mailbox", bench::file_content(1, kSize)); }) {}

  // Six bytes of the file rewritten somewhere.
  void Change() {
    file_.replace(gen_() % (file_.size() - 6), 6, "CHANGE");
    bench::write_file(Data("mailbox"), file_);
  }
  uint64_t Used() { return Server().Index().FindAccount(1, 1)->quota_used; }
  uint64_t Disk() { return folder_bytes(Server().Files().Dir()); }

 private:
  std::string file_ = bench::file_content(1, kSize);
  std::mt19937 gen_{1};
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_SixBytesChangedIn64MiB(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.Run(JOB_FULL);
    const uint64_t used = b.Used(), disk = b.Disk();
    double seconds = 0;
    uint64_t wire = 0;
    for (int i = 0; i < kIncrementals; ++i) {
      b.Change();
      auto t0 = Clock::now();
      wire += b.Run(JOB_INCREMENTAL);
      seconds += seconds_since(t0);
    }
    // The last sync removes the bodies the deltas replaced.
    b.Server().Stop();
    state.SetIterationTime(seconds / kIncrementals);
    state.counters["quota_per_incremental"] = static_cast<double>(b.Used() - used) / kIncrementals;
    state.counters["disk_per_incremental"] = static_cast<double>(b.Disk() - disk) / kIncrementals;
    state.counters["wire_per_incremental"] = static_cast<double>(wire) / kIncrementals;
  }
}
BENCHMARK(BM_SixBytesChangedIn64MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads a stored version to its end; its seconds.
double read_version(Bench& b, uint64_t content) {
  auto t0 = Clock::now();
  std::string why;
  FilePtr f = server::open_content(b.Server().Index(), b.Server().Files(), content, &why);
  if (!f) std::abort();
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) total += n;
  if (total != kSize) std::abort();
  return seconds_since(t0);
}

void BM_ReadOldestOf30Incrementals(benchmark::State& state) {
  Bench& b = bench();
  auto rows = b.Server().Index().Contents();
  if (!rows || rows->empty()) std::abort();
  std::sort(rows->begin(), rows->end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  const uint64_t oldest = rows->front().id, newest = rows->back().id;
  const auto chain = b.Server().Index().ContentChain(oldest);
  for (auto _ : state) {
    double s = read_version(b, oldest);
    state.SetIterationTime(s);
    state.counters["newest_ms"] = read_version(b, newest) * 1000;
  }
  state.counters["deltas_read"] = static_cast<double>(chain ? chain->size() - 1 : 0);
}
BENCHMARK(BM_ReadOldestOf30Incrementals)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
