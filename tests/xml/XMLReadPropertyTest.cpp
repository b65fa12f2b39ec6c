// Random texts survive build, write and read; random well-formed documents read as a real XML
// parser (expat) reads them.
#include <expat.h>
#include <gtest/gtest.h>

#include <random>

#include "XMLReadTestUtil.h"
#include "XMLTestUtil.h"

namespace {

// Any valid UTF-16 text over the characters that matter: the five escaped ones, references
// written as text, CR LF, TAB, NUL, non-ASCII and characters beyond the first plane.
std::u16string RandomText(std::mt19937& rng, size_t maxPieces) {
  // The table mixes the characters the writer must escape with ready-made references such as
  // "&amp;" and "&#65;" kept as plain text, so a reader that decoded them a second time would fail
  // the round trip. The NUL piece is built with std::u16string(1, u'\0') because a literal would
  // end at that character.
  static const std::u16string kPieces[] = {u"&",          u"<",      u">",      u"\"",
                                           u"'",          u"&amp;",  u"&lt;",   u"&#65;",
                                           u"&;",         u"\r\n",   u"\r",     u"\n",
                                           u"\t",         u" ",      u"  x ",   std::u16string(1, u'\0'),
                                           u"]]>",        u"\u00e9", u"\u20ac", u"\uffff",
                                           u"\U0001F600", u"abc",    u"/>",     u"<!--",
                                           u"<![CDATA[",  u"=\"",    u";"};
  // len can pick zero, so empty texts are produced too; pick covers every index of kPieces.
  std::uniform_int_distribution<size_t> len(0, maxPieces), pick(0, std::size(kPieces) - 1);
  std::u16string s;
  for (size_t n = len(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

// Each call opens one element with random text and adds its attributes before any child, as the
// builder needs. At depth 0 the child count is forced to zero, which ends the recursion.
void Build(TXMLUnicode& d, std::mt19937& rng, int depth) {
  d.CreateElement(u"e" + IntToStr(rng() % 4), RandomText(rng, 5));
  // Attribute names count down from i ("a3", "a2", "a1"), so one element never gets the same
  // attribute twice.
  for (int i = static_cast<int>(rng() % 4); i > 0; --i) d.AddAttrib(u"a" + IntToStr(i), RandomText(rng, 5));
  for (int i = depth > 0 ? static_cast<int>(rng() % 4) : 0; i > 0; --i) {
    // About one child in three is a leaf written in a single call; the rest recurse with depth -
    // 1.
    if (rng() % 3 == 0)
      d.WriteElement(u"leaf", RandomText(rng, 6));
    else
      Build(d, rng, depth - 1);
  }
  // Pairs with the CreateElement above, so the builder's open-element count returns to its value
  // before the call.
  d.CloseElement();
}

// The built tree is saved without a declaration, loaded into a fresh document and compared with
// the original as Dump strings. Every escaped text must therefore read back to the same UTF-16
// value.
TEST(ReadProperty, TextSurvivesWriteAndRead) {
  // A fixed seed gives the same 400 documents on every run, so a failure can be reproduced; the
  // saved bytes are printed with it.
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    PacketDoc built;
    Build(built, rng, 3);
    std::string bytes = Saved(built, false);
    TXMLUnicode read;
    ASSERT_TRUE(read.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())));
    ASSERT_EQ(Dump(read.Root()), Dump(built.Root())) << bytes;
    // After a complete load no element may still be open and the reader must stand at the end of
    // the input.
    EXPECT_EQ(read.ElementsOpen(), 0);
    EXPECT_TRUE(read.IsEOF());
  }
}

// --- Differential: expat ---------------------------------------------------------------------

// Well-formed XML in the subset both readers must agree on: ASCII names, double quotes, only the
// predefined and numeric references, no DOCTYPE, no CDATA, no literal TAB, CR or LF in values
// (expat normalises them), no CR in text, no text outside the root.
std::string RandomChars(std::mt19937& rng, bool attribute) {
  // Both entity forms are covered, and decimal and hexadecimal character references reach beyond
  // the first plane.
  static const char* kRefs[] = {"&amp;",    "&lt;",      "&gt;",      "&quot;",   "&apos;",
                                "&#9;",     "&#10;",     "&#13;",     "&#x41;",   "&#233;",
                                "&#x20AC;", "&#x1F600;", "&#128512;", "&#xFFFD;", "&#1114111;"};
  static const char* kLiterals[] = {"a", "Z", "0", " ", "'",        ">",
                                    "=", "/", "?", "-", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::string s;
  // Zero to five pieces. The attribute flag keeps raw LF and TAB out of values; in text about one
  // piece in seven is one of them.
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
    if (rng() % 3 == 0)
      s += kRefs[rng() % std::size(kRefs)];
    else if (!attribute && rng() % 5 == 0)
      s += rng() % 2 ? "\n" : "\t";
    else
      s += kLiterals[rng() % std::size(kLiterals)];
  }
  return s;
}

std::string RandomElement(std::mt19937& rng, int depth) {
  // Six letters times three digits give few names, so siblings often share a name.
  std::string name = std::string(1, "abcxyz"[rng() % 6]) + std::to_string(rng() % 3);
  std::string s = "<" + name;
  // Names k<i> are distinct within an element; one or two spaces before each attribute test white
  // space between attributes.
  for (int i = static_cast<int>(rng() % 4); i > 0; --i)
    s += std::string(1 + rng() % 2, ' ') + "k" + std::to_string(i) + "=\"" + RandomChars(rng, true) + "\"";
  // At depth 0 the element always closes itself; otherwise it does so one time in four, in either
  // the "/>" or the " />" form.
  if (depth == 0 || rng() % 4 == 0) return s + (rng() % 2 ? "/>" : " />");
  s += ">";
  // Comments and processing instructions reach no ExpatTree handler, so they add nothing to the
  // dump and the text around them is joined into one string.
  for (int i = static_cast<int>(rng() % 5); i > 0; --i) {
    switch (rng() % 4) {
      case 0:
        s += RandomChars(rng, false);
        break;
      case 1:
        s += "<!-- note -->";
        break;
      case 2:
        s += "<?pi data?>";
        break;
      default:
        s += RandomElement(rng, depth - 1);
    }
  }
  return s + "</" + name + (rng() % 2 ? ">" : " >");
}

// The same dump as Dump(), from expat's callbacks.
struct ExpatTree {
  // Nodes sit in a flat vector and name their children by index, so growing the vector leaves
  // those references valid.
  struct Node {
    std::string name, attrs, text;
    std::vector<size_t> children;
  };
  std::vector<Node> nodes;
  // Indices of elements whose end tag has not yet come. The top of the stack receives text and new
  // children.
  std::vector<size_t> open;

  static void Start(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* t = static_cast<ExpatTree*>(self);
    Node n{name, "", "", {}};
    // expat passes attributes as a null-terminated array of name, value pairs. Joining them with
    // "=" and ";" gives the form Dump uses.
    for (int i = 0; atts[i]; i += 2) n.attrs += std::string(i ? ";" : "") + atts[i] + "=" + atts[i + 1];
    t->nodes.push_back(n);
    // The first element has no parent and becomes node 0, which ParseWithExpat dumps as the root.
    if (!t->open.empty()) t->nodes[t->open.back()].children.push_back(t->nodes.size() - 1);
    t->open.push_back(t->nodes.size() - 1);
  }
  static void End(void* self, const XML_Char*) { static_cast<ExpatTree*>(self)->open.pop_back(); }
  static void Text(void* self, const XML_Char* s, int len) {
    auto* t = static_cast<ExpatTree*>(self);
    // expat can split one text into several calls; appending joins them into the element's whole
    // text.
    if (!t->open.empty()) t->nodes[t->open.back()].text.append(s, static_cast<size_t>(len));
  }
  std::string Dump(size_t i) const {
    const Node& n = nodes[i];
    std::string s = n.name;
    if (!n.attrs.empty()) s += "[" + n.attrs + "]";
    if (!n.text.empty()) s += "\"" + n.text + "\"";
    if (!n.children.empty()) {
      s += '{';
      for (size_t k = 0; k < n.children.size(); ++k) s += (k ? "," : "") + Dump(n.children[k]);
      s += '}';
    }
    return s;
  }
};

// On success dump holds the tree; on failure it holds expat's message, so the assertion shows why.
// The parser is freed on both paths.
bool ParseWithExpat(const std::string& doc, std::string& dump) {
  ExpatTree tree;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &tree);
  XML_SetElementHandler(p, &ExpatTree::Start, &ExpatTree::End);
  XML_SetCharacterDataHandler(p, &ExpatTree::Text);
  // isFinal is 1 because the whole document is passed in one buffer.
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  if (!ok) dump = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  // With no element the dump is "", as Dump gives for a null root.
  if (ok) dump = tree.nodes.empty() ? "" : tree.Dump(0);
  return ok;
}

// 1500 documents, half with a declaration. expat must accept each one first, so a generator
// mistake shows up as expat's error rather than as a disagreement.
TEST(ReadDifferential, SameTreeAsExpat) {
  std::mt19937 rng(99);
  for (int round = 0; round < 1500; ++round) {
    std::string doc =
        (rng() % 2 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "") + RandomElement(rng, 4);
    std::string theirs;
    ASSERT_TRUE(ParseWithExpat(doc, theirs)) << theirs << "\n" << doc;
    TXMLUnicode ours;
    ASSERT_TRUE(ours.LoadFromBuffer(doc.data(), static_cast<int32_t>(doc.size())));
    ASSERT_EQ(Dump(ours.Root()), theirs) << doc;
    EXPECT_TRUE(ours.IsEOF());
  }
}

}  // namespace
