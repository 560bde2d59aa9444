// Listing records: their bytes, the list file read from its end whatever it holds,
// and the paths a restore accepts from the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/restore_list.h"
#include "codec/wire.h"
#include "platform/little_endian.h"

namespace brisko {
namespace {

// Builds a test item with a fixed stamp, size, attributes and time. A path ending in '/' is marked
// as having children, as a directory would be.
RestoreItem item(const std::string& path, uint64_t id) {
  RestoreItem i;
  i.Path = path;
  i.VersionId = id;
  i.BackupStamp = 20261212120000ull;
  i.Size = 1234;
  i.Attributes = 0x800001A4u | 0x20;
  i.Time = 1700000000;
  i.HasChildren = path.back() == '/';
  return i;
}

// The bytes are flushed and the position is left at the end of the file, because
// read_last_restore_record works backward from the end.
FILE* file_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  return f;
}

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  put_u32le(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

TEST(RestoreListTest, ARecordHoldsItsFieldsItsPathAndItsOwnLengthLast) {
  RestoreItem a = item("/home/u/a.txt", 0x0102030405060708ull);
  std::string r = encode_restore_record(a);
  // 29 bytes of fixed fields, 13 path characters, a NUL terminator and a 4-byte length word: 47
  // bytes in all.
  ASSERT_EQ(r.size(), 29u + 13 + 1 + 4);
  const auto* p = reinterpret_cast<const uint8_t*>(r.data());
  // The fixed fields are little-endian. VersionId is at 0, BackupStamp at 8, Size at 16,
  // Attributes at 20 and Time at 24. Byte 28 is 0 for this item, and the path starts at 29.
  EXPECT_EQ(get_u64le(p), a.VersionId);
  EXPECT_EQ(get_u64le(p + 8), a.BackupStamp);
  EXPECT_EQ(get_u32le(p + 16), a.Size);
  EXPECT_EQ(get_u32le(p + 20), a.Attributes);
  EXPECT_EQ(get_u32le(p + 24), a.Time);
  EXPECT_EQ(p[28], 0);
  EXPECT_EQ(r.substr(29, 14), std::string("/home/u/a.txt") + '\0');
  // The last word holds the length of the whole record, which lets a reader step back from the end
  // of the file to the record's start.
  EXPECT_EQ(get_u32le(p + r.size() - 4), r.size());
  RestoreItem back;
  ASSERT_TRUE(decode_restore_record(p, r.size(), &back));
  EXPECT_EQ(back.Path, a.Path);
  EXPECT_EQ(back.VersionId, a.VersionId);
  EXPECT_EQ(back.Attributes, a.Attributes);

  // The encoder signals refusal with an empty string. It refuses an 8192-character path, and a
  // path with a NUL inside that would end the path early when read back.
  EXPECT_TRUE(encode_restore_record(item(std::string(8192, 'x'), 1)).empty()) << "longer than any reader takes";
  std::string nul_inside = "/a";
  nul_inside += '\0';
  nul_inside += "b";
  EXPECT_TRUE(encode_restore_record(item(nul_inside, 1)).empty());
}

// For "/x" the record is 29 + 2 + 1 + 4 = 36 bytes. Every case is built from that record, either
// truncated or with one field changed.
TEST(RestoreListTest, BrokenRecordsAreRefused) {
  std::string good = encode_restore_record(item("/x", 1));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"its length word says another length", good.substr(0, good.size() - 4) + u32le(good.size() + 1)},
      {"no NUL before the length word", good.substr(0, good.size() - 5) + "y" + u32le(good.size())},
      {"a NUL inside the path", good.substr(0, 29) + std::string("\0", 1) + good.substr(30)},
      {"shorter than the smallest", good.substr(0, 33)},
  };
  for (const Case& k : cases) {
    RestoreItem out;
    EXPECT_FALSE(decode_restore_record(reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size(), &out))
        << k.name;
  }
}

// The start of the record just read is reported in start. Truncating the file there makes the
// record before it the last one, so a list is consumed from its end, one record at a time.
TEST(RestoreListTest, TheListFileIsReadFromItsEnd) {
  std::string a = encode_restore_record(item("/d/", 1));
  std::string b = encode_restore_record(item("/d/f.txt", 2));
  FILE* f = file_of(a + b);
  RestoreItem got;
  off_t start = -1;
  ASSERT_EQ(read_last_restore_record(f, &got, &start), ListRecordRead::Ok);
  EXPECT_EQ(got.Path, "/d/f.txt");
  EXPECT_EQ(start, static_cast<off_t>(a.size()));
  ASSERT_EQ(ftruncate(fileno(f), start), 0);
  ASSERT_EQ(read_last_restore_record(f, &got, &start), ListRecordRead::Ok);
  EXPECT_EQ(got.Path, "/d/");
  EXPECT_EQ(start, 0);
  std::fclose(f);
}

// Only a record longer than 8192 bytes comes back as TooLong, with its start given. The file in
// that case is 9000 + 4 = 9004 bytes, so the record starts at 9004 - 8193 = 811. Every Damaged
// case leaves start at -1. A length of 0xFFFFFFFF is Damaged rather than TooLong, because it is
// longer than the file. The record cut at its front still claims its full size, which is now
// larger than the file.
TEST(RestoreListTest, LengthsThatDoNotFitAreFailuresNotReads) {
  std::string good = encode_restore_record(item("/d/f.txt", 2));
  struct Case {
    const char* name;
    std::string bytes;
    ListRecordRead want;
    off_t start;  // for a record too long to read, where it begins
  } cases[] = {
      {"three bytes", "abc", ListRecordRead::Damaged, -1},
      {"a length of 3", good + u32le(3), ListRecordRead::Damaged, -1},
      {"below the smallest record", std::string(40, 'a') + u32le(RESTORE_RECORD_MIN - 1), ListRecordRead::Damaged, -1},
      {"longer than the file", good + u32le(static_cast<uint32_t>(good.size() + 100)), ListRecordRead::Damaged, -1},
      {"8193 bytes", std::string(9000, 'a') + u32le(8193), ListRecordRead::TooLong, 9004 - 8193},
      {"four gigabytes", good + u32le(0xFFFFFFFFu), ListRecordRead::Damaged, -1},
      {"a record cut at its front", good.substr(3), ListRecordRead::Damaged, -1},
  };
  for (const Case& k : cases) {
    FILE* f = file_of(k.bytes);
    RestoreItem got;
    off_t start = -1;
    EXPECT_EQ(read_last_restore_record(f, &got, &start), k.want) << k.name;
    EXPECT_EQ(start, k.start) << k.name;
    std::fclose(f);
  }
}

// "." and ".." are refused only as whole path components, so "/a..b/c" and "/..." pass. Relative
// paths and the empty path are refused.
TEST(RestoreListTest, OnlyAbsolutePathsWithoutDotComponentsAreRestored) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"/home/u/a.txt", true}, {"/home/u/", true},       {"/a..b/c", true},      {"/...", true},
      {"/", true},             {"relative.txt", false},  {"", false},            {"/../etc/passwd", false},
      {"/a/../../b", false},   {"/a/..", false},         {"/a/./b", false},      {"/./", false},
  };
  for (const Case& k : cases) EXPECT_EQ(restore_path_acceptable(k.path), k.ok) << k.path;
}

}  // namespace
}  // namespace brisko
