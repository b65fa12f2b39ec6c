/*
 * Tests the text helpers: UTF-8 to and from UTF-16, Windows-1252, trimming, integer parsing and
 * formatting, ASCII case and floor division. Most tests are tables of input and expected output
 * run in a loop, with the input added to the failure message. The piecewise UTF-8 test cuts the
 * same bytes at every position and needs two DecodeUtf8 calls to join into what one call gives.
 * The encoder test sends each case through both Utf16ToUtf8 and a buffered TStreamWriter, so the
 * two paths must give the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "IntMath.h"
#include "Streams.h"
#include "TextCodec.h"
#include "TextEncoding.h"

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

// Bytes decoded in two pieces, cut anywhere, give what one piece gives: a sequence cut at the end
// of the first piece waits for the second, unless it is already invalid.
TEST(TextCodec, Utf8InPieces) {
  const std::string all = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3(\xE2\x82\xFF\xF0\x9F\x98z0123456789\xC3";
  const std::u16string whole = Utf8ToUtf16(all);
  ASSERT_EQ(whole, u"ab\u00e9\u20ac\U0001F600\uFFFD(\uFFFD\uFFFD\uFFFDz0123456789\uFFFD");
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  // cut runs from 0 to size inclusive, so both an empty first piece and the whole input in one
  // piece are tried.
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    // Sized to the byte count, which is enough: no sequence gives more UTF-16 units than it has
    // bytes.
    std::u16string out(all.size(), u'\0');
    char16_t* o = out.data();
    // With false, the decoder returns how many bytes it used and leaves an unfinished sequence at
    // the end unread; o is moved past the units it wrote.
    const size_t used = DecodeUtf8(bytes, cut, o, false);
    ASSERT_LE(used, cut);
    // No more than 3 bytes may be held back, the longest unfinished start of a 4-byte sequence.
    EXPECT_LE(cut - used, 3u) << cut;
    // The second call starts at the first unused byte; with true it must finish everything, so the
    // trailing lone lead byte still becomes U+FFFD as in the whole-string result.
    DecodeUtf8(bytes + used, all.size() - used, o, true);
    out.resize(static_cast<size_t>(o - out.data()));
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
}

// Every code up to 32 goes at both ends; inside, and above 32 (no-break space included), stays.
TEST(TextCodec, TrimView) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u" \t\r\n", u""},
      {u"a", u"a"},
      {u" a b ", u"a b"},
      {std::u16string(u"\0\x1F x\x01\0", 6), u"x"},
      {u"\u00a0x\u00a0", u"\u00a0x\u00a0"},
      {u"!\t!", u"!\t!"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimView(in), want) << Utf16ToUtf8(in);
}

TEST(TextCodec, Windows1252) {
  EXPECT_EQ(Utf16ToAnsi(u"caf\u00e9 \u20ac\u2019"), "caf\xE9 \x80\x92");
  // Characters the code page lacks become '?', a surrogate pair only one.
  EXPECT_EQ(Utf16ToAnsi(u"\u0416\U0001F600."), "\?\?.");
  EXPECT_EQ(AnsiToUtf16("\x80\x81\xFF"), u"\u20ac\u0081\u00ff");
  // Every single byte must come back unchanged after the trip to UTF-16, including 0x81, which
  // maps to U+0081.
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(one)), one) << b;
  }
}

TEST(TextCodec, TryStrToInt) {
  // Accepted forms include leading spaces, a sign before a '$', 'x' or '0x' prefix, and 32-bit hex
  // that wraps: $FFFFFFFF reads as -1, while $100000000 needs more than 32 bits and is refused.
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
    // v starts at a sentinel; it is only checked when the parse succeeds.
    int32_t v = 12345;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << Utf16ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << Utf16ToUtf8(c.text);
    }
  }
  int64_t big = 0;
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  // Decimal overflow and a 65-bit hex value are both refused by the 64-bit form.
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", big));
  EXPECT_FALSE(TryStrToInt64(u"$1FFFFFFFFFFFFFFFF", big));
}

TEST(TextCodec, DecimalConversionTakesSignAndDigitsOnly) {
  // Unlike TryStrToInt, the decimal forms refuse every hex prefix and any space, leading or
  // trailing, and exponent notation too.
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
    // DecimalStrToIntDef gives the default, -9 here, wherever the Try form fails.
    EXPECT_EQ(DecimalStrToIntDef(c.text, -9), c.ok ? c.value : -9);
    if (c.ok) {
      int64_t w = 0;
      // Each value accepted at 32 bits must also be accepted at 64 bits, with the same value.
      EXPECT_TRUE(TryDecimalStrToInt64(c.text, w));
      EXPECT_EQ(w, c.value);
    }
  }
  int64_t big = 0;
  EXPECT_TRUE(TryDecimalStrToInt64(u"-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  // 2147483648 overflows 32 bits but fits in 64.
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
  // The hex digits are padded with zeros up to the given count and written in upper case.
  EXPECT_EQ(IntToHex(0xAB, 4), u"00AB");
}

// Strings and buffered stream writers share one encoder: the same units give the same bytes,
// also where a character falls across the writer's buffer boundary.
TEST(TextCodec, OneUtf8EncoderForStringsAndStreamWriters) {
  // Null-terminated arrays let the cases hold unpaired surrogates, which a u"" literal cannot
  // contain.
  const char16_t loneHigh[] = {u'a', 0xD83D, u'b', 0};
  const char16_t loneLow[] = {0xDE00, u'c', 0};
  const char16_t highAtEnd[] = {u'd', 0xD83D, 0};
  const char16_t swapped[] = {0xDE00, 0xD83D, 0};
  struct TCase {
    std::u16string Text;
    std::string Bytes;
  } cases[] = {
      {u"plain", "plain"},
      {u"\u00e9\u07ff\u0800\uffff", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {loneHigh, "a\xEF\xBF\xBD" "b"},
      {loneLow, "\xEF\xBF\xBD" "c"},
      {highAtEnd, "d\xEF\xBF\xBD"},
      {swapped, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string(13, u'x') + u"\U0001F600\u20ac", std::string(13, 'x') + "\xF0\x9F\x98\x80\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.Text), c.Bytes);
    TMemoryStream m;
    // The last argument sets the writer's buffer size; the last case's 13 leading 'x' place the
    // following characters at that boundary.
    TStreamWriter w(m, *TEncoding::UTF8(), false, 16);
    w.Write(c.Text);
    // Flush writes out what the writer still buffers before the stream's bytes are compared.
    w.Flush();
    EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), c.Bytes);
  }
}

TEST(TextCodec, IntegerTextsAndFloorDivision) {
  struct TCase {
    int64_t Value;
    int MinDigits;
    std::u16string Text;
  } cases[] = {
      {0, 1, u"0"},
      {7, 3, u"007"},
      {-7, 3, u"-007"},
      {-1, 4, u"-0001"},
      {123456, 2, u"123456"},
      {std::numeric_limits<int64_t>::min(), 1, u"-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), 1, u"9223372036854775807"},
  };
  for (const auto& c : cases) {
    std::u16string s = u"=";
    // The sign does not count toward MinDigits: -7 with 3 gives -007.
    AppendInt(s, c.Value, c.MinDigits);
    EXPECT_EQ(s, u"=" + c.Text);
    // IntToStr takes no width, so it is only compared where MinDigits is 1.
    if (c.MinDigits == 1) {
      EXPECT_EQ(IntToStr(c.Value), c.Text);
    }
  }
  EXPECT_EQ(UIntToStr(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");

  const int64_t min = std::numeric_limits<int64_t>::min();
  struct TDiv {
    int64_t A, B, Floor;
  } divs[] = {{7, 2, 3}, {-7, 2, -4}, {-8, 2, -4}, {0, 5, 0}, {-1, 1000, -1}, {min, 1000, min / 1000 - 1}, {min, 2, min / 2}};
  // FloorDiv rounds toward minus infinity, where C++ division truncates: -7 / 2 gives -3 but the
  // floor is -4. For INT64_MIN by 1000 the truncated quotient is one too high, so the floor is min
  // / 1000 - 1; by 2 it divides exactly.
  for (const auto& d : divs) EXPECT_EQ(FloorDiv(d.A, d.B), d.Floor) << d.A << "/" << d.B;
  EXPECT_EQ(FloorDiv(-3, 2), -2);
}
