// Throughput of the two wire ciphers over the 8192-byte pieces a transfer sends,
// in bytes per second (Google Benchmark prints it as MB/s or GB/s).
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/pc1.h"
#include "codec/twofish.h"
#include "core/keystore.h"

namespace {

constexpr int kPiece = 8192;
constexpr char kKeyText[] = "9F589F5CF6122C32B6BFEC2F2AE8C35A";

// Random bytes are made once per benchmark, before timing, so the data carries no pattern and
// producing it is not part of the measured time.
std::vector<uint8_t> random_piece() {
  std::vector<uint8_t> piece(kPiece);
  brisko::random_bytes(piece.data(), piece.size());
  return piece;
}

void BM_TwofishEcbEncrypt(benchmark::State& state) {
  brisko::keyInstance key;
  brisko::cipherInstance cipher;
  brisko::makeKey(&key, brisko::DIR_ENCRYPT, 128, kKeyText);
  brisko::cipherInit(&cipher, brisko::MODE_ECB, nullptr);
  std::vector<uint8_t> in = random_piece(), out(kPiece);
  for (auto _ : state) {
    // The length goes in bits: 8192 × 8 = 65,536 bits, which is 512 Twofish blocks of 16 bytes in
    // ECB mode.
    int bits = brisko::blockEncrypt(&cipher, &key, in.data(), kPiece * 8, out.data());
    benchmark::DoNotOptimize(bits);
    // Forces the output buffer to count as written, so the compiler cannot drop the call.
    benchmark::ClobberMemory();
  }
  // For example, 1,000 iterations give 8,192,000 bytes, which the library divides by the elapsed
  // time.
  state.SetBytesProcessed(state.iterations() * kPiece);
}
BENCHMARK(BM_TwofishEcbEncrypt);

void BM_TwofishEcbDecrypt(benchmark::State& state) {
  brisko::keyInstance key;
  brisko::cipherInstance cipher;
  brisko::makeKey(&key, brisko::DIR_DECRYPT, 128, kKeyText);
  brisko::cipherInit(&cipher, brisko::MODE_ECB, nullptr);
  std::vector<uint8_t> in = random_piece(), out(kPiece);
  for (auto _ : state) {
    int bits = brisko::blockDecrypt(&cipher, &key, in.data(), kPiece * 8, out.data());
    benchmark::DoNotOptimize(bits);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPiece);
}
BENCHMARK(BM_TwofishEcbDecrypt);

// direction: 1 enciphers, 0 deciphers.
void BM_Pc1(benchmark::State& state) {
  const int direction = static_cast<int>(state.range(0));
  std::vector<uint8_t> buf = random_piece();
  for (auto _ : state) {
    // The buffer is changed in place, so each iteration works on the previous iteration's output.
    brisko::pc1_crypt(direction, kKeyText, buf.data(), kPiece);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPiece);
}
// Runs twice, reported as encipher:1 and encipher:0.
BENCHMARK(BM_Pc1)->ArgName("encipher")->Arg(1)->Arg(0);

}  // namespace
