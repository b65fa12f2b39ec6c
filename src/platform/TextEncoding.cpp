#include "TextEncoding.h"

#include <algorithm>
#include <cstring>

#include "TextCodec.h"

const TEncoding* TEncoding::UTF8() {
  static const TEncoding e(TKind::UTF8);
  return &e;
}

const TEncoding* TEncoding::Unicode() {
  static const TEncoding e(TKind::UTF16LE);
  return &e;
}

const TEncoding* TEncoding::BigEndianUnicode() {
  static const TEncoding e(TKind::UTF16BE);
  return &e;
}

const TEncoding* TEncoding::ANSI() {
  static const TEncoding e(TKind::ANSI);
  return &e;
}

std::string_view TEncoding::Preamble() const {
  switch (FKind) {
    case TKind::UTF8:
      return {"\xEF\xBB\xBF", 3};
    case TKind::UTF16LE:
      return {"\xFF\xFE", 2};
    case TKind::UTF16BE:
      return {"\xFE\xFF", 2};
    case TKind::ANSI:
      break;
  }
  return {};
}

void TEncoding::Encode(std::u16string_view s, std::string& out) const {
  switch (FKind) {
    case TKind::UTF8:
      out += Utf16ToUtf8(s);
      break;
    case TKind::ANSI:
      out += Utf16ToAnsi(s);
      break;
    case TKind::UTF16LE:
    case TKind::UTF16BE: {
      const bool le = FKind == TKind::UTF16LE;
      size_t at = out.size();
      out.resize(at + s.size() * 2);
      for (char16_t c : s) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out[at++] = le ? lo : hi;
        out[at++] = le ? hi : lo;
      }
      break;
    }
  }
}

TStreamWriter::TStreamWriter(TStream& stream, const TEncoding& encoding, bool writePreamble, size_t bufferSize)
    : FStream(stream), FEncoding(encoding), FBuffer(std::max<size_t>(bufferSize, 16)) {
  if (writePreamble) {
    std::string_view p = encoding.Preamble();
    PutBytes(p.data(), p.size());
  }
}

void TStreamWriter::Flush() {
  if (FLength == 0) return;
  size_t n = FLength;
  FLength = 0;
  FStream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(n));
}

void TStreamWriter::PutBytes(const char* p, size_t n) {
  while (n > 0) {
    if (FLength == FBuffer.size()) Flush();
    size_t k = std::min(n, FBuffer.size() - FLength);
    std::memcpy(FBuffer.data() + FLength, p, k);
    FLength += k;
    p += k;
    n -= k;
  }
}

void TStreamWriter::Write(std::u16string_view s) {
  if (FEncoding.Kind() == TEncoding::TKind::UTF8) {
    WriteUtf8(s);
    return;
  }
  FScratch.clear();
  FEncoding.Encode(s, FScratch);
  PutBytes(FScratch.data(), FScratch.size());
}

// Each call is encoded on its own, so a surrogate pair split between two calls becomes two
// replacement characters, as it would when each piece is encoded separately.
void TStreamWriter::WriteUtf8(std::u16string_view s) {
  const char16_t* p = s.data();
  const char16_t* const end = p + s.size();
  const size_t cap = FBuffer.size();
  while (p < end) {
    if (cap - FLength < 4) Flush();
    char* out = FBuffer.data() + FLength;
    const size_t n = std::min(static_cast<size_t>(end - p), cap - FLength);
    size_t k = 0;
    // ASCII runs four units at a time.
    for (; k + 4 <= n; k += 4) {
      uint64_t w;
      std::memcpy(&w, p + k, 8);
      if (w & 0xFF80FF80FF80FF80ull) break;
      out[k] = static_cast<char>(p[k]);
      out[k + 1] = static_cast<char>(p[k + 1]);
      out[k + 2] = static_cast<char>(p[k + 2]);
      out[k + 3] = static_cast<char>(p[k + 3]);
    }
    for (; k < n && p[k] < 0x80; ++k) out[k] = static_cast<char>(p[k]);
    FLength += k;
    p += k;
    if (p == end || *p < 0x80) continue;
    if (cap - FLength < 4) continue;  // flushed at the top of the loop
    uint32_t c = *p++;
    if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char* o = FBuffer.data() + FLength;
    if (c < 0x800) {
      o[0] = static_cast<char>(0xC0 | (c >> 6));
      o[1] = static_cast<char>(0x80 | (c & 0x3F));
      FLength += 2;
    } else if (c < 0x10000) {
      o[0] = static_cast<char>(0xE0 | (c >> 12));
      o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<char>(0x80 | (c & 0x3F));
      FLength += 3;
    } else {
      o[0] = static_cast<char>(0xF0 | (c >> 18));
      o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      o[3] = static_cast<char>(0x80 | (c & 0x3F));
      FLength += 4;
    }
  }
}
