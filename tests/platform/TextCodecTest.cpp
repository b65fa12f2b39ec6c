#include <gtest/gtest.h>

#include "TextCodec.h"

TEST(TextCodec, Utf8RoundTripAndInvalidInput) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::u16string(u"a\u00e9\u20ac\U0001F600"));
  EXPECT_EQ(Utf16ToUtf8(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Invalid bytes, overlong forms and encoded surrogates each become U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFFz"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  // A lone surrogate in UTF-16 is written as U+FFFD.
  std::u16string lone = u"x";
  lone.push_back(0xD800);
  lone.push_back(u'y');
  EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(TextCodec, Windows1252) {
  EXPECT_EQ(Utf16ToAnsi(u"caf\u00e9 \u20ac\u2019"), "caf\xE9 \x80\x92");
  // Characters the code page lacks become '?', a surrogate pair only one.
  EXPECT_EQ(Utf16ToAnsi(u"\u0416\U0001F600."), "\?\?.");
  EXPECT_EQ(AnsiToUtf16("\x80\x81\xFF"), u"\u20ac\u0081\u00ff");
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(one)), one) << b;
  }
}

TEST(TextCodec, TryStrToInt) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"42", true, 42},          {u"-17", true, -17},        {u"+5", true, 5},
      {u"  7", true, 7},          {u"$1F", true, 31},         {u"x1f", true, 31},
      {u"0x10", true, 16},        {u"0XFF", true, 255},       {u"-$10", true, -16},
      {u"$FFFFFFFF", true, -1},   {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN},
      {u"2147483648", false, 0},  {u"$100000000", false, 0},  {u"", false, 0},
      {u"12a", false, 0},         {u"7 ", false, 0},          {u"0x", false, 0},
      {u"-", false, 0},           {u"abc", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 12345;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << Utf16ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << Utf16ToUtf8(c.text);
    }
  }
  int64_t big = 0;
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", big));
  EXPECT_FALSE(TryStrToInt64(u"$1FFFFFFFFFFFFFFFF", big));
}

TEST(TextCodec, DecimalConversionTakesSignAndDigitsOnly) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"42", true, 42},         {u"-17", true, -17},          {u"+5", true, 5},
      {u"007", true, 7},         {u"2147483647", true, 2147483647}, {u"-2147483648", true, INT32_MIN},
      {u"2147483648", false, 0}, {u"$1F", false, 0},           {u"0x4590", false, 0},
      {u"x1f", false, 0},        {u"-$10", false, 0},          {u" 7", false, 0},
      {u"7 ", false, 0},         {u"", false, 0},              {u"+", false, 0},
      {u"1e3", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    int32_t v = 12345;
    EXPECT_EQ(TryDecimalStrToInt(c.text, v), c.ok);
    EXPECT_EQ(DecimalStrToIntDef(c.text, -9), c.ok ? c.value : -9);
    if (c.ok) {
      int64_t w = 0;
      EXPECT_TRUE(TryDecimalStrToInt64(c.text, w));
      EXPECT_EQ(w, c.value);
    }
  }
  int64_t big = 0;
  EXPECT_TRUE(TryDecimalStrToInt64(u"-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_TRUE(TryDecimalStrToInt64(u"2147483648", big));
  EXPECT_EQ(big, 2147483648);
  for (const char16_t* bad : {u"0x1F", u"$1F", u" 7", u"9223372036854775808"}) {
    EXPECT_FALSE(TryDecimalStrToInt64(bad, big)) << Utf16ToUtf8(bad);
  }
}

TEST(TextCodec, CaseHelpers) {
  EXPECT_TRUE(SameTextAscii(u"Com.Norvane.X", u"com.norvane.x"));
  EXPECT_FALSE(SameTextAscii(u"\u00c9", u"\u00e9"));  // ASCII only
  EXPECT_EQ(LowerCaseText(u"LuRemoteSeq \u00C9"), u"luremoteseq \u00e9");
  EXPECT_EQ(IntToHex(0xAB, 4), u"00AB");
}
