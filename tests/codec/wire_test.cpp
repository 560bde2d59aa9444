// The shared wire codec against vectors worked out independently, and its
// transfers over an in-memory channel.
#include "codec/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "codec/pc1.h"
#include "codec/twofish.h"
#include "platform/file_io.h"
#include "support/wire_samples.h"
#include "support/wire_vectors.h"

namespace brisko {
namespace {

namespace v = test::wire;
using test::Buffers;
using test::Bytes;
using test::make_key;
using test::make_stream;

template <size_t N>
Bytes bytes(const uint8_t (&a)[N]) {
  return Bytes(a, a + N);
}

// What one end sent, and what it will receive, in memory.
class MemChannel : public WireChannel {
 public:
  // Every call's size is recorded, so tests can check how a transfer splits its writes, for
  // example the Size field alone before the first piece.
  bool Send(const uint8_t* d, size_t n) override {
    sent.insert(sent.end(), d, d + n);
    sends.push_back(n);
    return true;
  }
  // The wait kind is recorded even for a call that then fails. A read succeeds only in full. With
  // fewer than n bytes left it fails and consumes nothing, and only successful sizes go into
  // recvs.
  bool Recv(uint8_t* d, size_t n, WireWait wait) override {
    waits.push_back(wait);
    if (inbox.size() < n) return false;  // the peer went away
    std::copy(inbox.begin(), inbox.begin() + static_cast<long>(n), d);
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(n));
    recvs.push_back(n);
    return true;
  }
  void Progress(const std::string& text) override { progress.push_back(text); }

  Bytes sent;
  std::vector<size_t> sends, recvs;
  std::vector<WireWait> waits;
  std::deque<uint8_t> inbox;
  std::vector<std::string> progress;
};

// Wraps a tmpfile owned by a FilePtr. Initial content is written and the file rewound, so a sender
// reads it from the start.
struct TempFile {
  TempFile() : f(std::tmpfile()) {}
  explicit TempFile(const Bytes& content) : f(std::tmpfile()) {
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f.get());
    std::rewind(f.get());
  }
  // Flushes and rewinds before reading, so it sees everything the transfer wrote. It leaves the
  // position at end of file.
  Bytes Content() const {
    std::fflush(f.get());
    std::rewind(f.get());
    Bytes out;
    for (int c; (c = std::fgetc(f.get())) != EOF;) out.push_back(static_cast<uint8_t>(c));
    return out;
  }
  FilePtr f;
};

// Mixed content: text-like runs that compress and noise that does not, so that a
// stream spans several blocks and several pieces.
Bytes sample(size_t n, uint32_t seed = 7) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step advances on every byte. Even-numbered 4096-byte runs repeat the
    // 13-character phrase, and odd-numbered runs take bits 16 to 23 of the state.
    seed = seed * 1103515245u + 12345u;
    out[i] = (i / 4096) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>("brisko copia "[i % 13]);
  }
  return out;
}

TEST(WireVectors, FieldsAndFramesCutWhereTheFormatSays) {
  KeyContext a = make_key(v::kKeyTextA);
  uint8_t out[64];

  // With no payload the frame is a 4-byte length and a 1-byte command, so build_frame returns 5.
  ASSERT_EQ(build_frame(a, 5, nullptr, 0, out, sizeof out), 5u);
  EXPECT_EQ(Bytes(out, out + 5), bytes(v::kFrameActivate)) << "length and command in two PC1 calls";

  // 4 + 1 + 6 = 11 bytes.
  ASSERT_EQ(build_frame(a, 30, "brisko", 6, out, sizeof out), 11u);
  EXPECT_EQ(Bytes(out, out + 11), bytes(v::kFrameWithPayload)) << "command and payload in one call";

  // The reader's side opens the same bytes.
  uint8_t frame[11];
  std::memcpy(frame, v::kFrameWithPayload, 11);
  // Decrypting the length in place gives the whole frame size, 11. The remaining 7 bytes hold the
  // command, then the payload.
  EXPECT_EQ(open_frame_length(a, frame), 11u);
  open_frame_body(a, frame + 4, 7);
  EXPECT_EQ(frame[4], 30);
  EXPECT_EQ(std::memcmp(frame + 5, "brisko", 6), 0);

  // A keep-alive is the single command byte, encrypted on its own, with no length in front.
  uint8_t ka = KEEPALIVE_COMMAND;
  pc1_encrypt_field(a, &ka, 1);
  EXPECT_EQ(ka, v::kBareKeepAlive[0]);

  // The record must match the vector in its first 16 bytes. Opening it must give back both 64-bit
  // counts.
  uint8_t quota[QUOTA_RECORD_SIZE];
  build_quota_record(a, 123456789, 1000, quota);
  EXPECT_EQ(Bytes(quota, quota + 16), bytes(v::kQuotaRecord));
  uint64_t total = 0, used = 0;
  open_quota_record(a, quota, &total, &used);
  EXPECT_EQ(total, 123456789u);
  EXPECT_EQ(used, 1000u);
}

TEST(WireVectors, FrameLimits) {
  KeyContext a = make_key(v::kKeyTextA);
  std::vector<uint8_t> out(FRAME_MAX + 16);
  std::vector<uint8_t> payload(FRAME_MAX);
  // A payload of FRAME_MAX - 5 fills the frame exactly. One byte more, or a caller buffer of 14
  // where 4 + 1 + 10 = 15 bytes are needed, makes build_frame return 0.
  EXPECT_EQ(build_frame(a, 30, payload.data(), FRAME_MAX - 5, out.data(), out.size()), FRAME_MAX);
  EXPECT_EQ(build_frame(a, 30, payload.data(), FRAME_MAX - 4, out.data(), out.size()), 0u) << "over 8192";
  EXPECT_EQ(build_frame(a, 30, payload.data(), 10, out.data(), 14), 0u) << "over the caller's buffer";
  struct {
    uint32_t total;
    bool ok;
  } cases[] = {{4, false}, {5, true}, {8192, true}, {8193, false}, {0xFFFFFFFF, false}};
  for (auto c : cases) EXPECT_EQ(frame_length_ok(c.total), c.ok) << c.total;
}

TEST(WireVectors, PiecesTwofishOverWholeBlocksPc1OverTheRest) {
  struct Case {
    const char* key;
    Bytes plain, cipher;
    const char* what;
  } cases[] = {
      {v::kKeyTextZero, bytes(v::kPiece20Plain), bytes(v::kPiece20Cipher), "20 bytes: one Twofish block + PC1 over 4"},
      {v::kKeyTextA, bytes(v::kPiece15Plain), bytes(v::kPiece15Cipher), "15 bytes: PC1 alone"},
  };
  // Each case must encrypt to its vector and decrypt back to its plaintext. A 20-byte piece is one
  // 16-byte Twofish block plus 4 bytes of PC1; 15 bytes are below one block.
  for (auto& c : cases) {
    KeyContext k = make_key(c.key);
    Bytes out(c.plain.size());
    ASSERT_TRUE(encrypt_piece(k, c.plain.data(), out.data(), out.size()));
    EXPECT_EQ(out, c.cipher) << c.what;
    Bytes back(out.size());
    ASSERT_TRUE(decrypt_piece(k, out.data(), back.data(), back.size()));
    EXPECT_EQ(back, c.plain) << c.what;
  }
  // 32 bytes: Twofish alone, two independent ECB blocks.
  KeyContext z = make_key(v::kKeyTextZero);
  uint8_t zeros[32] = {}, out[32];
  encrypt_piece(z, zeros, out, 32);
  // Both 16-byte halves encrypt the same as the first block of the 20-byte vector, which shows
  // there is no chaining between blocks.
  EXPECT_EQ(Bytes(out, out + 16), Bytes(v::kPiece20Cipher, v::kPiece20Cipher + 16));
  EXPECT_EQ(Bytes(out + 16, out + 32), Bytes(v::kPiece20Cipher, v::kPiece20Cipher + 16));
}

TEST(WireVectors, LoginMessages) {
  uint8_t req[LOGIN_REQUEST_SIZE];
  // The request is 11 bytes and parses back to group 7 and number 1234567. Byte 4 is the command,
  // and any value but 1 is refused.
  build_login_request(7, 1234567, req);
  EXPECT_EQ(Bytes(req, req + 11), bytes(v::kLoginRequest));
  uint16_t group = 0;
  uint32_t number = 0;
  ASSERT_TRUE(parse_login_request(req, &group, &number));
  EXPECT_EQ(group, 7);
  EXPECT_EQ(number, 1234567u);
  req[4] = 2;
  EXPECT_FALSE(parse_login_request(req, &group, &number)) << "command other than 1";

  KeyContext login = make_key(v::kKeyTextA);
  uint8_t chal[32];
  ASSERT_TRUE(twofish_decrypt_blocks(login, v::kLoginChallengeCipher, chal, 32));
  EXPECT_EQ(Bytes(chal, chal + 32), bytes(v::kLoginChallengePlain));

  uint8_t session[16], st2[16], st1[16];
  // Each key gets its own fill pattern, so the answer vector shows where each key lands in the 80
  // bytes.
  for (int i = 0; i < 16; ++i) session[i] = 0xA0 + i, st2[i] = 0xB0 + i, st1[i] = 0xC0 + i;
  uint8_t answer[LOGIN_ANSWER_SIZE];
  build_login_answer(chal, session, st2, st1, answer);
  EXPECT_EQ(Bytes(answer, answer + 80), bytes(v::kLoginAnswerPlain));
  uint8_t sealed[LOGIN_ANSWER_SIZE];
  ASSERT_TRUE(twofish_encrypt_blocks(login, answer, sealed, 80));
  EXPECT_EQ(Bytes(sealed, sealed + 80), bytes(v::kLoginAnswerCipher));

  LoginAnswer parsed;
  parse_login_answer(answer, &parsed);
  // The proof ties the parsed answer to the challenge, and the check field covers the answer's
  // bytes. Each is tested by flipping one bit afterwards.
  EXPECT_TRUE(login_answer_proof_ok(chal, parsed));
  EXPECT_TRUE(login_answer_check_ok(answer));
  answer[20] ^= 1;  // a changed session key no longer matches the check field
  EXPECT_FALSE(login_answer_check_ok(answer));
  chal[0] ^= 1;
  EXPECT_FALSE(login_answer_proof_ok(chal, parsed));
}

TEST(WireEncryptedFile, KnownAnswerBothWays) {
  KeyContext z = make_key(v::kKeyTextZero);
  Buffers b(64);

  TempFile src(bytes(v::kPiece20Plain));
  MemChannel out;
  // The sender writes the PC1-encrypted 4-byte Size, then the encrypted content, one piece per
  // Send.
  TransferResult sent = wire_send_encrypted(out, z, src.f.get(), b.b);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.size, 20u);
  EXPECT_EQ(out.sent, bytes(v::kEncryptedFile20));
  EXPECT_EQ(out.sends, (std::vector<size_t>{4, 20})) << "Size alone, then the piece";

  MemChannel in;
  in.inbox.assign(v::kEncryptedFile20, v::kEncryptedFile20 + 24);
  TempFile dst;
  TransferResult got = wire_recv_encrypted(in, z, dst.f.get(), b.b);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(dst.Content(), bytes(v::kPiece20Plain));
  // The receiver waits with Reply for the Size field and with Block for the body. It reports six
  // spaces before any data, then "100.0%" at the end.
  EXPECT_EQ(in.waits, (std::vector<WireWait>{WireWait::Reply, WireWait::Block}));
  EXPECT_EQ(in.progress, (std::vector<std::string>{"      ", "100.0%"}));
}

TEST(WireEncryptedFile, RoundTripsPieceByPiece) {
  KeyContext a = make_key(v::kKeyTextA);
  Buffers b(64);
  struct Case {
    size_t size;
    std::vector<size_t> sends;
  } cases[] = {
      {0, {4}},                   // the Size field alone
      {15, {4, 15}},
      {8192, {4, 8192}},
      {8193, {4, 8192, 1}},       // pieces of 8192 whatever the buffers
      {20000, {4, 8192, 8192, 3616}},
  };
  for (auto& c : cases) {
    Bytes content = sample(c.size);
    TempFile src(content);
    MemChannel ch;
    ASSERT_TRUE(wire_send_encrypted(ch, a, src.f.get(), b.b).ok());
    EXPECT_EQ(ch.sends, c.sends) << c.size;
    // The same channel is reused: its sent bytes become the inbox, and wire_recv_encrypted reads
    // them back.
    ch.inbox.assign(ch.sent.begin(), ch.sent.end());
    TempFile dst;
    TransferResult r = wire_recv_encrypted(ch, a, dst.f.get(), b.b);
    ASSERT_TRUE(r.ok()) << c.size;
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(dst.Content(), content) << c.size;
  }
}

TEST(WireEncryptedFile, ImpossibleSizeOrShortBodyIsAFailureNotACrash) {
  KeyContext a = make_key(v::kKeyTextA);
  Buffers b(64);
  struct Case {
    uint32_t size;
    size_t body;
    uint32_t limit;
    WireStatus status;
  } cases[] = {
      {MAX_ENCRYPTED_FILE_SIZE + 1u, 0, MAX_ENCRYPTED_FILE_SIZE, WireStatus::BadLength},
      {0xFFFFFFFFu, 0, MAX_ENCRYPTED_FILE_SIZE, WireStatus::BadLength},
      {100, 100, 99, WireStatus::BadLength},          // the caller's own limit
      {100, 40, MAX_ENCRYPTED_FILE_SIZE, WireStatus::ChannelFailed},  // the peer stops halfway
  };
  for (auto& c : cases) {
    uint8_t head[4];
    // The Size field is built as a sender would build it: little-endian, then PC1-encrypted. The
    // body is c.body bytes of 0x55.
    put_u32le(head, c.size);
    pc1_encrypt_field(a, head, 4);
    MemChannel ch;
    ch.inbox.assign(head, head + 4);
    ch.inbox.insert(ch.inbox.end(), c.body, 0x55);
    TempFile dst;
    TransferResult r = wire_recv_encrypted(ch, a, dst.f.get(), b.b, c.limit);
    EXPECT_EQ(r.status, c.status) << c.size;
    if (c.status == WireStatus::BadLength) {
      // bad_value carries the size that was decoded, and nothing is written to the file.
      EXPECT_EQ(r.bad_value, c.size);
      EXPECT_TRUE(dst.Content().empty()) << "nothing written for an impossible size";
    }
  }
}

TEST(WireCompressedStream, TwoBlockVectorWhateverTheReceiverBufferSize) {
  KeyContext a = make_key(v::kKeyTextA);
  // 16 and 23 are below the piece size (20) and the first block (24): the receiver
  // must still cut pieces from each block's start, as the sender did.
  for (uint32_t zbs : {16u, 23u, 24u, 64u, 65536u}) {
    Buffers b(zbs, v::kStreamPieceSize);
    MemChannel ch;
    ch.inbox.assign(v::kStreamWire, v::kStreamWire + sizeof v::kStreamWire);
    TempFile dst;
    TransferResult r = wire_recv_compressed(ch, a, dst.f.get(), b.b);
    ASSERT_TRUE(r.ok()) << "zbs " << zbs << ": " << wire_status_name(r.status);
    EXPECT_EQ(dst.Content(), bytes(v::kStreamPlain)) << zbs;
    EXPECT_EQ(r.compressed, 67u);
    EXPECT_EQ(r.uncompressed, sizeof v::kStreamPlain);
    // The first block is 24 bytes: its 4-byte length, a 20-byte piece, and a 4-byte remainder. The
    // second block of 43 bytes follows: its length, then pieces of 20, 20 and 3. That makes 24 +
    // 43 = 67 compressed bytes, the same read sizes whatever zbs is, and the inbox emptied
    // exactly.
    EXPECT_EQ(ch.recvs, (std::vector<size_t>{4, 20, 4, 4, 20, 20, 3})) << zbs;
    EXPECT_TRUE(ch.inbox.empty());
    for (WireWait w : ch.waits) EXPECT_EQ(w, WireWait::Block);
  }
}

TEST(WireCompressedStream, WhatTheServerSendsWrongFailsTheTransfer) {
  KeyContext a = make_key(v::kKeyTextA);
  // The zlib stream inside kStreamWire, rebuilt from its content.
  Bytes z = {0x78, 0x01, 0x01, 56, 0, static_cast<uint8_t>(~56), 0xFF};
  z.insert(z.end(), v::kStreamPlain, v::kStreamPlain + sizeof v::kStreamPlain);
  {
    // Adler-32 over the plain bytes: s1 starts at 1 and s2 at 0, both modulo 65521. The result is
    // appended most significant byte first.
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t c : Bytes(v::kStreamPlain, v::kStreamPlain + sizeof v::kStreamPlain)) {
      s1 = (s1 + c) % 65521;
      s2 = (s2 + s1) % 65521;
    }
    uint32_t ad = (s2 << 16) | s1;
    for (int i = 3; i >= 0; --i) z.push_back(static_cast<uint8_t>(ad >> (8 * i)));
  }
  // make_stream takes the key, the zlib bytes, the block lengths and the piece size. It must
  // rebuild the stored vector byte for byte.
  ASSERT_EQ(make_stream(a, z, {24, 43}, 20), bytes(v::kStreamWire)) << "the helper rebuilds the vector";

  Bytes damaged = z;
  damaged[30] ^= 0x01;  // a content byte: the Adler-32 check no longer matches
  Bytes trailing = z;
  trailing.push_back(0x00);  // a byte behind the end of the stream, inside the block

  // Produces only an encrypted block length with no body, enough to test the length checks.
  auto block_of_length = [&](uint32_t len) {
    uint8_t head[4];
    put_u32le(head, len);
    pc1_encrypt_field(a, head, 4);
    return Bytes(head, head + 4);
  };
  Bytes longer = z;
  // 67 + 20 = 87 bytes sent as one block with pieces of 67, so the extra 20 bytes form a whole
  // piece after the end of the stream.
  longer.insert(longer.end(), 20, 0x00);  // a whole piece behind the end of the stream
  struct Case {
    const char* what;
    Bytes wire;
    uint32_t piece;
    WireStatus status;
  } cases[] = {
      {"BlockLength 0", block_of_length(0), 20, WireStatus::BadLength},
      {"BlockLength over the limit", block_of_length(MAX_BLOCK_LENGTH + 1), 20, WireStatus::BadLength},
      {"damaged content", make_stream(a, damaged, {24, 43}, 20), 20, WireStatus::CorruptStream},
      {"not a zlib stream", make_stream(a, Bytes(40, 0xAB), {40}, 20), 20, WireStatus::CorruptStream},
      {"a byte after the end, in the last piece", make_stream(a, trailing, {24, 44}, 20), 20,
       WireStatus::CorruptStream},
      {"a piece after the end", make_stream(a, longer, {87}, 67), 67, WireStatus::CorruptStream},
      {"peer stops in a block", Bytes(v::kStreamWire, v::kStreamWire + 50), 20, WireStatus::ChannelFailed},
  };
  for (auto& c : cases) {
    Buffers b(32, c.piece);
    MemChannel ch;
    ch.inbox.assign(c.wire.begin(), c.wire.end());
    TempFile dst;
    TransferResult r = wire_recv_compressed(ch, a, dst.f.get(), b.b);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << wire_status_name(r.status);
  }
}

// Splits a sent CompressedStream into its block lengths (and checks it parses).
std::vector<uint32_t> block_lengths(const KeyContext& key, const Bytes& wire) {
  std::vector<uint32_t> out;
  // Each 4-byte length header is decrypted and its body skipped. The walk stops when fewer than 4
  // bytes remain.
  for (size_t pos = 0; pos + 4 <= wire.size();) {
    uint8_t head[4];
    std::memcpy(head, wire.data() + pos, 4);
    pc1_decrypt_field(key, head, 4);
    uint32_t n = get_u32le(head);
    out.push_back(n);
    pos += 4 + n;
  }
  return out;
}

TEST(WireCompressedStream, NoBuffersIsALocalFailureNotAHang) {
  KeyContext a = make_key(v::kKeyTextA);
  // Zero-size buffers make both directions fail locally, with DeflateFailed and InflateFailed.
  // Nothing is sent.
  Buffers b(0);
  MemChannel ch;
  ch.inbox.assign(v::kStreamWire, v::kStreamWire + sizeof v::kStreamWire);
  TempFile src(sample(100)), dst;
  EXPECT_EQ(wire_send_compressed(ch, a, src.f.get(), b.b).status, WireStatus::DeflateFailed);
  EXPECT_EQ(wire_recv_compressed(ch, a, dst.f.get(), b.b).status, WireStatus::InflateFailed);
  EXPECT_TRUE(ch.sent.empty());
}

TEST(WireCompressedStream, RoundTripsWithDifferentBufferSizesOnEachSide) {
  KeyContext a = make_key(v::kKeyTextA);
  struct Case {
    size_t size;
    uint32_t send_zbs, recv_zbs, piece;
    int level;
    const char* what;
  } cases[] = {
      {300000, 65536, 1000, 8192, 6, "blocks far longer than the receiver's buffer"},
      {300000, 1000, 65536, 8192, 6, "small blocks into a large buffer"},
      {100000, 5000, 300, 777, 9, "odd piece size, several pieces per block"},
      {50000, 4096, 4096, 16, 0, "stored blocks, pieces of one Twofish block"},
      {0, 65536, 16, 8192, 6, "empty file: one short block"},
      {(5u << 19) + 7, 65536, 4096, 8192, 6, "deflated in several chunks, joined"},
  };
  for (auto& c : cases) {
    // Seeding with the size gives each case different content.
    Bytes content = sample(c.size, static_cast<uint32_t>(c.size));
    TempFile src(content);
    Buffers sb(c.send_zbs, c.piece, c.level);
    MemChannel ch;
    TransferResult s = wire_send_compressed(ch, a, src.f.get(), sb.b);
    ASSERT_TRUE(s.ok()) << c.what << ": " << wire_status_name(s.status);
    EXPECT_EQ(s.uncompressed, c.size) << c.what;
    ASSERT_FALSE(ch.progress.empty());
    EXPECT_EQ(ch.progress.back(), "100.0%") << c.what;

    std::vector<uint32_t> blocks = block_lengths(a, ch.sent);
    uint64_t sum = 0;
    // Every block is non-empty and no longer than the sender's zbs. The lengths sum to the
    // compressed total the sender reported.
    for (uint32_t n : blocks) {
      EXPECT_GE(n, 1u) << c.what;
      EXPECT_LE(n, c.send_zbs) << c.what;
      sum += n;
    }
    EXPECT_EQ(sum, s.compressed) << c.what;
    if (c.size == 0) {
      EXPECT_EQ(blocks.size(), 1u);
    }
    // 100000 bytes or more must span at least two blocks. An empty file still sends exactly one
    // block.
    if (c.size >= 100000) {
      EXPECT_GE(blocks.size(), 2u) << c.what;
    }

    // The receiver gets its own buffer size, but must use the sender's piece size to cut the same
    // pieces.
    Buffers rb(c.recv_zbs, c.piece);
    ch.inbox.assign(ch.sent.begin(), ch.sent.end());
    TempFile dst;
    TransferResult r = wire_recv_compressed(ch, a, dst.f.get(), rb.b);
    ASSERT_TRUE(r.ok()) << c.what << ": " << wire_status_name(r.status);
    EXPECT_EQ(dst.Content(), content) << c.what;
    EXPECT_EQ(r.compressed, s.compressed) << c.what;
    EXPECT_EQ(r.uncompressed, c.size) << c.what;
    EXPECT_TRUE(ch.inbox.empty()) << c.what << ": the receiver stops at the end of the stream";
  }
}

}  // namespace
}  // namespace brisko
