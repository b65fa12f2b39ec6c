/*
 * Table-driven checks of the typed readers and writers of TXMLText, TXMLAttribute and the
 * TXMLUnicode builder: integers, Booleans, strings, floats, dates, ISO dates, GUIDs and Base64.
 * Many tests loop over a case table, check one getter per row and print the input when a row
 * fails. Written forms are checked either by reading them back or by comparing the whole saved
 * document, which PacketDoc writes without a declaration. ISO date tests run under a fixture that
 * saves and restores TZ, because their results depend on the process time zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>
#include <string_view>

#include "TextCodec.h"
#include "XMLTestUtil.h"

namespace {

// Runs one integer getter by name on a text or an attribute holding `in`; gives the result and
// the value afterwards (the trimming getters store the trimmed text).
int64_t RunIntGetter(std::string_view getter, const std::u16string& in, int64_t def, std::u16string& after) {
  // One input goes into both a text and an attribute, so a row picks either one by its "T." or
  // "A." prefix.
  TXMLText t;
  TXMLAttribute a(u"n", in);
  t.SetValue(in);
  // A 64-bit result holds every getter's return, including the unsigned 32-bit ones, without loss;
  // def is narrowed to each getter's own type.
  int64_t r = 0;
  if (getter == "T.AsInteger") r = t.AsInteger(static_cast<int32_t>(def));
  else if (getter == "T.AsDWORD") r = t.AsDWORD(static_cast<uint32_t>(def));
  else if (getter == "T.AsDWORDHex") r = t.AsDWORDHex(static_cast<uint32_t>(def));
  else if (getter == "T.AsInt64") r = t.AsInt64(def);
  else if (getter == "A.AsInteger") r = a.AsInteger(static_cast<int32_t>(def));
  else if (getter == "A.AsDWORD") r = a.AsDWORD(static_cast<uint32_t>(def));
  else if (getter == "A.AsDWORDHex") r = a.AsDWORDHex(static_cast<uint32_t>(def));
  else if (getter == "A.AsInt64") r = a.AsInt64(def);
  else ADD_FAILURE() << "unknown getter " << getter;
  // Shows whether the getter stored a trimmed value: rows expect T.AsInteger to turn " 42 " into
  // "42", while A.AsInteger leaves "42 " as it was.
  after = getter[0] == 'T' ? t.Value() : a.Value();
  return r;
}

// The rows show decimal tried first and hexadecimal second, so "1A" gives 26 and "abc" gives 2748,
// while "xyz" and "" give the default 7. "$", "0x" and "X" mark hexadecimal and may follow a sign.
// "$80000000" wraps to -2147483648, and "2147483648" fails in both bases.
TEST(XMLValues, IntegerGetters) {
  struct Case {
    const char* getter;
    std::u16string in;
    int64_t def, want;
    std::u16string after;
  } cases[] = {
      {"T.AsInteger", u" 42 ", 7, 42, u"42"},
      {"T.AsInteger", u"1A", 7, 26, u"1A"},  // hexadecimal retry
      {"T.AsInteger", u"0x10", 7, 16, u"0x10"},
      {"T.AsInteger", u"-5", 7, -5, u"-5"},
      {"T.AsInteger", u"abc", 7, 2748, u"abc"},
      {"T.AsInteger", u"xyz", 7, 7, u"xyz"},
      {"T.AsInteger", u"", 7, 7, u""},
      {"T.AsInteger", u"\t 12\r\n", 7, 12, u"12"},
      {"T.AsInteger", u"$ff", 7, 255, u"$ff"},
      {"T.AsInteger", u"+$ff", 7, 255, u"+$ff"},
      {"T.AsInteger", u"-$10", 7, -16, u"-$10"},
      {"T.AsInteger", u"X1f", 7, 31, u"X1f"},
      {"T.AsInteger", u"0X1F", 7, 31, u"0X1F"},
      {"T.AsInteger", u"0x", 7, 7, u"0x"},
      {"T.AsInteger", u"2147483647", 7, 2147483647, u"2147483647"},
      {"T.AsInteger", u"-2147483648", 7, -2147483648LL, u"-2147483648"},
      {"T.AsInteger", u"2147483648", 7, 7, u"2147483648"},  // too wide, also as hexadecimal
      {"T.AsInteger", u"$80000000", 7, -2147483648LL, u"$80000000"},
      {"T.AsInteger", u"12.5", 7, 7, u"12.5"},
      {"T.AsInteger", u"1G", 7, 7, u"1G"},
      {"T.AsInteger", u"- 5", 7, 7, u"- 5"},
      {"A.AsInteger", u"42 ", 7, 7, u"42 "},  // attributes are not trimmed
      {"A.AsInteger", u" 42", 7, 42, u" 42"},  // leading spaces belong to the integer form
      {"A.AsInteger", u"ff", 7, 255, u"ff"},
      {"A.AsInteger", u"", 7, 7, u""},
      {"T.AsDWORD", u"1A", 7, 7, u"1A"},  // no retry on texts
      {"A.AsDWORD", u"1A", 7, 26, u"1A"},
      {"T.AsDWORD", u"-1", 7, 4294967295LL, u"-1"},
      {"A.AsDWORD", u" -1 ", 7, 4294967295LL, u"-1"},
      {"T.AsDWORD", u"4294967297", 7, 1, u"4294967297"},  // low 32 bits of the 64-bit value
      {"T.AsDWORDHex", u"FFFFFFFF", 7, 4294967295LL, u"FFFFFFFF"},
      {"T.AsDWORDHex", u"100000000", 7, 7, u"100000000"},  // 32 bits on texts
      {"A.AsDWORDHex", u"100000001", 7, 1, u"100000001"},  // 64 bits on attributes
      {"T.AsDWORDHex", u"10", 7, 16, u"10"},
      {"T.AsDWORDHex", u" g ", 7, 7, u"g"},
      {"T.AsInt64", u"9223372036854775807", 7, std::numeric_limits<int64_t>::max(), u"9223372036854775807"},
      {"T.AsInt64", u"9223372036854775808", 7, 7, u"9223372036854775808"},
      {"T.AsInt64", u"FFFFFFFFFFFFFFFF", 7, -1, u"FFFFFFFFFFFFFFFF"},
      {"A.AsInt64", u" 1F ", 7, 31, u"1F"},
  };
  // The result and the stored value are checked apart, so a getter that returns the right number
  // but trims wrongly still fails.
  for (const auto& c : cases) {
    std::u16string after;
    EXPECT_EQ(RunIntGetter(c.getter, c.in, c.def, after), c.want) << c.getter << " on \"" << Utf16ToUtf8(c.in) << '"';
    EXPECT_EQ(after, c.after) << c.getter << " on \"" << Utf16ToUtf8(c.in) << '"';
  }
}

// Per the rows, empty input gives the default to every string getter. All-space input gives the
// default only to the text's AsString. AsBool reads "1" as true, gives the default on empty input
// and reads everything else, " 1" and "true" included, as false.
TEST(XMLValues, StringBooleanAndPointerGetters) {
  TXMLText t;
  TXMLAttribute a;
  struct Case {
    std::u16string in;
    std::u16string textAsString, attrAsString, asWide;
    bool asBoolTrue, asBoolFalse;
  } cases[] = {
      {u"", u"d", u"d", u"d", true, false},
      {u"   ", u"d", u"   ", u"   ", false, false},
      {u" a ", u" a ", u" a ", u" a ", false, false},
      {u"1", u"1", u"1", u"1", true, true},
      {u" 1", u" 1", u" 1", u" 1", false, false},
      {u"yes", u"yes", u"yes", u"yes", false, false},
      {u"true", u"true", u"true", u"true", false, false},
  };
  // The same t and a are reused across rows, so each SetValue must fully replace the previous
  // value.
  for (const auto& c : cases) {
    t.SetValue(c.in);
    a.SetValue(c.in);
    EXPECT_EQ(t.AsString(u"d"), c.textAsString);
    EXPECT_EQ(a.AsString(u"d"), c.attrAsString);
    EXPECT_EQ(t.AsWideString(u"d"), c.asWide);
    EXPECT_EQ(a.AsWideString(u"d"), c.asWide);
    EXPECT_EQ(t.AsBool(true), c.asBoolTrue);
    EXPECT_EQ(a.AsBool(true), c.asBoolTrue);
    EXPECT_EQ(t.AsBool(false), c.asBoolFalse);
  }

  const char16_t* def = u"D";
  t.SetValue(u"");
  // Compared by address: on empty text AsPChar hands back the default pointer itself.
  EXPECT_EQ(t.AsPChar(def), def);
  t.SetValue(u"v");
  EXPECT_EQ(std::u16string(t.AsPChar(def)), u"v");

  // Per this row, é and € become the single bytes E9 and 80, and a character with no byte becomes
  // "?".
  t.SetValue(u"caf\u00e9 \u20ac \u4e2d");
  EXPECT_EQ(t.AsAnsiString("d"), "caf\xE9 \x80 ?");
  t.SetValue(u"  ");
  // All-space text counts as empty and gives the default.
  EXPECT_EQ(t.AsAnsiString("\xE9"), "\xE9");
}

// Accepted: an optional sign, digits with "." and an optional exponent, with outer spaces trimmed.
// Commas, infinities, NaN, hexadecimal, inner spaces, a leading TAB, overflow and underflow all
// give the default -1.
TEST(XMLValues, FloatGetters) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    std::u16string in;
    double want;  // the default is -1
  } cases[] = {
      {u"2.5", 2.5},    {u"abc", -1},    {u"", -1},      {u" 2.5 ", 2.5}, {u"-0.25", -0.25},
      {u"+3", 3},       {u".5", 0.5},    {u"5.", 5},     {u"1e3", 1000},  {u"1.5E-2", 0.015},
      {u"1,5", -1},     {u"1.5.", -1},   {u"inf", -1},   {u"INF", -1},    {u"nan", -1},
      {u"1e", -1},      {u"e5", -1},     {u".", -1},     {u"1e400", -1},  {u"0x10", -1},
      {u"1 000", -1},   {u"\t1", -1},
      // The largest double as the general form writes it overflows only through that form's
      // rounding: it and what lies between it and the largest double read as the largest double.
      {u"1.79769313486232E308", kMax},       {u"-1.79769313486232e308", -kMax},
      {u"179769313486232E294", kMax},        {u"0.1797693134862320E309", kMax},
      {u"1.7976931348623159E308", kMax},     {u"1.79769313486233E308", -1},
      {u"1.797693134862320001E308", -1},     {u"1.8E308", -1},
      {u"1e-400", -1},
  };
  for (const auto& c : cases) {
    TXMLText t;
    t.SetValue(c.in);
    TXMLAttribute a(u"f", c.in);
    // Text and attribute must parse every row the same way.
    EXPECT_EQ(t.AsFloat(-1), c.want) << Utf16ToUtf8(c.in);
    EXPECT_EQ(a.AsFloat(-1), c.want) << Utf16ToUtf8(c.in);
  }
  TXMLAttribute s(u"s", u"0.1");
  // Equal to 0.1f, so the result is rounded to single precision.
  EXPECT_EQ(s.AsSingle(-1), 0.1f);
  s.SetValue(u"1e39");  // beyond single range
  EXPECT_EQ(s.AsSingle(-1), -1.0f);
  s.SetValue(u"3.4028236e38");  // rounds beyond the largest single
  EXPECT_EQ(s.AsSingle(-1), -1.0f);
  // The largest single, as written, reads back.
  s.Update(double(std::numeric_limits<float>::max()));
  EXPECT_EQ(s.AsSingle(-1), std::numeric_limits<float>::max()) << Utf16ToUtf8(s.Value());
  s.Update(-double(std::numeric_limits<float>::max()));
  EXPECT_EQ(s.AsSingle(-1), -std::numeric_limits<float>::max());
  s.SetValue(u"");
  // Empty text gives the default.
  EXPECT_EQ(s.AsSingle(-1), -1.0f);
}

// Only "d-m-yyyy" with an optional " h:n" or " h:n:s" is accepted, with outer spaces trimmed. Per
// the first rows, 45000 is 15-03-2023 and .5 is noon. An impossible day, hour 24, a two-digit
// year, slashes, a lone hour and fractional seconds all give 0.
TEST(XMLValues, DateTimeAndGUIDAndBase64Getters) {
  struct DateCase {
    std::u16string in;
    double want;  // default 0
  } dates[] = {
      {u"15-03-2023 12:00:00", 45000.5},
      {u"15-03-2023", 45000},
      {u"1-3-2023 6:30", EncodeDateTime(2023, 3, 1, 6, 30)},
      {u" 15-03-2023 12:00:00 ", 45000.5},
      {u"noon", 0},
      {u"31-02-2023", 0},
      {u"15-03-2023 24:00:00", 0},
      {u"15-03-23", 0},
      {u"15/03/2023", 0},
      {u"15-03-2023 12", 0},
      {u"15-03-2023 12:00:00.5", 0},
  };
  for (const auto& c : dates) {
    TXMLText t;
    t.SetValue(c.in);
    EXPECT_DOUBLE_EQ(t.AsDateTime(0), c.want) << Utf16ToUtf8(c.in);
  }

  const TGUID iunknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const TGUID other{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  TXMLText t;
  TXMLAttribute a;
  // Braces are required, and hexadecimal digits may be upper or lower case.
  t.SetValue(u"{00000000-0000-0000-C000-000000000046}");
  a.SetValue(u"{00000000-0000-0000-c000-000000000046}");
  EXPECT_EQ(t.AsGUID(nullptr), iunknown);
  EXPECT_EQ(a.AsGUID(nullptr), iunknown);
  TGUID g = other;
  EXPECT_TRUE(t.AsGUID(g));
  EXPECT_EQ(g, iunknown);
  // The braceless form and the one with a leading space both fail, so AsGUID does not trim. A null
  // default returns NullGUID, a pointer default returns the GUID it points to, and the bool form
  // leaves g unchanged.
  for (const char16_t* bad : {u"not a guid", u"00000000-0000-0000-C000-000000000046", u"", u" {00000000-0000-0000-C000-000000000046}"}) {
    t.SetValue(bad);
    a.SetValue(bad);
    EXPECT_EQ(t.AsGUID(nullptr), NullGUID);
    EXPECT_EQ(a.AsGUID(nullptr), NullGUID);
    EXPECT_EQ(a.AsGUID(&other), other);
    g = other;
    EXPECT_FALSE(t.AsGUID(g));
    EXPECT_EQ(g, other);
  }

  t.SetValue(u"QUJD");
  // The Base64 bytes are decoded and then read in the ANSI code page, so "QUJD" gives "ABC".
  EXPECT_EQ(t.AsBase64String(u""), u"ABC");
  t.SetValue(u"6YA=");  // bytes E9 80 in the ANSI code page
  EXPECT_EQ(t.AsBase64String(u""), u"\u00e9\u20ac");
  t.SetValue(u"");
  // Empty text gives the default.
  EXPECT_EQ(t.AsBase64String(u"d"), u"d");
}

// Local time in these tests comes from TZ; each test restores what it found.
class XMLLocalTime : public ::testing::Test {
 protected:
  // Records whether TZ existed and its value. TearDown then unsets a missing TZ instead of setting
  // it empty, which POSIX treats as a different zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library read TZ again, so later tests do not keep this test's zone.
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(XMLLocalTime, ISODateTimeBothWays) {
  // This zone is +01:00 in winter and +02:00 from the last Sunday of March to the last Sunday of
  // October, so 15 March gives +01:00 and 15 July gives +02:00.
  Zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::u16string in;
    double utc;  // AsISODateTime(True); 0 when unreadable
  } cases[] = {
      {u"2023-03-15T12:00:00.000Z", 45000.5},
      {u"2023-03-15T13:00:00.000+01:00", 45000.5},
      {u"2023-03-15T07:00:00-0500", 45000.5},
      {u"2023-03-15T12:00:00", 45000.5},  // no zone: UTC
      {u"2023-03-15T12:00Z", 45000.5},
      {u"2023-03-15", 45000},
      {u"2023-03-15T12:00:00.1234Z", 45000.5 + 123.0 / 86400000},
      {u"2023-03-15T12:00:00.1235Z", 45000.5 + 124.0 / 86400000},
      {u"", 0},
      {u"2023-3-15", 0},
      {u"2023-03-15T25:00:00Z", 0},
      {u"2023-03-15T12:00:00+01:", 0},
      {u"2023-03-15T12:00:00Q", 0},
      {u"15-03-2023", 0},
  };
  // With true every offset is brought to UTC: 13:00+01:00 and 07:00-0500 both give 45000.5, and a
  // text with no zone counts as UTC. Fractions round to milliseconds, so .1234 gives 123 ms and
  // .1235 gives 124 ms.
  for (const auto& c : cases) {
    TXMLAttribute a(u"t", c.in);
    // A tolerance of 1e-9 days, about 86 microseconds, is far below the 1 ms resolution.
    EXPECT_NEAR(a.AsISODateTime(true), c.utc, 1e-9) << Utf16ToUtf8(c.in);
  }
  TXMLAttribute a(u"t", u"2023-03-15T12:00:00.000Z");
  // With false the result is local time: 12:00Z in March is 13:00 in this zone, one hour or 1/24
  // of a day later.
  EXPECT_NEAR(a.AsISODateTime(false), 45000.5 + 1.0 / 24, 1e-9);
  a.SetValue(u"2023-07-15T12:00:00.000Z");
  // In summer the same 12:00Z reads as 14:00 local time.
  EXPECT_NEAR(a.AsISODateTime(false), EncodeDateTime(2023, 7, 15, 14, 0, 0), 1e-9);

  PacketDoc d;
  d.CreateElement(u"e", u"");
  // The UTC form writes milliseconds (7 gives ".007") and "Z". The local forms take local time and
  // append the offset of the zone in force at that call, so changing TZ between calls gives -05:00
  // and, for offset zero, "Z".
  d.AddAttribISODate(u"utc", EncodeDateTime(2023, 3, 15, 12, 0, 0, 7), true);
  d.AddAttribISODate(u"winter", 45000.5, false);
  d.AddAttribISODate(u"summer", EncodeDateTime(2023, 7, 15, 14, 0, 0), false);
  Zone("EST5");
  d.AddAttribISODate(u"est", 45000.5, false);
  Zone("UTC0");
  d.AddAttribISODate(u"zero", 45000.5, false);
  EXPECT_EQ(Saved(d), "<e utc=\"2023-03-15T12:00:00.007Z\" winter=\"2023-03-15T12:00:00.000+01:00\" "
                      "summer=\"2023-07-15T14:00:00.000+02:00\" est=\"2023-03-15T12:00:00.000-05:00\" "
                      "zero=\"2023-03-15T12:00:00.000Z\"/>");
}

// Doubles use the general form, Booleans "1" and "0", and integers plain decimal. Strings are
// stored untrimmed, and Add appends.
TEST(XMLValues, SettersWriteTheFixedForms) {
  TXMLText t;
  TXMLAttribute a;
  t.Update(2.5);
  a.Update(2.5);
  EXPECT_EQ(t.Value(), u"2.5");
  EXPECT_EQ(a.Value(), u"2.5");
  t.Update(true);
  a.Update(false);
  EXPECT_EQ(t.Value(), u"1");
  EXPECT_EQ(a.Value(), u"0");
  t.Update(-17);
  a.Update(2147483647);
  EXPECT_EQ(t.Value(), u"-17");
  EXPECT_EQ(a.Value(), u"2147483647");
  t.Update(std::u16string(u" raw "));
  EXPECT_EQ(t.Value(), u" raw ");
  t.Add(u"+");
  EXPECT_EQ(t.Value(), u" raw +");
}

// General floats: at most 15 significant digits, "." whatever the locale; what is written reads back.
TEST(XMLValues, GeneralAndFixedFloatTexts) {
  // Per the rows, 16 significant digits switch to exponent form with 15 digits kept. 0.00001 stays
  // plain but 0.000001 becomes "1E-6". 0.1 + 0.2 shows as "0.3" because 15 digits hide the binary
  // error.
  struct General {
    double v;
    const char16_t* text;
  } general[] = {
      {0.5, u"0.5"},
      {3, u"3"},
      {-2.25, u"-2.25"},
      {0, u"0"},
      {1.5, u"1.5"},
      {0.1 + 0.2, u"0.3"},
      {1.0 / 3, u"0.333333333333333"},
      {123456789012345.0, u"123456789012345"},
      {1234567890123456.0, u"1.23456789012346E15"},
      {1e20, u"1E20"},
      {0.00001, u"0.00001"},
      {0.000001, u"1E-6"},
      {-1.5e-7, u"-1.5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const auto& c : general) {
    TXMLText t;
    t.Update(c.v);
    EXPECT_EQ(t.Value(), c.text) << c.v;
    // Finite texts must read back as the same double std::stod gives for them. "NAN" and "INF" are
    // written but AsFloat rejects them, so the default -99 comes back.
    if (std::isfinite(c.v)) EXPECT_DOUBLE_EQ(t.AsFloat(-99), std::stod(Utf16ToUtf8(c.text)));
    else EXPECT_EQ(t.AsFloat(-99), -99);
  }

  // The largest doubles written read back as themselves.
  for (double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
    TXMLAttribute a;
    // The 15-digit text of the largest double lies above it. This relies on the reader accepting
    // that rounding, as FloatGetters shows.
    a.Update(v);
    EXPECT_EQ(a.AsFloat(-99), v) << Utf16ToUtf8(a.Value());
  }

  // Rows show half-away-from-zero rounding on the binary value: 0.125 gives "0.13", but 1.005
  // gives "1.00", and -2.5 gives "-3". A negative zero loses its sign, negative digits act as 0,
  // more than 18 digits are cut to 18, and 1e18 falls back to the general form.
  struct Fixed {
    double v;
    int digits;
    const char* text;
  } fixed[] = {
      {2.5, 3, "2.500"},     {3.14159, 2, "3.14"},   {2.5, 0, "3"},          {0.125, 2, "0.13"},
      {1.005, 2, "1.00"},    {-0.001, 2, "0.00"},    {9.999, 2, "10.00"},    {0.005, 2, "0.01"},
      {-2.5, 0, "-3"},       {0, 3, "0.000"},        {12345.678, 1, "12345.7"}, {0.5, 0, "1"},
      {1e-20, 18, "0.000000000000000000"}, {1.5, -3, "2"}, {1.25, 40, "1.250000000000000000"},
      {1e18, 2, "1E18"},
  };
  for (const auto& c : fixed) {
    PacketDoc d;
    d.CreateElement(u"e", u"");
    // Each row writes into a fresh document and reads back through GetAttrib.
    d.AddAttrib(u"f", c.v, c.digits);
    EXPECT_EQ(Utf16ToUtf8(d.GetAttrib(u"f").Value()), c.text) << c.v << " with " << c.digits;
  }
}

TEST(XMLValues, BuilderTextForms) {
  const TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  PacketDoc d;
  d.CreateElement(u"e", u"");
  // Hexadecimal is written in upper case without padding: -1 is 32-bit "FFFFFFFF" here and 16 "F"s
  // through the 64-bit writer. WriteElementHex pads to the width given. AddAttribColor drops the
  // top byte and reverses the other three, so 0xFF336699 gives "996633".
  d.AddAttribHex(u"h1", -1);
  d.AddAttribHex(u"h2", 255);
  d.AddAttribColor(u"c1", 0x00FF0000);
  d.AddAttribColor(u"c2", 0xFF336699);
  d.AddAttrib(u"f", 1.5);
  d.AddAttrib(u"i64", static_cast<int64_t>(-9000000000LL));
  d.AddAttrib(u"g", g);
  d.AddAttrib(u"b", false);
  d.WriteHex(u"h", 0u);
  d.WriteHex(u"h64", static_cast<int64_t>(-1));
  d.WriteElementHex(u"hx", 255, 4);
  d.WriteDateTime(u"t", 45000.5);
  // Dates are written as "dd-mm-yyyy hh:nn:ss"; milliseconds are dropped and the year keeps four
  // digits.
  d.WriteDateTime(u"t2", EncodeDateTime(999, 1, 2, 3, 4, 5, 999));
  d.WriteElement(u"b", true);
  d.WriteElement(u"g", g);
  d.WriteElement(u"w", static_cast<uint16_t>(65535));
  d.WriteElement(u"u", 4294967295u);
  d.WriteElement(u"i", -2147483647 - 1);
  d.WriteElement(u"d", 0.25);
  // AnsiString values are read in the ANSI code page and saved as UTF-8. The Base64 writer encodes
  // the ANSI bytes themselves.
  d.WriteElement(u"ansi", AnsiString("caf\xE9 \x80"));
  d.WriteElementBase64(AnsiString("b64"), AnsiString("ABC\xE9"));
  EXPECT_EQ(Saved(d),
            "<e h1=\"FFFFFFFF\" h2=\"FF\" c1=\"0000FF\" c2=\"996633\" f=\"1.5\" i64=\"-9000000000\" "
            "g=\"{0123ABCD-4567-89EF-ABCD-EF0123456789}\" b=\"0\">"
            "<h>0</h><h64>FFFFFFFFFFFFFFFF</h64><hx>00FF</hx><t>15-03-2023 12:00:00</t><t2>02-01-0999 03:04:05</t2>"
            "<b>1</b><g>{0123ABCD-4567-89EF-ABCD-EF0123456789}</g><w>65535</w><u>4294967295</u><i>-2147483648</i>"
            "<d>0.25</d><ansi>caf\xC3\xA9 \xE2\x82\xAC</ansi><b64>QUJD6Q==</b64></e>");

  // Types: numbers and Booleans as such; GUID, hexadecimal and date texts through the string form.
  const TElementType want[] = {etString, etString, etNumber, etString, etString, etBoolean, etString,
                               etNumber, etNumber, etNumber, etNumber, etString, etString};
  ASSERT_EQ(d.Root()->Count(), 13);
  // Indices follow write order: h, h64, hx, t, t2, b, g, w, u, i, d, ansi, b64.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(d.Root()->GetElement(i)->ElementType(), want[i]) << i;

  TXMLText t;
  // The date text at index 3 must read back through AsDateTime as the 45000.5 it was written from.
  t.SetValue(d.Root()->GetElement(3)->Text().Value());
  EXPECT_DOUBLE_EQ(t.AsDateTime(0), 45000.5);
}

// A descendant that overrides the string leaf writer governs the GUID, hexadecimal and date writers.
TEST(XMLValues, StringLeafWriterIsTheOneVirtualCall) {
  struct Upper : PacketDoc {
    using TXMLUnicode::WriteElement;
    int calls = 0;
    void WriteElement(const std::u16string& Name, const std::u16string& Value) override {
      ++calls;
      TXMLUnicode::WriteElement(Name, u"[" + Value + u"]");
    }
  } d;
  d.CreateElement(u"e", u"");
  d.WriteHex(u"h", 10u);
  d.WriteHex(u"h", static_cast<int64_t>(10));
  d.WriteDateTime(u"t", 0);
  d.WriteElement(u"g", NullGUID);
  d.WriteElement(u"n", 5);
  // Four calls: both hexadecimal writers, the date and the GUID go through the override. The
  // integer overload writes "5" without it.
  EXPECT_EQ(d.calls, 4);
  EXPECT_EQ(Saved(d), "<e><h>[A]</h><h>[A]</h><t>[30-12-1899 00:00:00]</t>"
                      "<g>[{00000000-0000-0000-0000-000000000000}]</g><n>5</n></e>");
}

}  // namespace

// Date-times that name no date: NaN and the infinities read as the float writer writes them;
// finite values far outside the calendar still give a date of the usual shape.
TEST(XMLValues, DateTimesWithoutADate) {
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double Value;
    const char* Text;  // nullptr: any "dd-mm-y... hh:nn:ss"
  } cases[] = {
      {std::nan(""), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
      {1e300, nullptr},
      {-1e300, nullptr},
      {std::numeric_limits<double>::max(), nullptr},
      {std::numeric_limits<double>::lowest(), nullptr},
      {1e15, nullptr},
  };
  // Both patterns allow a negative year and years longer than four digits.
  const std::regex dateShape(R"(\d\d-\d\d--?\d{4,} \d\d:\d\d:\d\d)");
  const std::regex isoShape(R"(-?\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& c : cases) {
    PacketDoc d;
    d.CreateElement(u"e", u"");
    // The same value goes to both writers: NaN and the infinities must come out as the float
    // writer's texts, and large finite values must still give a date.
    d.AddAttribISODate(u"iso", c.Value, true);
    d.WriteDateTime(u"t", c.Value);
    // The ISO text comes from the attribute; the other text comes from the first child element.
    const std::string iso = Utf16ToUtf8(d.Root()->Attrib(u"iso").Value());
    const std::string text = Utf16ToUtf8(d.Root()->GetElement(0)->Text().Value());
    if (c.Text) {
      EXPECT_EQ(text, c.Text);
      EXPECT_EQ(iso, c.Text);
    } else {
      EXPECT_TRUE(std::regex_match(text, dateShape)) << c.Value << " " << text;
      EXPECT_TRUE(std::regex_match(iso, isoShape)) << c.Value << " " << iso;
    }
  }
}
