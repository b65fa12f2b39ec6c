#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ctime>

#include "DateTime.h"
#include "Ticks.h"

TEST(DateTime, EncodeDecodeAndWholeMilliseconds) {
  TDateTime dt = EncodeDateTime(2026, 12, 12, 14, 5, 9, 123);
  TDateTimeParts p = DecodeDateTime(dt);
  EXPECT_EQ(p.Year, 2026);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 12);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.Minute, 5);
  EXPECT_EQ(p.Second, 9);
  EXPECT_EQ(p.MilliSecond, 123);  // never .122 from a truncated fraction
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
  // The last millisecond of a day stays in that day.
  TDateTimeParts last = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(last.Day, 29);
  EXPECT_EQ(last.MilliSecond, 999);
}

TEST(DateTime, FormatWithTimeSeparator) {
  TDateTime dt = EncodeDateTime(2026, 3, 7, 9, 4, 5, 6);
  SetTimeSeparator(u':');
  EXPECT_EQ(FormatDateTime(u"dd-mm-yy hh:nn:ss.zzz", dt), u"07-03-26 09:04:05.006");
  EXPECT_EQ(FormatDateTime(u"dd-mm-yyyy", dt), u"07-03-2026");
  SetTimeSeparator(u'.');
  EXPECT_EQ(FormatDateTime(u"hh:nn:ss", dt), u"09.04.05");
  EXPECT_EQ(FormatDateTime(u"'at' h\"h\"", dt), u"at 9h");
  SetTimeSeparator(u':');
}

TEST(DateTime, FarDatesFormatWithoutOverflow) {
  // Years before 0 keep their sign in front of the digits.
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd", EncodeDateTime(-1, 3, 4)), u"-0001-03-04");
  // NaN counts as the epoch; values past about 285,000 years are pinned there.
  EXPECT_EQ(DateTimeToMSecs(std::nan("")), 0);
  EXPECT_EQ(DateTimeToMSecs(1e300), 9007199254740992);
  EXPECT_EQ(DateTimeToMSecs(-std::numeric_limits<double>::infinity()), -9007199254740992);
  const TDateTimeParts p = DecodeDateTime(-1e300);
  EXPECT_LT(p.Year, -280000);
  EXPECT_TRUE(p.Month >= 1 && p.Month <= 12 && p.Hour >= 0 && p.Hour <= 23);
}

TEST(DateTime, IsoWeekYearAtYearEnd) {
  struct Case {
    int y, m, d, weekYear, week;
  } cases[] = {
      {2024, 12, 30, 2025, 1}, {2024, 12, 31, 2025, 1}, {2021, 1, 3, 2020, 53},
      {2026, 1, 1, 2026, 1},   {2026, 12, 12, 2026, 50},
  };
  for (const auto& c : cases) {
    int wy = 0, w = 0;
    DecodeISOWeek(EncodeDateTime(c.y, c.m, c.d, 12), wy, w);
    EXPECT_EQ(wy, c.weekYear) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w, c.week) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DateTime, InjectedClockDrivesNow) {
  setenv("TZ", "UTC", 1);
  tzset();
  SetClockForTest([] { return int64_t{1765547109123}; });  // 2025-12-12 13:45:09.123 UTC
  TDateTimeParts p = DecodeDateTime(Now());
  SetClockForTest({});
  EXPECT_EQ(p.Year, 2025);
  EXPECT_EQ(p.Hour, 13);
  EXPECT_EQ(p.Second, 9);
  EXPECT_EQ(p.MilliSecond, 123);
}

TEST(Ticks, OffsetMovesTheCounterAcrossTheWrap) {
  SetTickOffsetForTest(0);
  uint32_t base = GetTickCount();
  SetTickOffsetForTest(0u - base - 10u);  // ten milliseconds before the wrap
  uint32_t before = GetTickCount();
  EXPECT_GE(before, 0xFFFFFFF0u - 1000u);
  SetTickOffsetForTest(0);
}
