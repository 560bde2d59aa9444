// A backup on loopback, client and server in this process: a full copy of 256 MiB in
// 2,000 files, then an incremental one after 1 % of the bytes changed. Prints the
// throughput, the bytes on the wire and, for the incremental copy, the wire bytes per
// changed byte.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "loopback_backup.h"

namespace {

using namespace brisko;
using brisko::bench::file_content;
using brisko::bench::write_file;

constexpr int kFiles = 2000;
constexpr size_t kTotal = 256u << 20;
constexpr size_t kFileSize = kTotal / kFiles;

std::string file_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i); }

class Bench : public brisko::bench::LoopbackBackup {
 public:
  Bench()
      : LoopbackBackup([](const std::string& data) {
          for (int i = 0; i < kFiles; ++i) {
            if (i % 100 == 0) mkdir((data + "d" + std::to_string(i / 100)).c_str(), 0755);
            write_file(data + file_name(i), file_content(i, kFileSize));
          }
        }) {}

  // Rewrites a stretch in every tenth file: 1 % of all bytes. Returns the bytes changed.
  uint64_t ChangeOnePercent() {
    const size_t stretch = kTotal / 100 / (kFiles / 10);
    uint64_t changed = 0;
    for (int i = 0; i < kFiles; i += 10) {
      std::string s = file_content(i, kFileSize);
      for (size_t k = kFileSize / 3; k < kFileSize / 3 + stretch; ++k) s[k] = static_cast<char>(~s[k]);
      write_file(Data(file_name(i)), s);
      changed += stretch;
    }
    return changed;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void report(benchmark::State& state, double seconds, uint64_t wire) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = static_cast<double>(kTotal) / (1 << 20) / seconds;
  state.counters["wire_bytes"] = static_cast<double>(wire);
}

void BM_FullBackup256MiB(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t wire = b.Run(JOB_FULL);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), wire);
  }
}
BENCHMARK(BM_FullBackup256MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IncrementalAfterOnePercent(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    uint64_t changed = b.ChangeOnePercent();
    auto t0 = std::chrono::steady_clock::now();
    uint64_t wire = b.Run(JOB_INCREMENTAL);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), wire);
    state.counters["changed_bytes"] = static_cast<double>(changed);
    state.counters["wire_per_changed"] = static_cast<double>(wire) / static_cast<double>(changed);
  }
}
BENCHMARK(BM_IncrementalAfterOnePercent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
