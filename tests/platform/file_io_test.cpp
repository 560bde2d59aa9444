// File holders and the byte loops over them.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fixture.h"

namespace brisko::test {
namespace {

class FileIoTest : public ProgramFolderTest {};

TEST_F(FileIoTest, CopyStreamFromTheCurrentPositions) {
  std::string data(20000, 'x');
  data[100] = 'A';
  data[19999] = 'Z';
  write_file(Path("src"), data);
  {
    FilePtr src(std::fopen(Path("src").c_str(), "rbe"));
    FilePtr dst(std::fopen(Path("dst").c_str(), "wbe"));
    // The seek skips the first 100 bytes, so the copy starts at the 'A' marker and must run to the
    // 'Z' in the last byte.
    std::fseek(src.get(), 100, SEEK_SET);
    EXPECT_EQ(copy_stream(src.get(), dst.get()), 1);
  }
  // The inner block closed both holders, so dst is flushed before it is read back.
  EXPECT_EQ(read_file(Path("dst")), data.substr(100));
  FilePtr src(std::fopen(Path("src").c_str(), "rbe"));
  // dst is opened for reading only, so every write into it fails.
  FilePtr read_only(std::fopen(Path("dst").c_str(), "rbe"));
  EXPECT_EQ(copy_stream(src.get(), read_only.get()), 0);  // a short write
}

}  // namespace
}  // namespace brisko::test
