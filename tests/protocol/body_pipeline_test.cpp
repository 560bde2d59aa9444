// Bodies made ahead on worker threads put on the wire exactly what the sender makes
// itself: the same bytes, cut into the same steps, with the same progress texts.
#include "protocol/body_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/twofish.h"
#include "platform/file_io.h"

namespace brisko {
namespace {

using Bytes = std::vector<uint8_t>;

KeyContext make_key() {
  KeyContext k;
  std::memcpy(k.KeyText, "00112233445566778899AABBCCDDEEFF", 32);
  EXPECT_EQ(makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText), 1);
  EXPECT_EQ(cipherInit(&k.cipher, MODE_ECB, nullptr), 1);
  return k;
}

struct Recorded : WireChannel {
  bool Send(const uint8_t* d, size_t n) override {
    if (fail_after >= 0 && static_cast<long>(sends.size()) >= fail_after) return false;
    sends.emplace_back(d, d + n);
    return true;
  }
  bool Recv(uint8_t*, size_t, WireWait) override { return false; }
  void Progress(const std::string& text) override { progress.push_back(text); }
  std::vector<Bytes> sends;
  std::vector<std::string> progress;
  long fail_after = -1;
};

struct Buffers {
  explicit Buffers(uint32_t zbs, uint32_t msb)
      : msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE), zin(zbs), zout(zbs + 4) {
    b = {msg.data(), cipher.data(), zin.data(), zout.data(), zbs, msb, 6};
  }
  Bytes msg, cipher, zin, zout;
  WireBuffers b;
};

// Text-like runs and noise, so that streams span several blocks and pieces.
Bytes sample(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = (i / 3000) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>("copia remota "[i % 13]);
  }
  return out;
}

FilePtr file_of(const Bytes& content) {
  FilePtr f(std::tmpfile());
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f.get());
  std::rewind(f.get());
  return f;
}

TEST(BodyPipelineTest, EveryBodyGoesOutAsTheSenderWouldHaveMadeIt) {
  KeyContext key = make_key();
  // Empty, one short block, many blocks with odd pieces, and one far over what a
  // body may hold ahead, so its worker waits for the wire.
  const std::vector<Bytes> contents = {Bytes{}, sample(100, 1), sample(300000, 2), sample(9 << 20, 3),
                                       sample(70000, 4)};
  for (uint32_t piece : {8192u, 1000u}) {
    Buffers direct_buf(65536, piece);
    std::vector<Recorded> direct(contents.size());
    std::vector<TransferResult> direct_results;
    for (size_t i = 0; i < contents.size(); ++i) {
      FilePtr f = file_of(contents[i]);
      direct_results.push_back(wire_send_compressed(direct[i], key, f.get(), direct_buf.b));
    }

    Buffers shape(65536, piece);
    std::vector<FilePtr> files;
    BodyPipeline pipeline(key, shape.b, 3);
    for (const Bytes& c : contents) {
      files.push_back(file_of(c));
      pipeline.Add(files.back().get());
    }
    pipeline.Start();
    for (size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE("body " + std::to_string(i) + ", pieces of " + std::to_string(piece));
      ASSERT_TRUE(pipeline.Holds(files[i].get()));
      Recorded wire;
      TransferResult r = pipeline.SendTo(files[i].get(), wire);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.compressed, direct_results[i].compressed);
      EXPECT_EQ(r.uncompressed, contents[i].size());
      EXPECT_TRUE(wire.sends == direct[i].sends) << "the same bytes in the same steps";
      EXPECT_EQ(wire.progress, direct[i].progress);
    }
  }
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
  Recorded wire;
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
  Recorded via, direct;
  EXPECT_TRUE(pipeline.SendTo(f.get(), via).ok());
  std::rewind(f.get());
  Buffers own(65536, 8192);
  EXPECT_TRUE(wire_send_compressed(direct, key, f.get(), own.b).ok());
  EXPECT_TRUE(via.sends == direct.sends);
}

}  // namespace
}  // namespace brisko
