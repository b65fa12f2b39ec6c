// The writer: the document as XML text, encoded into a stream, a string or a file.
#include <cstdint>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "nvXMLUnicode.h"

namespace {

// The characters that the writer escapes, as a bit mask over the codes below 64.
constexpr uint64_t kEscaped = (1ull << u'&') | (1ull << u'<') | (1ull << u'>') | (1ull << u'"') | (1ull << u'\'');

void AppendReference(std::u16string& out, char16_t c) {
  switch (c) {
    case u'&':
      out.append(u"&amp;", 5);
      break;
    case u'>':
      out.append(u"&gt;", 4);
      break;
    case u'<':
      out.append(u"&lt;", 4);
      break;
    case u'"':
      out.append(u"&quot;", 6);
      break;
    default:
      out.append(u"&apos;", 6);
      break;
  }
}

// Appends s with "&", ">", "<", the double quote and the apostrophe replaced by their
// references; nothing else changes (line breaks, tabs and control characters stay as they are).
void AppendEscaped(std::u16string& out, std::u16string_view s) {
  const char16_t* p = s.data();
  const char16_t* const end = p + s.size();
  const char16_t* run = p;
#ifdef __SSE2__
  // Eight units at a time while no escaped character is among them.
  const __m128i amp = _mm_set1_epi16(u'&'), lt = _mm_set1_epi16(u'<'), gt = _mm_set1_epi16(u'>'),
                quot = _mm_set1_epi16(u'"'), apos = _mm_set1_epi16(u'\'');
  while (end - p >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, lt)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, gt), _mm_cmpeq_epi16(v, quot)), _mm_cmpeq_epi16(v, apos)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctz(mask) / 2;
    out.append(run, static_cast<size_t>(p - run));
    AppendReference(out, *p);
    run = ++p;
  }
#endif
  for (; p < end; ++p) {
    const char16_t c = *p;
    if (c >= 64 || !((kEscaped >> c) & 1)) continue;
    out.append(run, static_cast<size_t>(p - run));
    AppendReference(out, c);
    run = p + 1;
  }
  out.append(run, static_cast<size_t>(end - run));
}

// "]]>" cannot stand inside a section, so such content is split over two sections.
void AppendCDATA(std::u16string& out, std::u16string_view s) {
  out += u"<![CDATA[";
  size_t start = 0, pos;
  while ((pos = s.find(u"]]>", start)) != std::u16string_view::npos) {
    out.append(s.substr(start, pos + 2 - start));
    out += u"]]><![CDATA[";
    start = pos + 2;
  }
  out.append(s.substr(start));
  out += u"]]>";
}

constexpr std::u16string_view kCRLF = u"\r\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// TXMLStreamWriter

namespace {
// Each thread lends its piece buffer to one save at a time, so that saving a packet allocates
// nothing for it; a save nested in another (from a WriteString override) uses a buffer of its own.
struct TSpareBuffer {
  std::u16string Buffer;
  bool Lent = false;
};
thread_local TSpareBuffer tSpare;
constexpr size_t kSpareBufferLimit = 4096;

std::u16string& BorrowPiece(std::u16string& own, bool& borrowed) {
  TSpareBuffer& s = tSpare;
  if (s.Lent) return own;
  s.Lent = borrowed = true;
  s.Buffer.clear();
  return s.Buffer;
}
}  // namespace

TXMLStreamWriter::TXMLStreamWriter(TStream& Stream, const TEncoding& Encoding, bool WritePreamble)
    : TStreamWriter(Stream, Encoding, WritePreamble), Piece(BorrowPiece(FOwnPiece, FBorrowed)) {}

TXMLStreamWriter::~TXMLStreamWriter() {
  if (!FBorrowed) return;
  // A buffer grown by a large document is not kept.
  if (Piece.capacity() > kSpareBufferLimit) std::u16string().swap(Piece);
  tSpare.Lent = false;
}

// ---------------------------------------------------------------------------------------------
// Element output steps

bool TXMLElement::WriteText(TXMLStreamWriter& Writer) {
  if (FText.Value().empty()) return false;
  Writer.Piece.clear();
  AppendEscaped(Writer.Piece, FText.Value());
  FOwner->WriteString(Writer, Writer.Piece);
  return true;
}

bool TXMLElement::WriteTextAndEndTag(TXMLStreamWriter& Writer) {
  std::u16string& p = Writer.Piece;
  p.clear();
  if (FText.Value().empty()) {
    p += u"/>";
  } else {
    p += u'>';
    AppendEscaped(p, FText.Value());
    p += u"</";
    p += FName;
    p += u'>';
  }
  FOwner->WriteString(Writer, p);
  return true;
}

bool TCDATAElement::WriteText(TXMLStreamWriter& Writer) {
  Writer.Piece.clear();
  AppendCDATA(Writer.Piece, Text().Value());
  Owner()->WriteString(Writer, Writer.Piece);
  return true;
}

bool TCDATAElement::WriteTextAndEndTag(TXMLStreamWriter& Writer) { return WriteText(Writer); }

// ---------------------------------------------------------------------------------------------
// Document

void TXMLUnicode::WriteString(TXMLStreamWriter& Writer, std::u16string_view S) { Writer.Write(S); }

void TXMLUnicode::WriteStartTag(TXMLStreamWriter& Writer, TXMLElement* E) {
  // A CDATA section has no tag to hold attributes: any it was given are not written.
  if (E->FIsCDATA) return;
  std::u16string& p = Writer.Piece;
  p.clear();
  p += u'<';
  p += E->FName;
  WriteString(Writer, p);
  for (const auto& a : E->FAttributes.FItems) {
    p.clear();
    p += u' ';
    p += a->Name();
    p += u"=\"";
    AppendEscaped(p, a->Value());
    p += u'"';
    WriteString(Writer, p);
  }
}

void TXMLUnicode::WriteDocument(TXMLStreamWriter& Writer, bool IncludeCRLF) {
  if (FWriteDocType) {
    std::u16string& p = Writer.Piece;
    p.clear();
    p += u"<?";
    p += FDocType.dtType;
    p += u" version=\"";
    p += FDocType.dtVersion;
    p += u"\" encoding=\"";
    p += FDocType.dtEncoding;
    p += u"\"?>";
    WriteString(Writer, p);
    WriteString(Writer, kCRLF);
  }
  if (!FRootElement) return;

  // Without recursion: a document may be nested arbitrarily deep.
  struct Frame {
    TXMLElement* E;
    size_t Next;
    bool Breaks;  // line breaks around the children: asked for, and the element has no text
  };
  std::vector<Frame> stack;
  auto open = [&](TXMLElement* e) {
    WriteStartTag(Writer, e);
    // A CDATA section has no tag to hold children either: it is written alone.
    if (e->FElements.empty() || e->FIsCDATA) {
      e->WriteTextAndEndTag(Writer);
      return;
    }
    WriteString(Writer, u">");
    stack.push_back({e, 0, IncludeCRLF && e->FText.Value().empty()});
  };
  open(FRootElement);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Next < f.E->FElements.size()) {
      if (f.Breaks) WriteString(Writer, kCRLF);
      open(f.E->FElements[f.Next++]);  // f may dangle from here on
      continue;
    }
    TXMLElement* e = f.E;
    if (f.Breaks) WriteString(Writer, kCRLF);
    stack.pop_back();
    e->WriteText(Writer);
    std::u16string& p = Writer.Piece;
    p.clear();
    p += u"</";
    p += e->FName;
    p += u'>';
    WriteString(Writer, p);
  }
}

bool TXMLUnicode::WriteAll(TXMLStreamWriter& Writer, bool IncludeCRLF) {
  try {
    WriteDocument(Writer, IncludeCRLF);
    Writer.Flush();
    return true;
  } catch (const std::exception& e) {
    FLastError = ExceptionMessage(e);
  }
  // A piece refused by a WriteString override leaves the pieces before it in the writer's
  // buffer: they still go to the stream, as far as it takes them.
  try {
    Writer.Flush();
  } catch (const std::exception&) {
  }
  return false;
}

bool TXMLUnicode::SaveToStream(TStream& Stream, bool IncludeCRLF) {
  const TEncoding& encoding = FForcedEncoding ? *FForcedEncoding : *TEncoding::UTF8();
  // The byte-order mark only opens a stream; it is never written in the middle of one.
  const bool preamble = FWriteByteMarker && Stream.Position() == 0;
  TXMLStreamWriter writer(Stream, encoding, preamble);
  return WriteAll(writer, IncludeCRLF);
}

bool TXMLUnicode::SaveToString(std::string& Value, bool IncludeCRLF) {
  TMemoryStream ms;
  bool ok = SaveToStream(ms, IncludeCRLF);
  Value.assign(reinterpret_cast<const char*>(ms.Data().data()), ms.Data().size());
  return ok;
}

bool TXMLUnicode::SaveToWideString(std::u16string& Value, bool IncludeCRLF) {
  TMemoryStream ms;
  bool ok = SaveToStream(ms, IncludeCRLF);
  const auto& bytes = ms.Data();
  Value.resize(bytes.size() / 2);
  for (size_t i = 0; i < Value.size(); ++i)
    Value[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return ok;
}

bool TXMLUnicode::SaveToFile(const std::u16string& Filename) {
  try {
    TFileStream file(Filename, fmCreate | fmShareDenyWrite);
    TXMLStreamWriter writer(file, *TEncoding::UTF8(), FWriteByteMarker);
    return WriteAll(writer, true);
  } catch (const std::exception& e) {
    FLastError = ExceptionMessage(e);
    return false;
  }
}
