/*
 * Checks DecodeEntities, which replaces named and numeric references in a UTF-16 text, in two
 * ways: against a table of fixed inputs and outputs, and against SlowDecode on random texts.
 * SlowDecode cuts the text at each "&" into candidate references. It hands the name between "&"
 * and ";" to SlowReference, which resolves named references through EntityTable and numeric ones
 * with its own digit loop. Any reference that cannot be resolved is returned exactly as written.
 */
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
  // The failure message narrows each UTF-16 unit to one char, so any unit above 255 prints cut
  // down.
  for (const auto& [in, want] : cases)
    EXPECT_EQ(DecodeEntities(in), want) << std::string(in.begin(), in.end());
}

// The decoding as its rules state it, unit by unit and with a number reading of its own: the
// reference that random texts are checked against.
std::u16string SlowReference(const std::u16string& name) {
  // Every failing path returns this, so an unresolved reference leaves the text unchanged.
  const std::u16string asWritten = u"&" + name + u";";
  if (name.empty()) return asWritten;
  if (name[0] != u'#') {
    THashTable& table = EntityTable();
    THashBucket* b = table.Lookup(name);
    // A miss yields the table's default bucket, never null. A hit stores the character's code as
    // the value of its Data pointer.
    if (b == table.DefaultBucket()) return asWritten;
    return std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(b->Data())));
  }
  size_t k = 1;
  while (k < name.size() && name[k] == u' ') ++k;
  bool negative = false;
  // At most one sign is taken. Only "-" sets negative.
  if (k < name.size() && (name[k] == u'+' || name[k] == u'-')) negative = name[k++] == u'-';
  uint64_t base = 10;
  // A single "$", "x" or "X" selects hexadecimal, and so does the two-unit prefix "0x" or "0X".
  if (k < name.size() && (name[k] == u'$' || name[k] == u'x' || name[k] == u'X')) {
    base = 16, k += 1;
  } else if (name.compare(k, 2, u"0x") == 0 || name.compare(k, 2, u"0X") == 0) {
    base = 16, k += 2;
  }
  // A prefix with no digits after it, as in "&#x;" or "&#;", stays as written.
  if (k == name.size()) return asWritten;
  // Hexadecimal accepts up to 0xFFFFFFFF and negative decimal up to 2^31. Other decimals accept up
  // to 2^31-1, so "&#99999999999;" stays as written.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t m = 0;
  for (; k < name.size(); ++k) {
    const char16_t c = name[k];
    // Any unit that is not a hex digit maps to 99, so it fails the base check below. Decimal also
    // rejects a-f, as in "&#1F;".
    const uint64_t d = c >= u'0' && c <= u'9'   ? c - u'0'
                       : c >= u'a' && c <= u'f' ? c - u'a' + 10
                       : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                : 99;
    if (d >= base) return asWritten;
    m = m * base + d;
    // The limit is checked after each digit, so m stays below 2^36 and cannot overflow.
    if (m > limit) return asWritten;
  }
  // A negative value skips the range check and keeps the low 16 bits of its negation. For example,
  // -65 gives 0xFFBF and -2147483648 gives 0.
  if (negative) return std::u16string(1, static_cast<char16_t>((0 - m) & 0xFFFF));
  if (m < 0x10000) return std::u16string(1, static_cast<char16_t>(m));
  if (m > 0x10FFFF) return asWritten;
  // For 65601 (0x10041), the offset 0x41 splits into a high unit of 0xD800 and a low unit of
  // 0xDC41.
  return {static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10)),
          static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF))};
}

std::u16string SlowDecode(const std::u16string& s) {
  std::u16string out;
  size_t start = 0, i = 0;
  while (i + 1 < s.size()) {  // the last unit never starts a reference
    if (s[i] != u'&') {
      ++i;
      continue;
    }
    out += s.substr(start, i - start);
    start = i;
    size_t j = i + 1;
    while (j < s.size() && s[j] != u';' && s[j] != u'&') ++j;
    // With no terminator, this "&" is kept as text and the scan moves one unit on.
    if (j == s.size()) {
      ++i;
    } else if (s[j] == u'&') {
      out += s.substr(i, j - i);
      start = i = j;
    } else {
      out += SlowReference(s.substr(i + 1, j - i - 1));
      start = i = j + 1;
    }
  }
  // Whatever follows the last handled reference is copied unchanged.
  return out + s.substr(start);
}

// Random texts over the pieces that matter decode as the slow reference does, and never grow.
TEST(DecodeEntities, RandomTextsAgainstAReference) {
  static const std::u16string kPieces[] = {u"&",      u"&#",       u"&#x",        u"&#$",      u"&#-",
                                           u"&#0x",   u";",        u" ",          u"amp",      u"lt",
                                           u"65",     u"3C",       u"1F600",      u"8000003C", u"10FFFF",
                                           u"110000", u"FFFFFFFF", u"2147483648", u"a",        u"\u00e9"};
  // The fixed seed makes every run test the same 20000 texts.
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::u16string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += kPieces[rng() % std::size(kPieces)];
    const std::u16string d = DecodeEntities(s);
    ASSERT_EQ(d, SlowDecode(s)) << std::string(s.begin(), s.end());
    ASSERT_LE(d.size(), s.size());
  }
}

}  // namespace
