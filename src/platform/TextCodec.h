#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 is the text type of the system; UTF-8 and Windows-1252 appear only at byte edges.

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// The same for bytes that arrive in pieces: decodes s[0, n) to o, which has room for n units, and
// moves o past what it wrote. Without Final a sequence cut at the end is left for the next call.
// The result is the count of bytes consumed.
size_t DecodeUtf8(const uint8_t* s, size_t n, char16_t*& o, bool Final);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The "system ANSI code page" of the engines: Windows-1252. Unmappable characters become '?'.
std::string Utf16ToAnsi(std::u16string_view s);
std::u16string AnsiToUtf16(std::string_view s);

// Short literal helper for ASCII/UTF-8 text.
inline std::u16string U16(std::string_view s) { return Utf8ToUtf16(s); }

// Encodes the character at p as UTF-8 into out (room for 4 bytes) and moves p past it: a
// surrogate pair is one character, a lone surrogate becomes U+FFFD. Returns the bytes written.
inline size_t EncodeUtf8(const char16_t*& p, const char16_t* end, char* out) {
  uint32_t c = *p++;
  if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00u);
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

// Appends v in decimal: a minus sign when negative, then at least minDigits digits.
void AppendInt(std::u16string& out, int64_t v, int minDigits = 1);
std::u16string IntToStr(int64_t v);
std::u16string UIntToStr(uint64_t v);
std::u16string IntToHex(uint64_t v, int digits);  // upper-case, zero-padded to digits

// s without the characters of code 32 or less at both ends (the platform's trim).
std::u16string_view TrimView(std::u16string_view s);

// ASCII-only case mapping and comparison.
std::u16string LowerCaseAscii(std::u16string_view s);
std::u16string UpperCaseAscii(std::u16string_view s);
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// Locale-style lower-casing of the whole Basic Multilingual Plane's common letters.
std::u16string LowerCaseText(std::u16string_view s);

// Integer conversion as the platform does it: optional leading blanks, a sign, the hexadecimal
// prefixes "$", "x", "X", "0x" and "0X", nothing after the digits. Hexadecimal values up to
// 0xFFFFFFFF wrap into the signed range; decimal values must fit.
bool TryStrToInt(std::u16string_view s, int32_t& value);
bool TryStrToInt64(std::u16string_view s, int64_t& value);
int32_t StrToIntDef(std::u16string_view s, int32_t def);
// Decimal integers only: an optional sign and digits, nothing before or after them.
bool TryDecimalStrToInt(std::u16string_view s, int32_t& value);
bool TryDecimalStrToInt64(std::u16string_view s, int64_t& value);
int32_t DecimalStrToIntDef(std::u16string_view s, int32_t def);
