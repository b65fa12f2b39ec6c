// Arbitrary bytes through the XML reader: read whole, in random pieces and unit by unit, the
// trees compared, the document's invariants checked, then written again and copied.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "TextCodec.h"
#include "nvXMLUnicode.h"

struct TXMLUnicodeInspector {
  static const std::vector<TXMLElement*>& List(const TXMLUnicode& d) { return d.FElementList; }
};

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xml_read_fuzz: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Every element once in the flat list; parent and position links agree; the root and the
// current element belong to the document. Without recursion: inputs nest deep.
void CheckInvariants(TXMLUnicode& d) {
  const auto& list = TXMLUnicodeInspector::List(d);
  std::unordered_set<const TXMLElement*> all(list.begin(), list.end());
  Check(all.size() == list.size(), "an element is listed twice");
  for (const TXMLElement* e : list) {
    Check(e != nullptr, "a null element is listed");
    Check(e->Owner() == &d, "an element of another document");
    if (e->Parent()) {
      Check(all.count(e->Parent()) == 1, "a parent outside the list");
      Check(e->Index() >= 0 && e->Index() < e->Parent()->Count() && e->Parent()->GetElement(e->Index()) == e,
            "an index that is not the element's position");
    }
    for (int32_t i = 0; i < e->Count(); ++i) {
      Check(e->GetElement(i)->Parent() == e, "a child whose parent is another element");
      Check(e->GetElement(i)->Index() == i, "a child at another index");
    }
  }
  Check(!d.Root() || (all.count(d.Root()) && !d.Root()->Parent()), "a root that is not a listed top element");
  Check(!d.Current() || all.count(d.Current()), "a current element outside the list");
  Check(d.Root() || list.empty() || d.Current() == nullptr, "a current element without a root");
  Check(!d.IsEOF() || d.Root(), "the end of a document that never had a root");
}

std::string Written(TXMLUnicode& d, bool crlf) {
  std::string s;
  Check(d.SaveToString(s, crlf), "the save failed");
  return s;
}

std::string Summary(TXMLUnicode& d) {
  return Written(d, false) + "|" + std::to_string(d.ElementsOpen()) + (d.IsEOF() ? "|eof" : "|");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses where the text is cut; the rest is the text.
  const uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::u16string text = Utf8ToUtf16(bytes);

  TXMLUnicode whole;
  whole.LoadFromString(text);
  CheckInvariants(whole);
  const std::string want = Summary(whole);

  TXMLUnicode pieces;
  size_t at = 0, step = 1 + seed % 7;
  while (at < text.size()) {
    size_t n = std::min(text.size() - at, step);
    pieces.LoadFromString(std::u16string_view(text).substr(at, n));
    at += n;
    step = step * 5 % 13 + 1;
  }
  Check(Summary(pieces) == want, "pieces read another tree than the whole text");

  if (text.size() < 512) {
    TXMLUnicode units;
    for (char16_t u : text) units.LoadFromChar(u);
    Check(Summary(units) == want, "units read another tree than the whole text");
  }

  // The byte loaders: the whole buffer and segments cut where the seed says.
  TXMLUnicode buffer;
  Check(buffer.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())), "LoadFromBuffer failed");
  CheckInvariants(buffer);
  TXMLUnicode segments;
  const size_t cut = bytes.empty() ? 0 : seed % (bytes.size() + 1);
  segments.LoadFromSegment(bytes.data(), static_cast<int32_t>(cut));
  const bool ended = segments.IsEOF();
  segments.LoadFromSegment(bytes.data() + cut, static_cast<int32_t>(bytes.size() - cut));
  CheckInvariants(segments);
  // Segments stop at the root's end; until then they read as one buffer does, whatever the cut.
  if (!ended) Check(Summary(segments) == Summary(buffer), "segments read another tree than the buffer");

  Written(whole, true);
  TXMLUnicode copy;
  copy.Assign(&whole);
  CheckInvariants(copy);
  whole.Clear();
  CheckInvariants(whole);
  Check(whole.Root() == nullptr && whole.ElementsOpen() == 0, "Clear left a tree");
  return 0;
}
