// The writer's output checked by an independent XML parser, and the buffered encoder checked
// against the whole-string converter.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <random>

#include "TextCodec.h"
#include "XMLTestUtil.h"

namespace {

// Random text over the characters that matter to the writer: the five escaped ones, line breaks
// and tabs, "]]>" pieces, multi-byte characters and surrogate pairs.
std::u16string RandomText(std::mt19937& rng, size_t maxLen) {
  static const std::u16string kPieces[] = {u"&", u"<", u">", u"\"", u"'", u"]]>", u"]", u"\r\n", u"\t", u"a",
                                           u"xyz", u" ", u"\u00e9", u"\u20ac", u"\U0001F600", u"&amp;", u";"};
  std::uniform_int_distribution<size_t> len(0, maxLen), pick(0, std::size(kPieces) - 1);
  std::u16string s;
  for (size_t n = len(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text, cdata;
  std::vector<Node> children;
};

// Builds a random tree through the builder and returns what it should read back as.
Node Build(TXMLUnicode& d, std::mt19937& rng, int depth) {
  Node n;
  n.name = "e" + std::to_string(rng() % 5);
  std::u16string text = rng() % 3 ? RandomText(rng, 6) : u"";
  d.CreateElement(Utf8ToUtf16(n.name), text);
  n.text = Utf16ToUtf8(text);
  for (int i = rng() % 4; i > 0; --i) {
    std::u16string name = u"a" + IntToStr(i), value = RandomText(rng, 5);
    d.AddAttrib(name, value);
    n.attrs.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(value));
  }
  int kids = depth > 0 ? static_cast<int>(rng() % 4) : 0;
  for (int i = 0; i < kids; ++i) {
    if (rng() % 4 == 0) {
      std::u16string c = RandomText(rng, 6);
      d.WriteCDATAElement(c);
      n.cdata += Utf16ToUtf8(c);
    } else {
      n.children.push_back(Build(d, rng, depth - 1));
    }
  }
  d.CloseElement();
  return n;
}

void Compare(const Node& want, const pugi::xml_node& got) {
  ASSERT_EQ(want.name, got.name());
  size_t i = 0;
  for (auto a : got.attributes()) {
    ASSERT_LT(i, want.attrs.size());
    EXPECT_EQ(want.attrs[i].first, a.name());
    EXPECT_EQ(want.attrs[i].second, a.value());
    ++i;
  }
  EXPECT_EQ(i, want.attrs.size());
  std::string text, cdata;
  size_t k = 0;
  for (auto c : got.children()) {
    if (c.type() == pugi::node_pcdata) text += c.value();
    else if (c.type() == pugi::node_cdata) cdata += c.value();
    else if (c.type() == pugi::node_element) {
      ASSERT_LT(k, want.children.size());
      Compare(want.children[k++], c);
    } else {
      ADD_FAILURE() << "unexpected node type " << c.type();
    }
  }
  EXPECT_EQ(k, want.children.size());
  EXPECT_EQ(text, want.text);
  EXPECT_EQ(cdata, want.cdata);
}

TEST(XMLRoundTrip, RandomTreesReadBackByAnotherParser) {
  std::mt19937 rng(20240607);
  // Raw reading: no line-break or attribute white-space normalisation, so values must match exactly.
  const unsigned flags = pugi::parse_minimal | pugi::parse_escapes | pugi::parse_cdata | pugi::parse_ws_pcdata;
  for (int round = 0; round < 300; ++round) {
    PacketDoc d;
    Node want = Build(d, rng, 4);
    std::string bytes = Saved(d, false);
    pugi::xml_document doc;
    auto res = doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
    ASSERT_TRUE(res) << res.description() << " in " << bytes;
    Compare(want, doc.document_element());
    if (HasFailure()) {
      ADD_FAILURE() << "document: " << bytes;
      return;
    }
  }
}

TEST(XMLRoundTrip, DeclarationIsReadAsOne) {
  TXMLUnicode d;
  d.CreateElement(u"root", u"x");
  std::string bytes = Saved(d, true);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration));
  auto decl = doc.first_child();
  ASSERT_EQ(decl.type(), pugi::node_declaration);
  EXPECT_STREQ(decl.attribute("version").value(), "1.0");
  EXPECT_STREQ(decl.attribute("encoding").value(), "UTF-8");
  EXPECT_STREQ(doc.child("root").text().get(), "x");
}

// The writer encodes piece by piece into a small buffer; the bytes must equal the whole-string
// conversion of each piece, whatever the piece sizes and buffer boundaries.
TEST(XMLRoundTrip, BufferedUtf8EqualsWholeStringConversion) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> unit(0, 9), len(0, 40);
  for (size_t bufferSize : {16u, 17u, 64u, 4096u}) {
    TMemoryStream ms;
    TStreamWriter w(ms, *TEncoding::UTF8(), false, bufferSize);
    std::string expected;
    for (int piece = 0; piece < 2000; ++piece) {
      std::u16string s;
      for (int n = len(rng); n > 0; --n) {
        switch (unit(rng)) {
          case 0: s += u'\u00e9'; break;
          case 1: s += u'\u20ac'; break;
          case 2: s += u"\U0001F600"; break;
          case 3: s += char16_t(0xD800 + rng() % 0x800); break;  // lone or broken surrogates
          case 4: s += char16_t(0x7F + rng() % 2); break;
          default: s += char16_t(u'a' + rng() % 26);
        }
      }
      w.Write(s);
      expected += Utf16ToUtf8(s);
    }
    w.Flush();
    EXPECT_TRUE(std::string(ms.Data().begin(), ms.Data().end()) == expected) << "buffer " << bufferSize;
  }
}

}  // namespace
