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
      {"a file replaced by a longer one is cut to the point",
       "/datos/e",
       [](const std::string& p) {
         write_file(p + ".other", std::string(4096, 'x'));
         std::rename((p + ".other").c_str(), p.c_str());
       }},
      {"a point as long as the last one", "/datos/f", nullptr},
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

TEST(PosFileWriterTest, APointKilledBeforeItsLengthWasSetReadsAsItself) {
  // A shorter point written over a longer one, the longer one's tail still behind it.
  const BackupRecord rec{77, 5, 2, 1, 20261212100000ull, 20261212100500ull};
  BackupStats stats;
  stats.Operation = JOB_INCREMENTAL;
  stats.Files = 3;
  const std::string longer = encode_pos_file(rec, stats, "/datos/una/ruta/bastante/larga.txt");
  stats.Files = 4;
  const std::string shorter = encode_pos_file(rec, stats, "/datos/b");
  PosPoint p;
  EXPECT_EQ(decode_pos_file(shorter + longer.substr(shorter.size()), p), "");
  EXPECT_EQ(p.Resume, "/datos/b");
  EXPECT_EQ(p.Stats.Files, 4u);
  EXPECT_EQ(p.Record.ChainId, 77u);
  // The same bytes cut before the shorter point's NUL are a point written half.
  EXPECT_EQ(decode_pos_file(shorter.substr(0, 180) + longer.substr(180), p), "suma de control errónea");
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
