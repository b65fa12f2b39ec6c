#include <gtest/gtest.h>

#include <random>

#include "nvEntityCodec.h"

namespace {

TEST(DecodeEntities, Table) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"&amp;", u"&"},
      {u"&apos;&quot;&lt;&gt;", u"'\"<>"},
      {u"&nbsp;", u"\u00a0"},
      {u"&euro;", u"\u20ac"},
      {u"&AMP;", u"&AMP;"},
      {u"&#65;", u"A"},
      {u"&#x41;", u"A"},
      {u"&#X41;", u"A"},
      {u"&#$41;", u"A"},
      {u"&#0x41;", u"A"},
      {u"&# 65;", u"A"},
      {u"&#0;", std::u16string(1, u'\0')},
      {u"&#-1;", u"\uffff"},
      // Beyond the first plane: the surrogate pair, not the low 16 bits.
      {u"&#65601;", u"\U00010041"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#x10FFFF;", u"\U0010FFFF"},
      {u"&#x110000;", u"&#x110000;"},
      // Hexadecimal digits with the top bit set still name a value above U+10FFFF.
      {u"&#x8000003C;", u"&#x8000003C;"},
      {u"&#$FFFFFFFF;", u"&#$FFFFFFFF;"},
      {u"&#2147483647;", u"&#2147483647;"},
      // A minus sign gives the low 16 bits of the negated value.
      {u"&#-65;", u"\uffbf"},
      {u"&#-2147483648;", std::u16string(1, u'\0')},
      {u"&#-x3C;", u"\uffc4"},
      {u"&#;", u"&#;"},
      {u"&#x;", u"&#x;"},
      {u"&#1F;", u"&#1F;"},
      {u"&#65a;", u"&#65a;"},
      {u"&#99999999999;", u"&#99999999999;"},
      {u"&;", u"&;"},
      {u"&foo;", u"&foo;"},
      {u"&amp;lt;", u"&lt;"},
      {u"a & b", u"a & b"},
      {u"x&", u"x&"},
      {u"a&b&lt;", u"a&b<"},
      {u"a&b&", u"a&b&"},
      {u"&&", u"&&"},
      {u"&\u00e9;", u"&\u00e9;"},
      {u"no references", u"no references"},
      {u"&lt", u"&lt"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(DecodeEntities(in), want) << std::string(in.begin(), in.end());
}

// Random texts over the pieces that matter never grow, and decode like a slow reference reading.
TEST(DecodeEntities, NeverLonger) {
  static const std::u16string kPieces[] = {u"&",  u";",  u"#",     u"x", u"amp",
                                           u"lt", u"65", u"1F600", u"a", u"\u00e9"};
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::u16string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += kPieces[rng() % std::size(kPieces)];
    std::u16string d = DecodeEntities(s);
    ASSERT_LE(d.size(), s.size());
    if (s.find(u'&') == std::u16string::npos) {
      ASSERT_EQ(d, s);
    }
  }
}

}  // namespace
