// Formatters and stamps.
#include "core/format.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "codec/stamps.h"
#include "support/fake_clock.h"
#include "support/time_zone.h"

namespace brisko::test {
namespace {

constexpr std::time_t k20071029_090503_utc = 1193648703;

// Below 1024 the exact byte count is shown; above it, two decimals of the largest unit reached, so
// 1048575 bytes is 1023.999 KB, printed as 1024.00 KB.
TEST(Formatters, SizeInUnits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Cuota: 0 Bytes"},
      {1023, "Cuota: 1023 Bytes"},
      {1024, "Cuota: 1.00 KB"},
      {1536, "Cuota: 1.50 KB"},
      {1048575, "Cuota: 1024.00 KB"},  // the quotient rounds up, the unit does not change
      {1048576, "Cuota: 1.00 MB"},
      {34209793, "Cuota: 32.62 MB"},  // through single precision; double would print 32.63
      {1073741823, "Cuota: 1024.00 MB"},
      {1073741824, "Cuota: 1.00 GB"},
      {5ULL << 40, "Cuota: 5120.00 GB"},  // the comparisons use all 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(format_size("Cuota: ", c.bytes), c.text) << c.bytes;
}

// Every unit from the largest one reached down to bytes is shown, zeros included, and MB is the
// largest unit used.
TEST(Formatters, SizeExact) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Recibidos: 0 Bytes"},
      {1023, "Recibidos: 1023 Bytes"},
      {1024, "Recibidos: 1 KB, 0 Bytes"},
      {1049600, "Recibidos: 1 MB, 1 KB, 0 Bytes"},
      {1048576 + 5, "Recibidos: 1 MB, 0 KB, 5 Bytes"},
      {(1ULL << 42) + 1025, "Recibidos: 4194304 MB, 1 KB, 1 Bytes"},  // no 32-bit wrap
  };
  for (const auto& c : cases) EXPECT_EQ(format_size_exact("Recibidos: ", c.bytes), c.text) << c.bytes;
}

// Units with nothing in them are skipped, so 90000 seconds is one day and 3600 seconds, shown as
// 60 minutes, and a negative count leaves the rest of the line empty.
TEST(Formatters, Countdown) {
  struct Case {
    int32_t seconds;
    const char* rest;
  } cases[] = {
      {0, "0 segundos"},
      {1, "1 segundos"},
      {60, "60 segundos"},  // a unit is used only when strictly more is left
      {61, "1 minutos, 1 segundos"},
      {3600, "60 minutos"},
      {3661, "1 horas, 1 minutos, 1 segundos"},
      {86400, "24 horas"},
      {86401, "1 días, 1 segundos"},
      {90000, "1 días, 60 minutos"},
      {-5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_countdown(c.seconds), std::string("Copia automática en ") + c.rest) << c.seconds;
  }
}

TEST(Formatters, EscapePercent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"sin nada", "sin nada"}, {"100%", "100%%"}, {"%s%%", "%%s%%%%"}};
  // Each '%' is doubled, so "%s%%", four characters, becomes eight.
  for (const auto& c : cases) EXPECT_EQ(escape_percent(c.in), c.out);
}

TEST(Stamps, NowAndFormat) {
  ZoneGuard zone("UTC");
  FakeClock clock(k20071029_090503_utc);
  // The stamp is the local date and time written as the decimal digits YYYYMMDDhhmmss.
  EXPECT_EQ(now_stamp(), 20071029090503ULL);
  EXPECT_EQ(format_stamp(20071029090503ULL), "2007/10/29 09:05:03");
  EXPECT_EQ(format_stamp(20000101000000ULL), "2000/01/01 00:00:00");
}

TEST(Stamps, ProgramTimeForcesTheDaylightFlag) {
  ZoneGuard zone("Europe/Madrid");
  FakeClock clock;
  struct Case {
    std::time_t now;
    std::time_t expected;
  } cases[] = {
      {1183280400, 1183280400},         // 2007-07-01 09:00:00 UTC, summer time read as summer time
      {1193648703, 1193648703 - 3600},  // 2007-10-29 09:05:03 UTC, winter time read as summer time: one hour early
  };
  for (const auto& c : cases) {
    clock.Set(c.now);
    // now_time_t reads the local fields back with daylight time assumed, so only in winter does it
    // differ from the real clock.
    EXPECT_EQ(now_time_t(), static_cast<int32_t>(c.expected));
  }
}

}  // namespace
}  // namespace brisko::test
