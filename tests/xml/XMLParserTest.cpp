// The reader's rules, one table of inputs and the trees they build; every row also read in two
// pieces at every split point and unit by unit.
#include <gtest/gtest.h>

#include "XMLReadTestUtil.h"
#include "XMLTestUtil.h"

namespace {

// One row of the reader table. Open can be negative: each surplus end tag after the root's end
// lowers the count, so "<a/></b></c>" leaves -2.
struct ParseCase {
  const char* Name;
  std::u16string Input;
  std::string Tree;  // Dump of the root
  int32_t Open;
  bool Eof;
};

// Each row's Name also becomes the generated test name (see the naming lambda below). Rows with
// Open above 0 or Eof false leave the reader inside a tag, comment or subset, and the probe in
// Read shows how that leftover state treats later input.
const ParseCase kCases[] = {
    {"packet", u"<packet type=\"noop\"/>", "packet[type=noop]", 0, true},
    {"declaration dropped", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", "a", 0, true},
    {"gt inside double quotes", u"<a x=\"1>2\"/>", "a[x=1>2]", 0, true},
    {"single quotes not read", u"<a x='1>2'/>", "a", 1, false},
    {"repeated attribute", u"<a x=\"1\" x=\"2\"/>", "a[x=1;x=2]", 0, true},
    {"text around a child joins", u"<a>t1<b/>t2</a>", "a\"t1t2\"{b}", 0, true},
    {"blank text kept", u"<a>\r\n  <b/>\r\n</a>", "a\"\r\n  \r\n\"{b}", 0, true},
    {"text before root dropped", u"lead <a/>", "a", 0, true},
    {"text after the end waits", u"<a/>tail", "a", 0, true},
    {"end tags not matched", u"<a><b></x></y>", "a{b}", 0, true},
    {"second top-level element", u"<a/><b/>", "a{b}", 0, true},
    {"comment removed", u"<a>x<!-- c -->y</a>", "a\"xy\"", 0, true},
    {"cdata child decoded", u"<a>x<![CDATA[<&amp;>]]>y</a>", "a\"xy\"{#CDATA\"<&>\"}", 0, true},
    {"cdata end markers do not overlap", u"<a><![CDATA[x]]]>y]]></a>", "a{#CDATA\"x]]]>y\"}", 0, true},
    {"comment end markers do not overlap", u"<a><!--x--->y--></a>", "a", 0, true},
    {"unended comment swallows", u"<a><!--x--->y</a>", "a", 1, false},
    {"doctype without subset", u"<!DOCTYPE a><a/>", "a", 0, true},
    {"doctype with subset", u"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "a\"&x;\"", 0, true},
    {"subset not closed by ] blank >", u"<!DOCTYPE a [ ] ><a/>", "", 0, false},
    {"subset ends at a later ]>", u"<!DOCTYPE a [ ] ><a/>]><b/>", "b", 0, true},
    {"lt inside a tag, gt in text", u"<a<b>x>y</a>", "a<b\"x>y\"", 0, true},
    {"lower-case doctype is an element", u"<!doctype a><a/>", "!doctype{a}", 1, false},
    {"spaces before > not text", u"<a   >x</a>", "a\"x\"", 0, true},
    {"tag of spaces counts open", u"<a><   ></a>", "a", 1, false},
    {"empty tag", u"<>", "", 0, false},
    {"tab does not end a name", u"<a\tb=\"1\" c=\"2\"/>", "a\tb=\"1\"[c=2]", 0, true},
    {"unquoted value reaches the next quotes", u"<a x=1 y=\"2\"/>", "a[x=2]", 0, true},
    {"name runs to the quotes", u"<a x y=\"2\"/>", "a[x y=2]", 0, true},
    {"references", u"<a v=\"&lt;&#x1F600;&amp;amp;\">&amp;lt;&euro;</a>",
     "a[v=<\xF0\x9F\x98\x80&amp;]\"&lt;\xE2\x82\xAC\"", 0, true},
    {"end tag before any element ignored", u"</x><a/>", "a", 0, true},
    {"surplus end tags", u"<a/></b></c>", "a", -2, true},
    {"processing instruction dropped", u"<a><?pi x?></a>", "a", 0, true},
    {"slash then blanks", u"<a x=\"1\" / >", "a[x=1]", 0, true},
    {"chunk of two quotes at most 3 long", u"<a =\"\" b=\"1\"/>", "a", 0, true},
    {"empty value", u"<a b=\"\"/>", "a[b=]", 0, true},
    {"line break in a value", u"<a b=\"x\r\ny\"/>", "a[b=x\r\ny]", 0, true},
    {"cdata outside an element", u"<![CDATA[x]]><a/>", "a", 0, true},
    {"tag inside a declaration ends it", u"<!DOCTYPE a <b> <c/>", "c", 0, true},
    {"partial markers", u"<a><!-x/><![CDAT/><!DOC/></a>", "a{!-x,![CDAT,!DOC}", 0, true},
};

// Appended after each input: shows what the reader still holds (buffer, modes, current element).
const std::u16string kProbe = u"p<q r=\"s\">]]>-->]></q><t/>";

// Feeds the pieces in order into one fresh document, then appends kProbe. Two splits compare equal
// only if both the tree and the state the reader keeps between calls agree, since the probe text
// is read differently inside a comment, CDATA or subset.
std::string Read(const std::vector<std::u16string>& pieces) {
  TXMLUnicode d;
  for (const auto& p : pieces) d.LoadFromString(p);
  std::string s = State(d);
  d.LoadFromString(kProbe);
  return s + " | " + State(d);
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

// Checks one whole-string load against the row's expected dump, open count and EOF flag.
TEST_P(ParseTable, BuildsTheTree) {
  const ParseCase& c = GetParam();
  TXMLUnicode d;
  d.LoadFromString(c.Input);
  EXPECT_EQ(Dump(d.Root()), c.Tree);
  EXPECT_EQ(d.ElementsOpen(), c.Open);
  EXPECT_EQ(d.IsEOF(), c.Eof);
  // Once a root exists and nothing stays open, the reader leaves the root current, so later input
  // attaches there.
  if (d.Root() && c.Open == 0) {
    EXPECT_EQ(d.Current(), d.Root());
  }
}

TEST_P(ParseTable, AnySplitGivesTheSameTree) {
  const ParseCase& c = GetParam();
  // k runs from 0 to size inclusive, so an empty first or last piece is covered. For "<>" that
  // gives splits at 0, 1 and 2.
  const std::string whole = Read({c.Input});
  for (size_t k = 0; k <= c.Input.size(); ++k)
    ASSERT_EQ(Read({c.Input.substr(0, k), c.Input.substr(k)}), whole) << "split at " << k;
  // One piece per UTF-16 unit: the hardest split, where every token crosses a call boundary.
  std::vector<std::u16string> units;
  for (char16_t u : c.Input) units.emplace_back(1, u);
  EXPECT_EQ(Read(units), whole);

  // LoadFromChar is compared with a single LoadFromString without the probe: only the final state
  // must match.
  TXMLUnicode byChar, once;
  for (char16_t u : c.Input) byChar.LoadFromChar(u);
  once.LoadFromString(c.Input);
  EXPECT_EQ(State(byChar), State(once));
}

// Test names may hold only letters, digits and underscores, so each other character becomes '_'.
// For example, "gt inside double quotes" becomes "gt_inside_double_quotes".
INSTANTIATE_TEST_SUITE_P(Reader, ParseTable, testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.Name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// The declaration is consumed but its version and encoding never reach DocType, which keeps its
// defaults.
TEST(Reader, DeclarationKeepsDocType) {
  TXMLUnicode d;
  d.LoadFromString(u"<?xml version=\"1.1\" encoding=\"latin1\"?><a/>");
  EXPECT_EQ(d.DocType()->dtType, u"xml");
  EXPECT_EQ(d.DocType()->dtVersion, u"1.0");
  EXPECT_EQ(d.DocType()->dtEncoding, u"UTF-8");
}

// Reading appends to the tree already built: "read" becomes a child of the still-open "built", so
// one level stays open and EOF is not reached.
TEST(Reader, LoadingNeverClears) {
  TXMLUnicode d;
  d.CreateElement(u"built", u"");
  d.LoadFromString(u"<read x=\"1\"/>");
  EXPECT_EQ(Dump(d.Root()), "built{read[x=1]}");
  EXPECT_EQ(d.ElementsOpen(), 1);
  EXPECT_FALSE(d.IsEOF());

  // After the root's end the root is current: a later element becomes its child, and EOF stays.
  TXMLUnicode e;
  e.LoadFromString(u"<a/>");
  ASSERT_TRUE(e.IsEOF());
  // Text and the new element go to the current root, and EOF set by the first load is not reset.
  e.LoadFromString(u"x<b/>");
  EXPECT_EQ(Dump(e.Root()), "a\"x\"{b}");
  EXPECT_TRUE(e.IsEOF());

  // Clear ends every mode: a comment left open does not swallow the next document.
  e.LoadFromString(u"<!-- open");
  // Without Clear, the reader would still be inside the comment and would swallow "<c/>".
  e.Clear();
  e.LoadFromString(u"<c/>");
  EXPECT_EQ(State(e), "c open=0 eof");
}

TEST(Reader, ElementListHoldsEveryElementOnce) {
  TXMLUnicode d;
  d.LoadFromString(u"<a><b><![CDATA[x]]></b><   ><c/></a>");
  EXPECT_EQ(Dump(d.Root()), "a{b{#CDATA\"x\"},c}");
  // Reading the document back through Assign sees exactly these elements.
  TXMLUnicode copy;
  // The expected dump of the copy has "\r\n" text in a and b that the source lacks, so this checks
  // which elements are copied, not that texts match.
  copy.Assign(&d);
  EXPECT_EQ(Dump(copy.Root()), "a\"\r\n\r\n\r\n\"{b\"\r\n\r\n\"{#CDATA\"x\"},c}");
}

// A peer controls these sizes: each must load in time linear in its size (ctest's time-out
// catches a quadratic path) and without deep recursion.
const size_t kLarge = kThreadSanitizer ? 100000 : 1000000;

// Each repeated k becomes its own attribute, since duplicates are kept, so the count equals n.
TEST(Reader, MillionAttributes) {
  const size_t n = kLarge;
  std::u16string s = u"<a";
  for (size_t i = 0; i < n; ++i) s += u" k=\"v\"";
  s += u"/>";
  TXMLUnicode d;
  d.LoadFromString(s);
  ASSERT_NE(d.Root(), nullptr);
  EXPECT_EQ(d.Root()->AttributeCount(), static_cast<int32_t>(n));
}

// Lone '&' characters stay literal and only the final "&amp;" is decoded, giving n + 1 ampersands.
TEST(Reader, MillionAmpersands) {
  const size_t n = kLarge;
  std::u16string s = u"<a>" + std::u16string(n, u'&') + u"&amp;</a>";
  TXMLUnicode d;
  d.LoadFromString(s);
  ASSERT_NE(d.Root(), nullptr);
  EXPECT_EQ(d.Root()->Text().Value(), std::u16string(n + 1, u'&'));
}

// Start tags that are never closed leave all n levels open. Assign and the first-child walk below
// must also handle that depth.
TEST(Reader, MillionDeep) {
  const size_t n = kLarge;
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += u"<a>";
  TXMLUnicode d;
  d.LoadFromString(s);
  EXPECT_EQ(d.ElementsOpen(), static_cast<int32_t>(n));
  TXMLUnicode copy;
  copy.Assign(&d);
  const TXMLElement* e = copy.Root();
  size_t depth = 0;
  // Follows the first child down until a leaf; the counted depth must equal n.
  for (; e; e = e->Count() ? e->GetElement(0) : nullptr) ++depth;
  EXPECT_EQ(depth, n);
}

}  // namespace
