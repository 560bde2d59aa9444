#pragma once
// Keys, bodies, files and buffers the wire tests send with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/twofish.h"
#include "codec/wire.h"
#include "platform/file_io.h"
#include "platform/little_endian.h"

namespace brisko::test {

using Bytes = std::vector<uint8_t>;

// A session key made from its 32-character text.
inline KeyContext make_key(const char* text = "00112233445566778899AABBCCDDEEFF") {
  KeyContext k;
  std::memcpy(k.KeyText, text, 32);
  EXPECT_EQ(makeKey(&k.key, DIR_ENCRYPT, 128, k.KeyText), 1);
  EXPECT_EQ(cipherInit(&k.cipher, MODE_ECB, nullptr), 1);
  return k;
}

// Text-like runs and noise, so that streams span several blocks and pieces.
inline Bytes sample(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = (i / 3000) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>("copia remota "[i % 13]);
  }
  return out;
}

// Bytes that do not compress, the same for the same seed.
inline Bytes noise_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// A CompressedStream made from raw zlib bytes z: blocks of the given lengths (the
// last length repeats; the final block takes what is left), each block cut into
// pieces from its start and enciphered as the sender does.
inline Bytes make_stream(const KeyContext& key, const Bytes& z, const std::vector<size_t>& blocks, size_t piece) {
  KeyContext k = key;
  Bytes wire;
  for (size_t pos = 0, i = 0; pos < z.size(); ++i) {
    const size_t len = std::min(blocks[std::min(i, blocks.size() - 1)], z.size() - pos);
    uint8_t head[4];
    put_u32le(head, static_cast<uint32_t>(len));
    pc1_encrypt_field(k, head, 4);
    wire.insert(wire.end(), head, head + 4);
    for (size_t off = 0; off < len; off += piece) {
      const size_t n = std::min(piece, len - off);
      Bytes c(n);
      encrypt_piece(k, z.data() + pos + off, c.data(), n);
      wire.insert(wire.end(), c.begin(), c.end());
    }
    pos += len;
  }
  return wire;
}

// An unlinked temporary file holding `content`, read from its start.
inline FilePtr file_of(const Bytes& content) {
  FilePtr f(std::tmpfile());
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Buffers of a chosen size for one end.
struct Buffers {
  explicit Buffers(uint32_t zbs, uint32_t msb = 8192, int level = 6)
      : msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE), zin(zbs), zout(zbs + 4) {
    b = {msg.data(), cipher.data(), zin.data(), zout.data(), zbs, msb, level};
  }
  Bytes msg, cipher, zin, zout;
  WireBuffers b;
};

// Keeps what is sent, send by send, and gives it back to Recv from `read` on; may
// refuse every send after the first fail_after.
struct RecordingChannel : WireChannel {
  bool Send(const uint8_t* d, size_t n) override {
    if (fail_after >= 0 && static_cast<long>(sends.size()) >= fail_after) return false;
    sent.insert(sent.end(), d, d + n);
    sends.push_back(n);
    return true;
  }
  bool Recv(uint8_t* d, size_t n, WireWait) override {
    if (sent.size() - read < n) return false;
    std::memcpy(d, sent.data() + read, n);
    read += n;
    return true;
  }
  void Progress(const std::string& text) override { progress.push_back(text); }
  std::string LastProgress() const { return progress.empty() ? std::string() : progress.back(); }

  Bytes sent;
  size_t read = 0;
  std::vector<size_t> sends;  // the length of each send
  std::vector<std::string> progress;
  long fail_after = -1;
};

}  // namespace brisko::test
