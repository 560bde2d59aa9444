// A 64 MiB file body sent as a CompressedStream (deflate at level 6, Twofish and
// PC1 over the pieces) into a channel that drops the bytes: one deflate stream on
// one core against the same stream deflated in chunks on a pool. Bytes per second
// are of the file read; the counter "ratio" is compressed / uncompressed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codec/twofish.h"
#include "codec/wire.h"
#include "platform/file_io.h"
#include "protocol/parallel_deflate.h"

namespace {

using brisko::FilePtr;

constexpr size_t kSize = 64u << 20;
constexpr uint32_t kZlibBuffer = 65536;

struct Drop : brisko::WireChannel {
  bool Send(const uint8_t*, size_t) override { return true; }
  bool Recv(uint8_t*, size_t, brisko::WireWait) override { return false; }
};

// 0: words of a small vocabulary, as the backed-up text files; 1: noise.
FilePtr input_file(int kind) {
  std::mt19937 gen(16);
  std::vector<uint8_t> data;
  data.reserve(kSize + 16);
  static const char* words[] = {"copia ", "remota ", "fichero ", "bloque ", "servidor ", "datos ", "de ", "la ",
                                "el ", "y ", "en ", "\n"};
  while (data.size() < kSize) {
    if (kind == 1) {
      data.push_back(static_cast<uint8_t>(gen()));
      continue;
    }
    const char* w = words[gen() % 12];
    data.insert(data.end(), w, w + std::strlen(w));
  }
  data.resize(kSize);
  FilePtr f(std::tmpfile());
  std::fwrite(data.data(), 1, data.size(), f.get());
  std::fflush(f.get());
  return f;
}

struct Buffers {
  Buffers() : msg(brisko::WIRE_BUFFER_SIZE), cipher(brisko::WIRE_BUFFER_SIZE), zin(kZlibBuffer), zout(kZlibBuffer + 4) {
    b = {msg.data(), cipher.data(), zin.data(), zout.data(), kZlibBuffer, 8192, 6};
  }
  std::vector<uint8_t> msg, cipher, zin, zout;
  brisko::WireBuffers b;
};

brisko::KeyContext make_key() {
  brisko::KeyContext k;
  std::memcpy(k.KeyText, "9F589F5CF6122C32B6BFEC2F2AE8C35A", 32);
  brisko::makeKey(&k.key, brisko::DIR_ENCRYPT, 128, k.KeyText);
  brisko::cipherInit(&k.cipher, brisko::MODE_ECB, nullptr);
  return k;
}

// range(0): input kind; range(1): pool threads, 0 for the single-stream sender.
void BM_SendCompressed(benchmark::State& state) {
  FilePtr f = input_file(static_cast<int>(state.range(0)));
  const size_t threads = static_cast<size_t>(state.range(1));
  brisko::KeyContext key = make_key();
  Buffers buf;
  Drop ch;
  std::unique_ptr<brisko::WorkerPool> pool;
  if (threads) pool = std::make_unique<brisko::WorkerPool>(threads);
  uint64_t compressed = 0;
  for (auto _ : state) {
    std::rewind(f.get());
    brisko::TransferResult r = pool ? brisko::wire_send_compressed_parallel(ch, key, f.get(), buf.b, *pool)
                                    : brisko::wire_send_compressed(ch, key, f.get(), buf.b);
    if (!r.ok()) state.SkipWithError("transfer failed");
    compressed = r.compressed;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["ratio"] = static_cast<double>(compressed) / kSize;
}

void Args(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int kind : {0, 1}) {
    b->Args({kind, 0});
    b->Args({kind, cores - 1});
  }
  b->ArgNames({"random", "threads"});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}
BENCHMARK(BM_SendCompressed)->Apply(Args);

}  // namespace
