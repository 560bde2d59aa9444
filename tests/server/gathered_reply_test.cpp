// A name's answers gathered into one write: the same bytes, sent when flushed, by the
// end of the scope, or before any receive.
#include "server/gathered_reply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/file_io.h"
#include "platform/tcp_server.h"
#include "server/session.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::server {
namespace {

using Bytes = std::vector<uint8_t>;

// The server's end of a socket pair and the client's raw end.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    conn = std::make_unique<TcpConnection>(sv[0]);
    client = sv[1];
    ch = std::make_unique<SessionChannel>(*conn, 2000);
    ch->SetKey(&key);
  }
  ~Pair() {
    ch.reset();
    conn.reset();
    if (client >= 0) ::close(client);
  }
  // What has reached the client so far, without waiting.
  Bytes Arrived() {
    Bytes out;
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }
  KeyContext key = test::key_of_text(test::wire::kKeyTextA);
  std::unique_ptr<TcpConnection> conn;
  std::unique_ptr<SessionChannel> ch;
  int client = -1;
};

TEST(GatheredReply, SendsTheChannelsBytesInOneWriteWhenFlushed) {
  // The same fields through the channel itself, for the bytes to expect.
  Pair direct;
  ASSERT_TRUE(direct.ch->SendStatus(REPLY_OK));
  ASSERT_TRUE(direct.ch->SendU32(0x01020304));
  const uint8_t raw[] = {9, 8, 7};
  ASSERT_TRUE(direct.ch->SendRaw(raw, sizeof raw));
  const Bytes expected = direct.Arrived();
  ASSERT_EQ(expected.size(), 8u);

  Pair p;
  GatheredReply reply(*p.ch);
  ASSERT_TRUE(reply.SendStatus(REPLY_OK));
  ASSERT_TRUE(reply.SendU32(0x01020304));
  ASSERT_TRUE(reply.Send(raw, sizeof raw));
  EXPECT_TRUE(p.Arrived().empty()) << "nothing leaves before the flush";
  ASSERT_TRUE(reply.Flush());
  EXPECT_EQ(p.Arrived(), expected);
  EXPECT_TRUE(reply.Flush()) << "an empty flush sends nothing";
  EXPECT_TRUE(p.Arrived().empty());
}

TEST(GatheredReply, WhatIsGatheredLeavesAtTheEndOfTheScopeBeforeAReceiveOrPastTheLimit) {
  Pair p;
  Bytes refusal;
  {
    GatheredReply reply(*p.ch);
    reply.SendStatus(REPLY_SERVER_ERROR);  // a refusal and then giving up
  }
  refusal = p.Arrived();
  ASSERT_EQ(refusal.size(), 1u) << "the refusal still reaches the client";

  {
    GatheredReply reply(*p.ch);
    ASSERT_TRUE(reply.SendStatus(REPLY_OK));
    const uint8_t answer[2] = {0x55, 0x66};
    ASSERT_EQ(::send(p.client, answer, sizeof answer, 0), 2);
    uint8_t got[2];
    ASSERT_TRUE(reply.Recv(got, sizeof got, WireWait::Reply));
    EXPECT_EQ(p.Arrived().size(), 1u) << "sent before the receive";
    EXPECT_EQ(got[0], 0x55);
  }

  {
    GatheredReply reply(*p.ch);
    const Bytes piece(8192, 0x42);
    size_t sent = 0;
    while (sent < GATHER_LIMIT) {
      ASSERT_TRUE(reply.Send(piece.data(), piece.size()));
      sent += piece.size();
    }
    EXPECT_EQ(p.Arrived().size(), sent) << "a full gather goes out by itself";
  }
}

// A stored file read straight into the gather and enciphered there goes out as the
// same bytes as the file sent through the channel piece by piece, at any size.
TEST(GatheredReply, AFileGoesOutAsTheSameEncryptedFileAsThroughTheChannel) {
  char name[] = "/tmp/brisko-gathered-XXXXXX";
  FdGuard made(::mkstemp(name));
  ASSERT_TRUE(made);
  const std::string path = name;
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{8191}, size_t{8192}, size_t{8193},
                      size_t{3 * 8192 + 5}, GATHER_LIMIT + 8192 + 3}) {
    SCOPED_TRACE(size);
    Bytes content(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 251);
    {
      FilePtr f(std::fopen(path.c_str(), "wbe"));
      // An empty vector's data() may be null, which fwrite must not be given.
      if (size > 0) {
        ASSERT_EQ(std::fwrite(content.data(), 1, size, f.get()), size);
      }
    }
    Pair direct;
    Bytes msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE);
    const WireBuffers buffers{msg.data(), cipher.data()};
    {
      GatheredReply reply(*direct.ch);
      FilePtr f(std::fopen(path.c_str(), "rbe"));
      ASSERT_TRUE(wire_send_encrypted(reply, direct.key, f.get(), buffers).ok());
    }
    Pair p;
    {
      GatheredReply reply(*p.ch);
      FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      const TransferResult r = reply.SendFileEncrypted(fd.get());
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.size, size);
    }
    const Bytes expected = direct.Arrived();
    EXPECT_EQ(expected.size(), 4 + size);
    EXPECT_EQ(p.Arrived(), expected);
  }
  ::unlink(path.c_str());
}

TEST(GatheredReply, AFailedWriteFailsEveryLaterSend) {
  Pair p;
  ::close(p.client);
  p.client = -1;
  GatheredReply reply(*p.ch);
  ASSERT_TRUE(reply.SendStatus(REPLY_OK));
  EXPECT_FALSE(reply.Flush());
  EXPECT_FALSE(reply.SendStatus(REPLY_OK));
  EXPECT_FALSE(reply.Flush());
  EXPECT_FALSE(p.ch->Failure().empty());
}

}  // namespace
}  // namespace brisko::server
