#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 is the text type of the system; UTF-8 and Windows-1252 appear only at byte edges.

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The "system ANSI code page" of the engines: Windows-1252. Unmappable characters become '?'.
std::string Utf16ToAnsi(std::u16string_view s);
std::u16string AnsiToUtf16(std::string_view s);

// Short literal helper for ASCII/UTF-8 text.
inline std::u16string U16(std::string_view s) { return Utf8ToUtf16(s); }

std::u16string IntToStr(int64_t v);
std::u16string UIntToStr(uint64_t v);
std::u16string IntToHex(uint64_t v, int digits);  // upper-case, zero-padded to digits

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
