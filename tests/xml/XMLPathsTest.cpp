// Positions, searches and backslash paths, on trees read from text.
#include <gtest/gtest.h>

#include "XMLReadTestUtil.h"
#include "XMLTestUtil.h"

namespace {

std::unique_ptr<TXMLUnicode> Read(std::u16string_view text) {
  auto d = std::make_unique<TXMLUnicode>();
  d->LoadFromString(text);
  return d;
}

// The position of e among the root's children, or -1.
int32_t At(const TXMLUnicode& d, const TXMLElement* e) {
  return e && e->Parent() == d.Root() ? e->Index() : -1;
}

TEST(Paths, ByNameIndexed) {
  auto d = Read(u"<r><a/><b/><a/><a/></r>");
  const TXMLElement* r = d->Root();
  struct Case {
    std::u16string Name;
    int32_t Index;
    bool Wrap;
    int32_t Want;  // position among the root's children, -1 for none
  };
  const Case cases[] = {{u"a", 1, false, 0}, {u"a", 3, false, 3}, {u"a", 4, false, -1},
                        {u"a", 4, true, 0},  {u"a", 5, true, 2},  {u"a", 9, true, 3},
                        {u"c", 1, true, -1}, {u"a", 0, true, -1}, {u"a", -1, true, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(At(*d, r->ByNameIndexed(c.Name, c.Index, c.Wrap)), c.Want) << c.Index << c.Wrap;
}

TEST(Paths, ByPath) {
  auto d = Read(u"<r><a><b/><x/></a><a> <c/></a><a ><b id=\"2\"/></a><\"a \"/></r>");
  const TXMLElement* ab = d->Root()->GetElement(0)->GetElement(0);
  struct Case {
    std::u16string Path;
    const TXMLElement* Want;
  };
  const Case cases[] = {
      {u"a\\b", ab},        {u"\\\\a\\b\\\\", ab}, {u"a\\ b", ab},  // a SPACE after the separator is skipped
      {u"a \\b", nullptr},                                          // one before it belongs to the name
      {u"a\\\\b", nullptr},  // the empty middle segment names no element
      {u"a\\c", nullptr},    // only the first "a" is looked into
      {u"", nullptr},       {u"\\\\", nullptr},    {u"r", nullptr},  // the path never names the start element
  };
  for (const Case& c : cases) EXPECT_EQ(d->ByPath(c.Path), c.Want) << Utf16ToUtf8(c.Path);
  EXPECT_EQ(d->ByPath(u"b", d->Root()->GetElement(0)), ab);

  EXPECT_EQ(d->SetPath(u"a\\x"), d->Root()->GetElement(0)->GetElement(1));
  EXPECT_EQ(d->Current(), d->Root()->GetElement(0)->GetElement(1));
  EXPECT_EQ(d->SetPath(u"a\\none"), nullptr);
  EXPECT_EQ(d->Current(), nullptr);  // a miss leaves no element current

  TXMLUnicode empty;
  EXPECT_EQ(empty.ByPath(u"a"), nullptr);
  EXPECT_EQ(empty.ByPathIndexed(u"a", true), nullptr);
  EXPECT_EQ(empty.GetElementCountByPath(u"a"), 0);
}

TEST(Paths, ByPathIndexed) {
  auto d = Read(
      u"<r>"
      u"<item id=\"7\" name=\"main\" type=\"1\"/>"               // 0
      u"<item><id>7</id><name>main</name><type>2</type></item>"  // 1
      u"<item id=\"1\"><id>7</id></item>"                        // 2
      u"<item id=\"7\" name=\"main\" type=\"2\"/>"               // 3
      u"<item><info version=\"3\"/></item>"                      // 4
      u"<item><info><version> 4 </version></info></item>"        // 5
      u"<item><id>  </id></item>"                                // 6
      u"<other/>"                                                // 7
      u"</r>");
  struct Case {
    std::u16string Path;
    bool Wrap;
    int32_t Want;
  };
  const Case cases[] = {
      {u"item", false, 0},
      {u"item<2>", false, 1},
      {u"item<$2>", false, 1},
      {u"item<0>", false, -1},
      {u"item<x>", false, -1},
      {u"item<10>", false, -1},
      {u"item<10>", true, 2},  // (10 - 1) mod 7 items
      {u"other<1>", false, 7},
      {u"<2>", false, -1},  // a name, literally
      {u"item<id=7>", false, 0},
      {u"item<id=7<2>>", false, 1},  // the second match: a child "id" with the text 7
      {u"item<id=7<3>>", false, 3},  // an attribute id="1" decides against the child id 7
      {u"item<id=7<x>>", false, 0},
      {u"item<name=main;type=2>", false, 1},
      {u"item<name=main;type=2<2>>", false, 3},
      {u"item<name=main;;type=2>", false, 0},  // the list ends at the empty item
      {u"item<info.version=3>", false, 4},
      {u"item<info.version=4>", false, -1},  // text is compared untrimmed: " 4 "
      {u"item<info.version= 4 >", false, 5},
      {u"item<id=>", false, 6},   // white space only reads as empty
      {u"item<id>", false, -1},   // no "=": a position text that is no number
      {u"item<id=7", false, -1},  // no closed group: an empty search
      {u"item<missing=>", false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(At(*d, d->ByPathIndexed(c.Path, c.Wrap)), c.Want) << Utf16ToUtf8(c.Path);

  auto n = Read(u"<r><a><b/><b k=\"v\"/></a><a><b k=\"v\"/></a></r>");
  EXPECT_EQ(n->ByPathIndexed(u"a<2>\\b<k=v>", false), n->Root()->GetElement(1)->GetElement(0));
  EXPECT_EQ(n->ByPathIndexed(u"a\\b<2>", false), n->Root()->GetElement(0)->GetElement(1));
  EXPECT_EQ(n->SetPathIndexed(u"a\\b<3>", false), nullptr);
  EXPECT_EQ(n->Current(), nullptr);
  EXPECT_EQ(n->SetPathIndexed(u"a\\b<3>", true), n->Root()->GetElement(0)->GetElement(0));
  EXPECT_EQ(n->Current(), n->Root()->GetElement(0)->GetElement(0));
}

TEST(Paths, SearchWithoutFieldsMatchesNothing) {
  auto d = Read(u"<r><a/></r>");
  EXPECT_EQ(d->Root()->ByNameSearch(u"a", {}, {}, -1), nullptr);
  EXPECT_EQ(d->Root()->ByNameSearch(u"a", {u"x"}, {u""}, -1), nullptr);
}

TEST(Paths, GetElementCountByPath) {
  auto d = Read(u"<r><list><item/><x/><item/><item/></list></r>");
  // A name with "<2>" in it only the builder can make.
  d->SetRoot();
  d->CreateElement(u"list<2>", u"");
  d->WriteElement(u"item", u"");
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"list\\item", 3}, {u"list\\item<5>", 3}, {u"list", 1}, {u"list\\x", 1},
      {u"list\\none", 0}, {u"list<2>\\item", 1},  // the first segment keeps "<2>" as part of the name
      {u"none\\item", 0},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(d->GetElementCountByPath(path), want) << Utf16ToUtf8(path);
}

// The token cut that paths and tags share: leading SPACEs go, then the cut at Position or at the
// first separator, which goes with the token.
TEST(Paths, ExtractToken) {
  struct Case {
    std::u16string Source, Separator;
    int32_t Position;
    std::u16string Dest, Rest;
  };
  const Case cases[] = {
      {u"  a\\b\\c", u"\\", 0, u"a", u"b\\c"}, {u"abc", u"\\", 0, u"abc", u""},
      {u"   ", u"\\", 0, u"", u""},             {u"\\b", u"\\", 0, u"", u"b"},
      {u" a\t b", u" ", 0, u"a\t", u"b"},       {u"x=\"1\" y", u"=", 0, u"x", u"\"1\" y"},
      {u"a<>b", u"<>", 0, u"a", u"b"},          {u" abcdef", u"\\", 3, u"ab", u"def"},
      {u"abc", u"--", 9, u"abc", u""},         {u"abc", u"", 0, u"", u"abc"},
  };
  for (const Case& c : cases) {
    std::u16string dest = u"old", rest = c.Source;
    ExtractToken(dest, rest, c.Separator, c.Position);
    EXPECT_EQ(dest, c.Dest) << Utf16ToUtf8(c.Source);
    EXPECT_EQ(rest, c.Rest) << Utf16ToUtf8(c.Source);
  }
}

// A path of 200,000 segments walks a chain of as many elements; one that misses at its first
// segment, or anywhere, gives null, and the count follows the same walk.
TEST(Paths, LongPaths) {
  const int kDepth = kThreadSanitizer ? 20000 : 200000;
  TXMLUnicode d;
  d.CreateElement(u"r", u"");
  for (int i = 0; i < kDepth; ++i) d.CreateElement(i % 2 ? u"b" : u"a", u"");
  const TXMLElement* deepest = d.Current();
  std::u16string path, indexed;
  for (int i = 0; i < kDepth; ++i) {
    path += i % 2 ? u"\\ b" : u"\\a";
    indexed += i % 2 ? u"\\b<1>" : u"\\a";
  }
  EXPECT_EQ(d.ByPath(path), deepest);
  EXPECT_EQ(d.ByPathIndexed(indexed, false), deepest);
  EXPECT_EQ(d.GetElementCountByPath(indexed), 1);
  EXPECT_EQ(d.SetPath(path + u"\\\\"), deepest);
  EXPECT_EQ(d.Current(), deepest);

  std::u16string missFirst = u"x" + path, missLast = path + u"\\x";
  for (const std::u16string* miss : {&missFirst, &missLast}) {
    EXPECT_EQ(d.ByPath(*miss), nullptr);
    EXPECT_EQ(d.ByPathIndexed(*miss, true), nullptr);
    EXPECT_EQ(d.GetElementCountByPath(*miss), 0);
  }
}

}  // namespace
