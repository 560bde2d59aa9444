// The server's upload receiver against the serial receiver of the wire codec, over
// an in-memory channel: a 16 MiB body (text-like or incompressible) in blocks of
// the client's default 64 KiB, in compressed bytes per second of the session thread.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/twofish.h"
#include "codec/wire.h"
#include "server/body_receiver.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Exactly 32 characters are copied into KeyText, without the terminator.
constexpr char kKeyText[] = "9F589F5CF6122C32B6BFEC2F2AE8C35A";
constexpr size_t kBody = 16u << 20;
constexpr uint32_t kBlock = 64u << 10;

brisko::KeyContext key() {
  brisko::KeyContext k;
  std::memcpy(k.KeyText, kKeyText, 32);
  brisko::makeKey(&k.key, brisko::DIR_ENCRYPT, 128, k.KeyText);
  brisko::cipherInit(&k.cipher, brisko::MODE_ECB, nullptr);
  return k;
}

// The wire bytes of one body, sent as the client sends it.
Bytes stream(bool text) {
  std::mt19937 gen(1);
  Bytes plain;
  while (plain.size() < kBody) {
    if (!text) {
      plain.push_back(static_cast<uint8_t>(gen()));
      continue;
    }
    std::string line = "line " + std::to_string(gen() % 50000) + " of some text\n";
    plain.insert(plain.end(), line.begin(), line.end());
  }
  // The buffer is sized to compressBound's worst case, then shrunk to the length compress2
  // reports.
  uLongf len = compressBound(plain.size());
  Bytes z(len);
  compress2(z.data(), &len, plain.data(), plain.size(), 6);
  z.resize(len);
  struct Capture : brisko::WireChannel {
    Bytes out;
    bool Send(const uint8_t* d, size_t n) override {
      out.insert(out.end(), d, d + n);
      return true;
    }
    bool Recv(uint8_t*, size_t, brisko::WireWait) override { return false; }
  } capture;
  brisko::KeyContext k = key();
  Bytes msg(8192), cipher(8192);
  // z is already deflated by compress2, so the zlib buffer slots are left null.
  brisko::WireBuffers b{msg.data(), cipher.data(), nullptr, nullptr, kBlock, 8192, 6};
  for (size_t pos = 0; pos < z.size(); pos += kBlock) {
    // Every block is kBlock bytes except possibly the last, which takes whatever remains of z.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, z.size() - pos));
    brisko::wire_send_block(capture, k, z.data() + pos, n, b);
  }
  return capture.out;
}

// Serves the captured wire bytes in order and refuses to send anything. It holds a reference, so
// wire must outlive it.
class Replay : public brisko::WireChannel {
 public:
  explicit Replay(const Bytes& wire) : wire_(wire) {}
  bool Send(const uint8_t*, size_t) override { return false; }
  bool Recv(uint8_t* d, size_t n, brisko::WireWait) override {
    // at_ never passes the size, so the subtraction cannot wrap. A read asking for more than what
    // remains fails without consuming anything.
    if (wire_.size() - at_ < n) return false;
    std::memcpy(d, wire_.data() + at_, n);
    at_ += n;
    return true;
  }

 private:
  const Bytes& wire_;
  size_t at_ = 0;
};

// Hands out the same 128 KiB buffer on every call and accepts every fill, so no output is kept.
class Discard : public brisko::server::InflateSink {
 public:
  uint8_t* Room(size_t* len) override {
    *len = room_.size();
    return room_.data();
  }
  bool Filled(size_t) override { return true; }

 private:
  Bytes room_ = Bytes(128u << 10);
};

void BM_SerialReceive(benchmark::State& state) {
  // range(0) selects the body: 1 is text-like, 0 is noise.
  const Bytes wire = stream(state.range(0) != 0);
  brisko::KeyContext k = key();
  Bytes msg(8192), cipher(8192), zin(kBlock), zout(kBlock + 4);
  brisko::WireBuffers b{msg.data(), cipher.data(), zin.data(), zout.data(), kBlock, 8192, 6};
  // Output goes to /dev/null, so the write calls are still made but nothing is stored.
  FILE* null = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    Replay ch(wire);
    benchmark::DoNotOptimize(brisko::wire_recv_compressed(ch, k, null, b).ok());
  }
  std::fclose(null);
  // Throughput is counted in wire bytes, which are compressed, not in plain bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_SerialReceive)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BodyReceiver(benchmark::State& state) {
  const Bytes wire = stream(state.range(0) != 0);
  brisko::KeyContext k = key();
  brisko::server::BodyReceiver receiver(static_cast<size_t>(state.range(1)), 8192);
  Discard sink;
  for (auto _ : state) {
    Replay ch(wire);
    benchmark::DoNotOptimize(receiver.Receive(ch, k, &sink).ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
// Each body kind is run with 0 and with 3 as the receiver's first constructor argument.
BENCHMARK(BM_BodyReceiver)->ArgsProduct({{1, 0}, {0, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
