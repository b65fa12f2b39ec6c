/*
 * Converts between TDateTime, a count of fractional days, and calendar fields. It goes through
 * whole-millisecond counts and a days-from-civil algorithm on the proleptic Gregorian calendar. It
 * also reads the wall clock, with an optional test clock, and converts UTC instants to local time
 * through the C library. FormatDateTime expands letter patterns using the cached time separator.
 * That separator sits in an atomic: TimeSeparator fills it from the locale's T_FMT on first use,
 * LoadLocaleTimeSettings refreshes it, and SetTimeSeparator overrides it.
 */
#include "DateTime.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "IntMath.h"
#include "TextCodec.h"

namespace {

// Guards gClock. gHasTestClock is stored with release and loaded with acquire, so the ordinary
// path can skip this lock.
std::mutex gClockLock;
TClockFunc gClock;
std::atomic<bool> gHasTestClock{false};  // the system clock is read without taking the lock

// 0 means the separator has not been read from the locale yet.
std::atomic<char16_t> gTimeSep{0};

// Moves i past the conversion that starts at f[i] == '%' (flags, width, an E or O modifier) and
// returns its conversion character, 0 when the text ends first.
char ReadConversion(std::string_view f, size_t& i) {
  // Example: with f = "%_3OH" and i = 0, the loop skips '_', then '3', then the 'O' modifier,
  // returns 'H' and leaves i at 5.
  ++i;
  while (i < f.size() && std::string_view("_-0^#").find(f[i]) != std::string_view::npos) ++i;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
  if (i < f.size() && (f[i] == 'E' || f[i] == 'O')) ++i;
  return i < f.size() ? f[i++] : '\0';
}

char16_t LocaleTimeSeparator() {
  // nl_langinfo reads the current LC_TIME, so the result depends on whether setlocale has already
  // run.
  const char* fmt = nl_langinfo(T_FMT);
  return TimeSeparatorFromFormat(fmt ? fmt : "");
}

}  // namespace

// Counts years from 1 March, so the leap day falls at the end of a year. era is a 400-year block
// of 146097 days, and doy counts through 153-day groups of five months. Example for 1970-01-01: y
// becomes 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 × 146097 + 135080 − 719468 = 0.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For negative z, the era is floored by subtracting 146096 first.
static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Gives 0 for a month outside 1..12.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

int64_t DateTimeToMSecs(TDateTime dt) {
  // Beyond about 285,000 years either way there is no useful millisecond count: such values (and
  // NaN, which counts as 0) are pinned there, so no caller's date arithmetic can overflow.
  constexpr double kLimit = 9007199254740992.0;  // 2^53 ms
  const double ms = dt * static_cast<double>(MSecsPerDay);
  if (std::isnan(ms)) return 0;
  // llround rounds halves away from zero. Example: 1.5 days gives 129,600,000.
  return std::llround(std::clamp(ms, -kLimit, kLimit));
}

TDateTime MSecsToDateTime(int64_t ms) { return static_cast<double>(ms) / static_cast<double>(MSecsPerDay); }

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  // The time fields are only summed, never range-checked. For example, hour 25 adds one day plus
  // one hour.
  int64_t days = DaysFromCivil(year, month, day) + UnixDateDelta;
  int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + msec;
  return MSecsToDateTime(days * MSecsPerDay + ms);
}

TDateTimeParts DecodeDateTime(TDateTime dt) {
  int64_t total = DateTimeToMSecs(dt);
  // FloorDiv keeps the time of day non-negative before the epoch. Example: −0.25 days is
  // −21,600,000 ms, giving days = −1 and ms = 64,800,000, which is 18:00 on the day before.
  int64_t days = FloorDiv(total, MSecsPerDay);
  int64_t ms = total - days * MSecsPerDay;
  TDateTimeParts p;
  // Subtracting UnixDateDelta turns the 1899-based day count into the 1970-based count that
  // CivilFromDays uses.
  CivilFromDays(days - UnixDateDelta, p.Year, p.Month, p.Day);
  p.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

void DecodeISOWeek(TDateTime dt, int& weekYear, int& week) {
  TDateTimeParts p = DecodeDateTime(dt);
  int64_t days = DaysFromCivil(p.Year, p.Month, p.Day);
  // days % 7 is negative before 1970, and adding 7 brings it into 0..6. The +3 makes Monday 1.
  // Example: day 0 gives (0 + 7 + 3) % 7 + 1 = 4, a Thursday.
  int isoDow = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;  // 1970-01-01 was a Thursday
  // The Thursday of the week decides the ISO week-year. Example: 2021-01-01 is a Friday, its
  // Thursday is 2020-12-31, which is 365 days after 2020-01-01, so the result is week 53 of 2020.
  int64_t thursday = days - isoDow + 4;
  int y, m, d;
  CivilFromDays(thursday, y, m, d);
  weekYear = y;
  week = static_cast<int>((thursday - DaysFromCivil(y, 1, 1)) / 7) + 1;
}

int64_t UtcNowMSecs() {
  if (gHasTestClock.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(gClockLock);
    // If the test clock was cleared between the flag test and taking the lock, this falls through
    // to the system clock.
    if (gClock) return gClock();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetClockForTest(TClockFunc clock) {
  std::lock_guard<std::mutex> g(gClockLock);
  gClock = std::move(clock);
  // The flag is true only while a non-empty function is installed.
  gHasTestClock.store(static_cast<bool>(gClock), std::memory_order_release);
}

TDateTime UnixMSecsToLocal(int64_t unixMs) {
  int64_t secs = FloorDiv<int64_t>(unixMs, 1000);
  // Floored so the milliseconds stay in 0..999. Example: −1 ms gives secs = −1 and ms = 999.
  int ms = static_cast<int>(unixMs - secs * 1000);
  time_t t = static_cast<time_t>(secs);
  tm lt{};
  // localtime_r applies the time zone and daylight saving. The milliseconds are added back
  // afterwards.
  localtime_r(&t, &lt);
  return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

TDateTime Now() { return UnixMSecsToLocal(UtcNowMSecs()); }

char16_t TimeSeparator() {
  char16_t s = gTimeSep.load();
  // Only 0 triggers a locale read, so a separator set by SetTimeSeparator is kept.
  if (s == 0) {
    s = LocaleTimeSeparator();
    gTimeSep.store(s);
  }
  return s;
}

void SetTimeSeparator(char16_t sep) { gTimeSep.store(sep); }

char16_t TimeSeparatorFromFormat(std::string_view f) {
  size_t i = f.find('%');
  while (i != std::string_view::npos) {
    const char c = ReadConversion(f, i);
    if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
      const size_t next = f.find('%', i);
      // next == i means the minute conversion follows straight after the hour, as in "%H%M", so
      // there is no separator.
      if (next == std::string_view::npos || next == i) break;
      size_t after = next;
      if (ReadConversion(f, after) != 'M') break;
      const unsigned char sep = static_cast<unsigned char>(f[i]);
      // Only printable ASCII other than space counts. Example: "%H.%M" gives '.'.
      if (sep > ' ' && sep < 0x7F) return static_cast<char16_t>(sep);
      break;
    }
    // Moves past a conversion that is not an hour, such as %p, and looks for the next one.
    i = f.find('%', i);
  }
  return u':';
}

void LoadLocaleTimeSettings() {
  // Only LC_TIME: the rest (numbers, character classes) stays "C", which the text forms expect.
  setlocale(LC_TIME, "");
  gTimeSep.store(LocaleTimeSeparator());
}

std::u16string FormatDateTime(std::u16string_view f, TDateTime dt) {
  TDateTimeParts p = DecodeDateTime(dt);
  std::u16string out;
  size_t i = 0;
  // Counts the characters from i that equal c or c − 32, its upper-case form for these ASCII
  // letters. Example: "YYYY" gives 4.
  auto run = [&](char16_t c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] == c || f[i + n] == c - 32)) ++n;
    return n;
  };
  while (i < f.size()) {
    char16_t c = f[i];
    // Only ASCII letters are lowered, so "DD" and "dd" mean the same thing.
    char16_t lc = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    size_t n;
    switch (lc) {
      case u'd':
        n = run(u'd');
        AppendInt(out, p.Day, n >= 2 ? 2 : 1);
        i += n;
        break;
      case u'm':
        n = run(u'm');
        AppendInt(out, p.Month, n >= 2 ? 2 : 1);
        i += n;
        break;
      case u'y':
        n = run(u'y');
        // One or two y's print the year mod 100 in two digits. Three or more print four digits and
        // consume the whole run, so "yyyyy" uses all five letters.
        if (n <= 2)
          AppendInt(out, p.Year % 100, 2);
        else
          AppendInt(out, p.Year, 4);
        i += n;
        break;
      case u'h':
        n = run(u'h');
        AppendInt(out, p.Hour, n >= 2 ? 2 : 1);
        i += n;
        break;
      case u'n':
        n = run(u'n');
        AppendInt(out, p.Minute, n >= 2 ? 2 : 1);
        i += n;
        break;
      case u's':
        n = run(u's');
        AppendInt(out, p.Second, n >= 2 ? 2 : 1);
        i += n;
        break;
      case u'z':
        n = run(u'z');
        // Only three or more z's ask for width 3, so "zz" behaves like "z".
        AppendInt(out, p.MilliSecond, n >= 3 ? 3 : 1);
        i += n;
        break;
      case u':':
        out.push_back(TimeSeparator());
        ++i;
        break;
      case u'"':
      case u'\'': {
        // An unclosed quote copies the rest of the format. i then lands one past the end, which
        // ends the loop.
        size_t end = f.find(c, i + 1);
        if (end == std::u16string_view::npos) end = f.size();
        out.append(f.substr(i + 1, end - i - 1));
        i = end + 1;
        break;
      }
      default:
        // Copies everything else unchanged, including letters with no pattern, such as 't'.
        out.push_back(c);
        ++i;
    }
  }
  return out;
}
