// The schedule record and its file, the calendar of due times, the next runs of a
// schedule, the queue and its file, the rebuild from the definitions and the view.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/init_steps.h"
#include "core/sched_queue.h"
#include "core/sched_queue_file.h"
#include "core/sched_runs.h"
#include "platform/little_endian.h"
#include "support/fake_clock.h"
#include "support/fixture.h"
#include "support/time_zone.h"

namespace brisko::test {
namespace {

// Seconds since the epoch for a UTC civil time. timegm ignores the process zone.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// A due time on the queue's scale.
int32_t due(int y, int mo, int d, int h, int mi, int s = 0) {
  // make_instant turns a date and time into the queue's 32-bit due time. On failure the test is
  // marked failed and 0 is returned.
  int32_t out = 0;
  EXPECT_TRUE(make_instant({y, mo, d}, {h, mi, s}, out));
  return out;
}

// Stored times are fractions of a day, so 12:00 gives 0.5.
double at(int h, int mi, int s = 0) { return time_value({h, mi, s}); }

// One record of the definitions list: the name and a newline, then the id and max as little-endian
// 32-bit words.
std::string list_record(const std::string& name, uint32_t id, uint32_t max = 1) {
  return name + "\n" + u32le(id) + u32le(max);
}

// ---- records and images ----

TEST(ScheduleRecordImage, FieldsAtTheirOffsets) {
  // Every group of fields gets a distinct value, so the image check can find each one at its
  // offset.
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = 39384;
  r.OnceTime = 0.5;
  r.OnceFull = 1;
  r.OnceIncr = 0;
  r.OnceShutDown = 1;
  r.DayEnabled[2] = 1;
  r.DayTime[6] = 0.25;
  r.DayFull[0] = 1;
  r.DayIncr[6] = 1;
  r.DayShutDown[3] = 1;
  r.MonthlyEnabled = 1;
  r.MonthlyFullTime = 0.75;
  r.MonthlyFullShutDown = 1;
  r.FullDay[30] = 1;
  r.MonthlyIncrTime = 0.125;
  r.MonthlyIncrShutDown = 1;
  r.IncrDay[0] = 1;
  const std::string image = encode_schedule(r);
  ASSERT_EQ(image.size(), 208u);
  // Reads a double from the image as stored, in host byte order.
  auto f64_at = [&](size_t off) {
    double v;
    std::memcpy(&v, image.data() + off, 8);
    return v;
  };
  // The layout: 0 OnceEnabled, 8 date, 16 time, 24–26 flags, 32 day flags, 40 seven day times,
  // then 96, 103 and 110 for the day flags.
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(f64_at(8), 39384.0);
  EXPECT_EQ(f64_at(16), 0.5);
  EXPECT_EQ(image[24], 1);
  EXPECT_EQ(image[26], 1);
  EXPECT_EQ(image[32 + 2], 1);
  EXPECT_EQ(f64_at(40 + 6 * 8), 0.25);
  EXPECT_EQ(image[96], 1);
  EXPECT_EQ(image[103 + 6], 1);
  EXPECT_EQ(image[110 + 3], 1);
  // The monthly part: 120 enabled, 128 full time, 136 shutdown, 137 the 31 full days, 168
  // incremental time, 176 shutdown, 177 incremental days.
  EXPECT_EQ(image[120], 1);
  EXPECT_EQ(f64_at(128), 0.75);
  EXPECT_EQ(image[136], 1);
  EXPECT_EQ(image[137 + 30], 1);
  EXPECT_EQ(f64_at(168), 0.125);
  EXPECT_EQ(image[176], 1);
  EXPECT_EQ(image[177], 1);
  // Counts the non-zero bytes, so a stray write anywhere fails the count below.
  int set = 0;
  for (char c : image) set += c != 0;
  // Nothing else written: 12 flags and the non-zero bytes of the five numbers
  // (39384.0 has three, each fraction two).
  EXPECT_EQ(set, 12 + 3 + 4 * 2);
  // Decoding the image gives back an equal record.
  EXPECT_EQ(decode_schedule(reinterpret_cast<const unsigned char*>(image.data())), r);
}

TEST(SchedEntryImage, LinksAndReservedAreZero) {
  // The fields are due, definition id, kind, day, time, full flag and shutdown flag. The due time
  // is negative here to check the sign's encoding.
  SchedEntry e{-5, 0xA1B2C3D4, SCHED_MONTHLY, 31, 0.375, 1, 1};
  const std::string image = encode_sched_entry(e);
  ASSERT_EQ(image.size(), 40u);
  EXPECT_EQ(image.substr(0, 4), u32le(static_cast<uint32_t>(-5)));
  EXPECT_EQ(image.substr(4, 4), u32le(0xA1B2C3D4));
  // SCHED_MONTHLY is stored as 2.
  EXPECT_EQ(image.substr(8, 4), u32le(2));
  EXPECT_EQ(image.substr(12, 4), u32le(31));
  EXPECT_EQ(image[24], 1);
  EXPECT_EQ(image[25], 1);
  // Bytes 26 to 39 are all zero.
  EXPECT_EQ(image.substr(26), std::string(14, '\0'));
  EXPECT_EQ(decode_sched_entry(reinterpret_cast<const unsigned char*>(image.data())), e);
}

// ---- calendar ----

TEST(ScheduleCalendar, DatesAndTimesOfStoredValues) {
  // Date values count days from 1899/12/30, so 2007/10/29 is 39384.
  EXPECT_EQ(date_value({1899, 12, 30}), 0.0);
  EXPECT_EQ(date_value({2007, 10, 29}), 39384.0);
  CivilDate d;
  // The fraction is the time of day and does not change the date.
  ASSERT_TRUE(civil_from_value(39384.75, d));
  EXPECT_EQ(d.year, 2007);
  EXPECT_EQ(d.month, 10);
  EXPECT_EQ(d.day, 29);
  // Values with no date, huge or NaN, are refused and not converted.
  EXPECT_FALSE(civil_from_value(1e300, d));
  EXPECT_FALSE(civil_from_value(std::nan(""), d));

  struct Case {
    double value;
    int h, m, s;
  } cases[] = {
      {8.0 / 24, 8, 0, 0},                // 0.3333...: stays 08:00:00
      {39384 + 8.0 / 24, 8, 0, 0},        // a date-time's fraction
      {(13 * 3600 + 59 * 60 + 59.4) / 86400.0, 13, 59, 59},  // milliseconds dropped
      {(13 * 3600 + 59 * 60 + 59.9996) / 86400.0, 14, 0, 0},  // rounded to the millisecond first
      {0.99999999999, 23, 59, 59},        // never a 24th hour
      {0, 0, 0, 0},
  };
  // time_from_value rounds to the millisecond, drops the milliseconds and never reaches 24:00.
  for (const auto& c : cases) {
    TimeOfDay t;
    ASSERT_TRUE(time_from_value(c.value, t)) << c.value;
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, c.h * 3600 + c.m * 60 + c.s) << c.value;
  }
  TimeOfDay t;
  // Infinity is refused.
  EXPECT_FALSE(time_from_value(std::numeric_limits<double>::infinity(), t));
}

TEST(ScheduleCalendar, DueTimesShowTheirWallClockTimeAroundTheYear) {
  // Due times assume daylight-saving time; outside it they are shown an hour on, so
  // a run set for 08:00 reads 08:00 in winter and in summer.
  ZoneGuard zone("Europe/Madrid");
  // These months fall on both sides of the daylight-saving changes.
  for (int month : {1, 3, 7, 10, 12}) {
    int32_t t = 0;
    ASSERT_TRUE(make_instant({2007, month, 15}, {8, 0, 0}, t));
    // due_local_time turns a due time back into a local tm.
    std::tm tm = due_local_time(t);
    EXPECT_EQ(tm.tm_hour * 100 + tm.tm_min, 800) << month;
    EXPECT_EQ(tm.tm_mday, 15) << month;
  }
}

// Fixture with the zone pinned to UTC and a fake clock at epoch 0. Each test sets the moment it
// needs with SetNow.
class ScheduleClockTest : public ::testing::Test {
 protected:
  ZoneGuard zone_{"UTC"};
  FakeClock clock_{0};
  void SetNow(int y, int mo, int d, int h, int mi, int s = 0) { clock_.Set(utc(y, mo, d, h, mi, s)); }
  // Asks schedule_runs for the runs of definition id 7, with now and today's local date taken from
  // the fake clock. Problems are handed back only when asked for.
  std::vector<SchedEntry> Runs(const ScheduleRecord& r, std::vector<std::string>* problems = nullptr) {
    std::vector<std::string> p;
    auto runs = schedule_runs(7, r, now_time_t(), local_date(program_clock().Now()), p);
    if (problems) *problems = p;
    return runs;
  }
};

// A Monday 08:00 full run with shutdown. Before 08:00 it is due today; at or after 08:00 it is due
// next Monday.
TEST_F(ScheduleClockTest, WeeklyRunTodayOrNextWeek) {
  ScheduleRecord r;
  r.DayEnabled[1] = 1;  // Monday
  r.DayTime[1] = at(8, 0);
  r.DayFull[1] = 1;
  r.DayShutDown[1] = 1;
  struct Case {
    int h, m;
    int32_t expected;
  } cases[] = {
      {7, 59, due(2007, 10, 29, 8, 0)},  // Monday 29 October 2007
      {8, 0, due(2007, 11, 5, 8, 0)},
      {8, 1, due(2007, 11, 5, 8, 0)},
  };
  for (const auto& c : cases) {
    SetNow(2007, 10, 29, c.h, c.m);
    auto runs = Runs(r);
    ASSERT_EQ(runs.size(), 1u);
    // Day is the array index plus one, so Monday, at index 1, is 2.
    EXPECT_EQ(runs[0], (SchedEntry{c.expected, 7, SCHED_WEEKLY, 2, at(8, 0), 1, 1})) << c.h << ":" << c.m;
  }
}

// A monthly day the current month lacks moves to the next month that has it, taking leap years
// into account.
TEST_F(ScheduleClockTest, MonthlyDaysPassOverShortMonths) {
  struct Case {
    const char* what;
    int y, mo, d;
    int day;
    int32_t expected;
  } cases[] = {
      {"31 from 30 April", 2007, 4, 30, 31, due(2007, 5, 31, 6, 30)},
      {"29 from 1 February, not a leap year", 2007, 2, 1, 29, due(2007, 3, 29, 6, 30)},
      {"29 from 1 February, leap year", 2008, 2, 1, 29, due(2008, 2, 29, 6, 30)},
  };
  for (const auto& c : cases) {
    ScheduleRecord r;
    r.MonthlyEnabled = 1;
    r.MonthlyIncrTime = at(6, 30);
    r.MonthlyIncrShutDown = 1;
    // IncrDay is indexed from 0, so day 31 is index 30.
    r.IncrDay[c.day - 1] = 1;
    SetNow(c.y, c.mo, c.d, 12, 0);
    auto runs = Runs(r);
    ASSERT_EQ(runs.size(), 1u) << c.what;
    // An incremental run has a full flag of 0 and takes the incremental time and shutdown flag.
    EXPECT_EQ(runs[0], (SchedEntry{c.expected, 7, SCHED_MONTHLY, static_cast<uint32_t>(c.day), at(6, 30), 0, 1}))
        << c.what;
  }
}

// Day 15, set in both FullDay and IncrDay, gives a single full run at the full time. Day 16 gives
// an incremental run with its own time and shutdown flag.
TEST_F(ScheduleClockTest, DaySetAsFullAndIncrementalIsOneFullRun) {
  ScheduleRecord r;
  r.MonthlyEnabled = 1;
  r.MonthlyFullTime = at(22, 0);
  r.MonthlyFullShutDown = 1;
  r.MonthlyIncrTime = at(3, 0);
  r.MonthlyIncrShutDown = 0;
  r.FullDay[14] = 1;
  r.IncrDay[14] = 1;
  r.IncrDay[15] = 1;
  SetNow(2007, 10, 1, 12, 0);
  auto runs = Runs(r);
  ASSERT_EQ(runs.size(), 2u);
  // Day 15 takes the full time, 22:00, and the full shutdown flag, 1.
  EXPECT_EQ(runs[0], (SchedEntry{due(2007, 10, 15, 22, 0), 7, SCHED_MONTHLY, 15, at(22, 0), 1, 1}));
  EXPECT_EQ(runs[1], (SchedEntry{due(2007, 10, 16, 3, 0), 7, SCHED_MONTHLY, 16, at(3, 0), 0, 0}));
}

// A one-off run is queued only while its time is strictly ahead, and never while it is disabled.
TEST_F(ScheduleClockTest, OneOffRunOnlyWhenAhead) {
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = date_value({2007, 10, 29});
  r.OnceTime = at(10, 0);
  r.OnceFull = 0;
  r.OnceIncr = 1;
  r.OnceShutDown = 1;
  SetNow(2007, 10, 29, 9, 59, 59);
  auto runs = Runs(r);
  ASSERT_EQ(runs.size(), 1u);
  // A one-off entry keeps day 0 and time 0.0; its due time carries the moment.
  EXPECT_EQ(runs[0], (SchedEntry{due(2007, 10, 29, 10, 0), 7, SCHED_ONCE, 0, 0.0, 0, 1}));
  SetNow(2007, 10, 29, 10, 0, 0);
  // At exactly 10:00:00 the run is no longer ahead.
  EXPECT_TRUE(Runs(r).empty());
  r.OnceEnabled = 0;
  SetNow(2007, 10, 1, 0, 0);
  EXPECT_TRUE(Runs(r).empty());
}

// Values out of range each give a problem message and are skipped, while the rest of the record is
// still queued.
TEST_F(ScheduleClockTest, ValuesOutOfRangeAreDroppedNotSearchedForever) {
  SetNow(2007, 10, 29, 9, 0);
  ScheduleRecord r;
  r.OnceEnabled = 1;
  r.OnceDate = 1e300;
  r.DayEnabled[3] = 1;
  r.DayTime[3] = std::nan("");
  r.DayEnabled[4] = 1;
  r.DayTime[4] = at(9, 30);
  std::vector<std::string> problems;
  auto runs = Runs(r, &problems);
  // OnceDate 1e300 and the NaN Wednesday time give the two problems. Thursday, at index 4 (day 5),
  // remains.
  ASSERT_EQ(runs.size(), 1u);  // only Thursday survives
  EXPECT_EQ(runs[0].Day, 5u);
  EXPECT_EQ(problems.size(), 2u);

  // A queued run whose day is out of range has no next occurrence.
  for (SchedEntry bad : {SchedEntry{0, 7, SCHED_WEEKLY, 0, at(8, 0), 1, 0}, SchedEntry{0, 7, SCHED_WEEKLY, 8, 0.1, 1, 0},
                         SchedEntry{0, 7, SCHED_MONTHLY, 32, 0.1, 1, 0}, SchedEntry{0, 7, SCHED_MONTHLY, 0xFFFFFFFF, 0, 1, 0},
                         SchedEntry{0, 7, 9, 3, 0.1, 1, 0}}) {
    SchedEntry next;
    std::string problem;
    // Weekly days 0 and 8, monthly days 32 and 0xFFFFFFFF, and kind 9 each return false with a
    // problem message.
    EXPECT_FALSE(next_occurrence(bad, due(2007, 10, 29, 9, 0), {2007, 10, 29}, next, problem))
        << bad.Kind << " " << bad.Day;
    EXPECT_FALSE(problem.empty());
  }
  // A date past what the queue's 32-bit seconds hold.
  r = ScheduleRecord{};
  r.OnceEnabled = 1;
  r.OnceDate = date_value({2040, 1, 1});
  // A 2040 date cannot be held by the queue's due time, so nothing is queued.
  EXPECT_TRUE(Runs(r, &problems).empty());
  // Runs overwrites problems, so only this call's single problem is counted.
  EXPECT_EQ(problems.size(), 1u);
}

// next_occurrence finds the run after the given one from now and today. A late run skips to its
// next future slot; a run whose day is today and whose time is still ahead stays today.
TEST_F(ScheduleClockTest, NextOccurrenceAfterARun) {
  struct Case {
    const char* what;
    CivilDate today;
    TimeOfDay now;  // when the run is made, today
    SchedEntry run;
    int32_t expected;
  } cases[] = {
      // Tuesday 30 October 2007 -> Tuesday 6 November.
      {"weekly Tuesday", {2007, 10, 30}, {21, 15, 0}, {0, 7, SCHED_WEEKLY, 3, at(21, 15), 0, 1},
       due(2007, 11, 6, 21, 15)},
      {"monthly 31 on 31 January", {2007, 1, 31}, {5, 0, 0}, {0, 7, SCHED_MONTHLY, 31, at(5, 0), 1, 0},
       due(2007, 3, 31, 5, 0)},
      {"monthly 29 from February", {2007, 2, 28}, {5, 0, 0}, {0, 7, SCHED_MONTHLY, 29, at(5, 0), 1, 0},
       due(2007, 3, 29, 5, 0)},
      // A run made long after its time (a suspended machine): the next one is ahead.
      {"weekly run late by weeks", {2007, 12, 1}, {12, 0, 0}, {0, 7, SCHED_WEEKLY, 2, at(8, 0), 1, 0},
       due(2007, 12, 3, 8, 0)},
      // Made late on its own week day, before its time: today's run still comes.
      {"last Tuesday's run made on Tuesday before its time", {2007, 10, 30}, {1, 0, 0},
       {0, 7, SCHED_WEEKLY, 3, at(2, 30), 0, 0}, due(2007, 10, 30, 2, 30)},
      {"monthly 30 late by a month, before its time", {2007, 10, 30}, {1, 0, 0},
       {0, 7, SCHED_MONTHLY, 30, at(2, 30), 0, 0}, due(2007, 10, 30, 2, 30)},
      {"at its very time: next week", {2007, 10, 30}, {2, 30, 0}, {0, 7, SCHED_WEEKLY, 3, at(2, 30), 0, 0},
       due(2007, 11, 6, 2, 30)},
  };
  for (const auto& c : cases) {
    SchedEntry next;
    std::string problem;
    // The run's moment, put on the queue's scale with due().
    const int32_t now = due(c.today.year, c.today.month, c.today.day, c.now.hour, c.now.minute, c.now.second);
    ASSERT_TRUE(next_occurrence(c.run, now, c.today, next, problem)) << c.what;
    // Only Due changes; the kind, day, time and flags carry over.
    SchedEntry expected = c.run;
    expected.Due = c.expected;
    EXPECT_EQ(next, expected) << c.what;
  }
}

// ---- the queue ----

class ScheduleFolderTest : public ProgramFolderTest {
 protected:
  ZoneGuard zone_{"UTC"};
  // The clock stands at Monday 29 October 2007, 09:00 UTC.
  FakeClock clock_{utc(2007, 10, 29, 9, 0, 0)};  // Monday

  // Counts the Stop and Start calls a rebuild makes on the scheduler.
  struct CountingScheduler : SchedulerControl {
    int stops = 0, starts = 0;
    void Stop() override { ++stops; }
    void Start() override { ++starts; }
  } scheduler;

  // Writes and reads the default configuration, makes etc/bdef, and hands the counting scheduler
  // to the services.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    write_default_cfg(dir);
    ASSERT_EQ(cfg_read(Path("etc/QuelvoCLI.cfg"), globals->cfg), "");
    mkdir(Path("etc/bdef").c_str(), 0755);
    services().scheduler = &scheduler;
  }
  // Builds a fresh TBRDef. As the load test shows, construction loads the schedule into
  // current_schedule and onto the page.
  void MakeBdef() {
    auto& v = globals->views;
    delete globals->current_bdef;
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  }
  TBRDef& Bdef() { return *globals->current_bdef; }
  std::string QueueFile() { return read_file(Path("etc/sched_queue.dat")); }
  // Splits the queue file into 40-byte entry images; the file's size must be a whole number of
  // entries.
  std::vector<SchedEntry> QueueFileEntries() {
    std::string raw = QueueFile();
    std::vector<SchedEntry> out;
    for (size_t at = 0; at + 40 <= raw.size(); at += 40)
      out.push_back(decode_sched_entry(reinterpret_cast<const unsigned char*>(raw.data()) + at));
    EXPECT_EQ(raw.size() % 40, 0u);
    return out;
  }
  // The lines written in red, where the schedule errors appear.
  std::vector<std::string> Red() { return rec.Lines(clRed); }
};

// Insert keeps due order, and equal due times keep insertion order: 1, 3 and 5 all sit at 50.
TEST_F(ScheduleFolderTest, EqualDueTimesKeepTheirInsertionOrder) {
  TSchedQueue q;
  q.Insert(50)->DefId = 1;
  q.Insert(10)->DefId = 2;
  q.Insert(50)->DefId = 3;
  q.Insert(30)->DefId = 4;
  q.Insert(50)->DefId = 5;
  std::vector<uint32_t> order;
  for (const auto& e : q.Entries()) order.push_back(e.DefId);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 1, 3, 5}));
  // Removes the head, id 2.
  q.Remove(q.Head());
  SchedEntry stranger;
  q.Remove(&stranger);  // not one of its own: nothing
  EXPECT_EQ(q.Head()->DefId, 4u);
  // Save returns 0 on success. The four remaining entries take 40 bytes each.
  ASSERT_EQ(q.Save(sched_queue_path()), 0);
  EXPECT_EQ(QueueFile().size(), 4 * 40u);
  q.Clear();
  EXPECT_EQ(q.Head(), nullptr);
}

// A schedule file of exactly 208 bytes is one record, and an empty file means no schedule,
// silently. Any other size, or a missing file, gives one red error.
TEST_F(ScheduleFolderTest, LoadAndSaveTheScheduleFile) {
  write_file(Path("etc/bdef/bdef"), list_record("Fotos", 5));
  write_file(Path("etc/bdef/Fotos.backups"), "");
  ScheduleRecord stored;
  stored.DayEnabled[2] = 1;
  stored.DayTime[2] = at(8, 0);
  const std::string sched = Path("etc/bdef/Fotos.sched");
  struct Case {
    const char* what;
    std::string content;  // "-" for no file
    bool shown;
    std::string red;
  } cases[] = {
      {"empty file: no schedule", "", false, ""},
      {"one record", encode_schedule(stored), true, ""},
      {"207 bytes", encode_schedule(stored).substr(0, 207), false,
       "Error, fichero de planificación incorrecto '" + sched + "'."},
      {"209 bytes", encode_schedule(stored) + "x", false,
       "Error, fichero de planificación incorrecto '" + sched + "'."},
      {"no file", "-", false, "ERROR, stat(" + sched + ") (No such file or directory)."},
  };
  for (const auto& c : cases) {
    std::remove(sched.c_str());
    if (c.content != "-") write_file(sched, c.content);
    // The page's calendar value, so the test can see what a failed load leaves.
    globals->views.SchedulePage.shown.OnceDate = 40000.5;  // the page's calendar
    // A leftover value that every load must overwrite.
    globals->current_schedule.DayEnabled[0] = 1;           // left from another definition
    rec.Clear();
    MakeBdef();
    ScheduleRecord expected;
    if (c.shown) expected = stored;
    else expected.OnceDate = 40000;
    // Without a valid record the schedule is blank except OnceDate, which takes the whole days of
    // the page's calendar: 40000.5 becomes 40000.
    EXPECT_EQ(globals->current_schedule, expected) << c.what;
    EXPECT_EQ(globals->views.SchedulePage.shown, expected) << c.what;
    auto red = Red();
    EXPECT_EQ(red, c.red.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.red}) << c.what;
  }

  // The page's edits reach the file through WindowToSchedule and SaveSchedule.
  globals->views.SchedulePage.shown.OnceEnabled = 1;
  // WindowToSchedule copies the page into current_schedule, and SaveSchedule writes its 208-byte
  // image.
  Bdef().WindowToSchedule();
  ASSERT_TRUE(Bdef().SaveSchedule());
  EXPECT_EQ(read_file(sched), encode_schedule(globals->views.SchedulePage.shown));
}

// Only definitions with a non-zero id in the list file queue runs. The queue is kept in due order
// across definitions.
TEST_F(ScheduleFolderTest, RebuildQueuesRegisteredDefinitionsInDueOrder) {
  // Alfa is registered with a weekly, a monthly and a one-off run; Beta is not
  // registered; Gamma's schedule file is damaged; Delta's is empty.
  write_file(Path("etc/bdef/bdef"), list_record("Alfa", 11) + list_record("Beta", 0) + list_record("Gamma", 33) +
                                        list_record("Delta", 44));
  ScheduleRecord alfa;
  alfa.DayEnabled[1] = 1;  // Monday 10:00, today
  alfa.DayTime[1] = at(10, 0);
  alfa.DayFull[1] = 1;
  alfa.MonthlyEnabled = 1;
  alfa.MonthlyFullTime = at(1, 0);
  alfa.FullDay[0] = 1;  // 1 November
  alfa.OnceEnabled = 1;
  alfa.OnceDate = date_value({2007, 10, 29});
  alfa.OnceTime = at(9, 30);
  alfa.OnceShutDown = 1;
  ScheduleRecord beta;
  beta.OnceEnabled = 1;
  beta.OnceDate = date_value({2007, 10, 30});
  write_file(Path("etc/bdef/Alfa.sched"), encode_schedule(alfa));
  write_file(Path("etc/bdef/Beta.sched"), encode_schedule(beta));
  write_file(Path("etc/bdef/Gamma.sched"), std::string(100, '\0'));
  write_file(Path("etc/bdef/Delta.sched"), "");
  MakeBdef();
  rec.Clear();

  // The rebuild stops the scheduler, recomputes every run, saves the queue file and starts the
  // scheduler again.
  Bdef().RebuildScheduleQueue();
  Bdef().ShowScheduleQueue();

  // In due order: the one-off at 09:30, today's weekly run at 10:00, then the monthly run on 1
  // November.
  std::vector<SchedEntry> expected = {
      {due(2007, 10, 29, 9, 30), 11, SCHED_ONCE, 0, 0.0, 0, 1},
      {due(2007, 10, 29, 10, 0), 11, SCHED_WEEKLY, 2, at(10, 0), 1, 0},
      {due(2007, 11, 1, 1, 0), 11, SCHED_MONTHLY, 1, at(1, 0), 1, 0},
  };
  EXPECT_EQ(globals->sched_queue.Entries(), expected);
  EXPECT_EQ(QueueFileEntries(), expected);
  EXPECT_EQ(scheduler.stops, 1);
  EXPECT_EQ(scheduler.starts, 1);
  // Only Gamma's damaged file is reported. Delta's empty file simply means no schedule.
  EXPECT_EQ(Red(), std::vector<std::string>{"Error, fichero de planificación incorrecto '" +
                                            Path("etc/bdef/Gamma.sched") + "'."});
  // The countdown panel is left empty.
  EXPECT_EQ(rec.Panel(PANEL_COUNTDOWN), "");

  const auto& roots = globals->views.SchedQueueView.roots;
  ASSERT_EQ(roots.size(), 3u);
  // The caption is "[due] name".
  EXPECT_EQ(roots[0].caption, "[2007/10/29 09:30:00] Alfa");
  EXPECT_EQ(roots[0].image, 10);
  ASSERT_EQ(roots[0].children.size(), 2u);
  // The one-off run has OnceFull 0, so it shows as incremental, and its shutdown flag adds the
  // second child.
  EXPECT_EQ(roots[0].children[0].caption, "Copia incremental");
  EXPECT_EQ(roots[0].children[1].caption, "Apagar ordenador");
  EXPECT_EQ(roots[0].children[1].image, 17);
  EXPECT_EQ(roots[2].caption, "[2007/11/01 01:00:00] Alfa");
  ASSERT_EQ(roots[2].children.size(), 1u);
  // The monthly full run has no shutdown, so it has a single child.
  EXPECT_EQ(roots[2].children[0].caption, "Copia COMPLETA");
}

// Beta's id is 0, so nothing is queued, the queue file is empty and the scheduler is never
// started.
TEST_F(ScheduleFolderTest, RebuildWithNothingRegisteredStartsNoScheduler) {
  write_file(Path("etc/bdef/bdef"), list_record("Beta", 0));
  ScheduleRecord beta;
  beta.DayEnabled[0] = 1;
  write_file(Path("etc/bdef/Beta.sched"), encode_schedule(beta));
  MakeBdef();
  Bdef().RebuildScheduleQueue();
  EXPECT_TRUE(globals->sched_queue.Empty());
  EXPECT_EQ(QueueFile(), "");
  EXPECT_EQ(scheduler.starts, 0);
}

TEST_F(ScheduleFolderTest, RebuildWithNoDefinitionsLeftEmptiesEverything) {
  write_file(Path("etc/bdef/bdef"), list_record("Alfa", 11));
  ScheduleRecord alfa;
  alfa.DayEnabled[5] = 1;
  write_file(Path("etc/bdef/Alfa.sched"), encode_schedule(alfa));
  MakeBdef();
  Bdef().RebuildScheduleQueue();
  Bdef().ShowScheduleQueue();
  // Alfa's single weekly run is queued.
  ASSERT_EQ(QueueFile().size(), 40u);
  ASSERT_EQ(globals->views.SchedQueueView.roots.size(), 1u);

  // Delete removes the current definition, here the only one.
  ASSERT_TRUE(Bdef().Delete());  // the last definition
  Bdef().RebuildScheduleQueue();
  Bdef().ShowScheduleQueue();
  // Each rebuild stopped the scheduler; only the first, which had runs, started it.
  EXPECT_EQ(scheduler.stops, 2);
  EXPECT_EQ(scheduler.starts, 1);
  EXPECT_TRUE(globals->sched_queue.Empty());
  EXPECT_EQ(QueueFile(), "");
  EXPECT_TRUE(globals->views.SchedQueueView.roots.empty());
}

// Queued runs already due at start are collected as missed runs for the user. Later runs are left
// alone.
TEST_F(ScheduleFolderTest, QueueFileWithPastRunsIsListedAtStartAndKeepsTheWindow) {
  write_file(Path("etc/bdef/bdef"), list_record("Alfa", 11));
  MakeBdef();
  {
    TSchedQueue q;
    *q.Insert(due(2007, 10, 28, 22, 0)) = {due(2007, 10, 28, 22, 0), 11, SCHED_WEEKLY, 1, at(22, 0), 1, 1};
    *q.Insert(due(2007, 11, 4, 22, 0)) = {due(2007, 11, 4, 22, 0), 11, SCHED_WEEKLY, 1, at(22, 0), 1, 1};
    ASSERT_EQ(q.Save(sched_queue_path()), 0);
  }
  write_file(Path(globals->cfg.LICENSE1), "k");
  write_file(Path(globals->cfg.LICENSE2), "p");
  // The 28 October entry is before the clock's 29 October 09:00; the 4 November one is not.
  load_missed_events();
  ASSERT_TRUE(globals->missed_runs_pending);
  ASSERT_EQ(globals->missed_runs.size(), 1u);
  // The missed-run caption ends with a space after the name.
  EXPECT_EQ(globals->missed_runs[0].text, "[2007/10/28 22:00:00] Alfa ");
  EXPECT_EQ(globals->missed_runs[0].children, (std::vector<std::string>{"Copia COMPLETA", "Apagar ordenador"}));
  // With missed runs pending, hidden_start_wanted(2) is false, so the window is kept.
  EXPECT_FALSE(hidden_start_wanted(2));
}

}  // namespace
}  // namespace brisko::test
