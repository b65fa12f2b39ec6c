// Lookups by position among same-named children, by field values, and by backslash paths.
#include "TextCodec.h"
#include "nvStringTools.h"
#include "nvXMLUnicode.h"

namespace {

// The segments of a path, cut one at a time as the walk needs them: every "\" at both ends goes,
// then each segment runs to the next "\" after its leading SPACEs are skipped. An empty path is
// one empty segment.
class TPathSegments {
 public:
  explicit TPathSegments(std::u16string_view Path) {
    const size_t b = Path.find_first_not_of(u'\\');
    if (b == std::u16string_view::npos) return;
    FRest = Path.substr(b, Path.find_last_not_of(u'\\') + 1 - b);
  }
  bool Next(std::u16string_view& Segment) {
    if (FDone) return false;
    Segment = ExtractTokenView(FRest, u"\\", 0);
    FDone = FRest.empty();
    return true;
  }

 private:
  std::u16string_view FRest;
  bool FDone = false;
};

// A trailing "<n>" on a segment longer than 3 whose last "<" is not its first character: the
// segment loses it and the text between the brackets is returned; otherwise "1".
std::u16string CutPosition(std::u16string& seg) {
  if (seg.size() > 3 && seg.back() == u'>') {
    size_t lt = seg.rfind(u'<');
    if (lt != std::u16string::npos && lt >= 1) {
      std::u16string pos = seg.substr(lt + 1, seg.size() - lt - 2);
      seg.resize(lt);
      return pos;
    }
  }
  return u"1";
}

// The first balanced "<...>" group of s: its content, and s without it. False without one.
bool TakeGroup(std::u16string& s, std::u16string& content) {
  size_t open = s.find(u'<');
  if (open == std::u16string::npos) return false;
  int depth = 0;
  for (size_t j = open; j < s.size(); ++j) {
    if (s[j] == u'<') {
      ++depth;
    } else if (s[j] == u'>' && --depth == 0) {
      content = s.substr(open + 1, j - open - 1);
      s.erase(open, j - open + 1);
      return true;
    }
  }
  return false;
}

bool FieldMatches(const TXMLElement* e, const std::u16string& field, const std::u16string& value) {
  if (const TXMLAttribute* a = e->Attributes().Find(field)) return a->Value() == value;
  if (e->Count()) {
    if (const TXMLElement* c = e->ByName(field)) return c->Text().AsString(u"") == value;
  }
  if (field.find(u'.') == std::u16string::npos) return false;
  std::u16string rest = field;
  const std::u16string head = FetchUntil(rest, u".", 0);
  for (int32_t i = 0; i < e->Count(); ++i) {
    const TXMLElement* c = e->GetElement(i);
    if (c->Name() == head && FieldMatches(c, rest, value)) return true;
  }
  return false;
}

}  // namespace

TXMLElement* TXMLElement::ByNameIndexed(std::u16string_view Name, int32_t Index, bool Wrap) const {
  if (Index <= 0) return nullptr;
  int32_t n = 0;
  for (TXMLElement* c : FElements)
    if (c->FName == Name && ++n == Index) return c;
  if (n == 0 || !Wrap) return nullptr;
  int32_t want = (Index - 1) % n, k = 0;
  for (TXMLElement* c : FElements)
    if (c->FName == Name && k++ == want) return c;
  return nullptr;
}

TXMLElement* TXMLElement::ByNameSearch(std::u16string_view Name,
                                       const std::vector<std::u16string>& SearchFields,
                                       const std::vector<std::u16string>& SearchValues,
                                       int32_t SearchIndex) const {
  if (SearchFields.empty()) return nullptr;
  int32_t count = 0;
  for (TXMLElement* c : FElements) {
    if (c->FName != Name) continue;
    bool all = true;
    for (size_t i = 0; i < SearchFields.size() && all; ++i) {
      static const std::u16string kNone;
      all = FieldMatches(c, SearchFields[i], i < SearchValues.size() ? SearchValues[i] : kNone);
    }
    if (!all) continue;
    ++count;
    if (SearchIndex == -1 || count == SearchIndex) return c;
  }
  return nullptr;
}

TXMLElement* TXMLUnicode::ByPath(const std::u16string& Path, TXMLElement* Element) {
  TXMLElement* e = Element ? Element : FRootElement;
  if (!e) return nullptr;
  TPathSegments segments(Path);
  for (std::u16string_view seg; segments.Next(seg);) {
    e = e->ByName(seg);
    if (!e) return nullptr;
  }
  return e;
}

TXMLElement* TXMLUnicode::SetPath(const std::u16string& Path) {
  FCurrentElement = ByPath(Path, nullptr);
  return FCurrentElement;
}

TXMLElement* TXMLUnicode::ByPathIndexed(const std::u16string& Path, bool Wrap) {
  TXMLElement* e = FRootElement;
  if (!e) return nullptr;
  TPathSegments segments(Path);
  for (std::u16string_view view; segments.Next(view);) {
    std::u16string seg(view);
    if (seg.find(u'=') == std::u16string::npos) {
      int32_t pos;
      if (!TryStrToInt(UpperCaseAscii(CutPosition(seg)), pos)) pos = 0;
      e = e->ByNameIndexed(seg, pos, Wrap);
    } else {
      std::u16string group;
      if (!TakeGroup(seg, group)) return nullptr;  // an empty search matches nothing
      int32_t match = -1;
      if (std::u16string number; TakeGroup(group, number)) {
        if (number.empty() || !TryStrToInt(number, match)) match = -1;
      }
      std::vector<std::u16string> fields, values;
      for (;;) {
        std::u16string item = FetchUntil(group, u";", 0);
        if (item.empty()) break;
        std::u16string field = FetchUntil(item, u"=", 0);
        fields.push_back(std::move(field));
        values.push_back(std::move(item));
      }
      e = e->ByNameSearch(seg, fields, values, match);
    }
    if (!e) return nullptr;
  }
  return e;
}

TXMLElement* TXMLUnicode::SetPathIndexed(const std::u16string& Path, bool Wrap) {
  FCurrentElement = ByPathIndexed(Path, Wrap);
  return FCurrentElement;
}

int32_t TXMLUnicode::GetElementCountByPath(const std::u16string& Path) {
  TXMLElement* e = FRootElement;
  if (!e) return 0;
  TPathSegments segments(Path);
  std::u16string seg;
  bool first = true;
  for (std::u16string_view view; segments.Next(view); first = false) {
    seg.assign(view);
    // The first segment keeps a position it carries: it names a child of exactly that name.
    if (!first) CutPosition(seg);
    e = e->ByName(seg);
    if (!e) return 0;
  }
  return e->Parent() ? e->Parent()->GetElementCountByName(seg) : 0;
}
