// The resume file kept open through a run: every point reads back as written,
// whatever came before it, and a file removed or replaced meanwhile is made again
// rather than written where nobody reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "protocol/backup_block.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

TEST(PosFileWriterTest, EachPointReadsBackWholeWhateverCameBefore) {
  const std::string dir = make_temp_dir("brisko-pos");
  const std::string path = dir + "/Docs.pos";
  const BackupRecord rec{77, 5, 1, 1, 20261212100000ull, 20261212100500ull};
  BackupStats stats;
  stats.Files = 12;
  PosFileWriter writer;
  int err = 0;

  struct Step {
    const char* what;      // the fault it catches
    const char* resume;
    void (*before)(const std::string& path);
  } steps[] = {
      {"the first point makes the file", "/datos/una/ruta/bastante/larga/fichero.txt", nullptr},
      {"a shorter point leaves no tail of the longer one", "/datos/b", nullptr},
      {"a longer point after a shorter one", "/datos/una/ruta/aun/mas/larga/que/la/primera/fichero.txt", nullptr},
      {"a removed file is made again", "/datos/c", [](const std::string& p) { ::unlink(p.c_str()); }},
      {"a file replaced by another is written, not the old one",
       "/datos/d",
       [](const std::string& p) {
         write_file(p + ".other", "otro");
         std::rename((p + ".other").c_str(), p.c_str());
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.before) s.before(path);
    stats.Files += 1;
    ASSERT_EQ(writer.Write(path, rec, stats, s.resume, &err), PosWrite::Ok) << err;
    EXPECT_TRUE(read_file(path) == encode_pos_file(rec, stats, s.resume));
  }
  remove_tree(dir);
}

TEST(PosFileWriterTest, AFolderWhereTheFileGoesCannotBeMade) {
  const std::string dir = make_temp_dir("brisko-pos");
  const std::string path = dir + "/Docs.pos";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  PosFileWriter writer;
  int err = 0;
  EXPECT_EQ(writer.Write(path, BackupRecord{}, BackupStats{}, "", &err), PosWrite::CreateFailed);
  EXPECT_EQ(err, EISDIR);
  remove_tree(dir);
}

}  // namespace
}  // namespace brisko::test
