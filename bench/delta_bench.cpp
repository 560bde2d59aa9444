// Cost of the delta stage of a backup: compute_delta of a 64 MiB file against the
// stored version's signature, with 1 % of its blocks changed, in bytes per second of
// the new file.
#include <benchmark/benchmark.h>
#include <librsync.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/delta.h"
#include "platform/file_io.h"

namespace {

using brisko::FilePtr;

constexpr size_t kFileSize = 64u << 20;
constexpr size_t kBlock = 2048;

void write_file(const std::string& path, const std::vector<char>& data) {
  FilePtr f(std::fopen(path.c_str(), "wbe"));
  std::fwrite(data.data(), 1, data.size(), f.get());
}

// A temporary folder with the stored version, its signature and the new file.
class DeltaFiles {
 public:
  DeltaFiles() {
    std::string tmpl = "/tmp/brisko-delta-bench-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    std::vector<char> data(kFileSize);
    std::mt19937_64 gen(42);
    for (size_t i = 0; i < data.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(&data[i], &v, 8);
    }
    write_file(Path("stored"), data);
    // One byte changed in every hundredth block: 1 % of the blocks differ.
    for (size_t block = 0; block < kFileSize / kBlock; block += 100) data[block * kBlock + 7] ^= 0x5A;
    write_file(Path("new"), data);
    FilePtr stored(std::fopen(Path("stored").c_str(), "rbe"));
    FilePtr sig(std::fopen(Path("sig").c_str(), "wbe"));
    rs_sig_file(stored.get(), sig.get(), kBlock, 8, RS_MD4_SIG_MAGIC, nullptr);
  }
  ~DeltaFiles() {
    for (const char* name : {"stored", "new", "sig", "delta"}) ::unlink(Path(name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void BM_ComputeDeltaOnePercentChanged(benchmark::State& state) {
  DeltaFiles files;
  for (auto _ : state) {
    FilePtr sig(std::fopen(files.Path("sig").c_str(), "rbe"));
    FilePtr fresh(std::fopen(files.Path("new").c_str(), "rbe"));
    FilePtr delta(std::fopen(files.Path("delta").c_str(), "wbe"));
    std::string failure;
    int result = brisko::compute_delta(sig.get(), fresh.get(), delta.get(), kFileSize, &failure);
    if (result != 0) state.SkipWithError("the changed file was not seen as changed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ComputeDeltaOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
