/*
 * Holds an XML document as a tree of TXMLElement nodes that the document owns and keeps in slots
 * of its own pooled memory, with each element also listed in FElementList so that teardown needs
 * no walk of the tree. A cursor, FCurrentElement, is moved by SetRoot, MoveTo, Next, Up and the
 * bookmark stack, and the builder works relative to it. CreateElement opens a child and moves into
 * it, and CloseElement moves back out, while WriteElement and the attribute writers add to the
 * current element without moving it. DeleteElement frees a whole subtree deepest first and repairs
 * the parent's child list, the cursor and the bookmarks; Clear destroys everything at once and
 * resets the reader's state.
 */
#include "nvXMLUnicode.h"

#include <algorithm>
#include <stdexcept>

#include "TextCodec.h"
#include "nvBase64.h"
#include "nvTools.h"

namespace {

[[noreturn]] void RaiseIndexError(int32_t index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// The user locale's linguistic order, approximated: letters compared without case first, then a
// lower-case letter before its upper-case form, then code units ("a" < "Z" < "b").
bool LocaleLess(const std::u16string& a, const std::u16string& b) {
  // When the folded names are equal, e.g. "ab" and "Ab", the first differing unit decides: 'a' is
  // lower-case and 'A' is not, so "ab" sorts first.
  std::u16string fa = LowerCaseText(a), fb = LowerCaseText(b);
  if (fa != fb) return fa < fb;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool aLower = a[i] == fa[i], bLower = b[i] == fb[i];
    if (aLower != bLower) return aLower;
    return a[i] < b[i];
  }
  // Reached when the names are equal unit for unit over the shorter length.
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TXMLAttributes

TXMLAttribute& TXMLAttributes::Add(const std::u16string& Name, const std::u16string& Value) {
  // The first add reserves four places, so a handful of attributes does not reallocate over and
  // over.
  if (FItems.empty()) FItems.reserve(4);
  FItems.push_back(std::make_unique<TXMLAttribute>(Name, Value));
  return *FItems.back();
}

TXMLAttribute& TXMLAttributes::Add(std::u16string&& Name, std::u16string&& Value) {
  if (FItems.empty()) FItems.reserve(4);
  FItems.push_back(std::make_unique<TXMLAttribute>(std::move(Name), std::move(Value)));
  return *FItems.back();
}

TXMLAttribute* TXMLAttributes::Find(std::u16string_view Name) const {
  // The name must match exactly, with case; of two attributes with the same name, the first one
  // added is found.
  for (const auto& a : FItems)
    if (a->Name() == Name) return a.get();
  return nullptr;
}

void TXMLAttributes::Sort() {
  // The stable sort keeps attributes with equal names in the order they were added.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const auto& x, const auto& y) { return LocaleLess(x->Name(), y->Name()); });
}

TXMLAttribute& TXMLAttributes::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
  return *FItems[static_cast<size_t>(Index)];
}

// ---------------------------------------------------------------------------------------------
// TXMLElement

TXMLElement::TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, std::u16string Name)
    : TXMLNamedObject(std::move(Name)), FParent(Parent), FOwner(Owner) {
  // The element is linked at the end of Parent's children, which also sets its FIndex.
  if (Parent) Parent->AddElement(this);
}

// The document empties the children list before it frees an element, so nothing is left here.
TXMLElement::~TXMLElement() = default;

void TXMLElement::AddElement(TXMLElement* Element) {
  FElements.push_back(Element);
  // FIndex caches the position so that IndexOf can try it before searching.
  Element->FIndex = static_cast<int32_t>(FElements.size() - 1);
}

TXMLElement* TXMLElement::GetElement(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
  return FElements[static_cast<size_t>(Index)];
}

int32_t TXMLElement::IndexOf(const TXMLElement* Element) const {
  if (!Element) return -1;
  int32_t i = Element->FIndex;
  // The cached index is used only once it has been checked; a stale one falls back to the linear
  // search.
  if (i >= 0 && i < Count() && FElements[static_cast<size_t>(i)] == Element) return i;
  auto it = std::find(FElements.begin(), FElements.end(), Element);
  return it == FElements.end() ? -1 : static_cast<int32_t>(it - FElements.begin());
}

void TXMLElement::RemoveElement(TXMLElement* Element) {
  int32_t pos = IndexOf(Element);
  if (pos < 0) return;
  FElements.erase(FElements.begin() + pos);
  // The erase shifted every later sibling down by one, so each of them is renumbered.
  for (size_t i = static_cast<size_t>(pos); i < FElements.size(); ++i) FElements[i]->FIndex = static_cast<int32_t>(i);
}

TXMLElement* TXMLElement::Find(std::u16string_view Name, bool Recursive) const {
  if (!Recursive) {
    for (TXMLElement* c : FElements)
      if (c->FName == Name) return c;
    return nullptr;
  }
  // Pre-order without recursion: a document from outside may be nested arbitrarily deep.
  std::vector<std::pair<const TXMLElement*, size_t>> stack;
  // Each entry pairs an element with its next child to visit; top is read afresh each round
  // because emplace_back may reallocate. The walk is depth-first in document order: if child A
  // holds X named "n" and a later sibling B is also "n", X is found first.
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.second == top.first->FElements.size()) {
      stack.pop_back();
      continue;
    }
    TXMLElement* c = top.first->FElements[top.second++];
    if (c->FName == Name) return c;
    if (!c->FElements.empty()) stack.emplace_back(c, 0);
  }
  return nullptr;
}

int32_t TXMLElement::GetElementCountByName(std::u16string_view Name) const {
  int32_t n = 0;
  for (TXMLElement* c : FElements)
    if (c->FName == Name) ++n;
  return n;
}

TXMLAttribute& TXMLElement::Attrib(std::u16string_view Name) const {
  TXMLAttribute* a = FAttributes.Find(Name);
  // A missing attribute gives the document's shared dummy, so a value written to it lands on the
  // dummy and not on the element.
  return a ? *a : FOwner->FDummyAttrib;
}

bool TXMLElement::AttribExists(std::u16string_view Name) const { return FAttributes.Find(Name) != nullptr; }

TXMLAttribute& TXMLElement::AddAttribute(const std::u16string& Name, const std::u16string& Value) {
  return FAttributes.Add(Name, Value);
}

TXMLAttribute& TXMLElement::AddOrUpdateAttribute(const std::u16string& Name, const std::u16string& Value) {
  // Only the first attribute with that name is updated; the others keep their values.
  if (TXMLAttribute* a = FAttributes.Find(Name)) {
    a->SetValue(Value);
    return *a;
  }
  return FAttributes.Add(Name, Value);
}

void TXMLElement::DeleteAttribute(TXMLAttribute* Attrib) {
  auto& items = FAttributes.FItems;
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == Attrib; });
  // Frees the attribute; a pointer that is not in the list, including null from a failed Find,
  // does nothing.
  if (it != items.end()) items.erase(it);
}

void TXMLElement::DeleteAttributeByName(std::u16string_view Name) { DeleteAttribute(FAttributes.Find(Name)); }

void TXMLElement::Merge(const TXMLElement* Source, bool MergeAttributes) {
  if (!Source) return;
  // Copying from an ancestor would copy its own copies without end.
  for (const TXMLElement* p = FParent; p; p = p->FParent)
    if (p == Source) return;

  struct Frame {
    const TXMLElement* Source;
    TXMLElement* Target;
    size_t Next;
    size_t Count;  // taken before copying, so merging an element into itself ends
  };
  std::vector<Frame> stack;
  auto begin = [&](const TXMLElement* s, TXMLElement* t) {
    // Attributes are appended without a duplicate check, so merging into an element that already
    // has a name gives it that attribute twice.
    if (MergeAttributes) {
      size_t n = s->FAttributes.FItems.size();
      for (size_t i = 0; i < n; ++i) {
        const TXMLAttribute& a = *s->FAttributes.FItems[i];
        t->AddAttribute(a.Name(), a.Value());
      }
    }
    stack.push_back({s, t, 0, s->FElements.size()});
  };
  begin(Source, this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Next == f.Count) {
      stack.pop_back();
      continue;
    }
    const TXMLElement* s = f.Source->FElements[f.Next++];
    // NewElement links the copy at the end of the target's children and registers it; only the
    // text is copied here, and the copy's attributes and children follow in begin and later
    // rounds.
    TXMLElement* copy = FOwner->NewElement(f.Target, s->FName);
    copy->FText.SetValue(s->FText.Value());
    begin(s, copy);  // f may dangle from here on
  }
}

void TXMLElement::ClearBeforeDestroy() {
  // DeleteElement frees each child's subtree and takes it out of this list through FreeElement, so
  // the list shrinks from the back on each round.
  while (!FElements.empty()) {
    size_t before = FElements.size();
    FOwner->DeleteElement(FElements.back());
    if (FElements.size() == before) FElements.pop_back();  // a child the document refuses to free
  }
}

// ---------------------------------------------------------------------------------------------
// TCDATAElement

TCDATAElement::TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent) : TXMLElement(Owner, Parent, u"#CDATA") {
  // Always named "#CDATA"; the flag is set after the base constructor has already linked the
  // element to its parent.
  FIsCDATA = true;
}

// ---------------------------------------------------------------------------------------------
// TXMLUnicode: life, current element, bookmarks, deletion

TXMLUnicode::TXMLUnicode() { Clear(); }

TXMLUnicode::~TXMLUnicode() { Clear(); }

void TXMLUnicode::Clear() {
  for (TXMLElement* e : FElementList) {
    // The children lists are emptied before any destructor runs, so the order in which elements
    // are destroyed does not matter; their memory goes with the blocks below.
    e->FElements.clear();
    e->~TXMLElement();
  }
  // The swap gives back the list's capacity, which clear alone would keep.
  std::vector<TXMLElement*>().swap(FElementList);
  FSlotBlocks.clear();
  std::vector<void*>().swap(FFreeSlots);
  FNextSlot = nullptr;
  FSlotsLeft = 0;
  FNextBlockSlots = 4;
  // Bookmarks keep their places but drop the elements just freed.
  std::fill(FBookMarks.begin(), FBookMarks.end(), nullptr);
  FEOF = false;
  FElementsOpen = 0;
  FRootElement = nullptr;
  FCurrentElement = nullptr;
  FDocType = {u"xml", u"1.0", u"UTF-8"};
  // The reader's modes; its counters and check flags are re-armed at every "<".
  if (FData.capacity() > 4096) std::u16string().swap(FData);
  FData.clear();
  FInCData = FInComment = FInDocType = FInDocTypeData = FInTag = FInQuote = false;
  FSegmentDecoder.reset();
}

void TXMLUnicode::Assign(TXMLUnicode* xml) {
  if (xml == this) return;
  Clear();
  if (!xml) return;
  TMemoryStream ms;
  // The copy is a round trip through text: this document holds just what SaveToStream writes and
  // LoadFromStream reads back.
  xml->SaveToStream(ms, true);
  ms.SetPosition(0);
  LoadFromStream(ms, -1, nullptr);
}

std::u16string TXMLUnicode::LastError() {
  std::u16string r;
  // The message is handed over and the stored one emptied, so each error is reported once.
  r.swap(FLastError);
  return r;
}

void TXMLUnicode::AppendToElementList(TXMLElement* Element) {
  if (FElementList.size() == FElementList.capacity()) {
    size_t cap = FElementList.capacity();
    // Capacity grows by 500 up to 1000 and by half beyond that: 0, 500, 1000, 1500, 2250.
    FElementList.reserve(cap <= 1000 ? cap + 500 : cap + cap / 2);
  }
  // FListIndex lets FreeElement find the element's entry without a search.
  Element->FListIndex = FElementList.size();
  FElementList.push_back(Element);
}

namespace {
// The larger of the two element types rounded up to a multiple of 16, so any slot fits either type
// and every slot sits a multiple of 16 bytes into its block.
constexpr size_t kElementSlot = (std::max(sizeof(TXMLElement), sizeof(TCDATAElement)) + 15) & ~size_t{15};
}

void* TXMLUnicode::AllocElementSlot() {
  // Freed slots are reused first, the most recently freed one first.
  if (!FFreeSlots.empty()) {
    void* p = FFreeSlots.back();
    FFreeSlots.pop_back();
    return p;
  }
  if (FSlotsLeft == 0) {
    FSlotBlocks.emplace_back(new std::byte[FNextBlockSlots * kElementSlot]);
    FNextSlot = FSlotBlocks.back().get();
    FSlotsLeft = FNextBlockSlots;
    // Block sizes double from 4 slots up to 2048 and then stay there; blocks are only given back
    // by Clear.
    FNextBlockSlots = std::min<size_t>(FNextBlockSlots * 2, 2048);
  }
  void* p = FNextSlot;
  FNextSlot += kElementSlot;
  --FSlotsLeft;
  return p;
}

TXMLElement* TXMLUnicode::ConstructElement(TXMLElement* Parent, const std::u16string& Name, bool CData) {
  void* slot = AllocElementSlot();
  try {
    if (CData) return new (slot) TCDATAElement(this, Parent);
    return new (slot) TXMLElement(this, Parent, Name);
  } catch (...) {
    FFreeSlots.push_back(slot);
    throw;
  }
}

TXMLElement* TXMLUnicode::NewElement(TXMLElement* Parent, const std::u16string& Name, bool CData) {
  // Links and registers the element but leaves the cursor and the root alone.
  TXMLElement* e = ConstructElement(Parent, Name, CData);
  AppendToElementList(e);
  return e;
}

void TXMLUnicode::SetCurrent(TXMLElement* Element) {
  // An element of another document is refused; null clears the cursor.
  if (Element && Element->FOwner != this) return;
  FCurrentElement = Element;
}

void TXMLUnicode::SetCurrentElement(TXMLElement* Element) {
  if (Element && Element->FOwner != this) return;
  if (!Element) {
    FCurrentElement = FRootElement;
    return;
  }
  FCurrentElement = Element;
  // The first element set when the document has no root also becomes the root.
  if (!FRootElement) FRootElement = Element;
}

bool TXMLUnicode::SetRoot() {
  FCurrentElement = FRootElement;
  return FRootElement != nullptr;
}

bool TXMLUnicode::MoveTo(std::u16string_view Name, bool Recursive) {
  if (!FCurrentElement) return false;
  TXMLElement* e = FCurrentElement->Find(Name, Recursive);
  if (!e) return false;
  FCurrentElement = e;
  return true;
}

bool TXMLUnicode::Next(std::u16string_view Name) {
  TXMLElement* c = FCurrentElement;
  if (!c) return false;
  // When the cursor already carries Name, Next moves to the following sibling with that name: at
  // the first of item, item, other, Next(u"item") reaches the second. Otherwise it moves to the
  // first child with that name.
  if (c->FName == Name) {
    TXMLElement* p = c->FParent;
    // A parentless element that carries the name has no siblings to move to.
    if (!p) return false;
    for (size_t i = static_cast<size_t>(c->FIndex) + 1; i < p->FElements.size(); ++i) {
      if (p->FElements[i]->FName == Name) {
        FCurrentElement = p->FElements[i];
        return true;
      }
    }
    return false;
  }
  TXMLElement* e = c->Find(Name, false);
  if (!e) return false;
  FCurrentElement = e;
  return true;
}

bool TXMLUnicode::Up(uint16_t Levels) {
  if (!FCurrentElement) return false;
  bool moved = false;
  // Up stops at an element without a parent and reports true if it moved at least one level;
  // Levels 0 gives false.
  for (uint16_t i = 0; i < Levels && FCurrentElement->FParent; ++i) {
    FCurrentElement = FCurrentElement->FParent;
    moved = true;
  }
  return moved;
}

TXMLText& TXMLUnicode::GetText() { return FCurrentElement ? FCurrentElement->FText : FDummyText; }

TXMLText& TXMLUnicode::TextByName(std::u16string_view Name) {
  // Only the cursor's direct children are searched; a miss gives the shared dummy text.
  TXMLElement* e = FCurrentElement ? FCurrentElement->Find(Name, false) : nullptr;
  return e ? e->FText : FDummyText;
}

TXMLAttribute& TXMLUnicode::GetAttrib(std::u16string_view Name) {
  TXMLAttribute* a = FCurrentElement ? FCurrentElement->FAttributes.Find(Name) : nullptr;
  return a ? *a : FDummyAttrib;
}

bool TXMLUnicode::AttribExists(std::u16string_view Name) const {
  return FCurrentElement && FCurrentElement->AttribExists(Name);
}

bool TXMLUnicode::ElementExists(std::u16string_view Name) const {
  return FCurrentElement && FCurrentElement->Find(Name, false) != nullptr;
}

// Bookmarks hold plain pointers; FreeElement nulls those of a freed element, so popping such a
// mark leaves the cursor null.
void TXMLUnicode::PushBookMark() { FBookMarks.push_back(FCurrentElement); }

void TXMLUnicode::PopBookMark() {
  if (FBookMarks.empty()) return;
  FCurrentElement = FBookMarks.back();
  FBookMarks.pop_back();
}

void TXMLUnicode::ClearBookMarks() { FBookMarks.clear(); }

// Frees one element whose children are gone already.
void TXMLUnicode::FreeElement(TXMLElement* e) {
  if (e->FParent) e->FParent->RemoveElement(e);
  // A cursor on the freed element moves to its parent, or to the root when it has none.
  if (e == FCurrentElement) FCurrentElement = e->FParent ? e->FParent : FRootElement;
  for (auto& b : FBookMarks)
    if (b == e) b = nullptr;
  // The list's order is of no consequence, so the last entry takes the freed place.
  size_t i = e->FListIndex;
  if (i < FElementList.size() && FElementList[i] == e) {
    // The last entry moves into the freed place and its FListIndex follows, so the removal takes
    // constant time.
    FElementList[i] = FElementList.back();
    FElementList[i]->FListIndex = i;
    FElementList.pop_back();
  }
  e->~TXMLElement();
  // The destroyed element's memory stays in its block and becomes the next slot AllocElementSlot
  // hands out.
  FFreeSlots.push_back(e);
}

void TXMLUnicode::DeleteElement(TXMLElement* Element) {
  // The root is never deleted here; only Clear removes it.
  if (!Element || Element == FRootElement || Element->FOwner != this) return;
  // Deepest first and the last child first, without recursion.
  std::vector<TXMLElement*> stack{Element};
  while (!stack.empty()) {
    TXMLElement* e = stack.back();
    if (!e->FElements.empty()) {
      TXMLElement* child = e->FElements.back();
      if (child->FOwner != this || child == FRootElement) {
        e->FElements.pop_back();  // never free what this document does not own
        continue;
      }
      stack.push_back(child);
      continue;
    }
    // Reached only once e has no children left. For a with children b and c: c is freed, then b,
    // then a, and each free takes the child off the back of its parent's list.
    stack.pop_back();
    FreeElement(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Builder

TXMLElement* TXMLUnicode::CreateAndReturnElement(const std::u16string& Name, const std::u16string& Value) {
  // With no cursor, the new element has no parent.
  TXMLElement* e = ConstructElement(FCurrentElement, Name, false);
  FCurrentElement = e;
  e->FText.SetValue(Value);
  if (!FRootElement) FRootElement = e;
  // FElementsOpen counts the opened elements, so CloseElement never steps out further than the
  // builder stepped in.
  ++FElementsOpen;
  AppendToElementList(e);
  return e;
}

void TXMLUnicode::CreateElement(const std::u16string& Name, const std::u16string& Value) {
  CreateAndReturnElement(Name, Value);
}

TXMLElement* TXMLUnicode::CreateArray(const std::u16string& Name, const std::u16string& Value) {
  TXMLElement* e = CreateAndReturnElement(Name, Value);
  e->SetElementType(etArray);
  return e;
}

void TXMLUnicode::WriteElement(const std::u16string& Name, const std::u16string& Value, TElementType ElementType) {
  // A leaf under the cursor; the cursor stays where it is, and the leaf becomes the root only in
  // an empty document.
  TXMLElement* e = ConstructElement(FCurrentElement, Name, false);
  e->FText.SetValue(Value);
  e->SetElementType(ElementType);
  if (!FRootElement) FRootElement = e;
  AppendToElementList(e);
}

void TXMLUnicode::WriteCDATAElement(const std::u16string& Value) {
  // The name passed is unused, since TCDATAElement names itself.
  TXMLElement* e = ConstructElement(FCurrentElement, std::u16string(), true);
  e->FText.SetValue(Value);
  if (!FRootElement) FRootElement = e;
  AppendToElementList(e);
}

void TXMLUnicode::CloseElement() {
  if (FElementsOpen <= 0 || !FCurrentElement) return;
  // Closing an element that has no parent leaves the cursor null.
  FCurrentElement = FCurrentElement->FParent;
  --FElementsOpen;
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, const std::u16string& Value) {
  // Every attribute writer does nothing without a current element, and each one appends, so a
  // repeated name is stored twice.
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, Value);
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, bool Value) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, PickStr(Value, u"1", u"0"));
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, int32_t Value) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, IntToStr(Value));
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, double Value) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, XMLText::FloatToStr(Value));
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, double Value, int32_t Digits) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, XMLText::FloatToStrFixed(Value, Digits));
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, int64_t Value) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, IntToStr(Value));
}

void TXMLUnicode::AddAttrib(const std::u16string& Name, const TGUID& Value) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, GUIDToString(Value));
}

void TXMLUnicode::AddAttribColor(const std::u16string& Name, uint32_t Value) {
  if (!FCurrentElement) return;
  // Red, green, blue: the colour's bytes from the lowest up; the highest byte is ignored.
  std::u16string s = IntToHex(Value & 0xFF, 2) + IntToHex((Value >> 8) & 0xFF, 2) + IntToHex((Value >> 16) & 0xFF, 2);
  FCurrentElement->AddAttribute(Name, s);
}

void TXMLUnicode::AddAttribHex(const std::u16string& Name, int32_t Value) {
  // A negative value is written as its unsigned 32-bit pattern, so -1 gives eight hex digits; 1 is
  // only the minimum width.
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, IntToHex(static_cast<uint32_t>(Value), 1));
}

void TXMLUnicode::AddAttribISODate(const std::u16string& Name, TDateTime Value, bool IsUTC) {
  if (FCurrentElement) FCurrentElement->AddAttribute(Name, XMLText::DateTimeToISO8601(Value, IsUTC));
}

void TXMLUnicode::WriteElement(const std::u16string& Name, const std::u16string& Value) {
  WriteElement(Name, Value, etString);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, const AnsiString& Value) {
  // ANSI bytes are converted to UTF-16 before they are stored, like every other value.
  WriteElement(Name, AnsiToUtf16(Value.Bytes), etString);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, int32_t Value) {
  WriteElement(Name, IntToStr(Value), etNumber);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, int64_t Value) {
  WriteElement(Name, IntToStr(Value), etNumber);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, uint32_t Value) {
  WriteElement(Name, IntToStr(Value), etNumber);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, double Value) {
  WriteElement(Name, XMLText::FloatToStr(Value), etNumber);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, bool Value) {
  // Booleans are stored as "1" and "0", with the boolean type.
  WriteElement(Name, PickStr(Value, u"1", u"0"), etBoolean);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, uint16_t Value) {
  WriteElement(Name, IntToStr(Value), etNumber);
}

// The GUID, hexadecimal and date-time writers go through the virtual string overload, so a
// descendant that overrides it governs them too.
void TXMLUnicode::WriteElement(const std::u16string& Name, const TGUID& Value) {
  WriteElement(Name, GUIDToString(Value));
}

// The string overload gives these elements the string type, unlike WriteElementHex, which marks
// its element as a number and sets a minimum width.
void TXMLUnicode::WriteHex(const std::u16string& Name, uint32_t Value) { WriteElement(Name, IntToHex(Value, 1)); }

void TXMLUnicode::WriteHex(const std::u16string& Name, int64_t Value) {
  // A negative value is written as its unsigned 64-bit pattern.
  WriteElement(Name, IntToHex(static_cast<uint64_t>(Value), 1));
}

void TXMLUnicode::WriteDateTime(const std::u16string& Name, TDateTime Value) {
  WriteElement(Name, XMLText::DateTimeToStr(Value));
}

void TXMLUnicode::WriteElementHex(const std::u16string& Name, uint32_t Value, int32_t Digits) {
  WriteElement(Name, IntToHex(Value, Digits), etNumber);
}

void TXMLUnicode::WriteElementBase64(const AnsiString& Name, const AnsiString& Value) {
  // The raw bytes of Value are Base64-encoded first, then the encoded text and the name are
  // widened to UTF-16.
  WriteElement(AnsiToUtf16(Name.Bytes), AnsiToUtf16(Base64Encode(Value.Bytes)), etString);
}
