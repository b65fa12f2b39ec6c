#include <gtest/gtest.h>

#include <stdexcept>

#include "XMLTestUtil.h"

namespace {

// The overloads never let a string literal become a Boolean, and refuse narrow literals.
template <class D>
concept AcceptsNarrowAttrib = requires(D& d) { d.AddAttrib(u"x", "y"); };
template <class D>
concept AcceptsNarrowElement = requires(D& d) { d.WriteElement(u"x", "y"); };
template <class T>
concept AcceptsNarrowUpdate = requires(T& t) { t.Update("y"); };
static_assert(!AcceptsNarrowAttrib<TXMLUnicode> && !AcceptsNarrowAttrib<TXMLBase>);
static_assert(!AcceptsNarrowElement<TXMLUnicode> && !AcceptsNarrowElement<TXMLBase>);
static_assert(!AcceptsNarrowUpdate<TXMLText> && !AcceptsNarrowUpdate<TXMLAttribute>);

TEST(XMLModel, LiteralsStayStrings) {
  PacketDoc d;
  TXMLBase& b = d;  // the interface used by the packet code
  b.CreateElement(u"packet", u"");
  b.AddAttrib(u"type", u"remote");
  b.AddAttrib(u"flag", true);
  b.WriteElement(u"e", u"v");
  d.Root()->Text().Update(u"t");
  d.Root()->Attrib(u"flag").Update(u"yes");
  EXPECT_EQ(Saved(d), R"(<packet type="remote" flag="yes"><e>v</e>t</packet>)");
}

TEST(XMLModel, NewDocumentIsEmpty) {
  TXMLUnicode d;
  EXPECT_FALSE(d.SetRoot());
  EXPECT_EQ(d.Root(), nullptr);
  EXPECT_EQ(d.Current(), nullptr);
  EXPECT_EQ(d.GetAttrib(u"type").Value(), u"");
  EXPECT_EQ(d.GetAttrib(u"type").AsString(u"dflt"), u"dflt");
  EXPECT_EQ(&d.GetText(), &d.TextByName(u"x"));
  EXPECT_FALSE(d.Up(1));
  EXPECT_FALSE(d.MoveTo(u"a", true));
  EXPECT_FALSE(d.Next(u"a"));
  EXPECT_FALSE(d.AttribExists(u"a"));
  EXPECT_FALSE(d.ElementExists(u"a"));
  EXPECT_EQ(d.ElementsOpen(), 0);
  EXPECT_FALSE(d.IsEOF());
  EXPECT_TRUE(d.WriteDocType());
  EXPECT_EQ(d.ForcedEncoding(), nullptr);
  EXPECT_FALSE(d.WriteByteMarker());
  EXPECT_EQ(d.DocType()->dtType, u"xml");
  EXPECT_EQ(d.DocType()->dtVersion, u"1.0");
  EXPECT_EQ(d.DocType()->dtEncoding, u"UTF-8");
}

TEST(XMLModel, BuilderOpensAndClosesLevels) {
  PacketDoc d;
  d.CreateElement(u"a", u"");
  d.CreateElement(u"b", u"x");
  EXPECT_EQ(d.ElementsOpen(), 2);
  d.CloseElement();
  EXPECT_EQ(d.Current(), d.Root());
  d.CloseElement();
  EXPECT_EQ(d.Current(), nullptr);
  EXPECT_EQ(d.ElementsOpen(), 0);
  d.CloseElement();  // nothing left to close
  EXPECT_EQ(d.ElementsOpen(), 0);
  ASSERT_EQ(d.Root()->Count(), 1);
  EXPECT_EQ(d.Root()->GetElement(0)->Text().Value(), u"x");
  EXPECT_EQ(Saved(d), "<a><b>x</b></a>");

  // Leaves are neither current nor counted; arrays are elements with their own type.
  PacketDoc e;
  TXMLElement* arr = e.CreateArray(u"list", u"");
  EXPECT_EQ(arr->ElementType(), etArray);
  e.WriteElement(u"n", 1);
  e.WriteElement(u"b", true);
  e.WriteElement(u"s", u"x");
  EXPECT_EQ(e.Current(), arr);
  EXPECT_EQ(e.ElementsOpen(), 1);
  EXPECT_EQ(arr->GetElement(0)->ElementType(), etNumber);
  EXPECT_EQ(arr->GetElement(1)->ElementType(), etBoolean);
  EXPECT_EQ(arr->GetElement(2)->ElementType(), etString);
  e.CloseArray();
  EXPECT_EQ(e.Current(), nullptr);
}

TEST(XMLModel, DuplicateAttributes) {
  PacketDoc d;
  d.CreateElement(u"e", u"");
  d.AddAttrib(u"n", 1);
  d.AddAttrib(u"n", 1);
  d.AddAttrib(u"m", 5);
  TXMLElement* e = d.Root();
  ASSERT_EQ(e->AttributeCount(), 3);
  EXPECT_EQ(&e->Attrib(u"n"), &e->Attributes().GetValue(0));
  e->AddOrUpdateAttribute(u"n", u"2");
  EXPECT_EQ(Saved(d), R"(<e n="2" n="1" m="5"/>)");
  e->DeleteAttributeByName(u"n");
  EXPECT_EQ(Saved(d), R"(<e n="1" m="5"/>)");
  e->AddOrUpdateAttribute(u"new", u"v");
  e->DeleteAttribute(&e->Attrib(u"missing"));  // the shared empty attribute is no member
  EXPECT_EQ(Saved(d), R"(<e n="1" m="5" new="v"/>)");
  EXPECT_TRUE(d.AttribExists(u"m"));
  EXPECT_THROW(e->Attributes().GetValue(3), std::out_of_range);
  EXPECT_THROW(e->Attributes().GetValue(-1), std::out_of_range);
}

TEST(XMLModel, AttributeSortIsLinguistic) {
  PacketDoc d;
  d.CreateElement(u"e", u"");
  for (const char16_t* n : {u"b", u"Z", u"a", u"B", u"a"}) d.AddAttrib(n, std::u16string(n) + u"v");
  d.Root()->Attrib(u"a").Update(u"first");
  d.Root()->Attributes().Sort();
  EXPECT_EQ(Saved(d), R"(<e a="first" a="av" b="bv" B="Bv" Z="Zv"/>)");
}

// The shared empty objects keep what a caller writes into them (kept as designed).
TEST(XMLModel, SharedEmptyObjectsKeepWrittenValues) {
  PacketDoc d;
  d.CreateElement(u"e", u"");
  d.GetAttrib(u"missing").Update(u"leak");
  EXPECT_EQ(d.GetAttrib(u"other").Value(), u"leak");
  EXPECT_EQ(d.Root()->Attrib(u"x").Value(), u"leak");
  d.Clear();
  EXPECT_EQ(d.GetAttrib(u"x").Value(), u"leak");
  EXPECT_EQ(Saved(d), "");
}

TEST(XMLModel, ChildrenLookupsAndIndexes) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  TXMLElement* root = d.Root();
  EXPECT_EQ(root->IndexOf(root), -1);  // no children yet
  EXPECT_THROW(root->GetElement(0), std::out_of_range);
  d.WriteElement(u"a", u"1");
  d.CreateElement(u"b", u"");
  d.WriteElement(u"deep", u"in-b");
  d.CloseElement();
  d.WriteElement(u"deep", u"direct");
  d.WriteElement(u"a", u"2");
  ASSERT_EQ(root->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(root->GetElement(i)->Index(), i);
    EXPECT_EQ(root->IndexOf(root->GetElement(i)), i);
    EXPECT_EQ(root->GetElement(i)->Parent(), root);
    EXPECT_EQ(root->GetElement(i)->Owner(), &d);
  }
  EXPECT_EQ(root->GetElementCountByName(u"a"), 2);
  EXPECT_EQ(root->ByName(u"a")->Text().Value(), u"1");
  // Depth first: a child's subtree is searched before its later siblings.
  EXPECT_EQ(root->Find(u"deep", false)->Text().Value(), u"direct");
  EXPECT_EQ(root->Find(u"deep", true)->Text().Value(), u"in-b");
  EXPECT_EQ(d.TextByName(u"a").Value(), u"1");
  EXPECT_TRUE(d.ElementExists(u"b"));
  EXPECT_FALSE(d.ElementExists(u"deep-missing"));

  TXMLElement* a1 = root->GetElement(0);
  root->RemoveElement(a1);
  EXPECT_EQ(root->Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(root->GetElement(i)->Index(), i);
  root->RemoveElement(a1);  // no longer a child: nothing changes
  EXPECT_EQ(root->Count(), 3);
  root->AddElement(a1);  // put back at the end (it kept its parent)
  EXPECT_EQ(a1->Index(), 3);
  EXPECT_EQ(Saved(d), "<root><b><deep>in-b</deep></b><deep>direct</deep><a>2</a><a>1</a></root>");
}

TEST(XMLModel, MoveToNextAndUp) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  d.CreateElement(u"list", u"");
  d.WriteElement(u"item", u"1");
  d.WriteElement(u"other", u"");
  d.WriteElement(u"item", u"2");
  d.CreateElement(u"item", u"3");
  d.WriteElement(u"sub", u"s");
  d.CloseElement();
  d.CloseElement();

  ASSERT_TRUE(d.SetRoot());
  EXPECT_FALSE(d.MoveTo(u"item", false));
  EXPECT_EQ(d.Current(), d.Root());
  ASSERT_TRUE(d.MoveTo(u"item", true));
  EXPECT_EQ(d.GetText().Value(), u"1");
  // From an "item" to the next "item", skipping siblings of other names.
  ASSERT_TRUE(d.Next(u"item"));
  EXPECT_EQ(d.GetText().Value(), u"2");
  ASSERT_TRUE(d.Next(u"item"));
  EXPECT_EQ(d.GetText().Value(), u"3");
  EXPECT_FALSE(d.Next(u"item"));
  EXPECT_EQ(d.GetText().Value(), u"3");
  // On an element of another name, Next enters its first child of that name.
  ASSERT_TRUE(d.Next(u"sub"));
  EXPECT_EQ(d.GetText().Value(), u"s");
  EXPECT_FALSE(d.Next(u"sub"));  // last "sub"
  EXPECT_FALSE(d.Up(0));
  ASSERT_TRUE(d.Up(5));  // grandchild of a grandchild: stops at the root
  EXPECT_EQ(d.Current(), d.Root());
  EXPECT_FALSE(d.Up(1));
  EXPECT_FALSE(d.Next(u"root"));  // the root has no siblings

  // Null makes the root current.
  d.SetCurrentElement(nullptr);
  EXPECT_EQ(d.Current(), d.Root());
  d.SetCurrent(nullptr);
  EXPECT_EQ(d.Current(), nullptr);
}

TEST(XMLModel, ElementsOfAnotherDocumentAreRefused) {
  PacketDoc a, b;
  a.CreateElement(u"a", u"");
  a.WriteElement(u"child", u"");
  b.CreateElement(u"b", u"");
  TXMLElement* foreign = a.Root()->GetElement(0);
  b.SetCurrent(foreign);
  EXPECT_EQ(b.Current(), b.Root());
  b.SetCurrentElement(foreign);
  EXPECT_EQ(b.Current(), b.Root());
  b.DeleteElement(foreign);
  EXPECT_EQ(a.Root()->Count(), 1);

  PacketDoc empty;
  empty.SetCurrentElement(foreign);  // would become the root of the wrong document
  EXPECT_EQ(empty.Root(), nullptr);
  EXPECT_EQ(empty.Current(), nullptr);
}

TEST(XMLModel, DeleteElement) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  d.WriteElement(u"a", u"");
  d.CreateElement(u"b", u"");
  d.CreateElement(u"b1", u"");
  TXMLElement* b1 = d.Current();
  d.CloseElement();
  TXMLElement* b = d.Current();
  d.CloseElement();
  d.WriteElement(u"c", u"");
  d.WriteElement(u"d", u"");
  TXMLElement* root = d.Root();

  d.DeleteElement(nullptr);
  d.DeleteElement(root);
  EXPECT_EQ(Saved(d), "<root><a/><b><b1/></b><c/><d/></root>");

  // The current element sits inside the deleted subtree: it ends at the deleted element's parent.
  d.SetCurrent(b1);
  d.DeleteElement(b);
  EXPECT_EQ(d.Current(), root);
  EXPECT_EQ(Saved(d), "<root><a/><c/><d/></root>");
  for (int i = 0; i < root->Count(); ++i) EXPECT_EQ(root->GetElement(i)->Index(), i);

  // Deleting the current element makes its parent current.
  d.SetCurrent(root->GetElement(0));
  d.DeleteElement(d.Current());
  EXPECT_EQ(d.Current(), root);
  EXPECT_EQ(root->GetElement(0)->Name(), u"c");
  EXPECT_EQ(root->GetElement(1)->Index(), 1);

  // An element outside the tree: when it was current, the root takes over.
  d.CloseElement();
  d.CreateElement(u"loose", u"");
  d.DeleteElement(d.Current());
  EXPECT_EQ(d.Current(), root);
  EXPECT_EQ(Saved(d), "<root><c/><d/></root>");
}

TEST(XMLModel, BookmarksNeverFollowFreedElements) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  d.CreateElement(u"gone", u"");
  TXMLElement* gone = d.Current();
  d.PushBookMark();  // gone
  d.CreateElement(u"inner", u"");
  d.PushBookMark();  // inner, freed with gone
  d.SetRoot();
  d.PushBookMark();  // root
  d.DeleteElement(gone);

  d.PopBookMark();
  EXPECT_EQ(d.Current(), d.Root());
  d.PopBookMark();
  EXPECT_EQ(d.Current(), nullptr);
  d.SetRoot();
  d.PopBookMark();
  EXPECT_EQ(d.Current(), nullptr);
  d.SetRoot();
  d.PopBookMark();  // empty stack: nothing happens
  EXPECT_EQ(d.Current(), d.Root());

  // Clear keeps the stack, emptied of what it freed.
  d.PushBookMark();
  d.PushBookMark();
  d.SetCurrent(nullptr);
  d.Clear();
  d.CreateElement(u"fresh", u"");
  d.PopBookMark();
  EXPECT_EQ(d.Current(), nullptr);
  d.SetRoot();
  d.ClearBookMarks();
  d.PopBookMark();
  EXPECT_EQ(d.Current(), d.Root());
}

TEST(XMLModel, ClearKeepsSettingsAndLastError) {
  TXMLUnicode d;
  d.SetWriteDocType(false);
  d.SetForcedEncoding(TEncoding::ANSI());
  d.SetWriteByteMarker(true);
  d.SetLastError(u"failure");
  d.DocType()->dtVersion = u"1.1";
  d.CreateElement(u"a", u"");
  d.Clear();
  EXPECT_EQ(d.Root(), nullptr);
  EXPECT_EQ(d.Current(), nullptr);
  EXPECT_EQ(d.ElementsOpen(), 0);
  EXPECT_FALSE(d.WriteDocType());
  EXPECT_EQ(d.ForcedEncoding(), TEncoding::ANSI());
  EXPECT_TRUE(d.WriteByteMarker());
  EXPECT_EQ(d.DocType()->dtVersion, u"1.0");
  EXPECT_EQ(d.LastError(), u"failure");
  EXPECT_EQ(d.LastError(), u"");
  d.CreateElement(u"b", u"");
  EXPECT_EQ(d.Root()->Name(), u"b");
}

TEST(XMLModel, Merge) {
  PacketDoc src;
  src.CreateElement(u"s", u"");
  src.AddAttrib(u"top", 1);
  src.CreateElement(u"x", u"tx");
  src.AddAttrib(u"k", u"v");
  src.WriteElement(u"y", u"ty");
  src.CloseElement();
  src.WriteCDATAElement(u"c<d");

  PacketDoc d;
  d.CreateElement(u"t", u"");
  d.Root()->Merge(src.Root(), false);
  // No attribute at any depth; the CDATA section becomes a plain element of that name.
  EXPECT_EQ(Saved(d), "<t><x><y>ty</y>tx</x><#CDATA>c&lt;d</#CDATA></t>");
  d.Root()->Merge(src.Root(), true);
  EXPECT_EQ(Saved(d),
            R"(<t top="1"><x><y>ty</y>tx</x><#CDATA>c&lt;d</#CDATA><x k="v"><y>ty</y>tx</x><#CDATA>c&lt;d</#CDATA></t>)");
  d.Root()->Merge(nullptr, true);

  // The copies belong to the target's document.
  TXMLElement* copy = d.Root()->GetElement(0);
  EXPECT_EQ(copy->Owner(), &d);
  const std::string before = Saved(d);
  src.Clear();
  EXPECT_EQ(Saved(d), before);

  // Into itself: its children as they were before, once more.
  PacketDoc self;
  self.CreateElement(u"r", u"");
  self.AddAttrib(u"a", 1);
  self.WriteElement(u"c", u"1");
  self.Root()->Merge(self.Root(), true);
  EXPECT_EQ(Saved(self), R"(<r a="1" a="1"><c>1</c><c>1</c></r>)");

  // From an ancestor it would never end: refused.
  PacketDoc anc;
  anc.CreateElement(u"r", u"");
  anc.CreateElement(u"c", u"");
  anc.Current()->Merge(anc.Root(), true);
  EXPECT_EQ(Saved(anc), "<r><c/></r>");
}

TEST(XMLModel, MergeOfADeepChainNeedsNoDeepStack) {
  const int kDepth = kThreadSanitizer ? 50000 : 200000;
  PacketDoc src;
  for (int i = 0; i < kDepth; ++i) src.CreateElement(u"a", u"");
  PacketDoc d;
  d.CreateElement(u"t", u"");
  d.Root()->Merge(src.Root(), false);
  std::string expected = "<t>";
  for (int i = 2; i < kDepth; ++i) expected += "<a>";
  expected += "<a/>";
  for (int i = 2; i < kDepth; ++i) expected += "</a>";
  expected += "</t>";
  EXPECT_TRUE(Saved(d) == expected);
}

TEST(XMLModel, ClearBeforeDestroyLeavesNoDanglingReference) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  d.CreateElement(u"p", u"");
  TXMLElement* p = d.Current();
  d.CreateElement(u"c1", u"");
  d.WriteElement(u"g", u"");
  d.PushBookMark();
  d.CloseElement();
  d.WriteElement(u"c2", u"");
  p->ClearBeforeDestroy();
  EXPECT_EQ(p->Count(), 0);
  EXPECT_EQ(d.Current(), p);
  EXPECT_EQ(Saved(d), "<root><p/></root>");
  d.PopBookMark();
  EXPECT_EQ(d.Current(), nullptr);
  // The freed children are out of the document's list too: Clear frees each element once.
  d.Clear();
}

}  // namespace
