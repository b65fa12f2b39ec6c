// Value text forms and the typed getters and setters of element texts and attributes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "TextCodec.h"
#include "nvBase64.h"
#include "nvTools.h"
#include "nvXMLUnicode.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Each byte is widened through unsigned char, so the digit and exponent strings built by Digits
// come out as the same characters in UTF-16.
void AppendAscii(std::u16string& out, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[i])));
}


// Reads 1 to maxDigits decimal digits at s[i]; advances i.
bool ReadNum(std::u16string_view s, size_t& i, int minDigits, int maxDigits, int& v) {
  int n = 0;
  v = 0;
  // Stops at maxDigits, at the first non-digit or at the end of s; v holds the digits read so far.
  while (i < s.size() && n < maxDigits && IsDigit(s[i])) {
    v = v * 10 + (s[i] - u'0');
    ++i;
    ++n;
  }
  // Fails when a digit follows the last one taken, so a run longer than maxDigits is rejected
  // rather than split: with maxDigits 2, "123/" reads 12 and then fails on the '3'.
  return n >= minDigits && !(i < s.size() && IsDigit(s[i]));
}

// Exactly n decimal digits at s[i]; advances i.
bool ReadFixed(std::u16string_view s, size_t& i, int n, int& v) {
  v = 0;
  // Unlike ReadNum, this does not look at what follows the n digits; on failure i is left at the
  // offending character.
  for (int k = 0; k < n; ++k, ++i) {
    if (i >= s.size() || !IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - u'0');
  }
  return true;
}

bool ValidDateTime(int y, int m, int d, int h, int n, int sec) {
  // Only the year's lower bound is checked; a second of 60 is rejected, and the day must not
  // exceed DaysInMonth for that year and month.
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m) && h >= 0 && h <= 23 && n >= 0 &&
         n <= 59 && sec >= 0 && sec <= 59;
}

// The scientific form with the given significant digits: the digit string and the exponent.
void Digits(double v, int significant, std::string& digits, int& exponent) {
  char buf[64];
  // to_chars with precision significant-1 gives one digit before the point and significant-1
  // after, e.g. 1234.5 with 3 gives "1.23e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, significant - 1);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  // Dropping the point turns "1.23" into "123"; the exponent is the power of ten of the first
  // digit.
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  // A '+' is skipped because from_chars does not accept it, while a '-' is left for from_chars to
  // read, so "e+03" gives 3 and "e-05" gives -5.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
}

std::u16string SpecialFloat(double v) {
  // Only called for non-finite values, so any non-NaN value here is an infinity and its sign picks
  // the text.
  if (std::isnan(v)) return u"NAN";
  return v > 0 ? u"INF" : u"-INF";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text forms

namespace XMLText {

std::u16string FloatToStr(double v) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  // Negative zero compares equal to 0 as well, so it is also written as "0", without a sign.
  if (v == 0) return u"0";
  std::string d;
  int e;
  // At most 15 significant digits, so the text is rounded and need not read back as the identical
  // double.
  Digits(v, 15, d, e);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  std::u16string out;
  if (v < 0) out.push_back(u'-');
  // Traces: 1.5e20 gives d "15", e 20 and "1.5E20"; 0.00012 gives d "12", e -4 and the next
  // branch; 1200 gives d "12", e 3 and "1200".
  if (e < -5 || e >= 15) {
    // Scientific: "1.5E20", "1E-6".
    out.push_back(static_cast<char16_t>(d[0]));
    if (d.size() > 1) {
      out.push_back(XMLFormatSettings.DecimalSeparator);
      AppendAscii(out, d.data() + 1, d.size() - 1);
    }
    out.push_back(u'E');
    AppendInt(out, e, 1);
    return out;
  }
  if (e < 0) {
    out += u"0";
    out.push_back(XMLFormatSettings.DecimalSeparator);
    // -e-1 zeros sit between the separator and the first digit: for e -4 that is three, giving
    // "0.00012".
    out.append(static_cast<size_t>(-e - 1), u'0');
    AppendAscii(out, d.data(), d.size());
    return out;
  }
  size_t intDigits = static_cast<size_t>(e) + 1;
  if (d.size() <= intDigits) {
    AppendAscii(out, d.data(), d.size());
    // Trailing zeros stripped from d are restored here up to the units place.
    out.append(intDigits - d.size(), u'0');
  } else {
    AppendAscii(out, d.data(), intDigits);
    out.push_back(XMLFormatSettings.DecimalSeparator);
    AppendAscii(out, d.data() + intDigits, d.size() - intDigits);
  }
  return out;
}

std::u16string FloatToStrFixed(double v, int32_t digits) {
  // digits is clamped to 0..18.
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  // Beyond 18 integer digits there is no fixed form with this precision.
  if (!std::isfinite(v) || std::fabs(v) >= 1e18) return FloatToStr(v);
  std::string d;  // 18 significant digits: 0.d0 d1 ... d17 * 10^(e+1)
  int e = 0;
  if (v == 0) {
    // Eighteen zeros let zero take the same rounding path as the other values.
    d.assign(18, '0');
    e = 0;
  } else {
    Digits(v, 18, d, e);
  }
  // keep counts the digits from the first significant one down to 10^-digits; it is negative when
  // the value is below 10^-(digits+1).
  int keep = e + 1 + digits;  // digits up to the last decimal wanted
  std::string kept;
  // With keep negative the value is under half a unit of the last decimal and rounds to zero:
  // 0.0006 with 2 decimals has e -4, keep -1 and gives "0.00".
  if (keep < 0) {
    kept.clear();
  } else if (keep >= static_cast<int>(d.size())) {
    // keep can reach 36, beyond d's 18 digits; the missing places are zeros, and there is no
    // dropped digit to round on.
    kept = d + std::string(static_cast<size_t>(keep) - d.size(), '0');
  } else {
    kept = d.substr(0, static_cast<size_t>(keep));
    // Half-up rounding on the first dropped digit with carry: 9.996 with 2 decimals keeps "999",
    // sees '6', carries to "000", then prepends '1' and raises e, giving "10.00".
    if (d[static_cast<size_t>(keep)] >= '5') {
      int i = keep - 1;
      for (; i >= 0; --i) {
        if (kept[static_cast<size_t>(i)] == '9') {
          kept[static_cast<size_t>(i)] = '0';
        } else {
          ++kept[static_cast<size_t>(i)];
          break;
        }
      }
      // The carry also covers keep 0: 0.006 with 2 decimals has e -3 and an empty kept; the '6'
      // rounds up to kept "1" with e -2, which later gives "0.01".
      if (i < 0) {
        kept.insert(kept.begin(), '1');
        ++e;
      }
    }
  }
  // kept holds the digits from 10^e down to 10^-digits.
  int intDigits = e + 1;
  std::string intPart, frac;
  if (intDigits <= 0) {
    intPart = "0";
    // Zeros between the separator and the first kept digit, at most digits of them; for 0.01
    // intDigits is -1, giving "0" + "1".
    frac = std::string(static_cast<size_t>(std::min(-intDigits, digits)), '0') + kept;
  } else {
    intPart = kept.substr(0, static_cast<size_t>(intDigits));
    frac = kept.size() > static_cast<size_t>(intDigits) ? kept.substr(static_cast<size_t>(intDigits)) : "";
  }
  if (frac.size() < static_cast<size_t>(digits)) frac.append(static_cast<size_t>(digits) - frac.size(), '0');
  // Padding and then truncating leaves exactly digits fraction characters.
  frac.resize(static_cast<size_t>(digits));
  while (intPart.size() > 1 && intPart[0] == '0') intPart.erase(0, 1);
  // A negative value that rounds to all zeros, e.g. -0.001 with 2 decimals, is written "0.00"
  // without a sign.
  bool zero = intPart.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
  std::u16string out;
  if (v < 0 && !zero) out.push_back(u'-');
  AppendAscii(out, intPart.data(), intPart.size());
  if (digits > 0) {
    out.push_back(XMLFormatSettings.DecimalSeparator);
    AppendAscii(out, frac.data(), frac.size());
  }
  return out;
}

bool TryStrToFloat(std::u16string_view s, double& v) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  while (n > i && s[n - 1] == u' ') --n;
  // a is rebuilt in the ASCII form from_chars reads: '+' is dropped and the configured decimal
  // separator becomes '.'.
  std::string a;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') a.push_back('-');
    ++i;
  }
  const size_t first = a.size();
  while (i < n && IsDigit(s[i])) a.push_back(static_cast<char>(s[i++]));
  const size_t intDigits = a.size() - first;
  std::string fraction;
  if (i < n && s[i] == XMLFormatSettings.DecimalSeparator) {
    ++i;
    while (i < n && IsDigit(s[i])) fraction.push_back(static_cast<char>(s[i++]));
  }
  // At least one mantissa digit is required, on either side of the separator.
  if (intDigits + fraction.size() == 0) return false;
  std::string digits = a.substr(first) + fraction;
  // A '.' is always appended, so "5" becomes "5." and ",5" becomes ".5"; both are read by
  // from_chars.
  a += '.' + fraction;
  int64_t exponent = 0;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    a.push_back('e');
    ++i;
    int sign = 1;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
      sign = s[i] == u'-' ? -1 : 1;
      a.push_back(static_cast<char>(s[i++]));
    }
    size_t expDigits = 0;
    for (; i < n && IsDigit(s[i]); ++i, ++expDigits) {
      a.push_back(static_cast<char>(s[i]));
      // The clamp keeps the exponent from overflowing on a long digit run; it is only used below
      // to place the number's magnitude.
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - u'0'), 1000000000);
    }
    // An 'E' with no digits after it is rejected, as is any text left over below.
    if (expDigits == 0) return false;
    exponent *= sign;
  }
  if (i != n) return false;
  double r;
  auto res = std::from_chars(a.data(), a.data() + a.size(), r);
  if (res.ptr != a.data() + a.size()) return false;
  // On overflow or underflow from_chars reports result_out_of_range; an underflow such as 1E-400
  // then fails below, because its scale is not 309.
  if (res.ec == std::errc() && std::isfinite(r)) {
    v = r;
    return true;
  }
  // The general form writes the largest double rounded up to 15 digits, 1.79769313486232E308,
  // which overflows: up to that text a number reads as the largest double.
  const size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return false;
  // Trailing zeros are cut, so "1.797693134862320E308" compares equal to the limit text.
  digits.erase(digits.find_last_not_of('0') + 1);
  // The number is 0.digits x 10^scale.
  const int64_t scale = static_cast<int64_t>(intDigits) - static_cast<int64_t>(lead) + exponent;
  // With the same scale and no trailing zeros, comparing the digit strings orders them by value,
  // so "17976931348623201" is rejected.
  if (scale != 309 || std::string_view(digits).substr(lead) > "179769313486232") return false;
  v = a[0] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return true;
}

std::u16string DateTimeToStr(TDateTime v) {
  // No date stands for these: they read as the float writer writes them.
  if (!std::isfinite(v)) return SpecialFloat(v);
  // Milliseconds are not written, so they are lost when the text is read back.
  TDateTimeParts p = DecodeDateTime(v);
  std::u16string out;
  out.reserve(19);
  AppendInt(out, p.Day, 2);
  out.push_back(XMLFormatSettings.DateSeparator);
  AppendInt(out, p.Month, 2);
  out.push_back(XMLFormatSettings.DateSeparator);
  AppendInt(out, p.Year, 4);
  out.push_back(u' ');
  AppendInt(out, p.Hour, 2);
  out.push_back(XMLFormatSettings.TimeSeparator);
  AppendInt(out, p.Minute, 2);
  out.push_back(XMLFormatSettings.TimeSeparator);
  AppendInt(out, p.Second, 2);
  return out;
}

bool TryStrToDateTime(std::u16string_view s, TDateTime& v) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  while (n > i && s[n - 1] == u' ') --n;
  // Cutting the view at the trimmed end lets ReadNum and the end-of-text checks ignore trailing
  // spaces.
  s = s.substr(0, n);
  int d, m, y, h = 0, mi = 0, sec = 0;
  const char16_t ds = XMLFormatSettings.DateSeparator, ts = XMLFormatSettings.TimeSeparator;
  if (!ReadNum(s, i, 1, 2, d) || i >= s.size() || s[i++] != ds) return false;
  if (!ReadNum(s, i, 1, 2, m) || i >= s.size() || s[i++] != ds) return false;
  // The year must have exactly four digits; day and month take one or two.
  if (!ReadNum(s, i, 4, 4, y)) return false;
  // The time part is optional; when present an hour needs minutes, and seconds are optional.
  if (i < s.size()) {
    if (s[i++] != u' ') return false;
    if (!ReadNum(s, i, 1, 2, h) || i >= s.size() || s[i++] != ts) return false;
    if (!ReadNum(s, i, 1, 2, mi)) return false;
    if (i < s.size()) {
      if (s[i++] != ts || !ReadNum(s, i, 1, 2, sec)) return false;
    }
    if (i != s.size()) return false;
  }
  if (!ValidDateTime(y, m, d, h, mi, sec)) return false;
  v = EncodeDateTime(y, m, d, h, mi, sec);
  return true;
}

std::u16string DateTimeToISO8601(TDateTime v, bool isUTC) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  TDateTimeParts p = DecodeDateTime(v);
  std::u16string out;
  out.reserve(29);
  AppendInt(out, p.Year, 4);
  out.push_back(u'-');
  AppendInt(out, p.Month, 2);
  out.push_back(u'-');
  AppendInt(out, p.Day, 2);
  out.push_back(u'T');
  AppendInt(out, p.Hour, 2);
  out.push_back(u':');
  AppendInt(out, p.Minute, 2);
  out.push_back(u':');
  AppendInt(out, p.Second, 2);
  out.push_back(u'.');
  AppendInt(out, p.MilliSecond, 3);
  // A zero offset is written as "Z", as is a local time whose zone offset is zero.
  long offset = 0;
  if (!isUTC) {
    // The local zone's offset at that local date and time.
    tm t{};
    t.tm_year = p.Year - 1900;
    t.tm_mon = p.Month - 1;
    t.tm_mday = p.Day;
    t.tm_hour = p.Hour;
    t.tm_min = p.Minute;
    t.tm_sec = p.Second;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    t.tm_isdst = -1;
    // tm_gmtoff is in seconds east of UTC; if mktime fails, the offset stays 0 and "Z" is written.
    if (mktime(&t) != static_cast<time_t>(-1)) offset = t.tm_gmtoff;
  }
  // An offset of -16200 seconds is -270 minutes and is written "-04:30".
  long minutes = offset / 60;
  if (minutes == 0) {
    out.push_back(u'Z');
  } else {
    out.push_back(minutes < 0 ? u'-' : u'+');
    if (minutes < 0) minutes = -minutes;
    AppendInt(out, minutes / 60, 2);
    out.push_back(u':');
    AppendInt(out, minutes % 60, 2);
  }
  return out;
}

bool TryISO8601ToDateTime(std::u16string_view s, bool returnUTC, TDateTime& v) {
  // No whitespace is trimmed and all date and time fields need their full digit count.
  size_t i = 0;
  int y, m, d, h = 0, mi = 0, sec = 0;
  int64_t ms = 0;
  if (!ReadFixed(s, i, 4, y) || i >= s.size() || s[i++] != u'-') return false;
  if (!ReadFixed(s, i, 2, m) || i >= s.size() || s[i++] != u'-') return false;
  if (!ReadFixed(s, i, 2, d)) return false;
  if (i < s.size() && s[i] == u'T') {
    ++i;
    if (!ReadFixed(s, i, 2, h) || i >= s.size() || s[i++] != u':' || !ReadFixed(s, i, 2, mi)) return false;
    if (i < s.size() && s[i] == u':') {
      ++i;
      if (!ReadFixed(s, i, 2, sec)) return false;
      if (i < s.size() && (s[i] == u'.' || s[i] == u',')) {
        ++i;
        // Milliseconds from the first three digits of the fraction, the fourth rounding.
        int digits = 0;
        int64_t frac = 0;
        bool roundUp = false;
        while (i < s.size() && IsDigit(s[i])) {
          if (digits < 3)
            frac = frac * 10 + (s[i] - u'0');
          else if (digits == 3)
            roundUp = s[i] >= u'5';
          ++digits;
          ++i;
        }
        if (digits == 0) return false;
        // Short fractions are scaled to milliseconds: ".1" gives 100, ".12345" gives 123; ".9996"
        // gives 1000, which the sum below carries into the next second.
        for (int k = digits; k < 3; ++k) frac *= 10;
        ms = frac + (roundUp ? 1 : 0);
      }
    }
  }
  int offsetMinutes = 0;
  if (i < s.size()) {
    if (s[i] == u'Z') {
      ++i;
    } else if (s[i] == u'+' || s[i] == u'-') {
      int sign = s[i++] == u'-' ? -1 : 1;
      int oh, om = 0;
      if (!ReadFixed(s, i, 2, oh)) return false;
      bool colon = i < s.size() && s[i] == u':';
      if (colon) ++i;
      // After a colon the minutes are required; without one, any characters left must be two
      // minute digits, so "+02", "+0230" and "+02:30" are read.
      if ((colon || i < s.size()) && !ReadFixed(s, i, 2, om)) return false;
      if (oh > 23 || om > 59) return false;
      offsetMinutes = sign * (oh * 60 + om);
    } else {
      return false;
    }
  }
  if (i != s.size() || !ValidDateTime(y, m, d, h, mi, sec)) return false;
  // The offset is subtracted to reach UTC: 10:00+02:00 has offsetMinutes 120, so 7,200,000 ms are
  // taken off, giving 08:00 UTC.
  int64_t unixMs = ((DaysFromCivil(y, m, d) * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms - offsetMinutes * 60000LL;
  v = returnUTC ? MSecsToDateTime(unixMs + UnixDateDelta * MSecsPerDay) : UnixMSecsToLocal(unixMs);
  return true;
}

}  // namespace XMLText

// ---------------------------------------------------------------------------------------------
// TXMLValue

std::u16string TXMLValue::AsWideString(const std::u16string& Default) const { return FValue.empty() ? Default : FValue; }

int64_t TXMLValue::AsInt64(int64_t Default) {
  // The stored value itself is trimmed, which is why this getter is not const.
  TrimStored();
  return ReadInteger(TIntForms::IntegerThenHex, 64, Default);
}

// Only the exact text "1" is true; "true" or " 1" read as false, and only empty text gives
// Default.
bool TXMLValue::AsBool(bool Default) const { return FValue.empty() ? Default : FValue == u"1"; }

double TXMLValue::AsFloat(double Default) const {
  double v;
  // Empty or malformed text fails the parse and gives Default.
  return XMLText::TryStrToFloat(FValue, v) ? v : Default;
}

TGUID TXMLValue::AsGUID(const TGUID* DefGUID) const {
  TGUID g;
  if (TryStringToGUID(FValue, g)) return g;
  return DefGUID ? *DefGUID : NullGUID;
}

void TXMLValue::Update(int32_t Value) { FValue = IntToStr(Value); }
// Written with FloatToStr, so AsFloat reads the same text back through TryStrToFloat.
void TXMLValue::Update(double Value) { FValue = XMLText::FloatToStr(Value); }
// "1" and "0" match what AsBool accepts.
void TXMLValue::Update(bool Value) { FValue = PickStr(Value, u"1", u"0"); }
void TXMLValue::Update(const std::u16string& Value) { FValue = Value; }

// The hexadecimal retry is the integer form with "$" in front.
int64_t TXMLValue::ReadInteger(TIntForms Forms, int Bits, int64_t Default) const {
  // A 32-bit read is done with TryStrToInt and widened, so range checks follow the requested
  // width.
  auto read = [Bits](std::u16string_view s, int64_t& v) {
    if (Bits == 64) return TryStrToInt64(s, v);
    int32_t v32;
    if (!TryStrToInt(s, v32)) return false;
    v = v32;
    return true;
  };
  int64_t v;
  // Integer tries only the plain form, Hex only the "$" form, and IntegerThenHex tries both in
  // that order: "FF" fails as decimal and is then read as "$FF".
  if (Forms != TIntForms::Hex && read(FValue, v)) return v;
  if (Forms != TIntForms::Integer && read(u"$" + FValue, v)) return v;
  return Default;
}

void TXMLValue::TrimStored() {
  const std::u16string_view t = TrimView(FValue);
  // FValue is reassigned only when trimming removed something.
  if (t.size() != FValue.size()) FValue = std::u16string(t);
}

// ---------------------------------------------------------------------------------------------
// TXMLText

std::u16string TXMLText::AsString(const std::u16string& Default) const {
  // Whitespace-only text gives Default, but any other text is returned untrimmed.
  return TrimView(FValue).empty() ? Default : FValue;
}

std::string TXMLText::AsAnsiString(const std::string& Default) const {
  return Utf16ToAnsi(AsString(AnsiToUtf16(Default)));
}

// The pointer refers to FValue's buffer and is valid only until FValue changes.
const char16_t* TXMLText::AsPChar(const char16_t* Default) const { return FValue.empty() ? Default : FValue.c_str(); }

int32_t TXMLText::AsInteger(int32_t Default) {
  TrimStored();
  return static_cast<int32_t>(ReadInteger(TIntForms::IntegerThenHex, 32, Default));
}

// Negative and wider numbers give the low 32 bits of their 64-bit pattern.
uint32_t TXMLText::AsDWORD(uint32_t Default) {
  TrimStored();
  // "-1" gives 0xFFFFFFFF and "4294967296" gives 0.
  return static_cast<uint32_t>(ReadInteger(TIntForms::Integer, 64, Default));
}

uint32_t TXMLText::AsDWORDHex(uint32_t Default) {
  TrimStored();
  return static_cast<uint32_t>(ReadInteger(TIntForms::Hex, 32, Default));
}

TDateTime TXMLText::AsDateTime(TDateTime Default) const {
  TDateTime v;
  return XMLText::TryStrToDateTime(FValue, v) ? v : Default;
}

std::u16string TXMLText::AsBase64String(const std::u16string& Default) const {
  if (FValue.empty()) return Default;
  // The decoded bytes are widened to UTF-16 as text, not returned as raw bytes.
  return AnsiToUtf16(Base64Decode(Utf16ToAnsi(FValue)));
}

bool TXMLText::AsGUID(TGUID& GUID) const { return TryStringToGUID(FValue, GUID); }

// ---------------------------------------------------------------------------------------------
// TXMLAttribute

int32_t TXMLAttribute::AsInteger(int32_t Default) const {
  // Unlike the element text getters, this reads the stored value as it is, without trimming.
  return static_cast<int32_t>(ReadInteger(TIntForms::IntegerThenHex, 32, Default));
}

uint32_t TXMLAttribute::AsDWORD(uint32_t Default) {
  TrimStored();
  // A 64-bit read, cut to its low 32 bits.
  return static_cast<uint32_t>(ReadInteger(TIntForms::IntegerThenHex, 64, Default));
}

uint32_t TXMLAttribute::AsDWORDHex(uint32_t Default) {
  TrimStored();
  return static_cast<uint32_t>(ReadInteger(TIntForms::Hex, 64, Default));
}

float TXMLAttribute::AsSingle(float Default) const {
  double v;
  if (FValue.empty() || !XMLText::TryStrToFloat(FValue, v)) return Default;
  // A number beyond single range cannot be read as one; one that rounds to the largest single (as
  // the 15-digit text written for it does) can.
  if (std::fabs(v) >= 0x1.ffffffp127) return Default;
  return static_cast<float>(v);
}

TDateTime TXMLAttribute::AsISODateTime(bool ReturnUTC) const {
  TDateTime v;
  // Failure gives 0, not a caller-given default.
  return XMLText::TryISO8601ToDateTime(FValue, ReturnUTC, v) ? v : 0;
}
