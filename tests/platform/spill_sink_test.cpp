// The memory-first sink: no file while the stream is small, the file past the limit
// or on demand, and a failing file that still takes the whole stream.
#include "platform/spill_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

class SpillSinkTest : public ProgramFolderTest {
 protected:
  // Writes the pieces through the sink and finishes it.
  void WriteAll(SpillSink& sink, const std::vector<std::string>& pieces) {
    FILE* f = sink.Open();
    ASSERT_NE(f, nullptr);
    for (const std::string& p : pieces) std::fwrite(p.data(), 1, p.size(), f);
    // fclose flushes the stream, so every piece has reached the sink before Finish.
    std::fclose(f);
    sink.Finish();
  }
  // Bytes holds the stream while it has not spilled.
  static std::string Text(SpillSink& sink) { return std::string(sink.Bytes().begin(), sink.Bytes().end()); }
  bool Exists(const std::string& name) { return access(Path(name).c_str(), F_OK) == 0; }
};

TEST_F(SpillSinkTest, KeepsAStreamWithinTheLimitInMemoryAndALargerOneInTheFile) {
  const std::string a(5000, 'a'), b(3000, 'b');
  struct Case {
    size_t limit;
    bool spilled;
  } cases[] = {{8000, false}, {7999, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // The previous case's file is removed so the existence check sees only this case.
    unlink(Path("tmp/s").c_str());
    SpillSink sink(Path("tmp/s"), c.limit);
    WriteAll(sink, {a, b});
    EXPECT_EQ(sink.Spilled(), c.spilled);
    EXPECT_EQ(Exists("tmp/s"), c.spilled) << "the file and its folder exist only once needed";
    EXPECT_EQ(c.spilled ? read_file(Path("tmp/s")) : Text(sink), a + b);
    EXPECT_EQ(sink.OpenError() + sink.WriteError(), 0);
  }
}

TEST_F(SpillSinkTest, SpillWritesWhatIsHeldToAFreshFileNeverThroughALinkLeftThere) {
  mkdir(Path("tmp").c_str(), 0700);
  write_file(Path("victim"), "keep me");
  // A link at the spill path points at victim, outside tmp.
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("tmp/s").c_str()), 0);
  SpillSink sink(Path("tmp/s"), 1 << 20);
  // The 11 bytes are far under the 1 MiB limit, so they stay in memory.
  WriteAll(sink, {"delta bytes"});
  EXPECT_FALSE(sink.Spilled());
  // Spill writes the held bytes to the file on demand and returns 0 on success.
  EXPECT_EQ(sink.Spill(), 0);
  sink.Finish();
  EXPECT_TRUE(sink.Spilled());
  EXPECT_EQ(read_file(Path("tmp/s")), "delta bytes");
  // victim is untouched: the link was not written through.
  EXPECT_EQ(read_file(Path("victim")), "keep me");
}

TEST_F(SpillSinkTest, AFileThatCannotBeMadeOrWrittenIsReportedAndTheRestTakenAnyway) {
  const std::string big(70000, 'x');
  {
    // A plain file named tmp keeps the folder from being made, so opening tmp/s fails with
    // ENOTDIR.
    write_file(Path("tmp"), "not a folder");
    SpillSink sink(Path("tmp/s"), 1000);
    // Two 70000-byte pieces go far past the 1000-byte limit, so the sink must open its file.
    WriteAll(sink, {big, big});
    EXPECT_EQ(sink.OpenError(), ENOTDIR);
    // Removed so the next block can make the folder.
    unlink(Path("tmp").c_str());
  }
  {
    SpillSink sink(Path("tmp/s"), 1000);
    // With files capped at 4096 bytes, the 140000-byte stream cannot all be written and the write
    // fails with EFBIG.
    FileSizeLimit limit(4096);
    WriteAll(sink, {big, big});
    EXPECT_EQ(sink.OpenError(), 0);
    EXPECT_EQ(sink.WriteError(), EFBIG);
  }
}

}  // namespace
}  // namespace brisko::test
