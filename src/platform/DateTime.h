#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t UnixDateDelta = 25569;  // days from 1899-12-30 to 1970-01-01

struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// Whole milliseconds since 1899-12-30 (rounded, so .123 never reads back as .122).
int64_t DateTimeToMSecs(TDateTime dt);
TDateTime MSecsToDateTime(int64_t ms);

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
TDateTimeParts DecodeDateTime(TDateTime dt);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
int64_t DaysFromCivil(int year, int month, int day);  // days since 1970-01-01
// ISO 8601 week number and its week-year.
void DecodeISOWeek(TDateTime dt, int& weekYear, int& week);

// Wall clock: UTC milliseconds since the Unix epoch. Tests inject their own.
using TClockFunc = std::function<int64_t()>;
int64_t UtcNowMSecs();
void SetClockForTest(TClockFunc clock);  // an empty function restores the system clock

// Local time of a UTC instant, to the whole millisecond.
TDateTime UnixMSecsToLocal(int64_t unixMs);
// The current local time, whole milliseconds.
TDateTime Now();

// The user's time separator (from the locale's time format, ':' when it names none).
char16_t TimeSeparator();
// Start-up: takes the time conventions (LC_TIME) from the environment and reads the separator
// again.
void LoadLocaleTimeSettings();
void SetTimeSeparator(char16_t sep);
// The separator of a C-library time format (T_FMT): the character between its hour and minute
// conversions, whatever their flags, width or E/O modifier; ':' when there is none or it is a
// blank or not ASCII ("%H시 %M분" names hours, it separates nothing).
char16_t TimeSeparatorFromFormat(std::string_view timeFormat);

// Formats with the patterns d dd m mm yy yyyy h hh n nn s ss z zzz; ':' becomes the time
// separator; text in quotes is copied; other characters stand as they are.
std::u16string FormatDateTime(std::u16string_view format, TDateTime dt);
