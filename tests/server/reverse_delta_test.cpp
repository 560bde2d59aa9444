// The delta the server keeps instead of a version's whole body: turned around from
// the client's delta, it makes the old version again from the new one, byte for
// byte, whatever the change was (bytes changed, added, removed, moved, repeated),
// it costs about the bytes the change replaced, a block the client's delta copies
// all over is read once, and it is refused when it would not be much smaller than
// the file or when the client's delta is not one of that base.
#include <gtest/gtest.h>
#include <librsync.h>

#include <string>
#include <vector>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/delta_format.h"
#include "server/reverse_delta.h"
#include "server_test_support.h"
#include "support/rsync_signature.h"

namespace brisko {
namespace {

using test::MemFile;
using test::noise;

// The client's delta of now against base.
std::string forward_delta(const std::string& base, const std::string& now) {
  std::string delta;
  EXPECT_GE(test::BackupWire::Delta(test::signature_of(base), now, static_cast<uint32_t>(base.size()), &delta), 0);
  return delta;
}

std::vector<server::DeltaCommand> commands_of(const std::string& delta) {
  MemFile f(delta);
  std::vector<server::DeltaCommand> out;
  EXPECT_TRUE(server::read_delta_commands(f.get(), 1 << 20, &out));
  return out;
}

// The client's delta as the server reads it to turn it around.
std::vector<server::DeltaCommand> forward_of(const std::string& delta, size_t max = 1 << 20) {
  MemFile f(delta);
  std::vector<server::DeltaCommand> out;
  EXPECT_TRUE(server::read_forward_delta(f.get(), max, &out));
  return out;
}

// The reverse delta of base, or "<refused>".
std::string reverse_of(const std::string& base, const std::string& now, uint64_t cap) {
  MemFile b(base), n(now), out;
  auto forward = forward_of(forward_delta(base, now));
  if (!server::write_reverse_delta(forward, b.get(), base.size(), n.get(), now.size(), out.get(), cap, 1 << 20))
    return "<refused>";
  return out.Bytes();
}

std::string patched(const std::string& basis, const std::string& delta) {
  MemFile b(basis), d(delta), out;
  if (rs_patch_file(b.get(), d.get(), out.get(), nullptr) != RS_DONE) return "<no patch>";
  return out.Bytes();
}

TEST(ReverseDeltaTest, MakesTheOldVersionFromTheNewOneAtTheCostOfTheChange) {
  const std::string base = noise(200'000, 1);
  auto changed = [&](size_t at, const std::string& with) { return std::string(base).replace(at, with.size(), with); };
  struct Case {
    const char* name;
    std::string now;
    size_t replaced;  // bytes of the base the change replaced
  } cases[] = {
      {"six bytes changed", changed(100'000, "CHANGE"), 6},
      {"appended", base + noise(5000, 2), 0},
      {"prepended", noise(3000, 3) + base, 0},
      {"cut to half", base.substr(0, 100'000), 100'000},
      {"halves swapped", base.substr(100'000) + base.substr(0, 100'000), 0},
      {"a stretch doubled", base.substr(0, 150'000) + base.substr(50'000), 0},
      {"unchanged", base, 0},
      {"all new", noise(200'000, 4), 200'000},
      {"emptied", "", 200'000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string reverse = reverse_of(base, k.now, UINT64_MAX);
    // Only the replaced bytes come as they are, not the blocks around them that
    // the client's delta could not match.
    EXPECT_LE(reverse.size(), k.replaced + 100);
    EXPECT_TRUE(patched(k.now, reverse) == base) << "the old version again, byte for byte";
  }
}

TEST(ReverseDeltaTest, ARepeatedBaseAndAnEmptyOneComeBackToo) {
  const std::string block = noise(4096, 5);
  const std::string repeated = block + block + block + noise(100, 6) + block;
  for (const auto& [base, now] : {std::pair<std::string, std::string>{repeated, block + noise(10, 7) + block},
                                  {"", noise(5000, 8)},
                                  {"x", "y"}}) {
    std::string reverse = reverse_of(base, now, UINT64_MAX);
    EXPECT_TRUE(patched(now, reverse) == base) << base.size() << " bytes from " << now.size();
  }
}

TEST(ReverseDeltaTest, RepeatedBlocksDoNotScatterIt) {
  // Text whose blocks repeat all over the file (as pages of a database do): the
  // client's delta finds each block in the first place it occurs, a copy of its own
  // for almost every block.
  std::string base;
  for (int i = 0; base.size() < (1 << 20); ++i) base += i % 2 ? noise(4096, i) : std::string(4096, 'a' + i % 3);
  std::string now = base;
  now.replace(500'000, 6, "CHANGE");
  EXPECT_GT(commands_of(forward_delta(base, now)).size(), 100u);
  std::string reverse = reverse_of(base, now, UINT64_MAX);
  EXPECT_TRUE(patched(now, reverse) == base);
  EXPECT_LE(reverse.size(), 100u);
  EXPECT_LE(commands_of(reverse).size(), 3u) << "a copy, the six bytes, a copy";
}

TEST(ReverseDeltaTest, ABlockCopiedAllOverTheNewVersionIsReadOnce) {
  // A sparse file: the client's delta copies the first zero block once for each
  // block of its holes, whatever the file's size.
  const std::string base = noise(10'000, 13) + std::string(1 << 20, '\0') + noise(10'000, 14);
  std::string now = base;
  now.replace(600'000, 6, "CHANGE");
  const std::string delta = forward_delta(base, now);
  EXPECT_GT(commands_of(delta).size(), 500u);
  const auto forward = forward_of(delta, 10);
  MemFile b(base), n(now), out;
  ASSERT_TRUE(server::write_reverse_delta(forward, b.get(), base.size(), n.get(), now.size(), out.get(),
                                          base.size() / 2, server::DELTA_MAX_COMMANDS));
  EXPECT_TRUE(patched(now, out.Bytes()) == base);
  EXPECT_LE(out.Bytes().size(), 100u);
  MemFile f(delta);
  std::vector<server::DeltaCommand> got;
  EXPECT_FALSE(server::read_forward_delta(f.get(), 2, &got)) << "more entries than allowed";
}

TEST(ReverseDeltaTest, IsRefusedWhenNotWorthKeepingOrNotOfThisBase) {
  const std::string base = noise(100'000, 9);
  std::string now = base;
  now.replace(50'000, 6, "CHANGE");
  EXPECT_NE(reverse_of(base, now, base.size() / 2), "<refused>");
  EXPECT_EQ(reverse_of(base, noise(100'000, 10), base.size() / 2), "<refused>") << "all bytes changed";

  // A delta that copies past the end of the base it is given is none of its.
  const std::vector<server::DeltaCommand> past = {{true, 90'000, 20'000}};
  const std::string copied(20'000, 'x');
  MemFile b(base), n(copied), out;
  EXPECT_FALSE(server::write_reverse_delta(past, b.get(), base.size(), n.get(), copied.size(), out.get(), UINT64_MAX,
                                           1 << 20));
  // More commands than allowed.
  std::string scattered = base;
  for (size_t at = 1000; at < scattered.size(); at += 10'000) scattered[at] ^= 1;
  MemFile b2(base), n2(scattered), out2;
  EXPECT_FALSE(server::write_reverse_delta(forward_of(forward_delta(base, scattered)), b2.get(), base.size(),
                                           n2.get(), scattered.size(), out2.get(), UINT64_MAX, 5));
}

TEST(DeltaFormatTest, WrittenCommandsReadBackAndPatchAsLibrsyncDoes) {
  const std::string base = noise(70'000, 11);
  MemFile out;
  server::DeltaWriter w(out.get());
  const std::string literal = noise(300, 12);
  // Offsets and lengths of every width, and adjoining copies joined.
  ASSERT_TRUE(w.Copy(0, 10));
  ASSERT_TRUE(w.Copy(10, 300));
  ASSERT_TRUE(w.Literal(reinterpret_cast<const uint8_t*>(literal.data()), 64));
  ASSERT_TRUE(w.Literal(reinterpret_cast<const uint8_t*>(literal.data()), literal.size()));
  ASSERT_TRUE(w.Copy(66'000, 4000));
  ASSERT_TRUE(w.Copy(5, 1));
  ASSERT_TRUE(w.End());
  EXPECT_EQ(w.Commands(), 5u);
  const std::string delta = out.Bytes();
  EXPECT_EQ(w.Size(), delta.size());
  EXPECT_TRUE(patched(base, delta) ==
              base.substr(0, 310) + literal.substr(0, 64) + literal + base.substr(66'000, 4000) + base.substr(5, 1));

  auto commands = commands_of(delta);
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_TRUE(commands[0].copy);
  EXPECT_EQ(commands[0].len, 310u);
  EXPECT_FALSE(commands[2].copy);
  EXPECT_EQ(delta.substr(commands[2].from, commands[2].len), literal);

  for (const std::string& broken : {std::string("rs\x02\x36\x45\x01", 6), delta.substr(0, delta.size() - 1),
                                    std::string("nope"), delta.substr(0, 20)}) {
    MemFile f(broken);
    std::vector<server::DeltaCommand> got;
    EXPECT_FALSE(server::read_delta_commands(f.get(), 100, &got)) << broken.size() << " bytes";
  }
  MemFile f(delta);
  std::vector<server::DeltaCommand> got;
  EXPECT_FALSE(server::read_delta_commands(f.get(), 4, &got)) << "more commands than allowed";
}

}  // namespace
}  // namespace brisko
