/*
 * Checks the date-time helpers: encoding and decoding of day-based floating values, formatting
 * with a process-wide time separator, working that separator out from a locale's time format,
 * extreme values, ISO weeks, and the test hooks for the wall clock and the tick counter. Tests
 * that change the separator, the clock hook or the tick offset put them back before they end. The
 * locale test sets environment variables only for a scope, through TScopedEnv, and returns LC_TIME
 * to C.
 */
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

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
  // Values count days from 1899-12-30, so that date is 0.0 and 1970-01-01, which is 25569 days
  // later, is 25569.0.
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
  // Each ':' in the format is written as the current separator, so hh:nn:ss gives 09.04.05 once
  // '.' is set.
  EXPECT_EQ(FormatDateTime(u"hh:nn:ss", dt), u"09.04.05");
  // Text in single or double quotes is copied as it stands, and a single h gives the hour without
  // a leading zero.
  EXPECT_EQ(FormatDateTime(u"'at' h\"h\"", dt), u"at 9h");
  // The separator is process-wide, so it is set back to ':' for later tests.
  SetTimeSeparator(u':');
}

TEST(DateTime, TimeSeparatorFromTheLocalesTimeFormat) {
  struct Case {
    const char* format;
    char16_t sep;
  } cases[] = {
      {"%H.%M.%S", u'.'},
      // Modified conversions (alternative digits, as in fa_IR, az_IR, shn_MM, lzh_TW).
      {"%OH:%OM:%OS", u':'},
      {"%OH.%OM.%OS", u'.'},
      {"%OI.%OM.%OS %p", u'.'},
      {"%EH.%EM", u'.'},
      // Flags and widths.
      {"%-I.%M", u'.'},
      {"%_2H.%M", u'.'},
      {"%l.%M.%S %p", u'.'},
      {"%k.%M", u'.'},
      // Conversions before the hour do not count.
      {"%p%I.%M.%S %Z", u'.'},
      {"%Z %I.%M.%S %p", u'.'},
      {"kl. %H.%M %z", u'.'},
      {"100%% %H.%M", u'.'},
      // No separator between hour and minute: the default.
      {"%T", u':'},
      {"%r", u':'},
      {"", u':'},
      {"%H%M", u':'},
      {"%H %p", u':'},
      {"%H\xe6\x99\x82%M\xe5\x88\x86", u':'},
      {"%H\xec\x8b\x9c %M\xeb\xb6\x84", u':'},
      {"%H.", u':'},
      {"%", u':'},
  };
  // Per the cases, the separator is the character between the hour conversion and a following
  // minute conversion, with O and E modifiers, flags and widths skipped. Anything else gives ':'.
  for (const auto& c : cases) EXPECT_EQ(TimeSeparatorFromFormat(c.format), c.sep) << c.format;
}

namespace {

// Sets an environment variable for the length of a scope, then puts back what was there.
class TScopedEnv {
 public:
  // The old value is kept only when there is one, so the destructor can tell an unset variable
  // from one it must restore.
  TScopedEnv(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  // The pointer is stored, not copied, so the name must outlive the object; the callers pass
  // string literals.
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace

TEST(DateTime, TimeSeparatorOfALocaleWithModifiedConversions) {
  // The system's own fa_IR.UTF-8 when it is installed, else one built from the locale sources
  // into a private folder.
  std::string locPath;
  // newlocale with a null base only probes whether the system has the locale, and the handle is
  // freed at once.
  if (locale_t installed = newlocale(LC_TIME_MASK, "fa_IR.UTF-8", static_cast<locale_t>(0))) {
    freelocale(installed);
  } else {
    char tmpl[] = "/tmp/lulocale.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    locPath = tmpl;
    // localedef writes the compiled locale into the private folder, and LOCPATH below points the C
    // library at it.
    const std::string build = "localedef -c -f UTF-8 -i fa_IR " + locPath + "/fa_IR.UTF-8 >/dev/null 2>&1";
    // The exit status is not used: whether LC_TIME was written decides between going on and
    // skipping.
    [[maybe_unused]] int status = std::system(build.c_str());
    if (!std::filesystem::exists(locPath + "/fa_IR.UTF-8/LC_TIME")) {
      std::filesystem::remove_all(locPath);
      GTEST_SKIP() << "no fa_IR.UTF-8 locale and none can be built here";
    }
  }
  // The separator is global, so the current one is saved and put back after the readings.
  const char16_t saved = TimeSeparator();
  std::optional<TScopedEnv> path;
  if (!locPath.empty()) path.emplace("LOCPATH", locPath);
  {
    // LC_ALL is set only while the settings load. The time format, separator and stamp are read
    // afterwards from what the load left in force, and LC_TIME is then set back to C.
    TScopedEnv all("LC_ALL", "fa_IR.UTF-8");
    LoadLocaleTimeSettings();
  }
  const std::string format = nl_langinfo(T_FMT);
  const char16_t sep = TimeSeparator();
  const std::u16string stamp = FormatDateTime(u"hh:nn:ss.zzz", EncodeDateTime(2026, 12, 10, 20, 48, 14, 511));
  setlocale(LC_TIME, "C");
  SetTimeSeparator(saved);
  path.reset();
  if (!locPath.empty()) std::filesystem::remove_all(locPath);

  // This confirms the locale really uses modified conversions, so the separator check exercises
  // that case.
  EXPECT_NE(format.find("%O"), std::string::npos) << format;
  EXPECT_EQ(sep, u':');
  EXPECT_EQ(stamp, u"20:48:14.511");
}

TEST(DateTime, FarDatesFormatWithoutOverflow) {
  // Years before 0 keep their sign in front of the digits.
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd", EncodeDateTime(-1, 3, 4)), u"-0001-03-04");
  // NaN counts as the epoch; values past about 285,000 years are pinned there.
  EXPECT_EQ(DateTimeToMSecs(std::nan("")), 0);
  // 9007199254740992 is 2^53, the widest span of whole numbers a double holds exactly. Here 1e300
  // and minus infinity come out as plus and minus that value.
  EXPECT_EQ(DateTimeToMSecs(1e300), 9007199254740992);
  EXPECT_EQ(DateTimeToMSecs(-std::numeric_limits<double>::infinity()), -9007199254740992);
  const TDateTimeParts p = DecodeDateTime(-1e300);
  EXPECT_LT(p.Year, -280000);
  // Even a huge negative value must decode to a far-past year with month and hour inside their
  // ranges.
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
    // Noon keeps the value clear of day boundaries. Because ISO weeks start on Monday and week 1
    // holds the year's first Thursday, 2024-12-30 falls in week 1 of 2025 and 2021-01-03 in week
    // 53 of 2020.
    DecodeISOWeek(EncodeDateTime(c.y, c.m, c.d, 12), wy, w);
    EXPECT_EQ(wy, c.weekYear) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w, c.week) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DateTime, InjectedClockDrivesNow) {
  // TZ is set to UTC so that local and UTC hours agree and the injected instant decodes to hour
  // 13; the variable is not set back.
  setenv("TZ", "UTC", 1);
  tzset();
  SetClockForTest([] { return int64_t{1765547109123}; });  // 2025-12-12 13:45:09.123 UTC
  TDateTimeParts p = DecodeDateTime(Now());
  // The hook is cleared straight after use, so later tests read the real clock.
  SetClockForTest({});
  EXPECT_EQ(p.Year, 2025);
  EXPECT_EQ(p.Hour, 13);
  EXPECT_EQ(p.Second, 9);
  EXPECT_EQ(p.MilliSecond, 123);
}

TEST(Ticks, OffsetMovesTheCounterAcrossTheWrap) {
  SetTickOffsetForTest(0);
  uint32_t base = GetTickCount();
  // With no offset the counter read base. 0u - base - 10u wraps to 2^32 - base - 10, so base plus
  // that offset is 2^32 - 10, ten below the wrap.
  SetTickOffsetForTest(0u - base - 10u);  // ten milliseconds before the wrap
  uint32_t before = GetTickCount();
  EXPECT_GE(before, 0xFFFFFFF0u - 1000u);
  // An offset of 0 gives later tests the unshifted counter again.
  SetTickOffsetForTest(0);
}
