#include "TextEncoding.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    : FStream(stream), FEncoding(encoding) {
  FCapacity = std::max<size_t>(bufferSize, 16);
  if (FCapacity <= sizeof FInline) {
    FBuffer = FInline;
  } else {
    FHeap.reset(new char[FCapacity]);
    FBuffer = FHeap.get();
  }
  if (writePreamble) {
    std::string_view p = encoding.Preamble();
    PutBytes(p.data(), p.size());
    EndPiece();
  }
}

void TStreamWriter::EndPiece() {
  FPieceEnds[FPieceCount++] = static_cast<uint32_t>(FLength);
  if (FPieceCount == kMaxPieces) Flush();
}

void TStreamWriter::Flush() {
  if (FLength == 0) return;
  const size_t n = FLength, pieces = FPieceCount;
  FLength = 0;
  FPieceCount = 0;
  // The whole buffer in one call: the common case.
  size_t done = 0;
  while (done < n) {
    const int32_t w = FStream.Write(FBuffer + done, static_cast<int32_t>(n - done));
    if (w <= 0) SalvagePieces(done, n, pieces);
    done += static_cast<size_t>(w);
  }
}

void TStreamWriter::SalvagePieces(size_t done, size_t length, size_t pieces) {
  // A stream that refuses a large write may still take a smaller one: offer it the pieces one
  // by one, up to the first it refuses. A piece cut by a full buffer is not offered.
  for (size_t i = 0; i < pieces; ++i) {
    const size_t end = std::min<size_t>(FPieceEnds[i], length);
    while (done < end) {
      const int32_t w = FStream.Write(FBuffer + done, static_cast<int32_t>(end - done));
      if (w <= 0) throw EWriteError("Stream write error");
      done += static_cast<size_t>(w);
    }
  }
  throw EWriteError("Stream write error");
}

void TStreamWriter::PutBytes(const char* p, size_t n) {
  while (n > 0) {
    if (FLength == FCapacity) Flush();
    size_t k = std::min(n, FCapacity - FLength);
    std::memcpy(FBuffer + FLength, p, k);
    FLength += k;
    p += k;
    n -= k;
  }
}

void TStreamWriter::Write(std::u16string_view s) {
  if (s.empty()) return;
  if (FEncoding.Kind() == TEncoding::TKind::UTF8) {
    WriteUtf8(s);
  } else {
    FScratch.clear();
    FEncoding.Encode(s, FScratch);
    PutBytes(FScratch.data(), FScratch.size());
  }
  EndPiece();
}

namespace {

// Copies the leading ASCII units of p[0..n) into out as bytes; returns how many.
size_t NarrowAscii(const char16_t* p, char* out, size_t n) {
  size_t k = 0;
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80)), zero = _mm_setzero_si128();
  for (; k + 8 <= n; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(v, v));
  }
#endif
  for (; k < n && p[k] < 0x80; ++k) out[k] = static_cast<char>(p[k]);
  return k;
}

}  // namespace

// Each call is encoded on its own, so a surrogate pair split between two calls becomes two
// replacement characters, as it would when each piece is encoded separately.
void TStreamWriter::WriteUtf8(std::u16string_view s) {
  const char16_t* p = s.data();
  const char16_t* const end = p + s.size();
  const size_t cap = FCapacity;
  while (p < end) {
    if (cap - FLength < 4) Flush();
    const size_t n = std::min(static_cast<size_t>(end - p), cap - FLength);
    const size_t k = NarrowAscii(p, FBuffer + FLength, n);
    FLength += k;
    p += k;
    if (p == end || *p < 0x80) continue;  // the buffer is full: flushed at the top
    if (cap - FLength < 4) continue;
    FLength += EncodeUtf8(p, end, FBuffer + FLength);
  }
}
