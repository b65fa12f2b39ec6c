// The reader: a lenient push parser that builds the tree while the text arrives, in any split,
// and the loaders that feed it from streams, buffers, files and strings.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "TextCodec.h"
#include "nvEntityCodec.h"
#include "nvTools.h"
#include "nvXMLUnicode.h"

namespace {

// Each start marker is matched against the units that follow "<" inside a tag, so none includes
// the "<"; the end markers are matched against the content once that state is entered.
constexpr std::u16string_view CDataStart = u"![CDATA[";
constexpr std::u16string_view CDataEnd = u"]]>";
constexpr std::u16string_view CommentStart = u"!--";
constexpr std::u16string_view CommentEnd = u"-->";
constexpr std::u16string_view DocTypeStart = u"!DOCTYPE";
// "]>" closes only a declaration with an internal "[...]" part; one without it ends at its first
// ">" (see ParseChar).
constexpr std::u16string_view DocTypeEnd = u"]>";

// Only TAB, LF, CR and SPACE count as blank; the two helpers below return 0 for an empty or
// all-blank view, which matches neither "/" nor "?" in EndOfTag.
bool IsBlank(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

char16_t FirstNonBlankChar(std::u16string_view s) {
  for (char16_t c : s)
    if (!IsBlank(c)) return c;
  return 0;
}

char16_t LastNonBlankChar(std::u16string_view s) {
  for (size_t i = s.size(); i > 0; --i)
    if (!IsBlank(s[i - 1])) return s[i - 1];
  return 0;
}

// Both scans return end when no unit matches, so callers compare with end before using the
// pointer.
const char16_t* Find1(const char16_t* p, const char16_t* end, char16_t a) {
  while (p < end && *p != a) ++p;
  return p;
}

const char16_t* Find2(const char16_t* p, const char16_t* end, char16_t a, char16_t b) {
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// A read-only stream over bytes that someone else owns: LoadFromBuffer reads them in place.
class TBufferStream : public TStream {
 public:
  // The stream neither copies nor frees the bytes; they must outlive it.
  TBufferStream(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    // A negative count reads nothing; a read near the end is shortened to the bytes that remain.
    int64_t n = std::min<int64_t>(std::max(count, 0), FSize - FPos);
    if (n <= 0) return 0;
    std::memcpy(buffer, FData + FPos, static_cast<size_t>(n));
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
    // Seeking past either end stops at that end instead of failing.
    FPos = std::clamp<int64_t>(base + offset, 0, FSize);
    return FPos;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t) override { throw EStreamError("The buffer cannot be resized"); }
  // The first byte of the whole buffer, not of the current position; InMemory's callers add the
  // position themselves.
  const uint8_t* Data() const { return FData; }

 private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

// The bytes from a stream's position to its end when they lie in memory, else null.
const uint8_t* InMemory(TStream& s) {
  // Any other stream returns null and LoadFromStream reads it block by block.
  if (auto* m = dynamic_cast<TMemoryStream*>(&s)) return m->Memory();
  if (auto* b = dynamic_cast<TBufferStream*>(&s)) return b->Data();
  return nullptr;
}

// Also the size of the block LoadFromStream reads from streams that are not in memory.
constexpr size_t kChunk = 16384;  // bytes decoded per step

}  // namespace

// ---------------------------------------------------------------------------------------------
// Token cuts

std::u16string_view ExtractTokenView(std::u16string_view& Source, std::u16string_view Separator,
                                     int32_t Position) {
  // Only SPACE is skipped here, not TAB or line breaks. Example: "  a\b" with separator "\" gives
  // token "a" and leaves "b"; with no separator the whole rest is the token and Source ends empty.
  const size_t lead = Source.find_first_not_of(u' ');
  Source.remove_prefix(lead == std::u16string_view::npos ? Source.size() : lead);
  // A positive Position cuts before the Position-th character whatever it is, and the separator's
  // length is dropped after it: "abcdef" with Position 3 and a one-unit separator gives "ab" and
  // leaves "def".
  const size_t cut =
      Position > 0 ? std::min(static_cast<size_t>(Position - 1), Source.size()) : Source.find(Separator);
  const std::u16string_view token = Source.substr(0, cut);
  Source.remove_prefix(cut == std::u16string_view::npos ? Source.size()
                                                        : std::min(Source.size(), cut + Separator.size()));
  return token;
}

void ExtractToken(std::u16string& Dest, std::u16string& Source, std::u16string_view Separator,
                  int32_t Position) {
  std::u16string_view rest(Source);
  // The token is copied before the erase because the view points into Source's buffer.
  std::u16string token(ExtractTokenView(rest, Separator, Position));
  // The consumed length follows from what the view has left, so it covers the skipped SPACEs, the
  // token and the separator.
  Source.erase(0, Source.size() - rest.size());
  Dest = std::move(token);
}

void CutLeft(std::u16string& Dest, std::u16string& Source, int32_t Count) {
  // A negative Count cuts nothing and a Count past the end cuts all of Source.
  size_t n = std::min(static_cast<size_t>(std::max(Count, 0)), Source.size());
  Dest.assign(Source, 0, n);
  Source.erase(0, n);
}

// Start and the result are both 1-based, and 0 means not found; a Start below 1 counts as 1.
// Example: the second double quote in `a="1"` is at 5.
int32_t NthCharPos(char16_t Ch, std::u16string_view S, int32_t Start, int32_t N) {
  if (N < 1) return 0;
  size_t i = static_cast<size_t>(std::max(Start, 1) - 1);
  for (; i < S.size(); ++i)
    if (S[i] == Ch && --N == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TXMLTextDecoder

void TXMLTextDecoder::Reset(const TEncoding* Forced) {
  // Without a forced encoding any of the three marks may choose the encoding and UTF-8 is the
  // default; with one, only that encoding's own mark is looked for and skipped.
  FAtStart = true;
  FDetect = Forced == nullptr;
  FKind = Forced ? Forced->Kind() : TEncoding::TKind::UTF8;
  FPendingLen = 0;
}

namespace {

// The byte-order marks looked for at the start: UTF-8, UTF-16 LE, UTF-16 BE.
struct TBom {
  std::string_view Bytes;
  TEncoding::TKind Kind;
};
// No mark is a prefix of another, so an exact match in HeadState or EndStart picks one mark.
constexpr TBom kBoms[] = {{"\xEF\xBB\xBF", TEncoding::TKind::UTF8},
                          {"\xFF\xFE", TEncoding::TKind::UTF16LE},
                          {"\xFE\xFF", TEncoding::TKind::UTF16BE}};

}  // namespace

size_t TXMLTextDecoder::DecodeBody(const uint8_t* p, size_t n, char16_t* Out, bool Final) {
  char16_t* o = Out;
  switch (FKind) {
    case TEncoding::TKind::UTF8: {
      // Bytes of a sequence cut by the previous call wait in FPending; at most four bytes in all
      // are joined so that one sequence can be completed.
      if (FPendingLen) {
        // Complete the waiting sequence with the first new bytes.
        uint8_t tmp[8];
        size_t had = FPendingLen, take = std::min<size_t>(n, 4 - had);
        std::memcpy(tmp, FPending, had);
        if (take) std::memcpy(tmp + had, p, take);
        // The joined bytes are final only when the call is final and no new bytes lie beyond them.
        size_t used = DecodeUtf8(tmp, had + take, o, Final && take == n);
        if (used == 0) {  // still incomplete: all of it waits
          std::memcpy(FPending, tmp, had + take);
          FPendingLen = static_cast<uint8_t>(had + take);
          return static_cast<size_t>(o - Out);
        }
        FPendingLen = 0;
        // used counts the waiting bytes too, so only used minus had of the new bytes were
        // consumed.
        p += used - had;
        n -= used - had;
      }
      size_t used = DecodeUtf8(p, n, o, Final);
      // Whatever DecodeUtf8 left undecoded at the end waits for the next call.
      FPendingLen = static_cast<uint8_t>(n - used);
      if (FPendingLen) std::memcpy(FPending, p + used, FPendingLen);
      break;
    }
    case TEncoding::TKind::UTF16LE:
    case TEncoding::TKind::UTF16BE: {
      const bool le = FKind == TEncoding::TKind::UTF16LE;
      auto unit = [le](uint8_t a, uint8_t b) {
        return static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b);
      };
      // A waiting odd byte joins the first new byte as one unit: with UTF-16 LE, waiting 41 and
      // new 00 give 0x0041.
      if (FPendingLen && n) {
        *o++ = unit(FPending[0], p[0]);
        FPendingLen = 0;
        ++p, --n;
      }
      for (; n >= 2; p += 2, n -= 2) *o++ = unit(p[0], p[1]);
      // A trailing odd byte waits for the next call.
      if (n) FPending[0] = *p, FPendingLen = 1;
      break;
    }
    case TEncoding::TKind::ANSI: {
      // ANSI converts the whole step at once and keeps no bytes waiting.
      std::u16string s = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n));
      std::memcpy(o, s.data(), s.size() * sizeof(char16_t));
      o += s.size();
      break;
    }
  }
  // Bytes still waiting at the end become one U+FFFD, however many there were.
  if (Final && FPendingLen) {
    *o++ = 0xFFFD;
    FPendingLen = 0;
  }
  return static_cast<size_t>(o - Out);
}

// 0: no mark begins with the waiting bytes; 1: a mark may still follow; 2: they are a mark.
int TXMLTextDecoder::HeadState() const {
  // An empty head is a prefix of every mark, so it reports 1 and Decode starts collecting.
  // Example: EF gives 1, EF BB gives 1, EF BB BF gives 2, and "<" gives 0.
  std::string_view head(reinterpret_cast<const char*>(FPending), FPendingLen);
  int state = 0;
  for (const TBom& b : kBoms) {
    if (!FDetect && b.Kind != FKind) continue;
    if (b.Bytes == head) return 2;
    if (b.Bytes.substr(0, head.size()) == head) state = 1;
  }
  return state;
}

size_t TXMLTextDecoder::Decode(const uint8_t* p, size_t n, char16_t* Out) {
  // Bytes move into FPending one at a time until they form a mark or cannot begin one; the longest
  // mark is three bytes, so at most three wait. If the bytes run out first, nothing is produced
  // and the next call goes on.
  while (FAtStart) {
    if (HeadState() != 1) return EndStart(p, n, Out, false);
    if (n == 0) return 0;
    FPending[FPendingLen++] = *p++;
    --n;
  }
  return DecodeBody(p, n, Out, false);
}

size_t TXMLTextDecoder::Finish(char16_t* Out) {
  // Still at the start means the input ended inside a possible mark, such as only EF BB; those
  // bytes are then decoded as text.
  if (FAtStart) return EndStart(nullptr, 0, Out, true);
  return DecodeBody(nullptr, 0, Out, true);
}

// A mark at the head of the waiting bytes is dropped (and chooses the encoding when none is
// forced); the rest of them is text.
size_t TXMLTextDecoder::EndStart(const uint8_t* p, size_t n, char16_t* Out, bool Final) {
  // The waiting bytes are copied out because DecodeBody reuses FPending for its own leftovers, and
  // FPendingLen is zeroed so the body starts with none.
  uint8_t head[4];
  size_t len = FPendingLen;
  std::memcpy(head, FPending, len);
  FPendingLen = 0;
  FAtStart = false;
  size_t skip = 0;
  std::string_view h(reinterpret_cast<const char*>(head), len);
  // Only a whole mark at the head is skipped; a partial mark followed by other bytes is decoded as
  // text in the current encoding.
  for (const TBom& b : kBoms) {
    if (!FDetect && b.Kind != FKind) continue;
    if (h.substr(0, b.Bytes.size()) == b.Bytes) {
      FKind = b.Kind;
      skip = b.Bytes.size();
      break;
    }
  }
  // The head is decoded as final only when the call is final and no other bytes follow it.
  size_t w = DecodeBody(head + skip, len - skip, Out, Final && n == 0);
  if (n) w += DecodeBody(p, n, Out + w, Final);
  return w;
}

// ---------------------------------------------------------------------------------------------
// The parser

void TXMLUnicode::ParseUnits(const char16_t* p, size_t n) {
  // Runs of units that cannot change any state are appended to FData in bulk, and only units that
  // can are passed to ParseChar; FData and the state end up as if ParseChar had seen every unit.
  const char16_t* const end = p + n;
  while (p < end) {
    if (FInCData || FInComment) {
      const bool cdata = FInCData;
      // With a partial end match in progress the counter is above 1 and each unit must go through
      // MatchEnd; otherwise only the marker's first unit, "]" or "-", needs it.
      if ((cdata ? FCDataCounter : FCommentCounter) == 1) {
        // Nothing but the marker's first unit can change the state.
        const char16_t* q = Find1(p, end, cdata ? u']' : u'-');
        FData.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) break;
      }
      ParseChar(*p++);
      continue;
    }
    // A declaration goes unit by unit, since "[", ">" and "<" can each change its state.
    if (FInDocType || FInDocTypeData) {
      ParseChar(*p++);
      continue;
    }
    // This mirrors ParseChar's quote branch: the closing quote is kept in FData and ends the
    // quoted run.
    if (FInQuote) {
      const char16_t* q = Find1(p, end, u'"');
      FData.append(p, static_cast<size_t>(q - p));
      p = q;
      if (p == end) break;
      FData.push_back(u'"');
      FInQuote = false;
      ++p;
      continue;
    }
    if (!FInTag) {
      const char16_t* q = Find1(p, end, u'<');
      FData.append(p, static_cast<size_t>(q - p));
      p = q;
      if (p == end) break;
      ParseChar(*p++);
      continue;
    }
    // Right after "<" each unit may still extend a CDATA, comment or DOCTYPE marker, so units go
    // one by one until every check has failed.
    if (FCheckForCData || FCheckForComment || FCheckForDocType) {
      ParseChar(*p++);
      continue;
    }
    // Inside a tag only ">" and the double quote matter; a ">" inside a quoted value is handled as
    // text by the quote branch above.
    const char16_t* q = Find2(p, end, u'>', u'"');
    FData.append(p, static_cast<size_t>(q - p));
    p = q;
    if (p == end) break;
    ParseChar(*p++);
  }
}

// The branches are tried in this order, so inside CDATA, a comment or a declaration's "[...]"
// part, quotes and angle brackets are plain text, and inside a quoted value "<" and ">" are too.
void TXMLUnicode::ParseChar(char16_t c) {
  if (FInCData) {
    if (MatchEnd(c, CDataEnd, FCDataCounter)) FinishCData();
  } else if (FInComment) {
    if (MatchEnd(c, CommentEnd, FCommentCounter)) {
      FInComment = false;
      FData.clear();
    }
  } else if (FInDocTypeData) {
    if (MatchEnd(c, DocTypeEnd, FDocTypeCounter)) {
      FInDocType = FInDocTypeData = false;
      FData.clear();
    }
  } else if (FInQuote) {
    FData.push_back(c);
    if (c == u'"') FInQuote = false;
  } else if (!FInTag) {
    // "[" starts a declaration's internal part, which then ends only at "]>"; without it the first
    // ">" ends the declaration and its text is dropped.
    if (FInDocType && c == u'[') FInDocTypeData = true;
    if (FInDocType && !FInDocTypeData && c == u'>') {
      FInDocType = false;
      FData.clear();
    } else if (c == u'<') {
      FlushText();
    } else {
      FData.push_back(c);
    }
  } else if (c == u'>') {
    EndOfTag();
  } else {
    FData.push_back(c);
    // A double quote starts a quoted run, and each active check tests the unit against its marker;
    // the first mismatch switches that check off for the rest of the tag.
    if (c == u'"') FInQuote = true;
    if (FCheckForCData) MatchStart(c, CDataStart, FCheckForCData, FCDataCounter, FInCData);
    if (FCheckForComment) MatchStart(c, CommentStart, FCheckForComment, FCommentCounter, FInComment);
    if (FCheckForDocType) MatchStart(c, DocTypeStart, FCheckForDocType, FDocTypeCounter, FInDocType);
  }
}

// True when c completes the marker. A unit that breaks a partial match gives back the units
// matched so far and is not tried as the marker's first unit again.
bool TXMLUnicode::MatchEnd(char16_t c, std::u16string_view Marker, int32_t& Counter) {
  // Counter is one more than the marker units matched so far. Example for "-->": in "a--b" the
  // dashes raise it to 3, then "b" fails, so "--" and "b" go to FData. In "--->" the third dash
  // fails and is not retried as a first unit, so that "->" does not end the comment.
  size_t k = static_cast<size_t>(Counter);
  if (k >= 1 && k <= Marker.size() && c == Marker[k - 1]) {
    ++Counter;
    // The completing units are never appended, so FData holds only the content when this returns
    // true.
    return static_cast<size_t>(Counter) > Marker.size();
  }
  if (k > 1) FData.append(Marker.substr(0, std::min(k - 1, Marker.size())));
  Counter = 1;
  FData.push_back(c);
  return false;
}

void TXMLUnicode::MatchStart(char16_t c, std::u16string_view Marker, bool& Check, int32_t& Counter,
                             bool& Flag) {
  // Counter is shared with MatchEnd and goes back to 1 on a full match, ready for the end marker.
  // Example: in "<!--", "!" passes all three checks, the first "-" switches off CDATA and DOCTYPE
  // and takes the comment count to 3, and the second "-" completes it.
  size_t k = static_cast<size_t>(Counter);
  if (k < 1 || k > Marker.size() || c != Marker[k - 1]) {
    Check = false;
    return;
  }
  if (static_cast<size_t>(++Counter) > Marker.size()) {
    // FInTag goes false so the units that follow are read as content, not tag text.
    FInTag = false;
    Flag = true;
    Counter = 1;
    FData.clear();  // the marker is not kept
  }
}

// At "<": the text since the last tag joins the current element's text, blank or not.
void TXMLUnicode::FlushText() {
  FInTag = true;
  if (FCurrentElement) {
    // Entities are decoded only when an "&" is present; otherwise FScratch, which is reused
    // between tags, is not touched.
    if (FData.find(u'&') == std::u16string::npos) {
      FCurrentElement->FText.Add(FData);
    } else {
      FScratch.clear();
      DecodeEntitiesTo(FData, FScratch);
      FCurrentElement->FText.Add(FScratch);
    }
  }
  FData.clear();
  // Each new tag starts all three marker checks again from their first unit.
  FCheckForCData = FCheckForComment = FCheckForDocType = true;
  FCDataCounter = FCommentCounter = FDocTypeCounter = 1;
}

void TXMLUnicode::EndOfTag() {
  // An empty tag, "<>", adds nothing and changes no element.
  FInTag = false;
  if (FData.empty()) return;
  if (FInDocType && !FInDocTypeData) {
    // A tag opened inside a declaration ends the declaration and is dropped.
    FInDocType = false;
    FData.clear();
    return;
  }
  // A leading "/" after blanks makes this an end tag; the name after it is not read.
  if (FirstNonBlankChar(FData) == u'/') {
    FData.clear();
    CloseTag();
    return;
  }
  const char16_t last = LastNonBlankChar(FData);
  // Everything from the last "/" on is cut before opening, so "br/" opens and at once closes "br";
  // a "/" inside an earlier quoted value stays.
  if (last == u'/') {
    FData.resize(FData.rfind(u'/'));
    OpenTag();
    CloseTag();
  } else if (last == u'?') {
    FData.clear();  // the declaration or a processing instruction
  } else {
    OpenTag();
  }
}

// The name runs to the first SPACE (a TAB or line break does not end it); the rest is the
// attribute text.
void TXMLUnicode::OpenTag() {
  // Example: `item id="3"` gives the name "item" and the attribute text `id="3"`; leading SPACEs
  // are skipped first.
  std::u16string_view attributes(FData);
  const std::u16string_view name = ExtractTokenView(attributes, u" ", 0);
  StartElement(name, attributes);
}

void TXMLUnicode::StartElement(std::u16string_view Name, std::u16string_view AttributeText) {
  // Name is empty only when the tag text is all SPACE characters; then no element is added, yet
  // FElementsOpen still rises.
  if (!Name.empty()) {
    SetCurrentElement(NewElement(FCurrentElement, std::u16string(Name)));
  }
  ParseAttributes(AttributeText);
  FData.clear();
  // CloseTag lowers this count and sets FEOF when it returns to zero.
  ++FElementsOpen;
}

// Chunks run to the second double quote; in each, the name is what stands before "=" and the
// value what stands between the next two double quotes. Nothing but double quotes delimits.
void TXMLUnicode::ParseAttributes(std::u16string_view AttributeText) {
  std::u16string_view t = TrimView(AttributeText);
  // With no current element the attributes have nowhere to go and are ignored.
  while (!t.empty() && FCurrentElement) {
    int32_t p = NthCharPos(u'"', t, 1, 2);
    // A second quote at 3 or less leaves no room for a name, "=" and an opening quote, so parsing
    // stops. Example: `a="1" b="2"` cuts `a="1"` at 5, then ` b="2"`. Single quotes are not
    // delimiters.
    if (p <= 3) break;
    std::u16string_view chunk = t.substr(0, static_cast<size_t>(p));
    t.remove_prefix(static_cast<size_t>(p));
    std::u16string_view valuePart = chunk;
    const std::u16string_view name = TrimView(ExtractTokenView(valuePart, u"=", 0));
    // Chunks lacking a name or a quoted value are skipped and the loop goes on with the next.
    if (name.empty()) continue;
    size_t q1 = valuePart.find(u'"');
    if (q1 == std::u16string_view::npos) continue;
    size_t q2 = valuePart.find(u'"', q1 + 1);
    if (q2 == std::u16string_view::npos) continue;
    std::u16string_view value = valuePart.substr(q1 + 1, q2 - q1 - 1);
    if (value.find(u'&') == std::u16string_view::npos)
      FCurrentElement->FAttributes.Add(std::u16string(name), std::u16string(value));
    else
      FCurrentElement->FAttributes.Add(std::u16string(name), DecodeEntities(value));
  }
}

// The end tag's name is not read: it closes the current element, whatever it says. With no
// element current there is nothing to close, and the tag is ignored.
void TXMLUnicode::CloseTag() {
  FData.clear();
  if (!FCurrentElement) return;
  --FElementsOpen;
  SetCurrentElement(FCurrentElement->FParent);
  // Closing the last open element sets FEOF, after which LoadFromSegment ignores further segments.
  if (FElementsOpen == 0) FEOF = true;
}

// Each CDATA section becomes its own unnamed child of the current element instead of joining its
// text, and entities in it are decoded.
void TXMLUnicode::FinishCData() {
  TXMLElement* e = NewElement(FCurrentElement, std::u16string(), true);
  e->FText.SetValue(DecodeEntities(FData));
  FData.clear();
  FInCData = false;
}

// ---------------------------------------------------------------------------------------------
// Loaders

bool TXMLUnicode::ParseDecoded(const char16_t* p, size_t n, TLoadProgress& Progress) {
  // Without a notifier the bulk scan is used; with one, each decoded unit is parsed and counted
  // alone so the notifier can stop the load after any unit by returning false.
  if (!Progress.Notifier) {
    ParseUnits(p, n);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    ParseChar(p[i]);
    if (!Progress.Notifier->Progress(++Progress.Count)) return false;
  }
  return true;
}

bool TXMLUnicode::ParseBytes(TXMLTextDecoder& Decoder, const uint8_t* p, size_t n, TLoadProgress& Progress) {
  // Each step passes at most kChunk bytes; a sequence cut at a step boundary waits in the decoder
  // and is completed by the next step, so cut points do not matter.
  char16_t units[kChunk + TXMLTextDecoder::kSlack];
  while (n > 0) {
    size_t take = std::min(n, kChunk);
    size_t got = Decoder.Decode(p, take, units);
    if (!ParseDecoded(units, got, Progress)) return false;
    // Errors in the text do not stop this loop; only a notifier's false does.
    p += take;
    n -= take;
  }
  return true;
}

bool TXMLUnicode::ParseFinish(TXMLTextDecoder& Decoder, TLoadProgress& Progress) {
  // Finish emits only what was still waiting in the decoder, so a small buffer is enough.
  char16_t units[2 * TXMLTextDecoder::kSlack];
  return ParseDecoded(units, Decoder.Finish(units), Progress);
}

void TXMLUnicode::EndSegments() {
  // Bytes still waiting from LoadFromSegment are parsed before any other input, so they come
  // before it instead of being joined to it; the segment decoder itself is kept.
  if (!FSegmentDecoder) return;
  char16_t units[2 * TXMLTextDecoder::kSlack];
  ParseUnits(units, FSegmentDecoder->Finish(units));
}

bool TXMLUnicode::LoadFromStream(TStream& Stream, int32_t MaxRead,
                                 IXMLUnicodeProgressNotifier* ProgressNotifier) {
  try {
    // LoadFromStream clears neither the tree nor the parser state: the new text continues wherever
    // earlier input left off.
    EndSegments();
    TLoadProgress progress{ProgressNotifier, 0};
    // A fresh decoder per call, so a byte-order mark is honoured at the start of each stream.
    TXMLTextDecoder decoder(FForcedEncoding);
    const int64_t pos = Stream.Position();
    const int64_t left = std::max<int64_t>(Stream.Size() - pos, 0);
    std::vector<uint8_t> copy;
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    // A positive MaxRead reads exactly that many bytes from the current position; otherwise
    // everything to the end is read.
    if (MaxRead > 0) {
      // Too few bytes left: the copy would fail; it fails before any room is made for it.
      if (left < MaxRead) return false;
      if (const uint8_t* mem = InMemory(Stream)) {
        bytes = mem + pos;
        // The in-place bytes are not read through the stream, so its position is moved past them
        // here.
        Stream.Seek(MaxRead, TSeekOrigin::soCurrent);
      } else {
        copy.resize(static_cast<size_t>(MaxRead));
        Stream.ReadBuffer(copy.data(), MaxRead);
        bytes = copy.data();
      }
      count = MaxRead;
      // The result of these first Progress calls is ignored; only the per-unit calls in
      // ParseDecoded can stop the load.
      if (ProgressNotifier) {
        ProgressNotifier->SetTotal(MaxRead);
        ProgressNotifier->Progress(0);
      }
    } else {
      if (ProgressNotifier) {
        ProgressNotifier->SetTotal(Stream.Size());
        ProgressNotifier->Progress(0);
      }
      if (const uint8_t* mem = InMemory(Stream)) {
        bytes = mem + pos;
        count = left;
        Stream.Seek(0, TSeekOrigin::soEnd);
      }
    }
    if (bytes) {
      if (!ParseBytes(decoder, bytes, static_cast<size_t>(count), progress)) return false;
    } else {
      // Other streams are read in kChunk blocks until Read returns nothing.
      std::vector<uint8_t> block(kChunk);
      for (;;) {
        int32_t got = Stream.Read(block.data(), static_cast<int32_t>(block.size()));
        if (got <= 0) break;
        if (!ParseBytes(decoder, block.data(), static_cast<size_t>(got), progress)) return false;
      }
    }
    // Bytes still waiting in the decoder, such as an incomplete sequence at the end, are parsed
    // last.
    return ParseFinish(decoder, progress);
  } catch (...) {
    // Any exception becomes false, and no message is recorded here.
    return false;
  }
}

bool TXMLUnicode::LoadFromBuffer(const void* Buf, int32_t Size,
                                 IXMLUnicodeProgressNotifier* ProgressNotifier) {
  try {
    // The bytes are read in place, not copied; a null buffer or a size of zero or less gives an
    // empty stream, which still flushes the decoder.
    TBufferStream view(static_cast<const uint8_t*>(Buf), Size > 0 && Buf ? Size : 0);
    return LoadFromStream(view, -1, ProgressNotifier);
  } catch (const std::exception& e) {
    FLastError = ExceptionMessage(e);
    return false;
  }
}

bool TXMLUnicode::LoadFromMemoryStream(TMemoryStream& Stream, int32_t Size) {
  try {
    const int64_t pos = Stream.Position();
    const int64_t left = Stream.Size() - pos;
    // A negative Size means the rest of the stream.
    if (Size < 0) Size = static_cast<int32_t>(std::max<int64_t>(left, 0));
    // A size from the wire is not trusted: never read past the stream's bytes.
    if (Size > left) return false;
    bool ok = LoadFromBuffer(Stream.Memory() + pos, Size, nullptr);
    // LoadFromBuffer read through its own view, so the memory stream's position is advanced here,
    // by Size even when loading failed.
    Stream.Seek(pos + Size, TSeekOrigin::soBeginning);
    return ok;
  } catch (...) {
    return false;
  }
}

void TXMLUnicode::LoadFromSegment(const void* Buf, int32_t Size) {
  // Segments are ignored once the outermost element has closed, and also when empty.
  if (Size <= 0 || !Buf || FEOF) return;
  // One decoder lives across segments, so a sequence or mark split between them is joined and the
  // first segment's bytes decide the encoding; progress and failures are not reported.
  if (!FSegmentDecoder) FSegmentDecoder = std::make_unique<TXMLTextDecoder>(FForcedEncoding);
  TLoadProgress progress{nullptr, 0};
  ParseBytes(*FSegmentDecoder, static_cast<const uint8_t*>(Buf), static_cast<size_t>(Size), progress);
}

namespace {
bool IsFile(const std::u16string& name) {
  std::error_code ec;
  // The error_code form gives false instead of throwing for a missing path or any failure; a
  // directory also gives false.
  return std::filesystem::is_regular_file(std::filesystem::path(Utf16ToUtf8(name)), ec);
}
}  // namespace

bool TXMLUnicode::LoadFromFile(const std::u16string& Filename) {
  try {
    if (!IsFile(Filename)) return false;
    std::unique_ptr<TFileStream> file;
    if (!TryCreateFileStream(Filename, fmOpenRead, file)) return false;
    return LoadFromStream(*file, -1, nullptr);
  } catch (...) {
    return false;
  }
}

bool TXMLUnicode::LoadFromFileInMemory(const std::u16string& Filename) {
  try {
    if (!IsFile(Filename)) return false;
    TMemoryStream ms;
    {
      std::unique_ptr<TFileStream> file;
      if (!TryCreateFileStream(Filename, fmOpenRead, file)) return false;
      // The whole file is copied into memory, and the file is closed at the end of this scope,
      // before parsing starts.
      ms.LoadFromStream(*file);
    }
    // LoadFromStream parses from the current position, so it is set to the start.
    ms.SetPosition(0);
    return LoadFromStream(ms, -1, nullptr);
  } catch (...) {
    return false;
  }
}

void TXMLUnicode::LoadFromString(std::u16string_view Value) {
  // The units are parsed as they are: no decoding and no byte-order mark handling.
  EndSegments();
  ParseUnits(Value.data(), Value.size());
}

void TXMLUnicode::LoadFromChar(char16_t Value) {
  EndSegments();
  // One unit at a time, so a surrogate pair needs two calls.
  ParseUnits(&Value, 1);
}

void TXMLUnicode::LoadFromEncodedString(std::string_view Value) {
  std::u16string work;
  work.reserve(Value.size() / 4 + 1);
  // A group starts at each fourth position while that position is before the last one.
  for (size_t pos = 0; pos + 1 < Value.size(); pos += 4) {
    std::u16string group = u"$";
    // Each group gets a "$" prefix before TryStrToInt, and its low 16 bits become one unit.
    for (char c : Value.substr(pos, 4)) group.push_back(static_cast<unsigned char>(c));
    int32_t v;
    // A group that does not convert throws EConvertError, which is not caught here, and nothing is
    // parsed.
    if (!TryStrToInt(group, v))
      throw EConvertError("'" + Utf16ToUtf8(group) + "' is not a valid integer value");
    work.push_back(static_cast<char16_t>(static_cast<uint32_t>(v) & 0xFFFF));
  }
  LoadFromString(work);
}
