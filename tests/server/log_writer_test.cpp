// The server's log destination: stamped lines with their level, and a log file
// that is rotated by size so that it never holds more than its files' worth.
#include "server/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "server_test_support.h"
#include "support/fixture.h"
#include "support/time_zone.h"

namespace brisko {
namespace {

TEST(LogStamp, IsIso8601WithMillisecondsAndTheOffset) {
  // 2024-05-01 09:30:07.045 UTC.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555807045));
  {
    // POSIX zone rules with summer time: 1 May falls within it, so the offset is +02:00 and
    // 09:30:07.045 UTC reads as 11:30:07.045.
    test::ZoneGuard summer("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(server::log_stamp(when), "2024-05-01T11:30:07.045+02:00");
  }
  // A half-hour offset west of UTC checks that the stamp carries minutes and the sign: 09:30 minus
  // 3:30 gives 06:00 with -03:30.
  test::ZoneGuard west("<-0330>3:30");
  EXPECT_EQ(server::log_stamp(when), "2024-05-01T06:00:07.045-03:30");
}

TEST(LogWriter, ARotatedFileKeepsItsNewestLinesWithinItsFiles) {
  const std::string dir = test::make_temp_dir("brisko-log");
  const std::string path = dir + "/server.log";
  // The test takes 300 as each file's byte bound and 2 as the rotated files kept beside the live
  // one.
  server::LogWriter log({}, path, 300, 2);
  std::string error;
  ASSERT_TRUE(log.Open(&error)) << error;
  // Each line is about 43 bytes (stamp, level, text, newline), so a file holds about six lines and
  // 100 lines force many rotations.
  for (int i = 0; i < 100; ++i) log.Write(server::LogLevel::Warning, "line " + std::to_string(i));

  EXPECT_EQ(test::entries_of(dir), (std::vector<std::string>{"server.log", "server.log.1", "server.log.2"}));
  for (const char* name : {"server.log", "server.log.1", "server.log.2"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_LE(st.st_size, 300) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  const std::string newest = test::read_file(path);
  EXPECT_NE(newest.find(" WARN line 99\n"), std::string::npos) << newest;
  // Without multiline mode, ^ matches only at the start, so the newest file must begin with a
  // whole stamped line.
  EXPECT_TRUE(std::regex_search(newest, std::regex("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]{12}[+-]\\d\\d:\\d\\d WARN line")))
      << newest;
  test::remove_tree(dir);
}

}  // namespace
}  // namespace brisko
