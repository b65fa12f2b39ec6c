/*
 * Converts text between UTF-16 and the byte encodings UTF-8 and Windows-1252, formats and parses
 * integers as UTF-16 text, and trims and case-maps it. Utf8ToUtf16 decodes through DecodeUtf8 in
 * one final pass, and Utf16ToUtf8 encodes one character at a time through EncodeUtf8. Both
 * Windows-1252 directions use the one 32-entry table for bytes 0x80..0x9F; every other byte stands
 * for the code unit of the same value. The integer parsers share ParseInt and pass it magnitude
 * limits for their width and sign.
 */
#include "TextCodec.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cstring>
#include <cwctype>
#include <limits>

namespace {

// Windows-1252 bytes 0x80..0x9F; the five undefined bytes map to the C1 control of the same value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Accumulates digits from s[i] to the end into out, failing on an empty tail, a digit outside the
// base, or a value above limit; out is written only on success.
bool ParseDigits(std::u16string_view s, size_t i, int base, uint64_t limit, uint64_t& out) {
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = HexDigitValue(s[i]);
    if (d < 0 || d >= base) return false;
    // Checked before multiplying so v never overflows: with limit 2147483647 and v 214748364,
    // digit 8 fails because (2147483647-8)/10 is 214748363, while digit 7 passes and gives
    // 2147483647.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// Shared by the 32- and 64-bit forms: magnitude limits for decimal and hexadecimal text.
bool ParseInt(std::u16string_view s, uint64_t decPosLimit, uint64_t decNegLimit, uint64_t hexLimit,
              bool& negative, bool& hex, uint64_t& mag) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
    negative = s[i] == u'-';
    ++i;
  }
  hex = false;
  // A lone "$", "x" or "X" is a prefix too; "0x" needs two units, and a bare "0" stays decimal.
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // The hexadecimal limit ignores the sign, so the caller negates a hexadecimal magnitude by
  // wrapping.
  if (hex) return ParseDigits(s, i, 16, hexLimit, mag);
  return ParseDigits(s, i, 10, negative ? decNegLimit : decPosLimit, mag);
}

}  // namespace

// Returns where decoding stopped; o may hold more than one unit per consumed byte only for
// four-byte characters, which give two units.
size_t DecodeUtf8(const uint8_t* s, size_t n, char16_t*& o, bool Final) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      *o++ = c;
      ++i;
      // Where one ASCII byte is, more tend to follow: eight at a time.
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // Any byte with its top bit set ends the fast path; the general loop then takes that byte.
        if (w & 0x8080808080808080ull) break;
        for (int k = 0; k < 8; ++k) o[k] = s[i + k];
        o += 8;
        i += 8;
      }
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      *o++ = 0xFFFD;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Returns before the cut sequence, so the caller passes those bytes again with the next ones.
    if (k < len && i + k == n && !Final) break;  // the rest arrives with the next bytes
    // Overlong forms, values past U+10FFFF and encoded surrogates are refused: C0 80 decodes to 0,
    // below min 0x80, so it becomes one U+FFFD. For E2 82 41, k is 2, so 'A' is decoded on the
    // next turn.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = 0xFFFD;
      i += k;  // skip the bytes that looked like part of this sequence
      continue;
    }
    if (cp < 0x10000) {
      *o++ = static_cast<char16_t>(cp);
    } else {
      // U+1F600 gives 0xF600 here, then high unit 0xD800+0x3D = 0xD83D and low unit 0xDC00+0x200 =
      // 0xDE00.
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  return i;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  // No byte gives more than one unit: a four-byte character gives two.
  std::u16string out(s.size(), u'\0');
  char16_t* o = out.data();
  DecodeUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size(), o, true);
  // Trims the unused tail of the worst-case buffer.
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  // A unit gives at most 3 bytes; a surrogate pair (two units) gives 4.
  std::string out(s.size() * 3, '\0');
  const char16_t* p = s.data();
  const char16_t* const end = p + s.size();
  size_t n = 0;
  while (p < end) {
    if (*p < 0x80)
      out[n++] = static_cast<char>(*p++);
    else
      n += EncodeUtf8(p, end, out.data() + n);
  }
  out.resize(n);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    // ASCII and 0xA0..0xFF are the same byte in Windows-1252; everything else is searched in the
    // high table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    // A match at index k is byte 0x80+k: U+20AC is at index 0, so it becomes 0x80. U+0080 is not
    // in the table and becomes '?'.
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] == c) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    // A surrogate pair is one character: one '?'.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    out.push_back(mapped);
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Only 0x80..0x9F differ from Latin-1; there the table gives the character, such as 0x80 to
    // U+20AC.
    out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c));
  }
  return out;
}

namespace {

void AppendDigits(std::u16string& out, uint64_t v, int minDigits) {
  // Room for the 20 digits of the largest uint64_t.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // Pads with zeros after any sign, so -5 with minDigits 3 gives "-005".
  for (auto n = r.ptr - buf; n < minDigits; ++n) out.push_back(u'0');
  for (const char* p = buf; p < r.ptr; ++p) out.push_back(static_cast<char16_t>(*p));
}

}  // namespace

void AppendInt(std::u16string& out, int64_t v, int minDigits) {
  if (v < 0) out.push_back(u'-');
  // Negating in unsigned arithmetic keeps INT64_MIN exact: its magnitude 9223372036854775808 does
  // not fit in int64_t.
  AppendDigits(out, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), minDigits);
}

std::u16string IntToStr(int64_t v) {
  std::u16string s;
  AppendInt(s, v);
  return s;
}

std::u16string UIntToStr(uint64_t v) {
  std::u16string s;
  AppendDigits(s, v, 1);
  return s;
}

std::u16string IntToHex(uint64_t v, int digits) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  // do-while so that zero still gives one digit, "0".
  do {
    out.insert(out.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v);
  while (static_cast<int>(out.size()) < digits) out.insert(out.begin(), u'0');
  return out;
}

std::u16string_view TrimView(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

std::u16string LowerCaseAscii(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

std::u16string UpperCaseAscii(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string LowerCaseText(std::u16string_view s) {
  // A fixed UTF-8 locale, so the result does not depend on the process's LC_CTYPE.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u16string out(s);
  for (auto& c : out) {
    // Surrogate units are left as they are.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    wint_t l = kLocale ? towlower_l(static_cast<wint_t>(c), kLocale) : static_cast<wint_t>(c);
    // ASCII letters follow the fixed rule even when the locale could not be made; for other units
    // a result outside the BMP or in the surrogate range is dropped.
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    } else if (l <= 0xFFFF && !(l >= 0xD800 && l <= 0xDFFF)) {
      c = static_cast<char16_t>(l);
    }
  }
  return out;
}

bool TryStrToInt(std::u16string_view s, int32_t& value) {
  bool neg, hex;
  uint64_t mag;
  // A decimal magnitude may reach 0x80000000 only when negative; hexadecimal text takes up to
  // 0xFFFFFFFF with either sign.
  if (!ParseInt(s, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, neg, hex, mag)) return false;
  uint32_t u = static_cast<uint32_t>(mag);
  // Wrapping negation: "$FFFFFFFF" becomes -1 without a sign, and decimal "-2147483648" becomes
  // INT32_MIN.
  if (neg) u = 0u - u;
  value = static_cast<int32_t>(u);
  return true;
}

bool TryStrToInt64(std::u16string_view s, int64_t& value) {
  bool neg, hex;
  uint64_t mag;
  if (!ParseInt(s, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, std::numeric_limits<uint64_t>::max(), neg,
                hex, mag))
    return false;
  // Hexadecimal magnitudes up to 2^64-1 wrap here the same way as in the 32-bit form.
  uint64_t u = neg ? 0ull - mag : mag;
  value = static_cast<int64_t>(u);
  return true;
}

int32_t StrToIntDef(std::u16string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

namespace {
bool IsDecimalText(std::u16string_view s) {
  // Rejects empty text, a lone sign, blanks and every hexadecimal prefix, so only a sign and
  // digits reach the shared parser.
  size_t i = !s.empty() && (s[0] == u'+' || s[0] == u'-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  return true;
}
}  // namespace

// Range limits still come from TryStrToInt; value is untouched when the text is rejected.
bool TryDecimalStrToInt(std::u16string_view s, int32_t& value) { return IsDecimalText(s) && TryStrToInt(s, value); }

bool TryDecimalStrToInt64(std::u16string_view s, int64_t& value) {
  return IsDecimalText(s) && TryStrToInt64(s, value);
}

int32_t DecimalStrToIntDef(std::u16string_view s, int32_t def) {
  int32_t v;
  return TryDecimalStrToInt(s, v) ? v : def;
}
