/*
 * Tests the XML writer of TXMLUnicode, byte for byte. It covers packet bodies, escaping, the
 * declaration and line breaks, CDATA splitting, byte-order marks, forced encodings, failing
 * streams and WriteString overrides, file saving and very deep nesting. A document is built
 * through CreateElement, AddAttrib, WriteElement and CloseElement, which move a current element
 * through the tree. SaveToStream, SaveToString or SaveToFile then write it, with every piece
 * passing through the virtual WriteString. A failed save returns false and leaves a message in
 * LastError, which reading clears.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "TextCodec.h"
#include "XMLTestUtil.h"

namespace {

// One table row: a label for SCOPED_TRACE, a builder that adds attributes to the open packet
// element, and the exact UTF-8 bytes expected.
struct PacketCase {
  const char* label;
  std::function<void(TXMLUnicode&)> build;
  const char* expected;
};

// Packet bodies exactly as the packet code builds and sends them: line breaks asked for, no
// declaration, UTF-8 without byte-order mark.
TEST(XMLWriter, PacketBodiesByteForByte) {
  const PacketCase cases[] = {
      {"idle", [](TXMLUnicode& d) { d.AddAttrib(u"type", u"noop"); }, R"(<packet type="noop"/>)"},
      {"registration",
       [](TXMLUnicode& d) {
         d.AddAttrib(u"type", u"remote");
         d.AddAttrib(u"subtype", u"register");
       },
       R"(<packet type="remote" subtype="register"/>)"},
      {"key press",
       [](TXMLUnicode& d) {
         d.AddAttrib(u"type", u"remote");
         d.AddAttrib(u"subtype", u"Intro");
         d.AddAttrib(u"channel", 0);
       },
       R"(<packet type="remote" subtype="Intro" channel="0"/>)"},
      {"special characters",
       [](TXMLUnicode& d) {
         d.AddAttrib(u"type", u"remote");
         // Traced against the expected text, & becomes &amp; and each " becomes &quot;, while the
         // space stays raw.
         d.AddAttrib(u"subtype", u"A&B \"x\"");
         d.AddAttrib(u"channel", 0);
       },
       R"(<packet type="remote" subtype="A&amp;B &quot;x&quot;" channel="0"/>)"},
      {"empty type", [](TXMLUnicode& d) { d.AddAttrib(u"type", u""); }, R"(<packet type=""/>)"},
  };
  // Each case gets a fresh document, so no attribute from an earlier row can leak into a later
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PacketDoc d;
    d.CreateElement(u"packet", u"");
    c.build(d);
    d.CloseElement();
    // Closing the only open element leaves nothing current, which proves the packet was closed
    // before the save.
    EXPECT_EQ(d.Current(), nullptr);
    TMemoryStream ms;
    // Line breaks are asked for, yet an element with no children gets none, so the bytes equal the
    // one-line expected text.
    ASSERT_TRUE(d.SaveToStream(ms, true));
    EXPECT_EQ(std::string(ms.Data().begin(), ms.Data().end()), c.expected);
  }
}

// The streaming count is added after the packet was closed, through SetRoot.
TEST(XMLWriter, LateAttributeAfterSetRoot) {
  PacketDoc d;
  d.CreateElement(u"packet", u"");
  d.AddAttrib(u"type", u"remote");
  d.CloseElement();
  d.AddAttrib(u"sc", 2);  // nothing is current: dropped
  // SetRoot makes the root current again, so the next AddAttrib lands on it, after the existing
  // type attribute.
  ASSERT_TRUE(d.SetRoot());
  d.AddAttrib(u"sc", 2);
  EXPECT_EQ(Saved(d, true), R"(<packet type="remote" sc="2"/>)");
}

// In both text and attribute values, <, >, &, ' and " become entities, and text that is already
// escaped is escaped again (&lt; becomes &amp;lt;). CR, LF, tab and control characters such as
// 0x01 and 0x1F pass through raw. An element with empty text is written self-closing.
TEST(XMLWriter, EscapesAndRawCharacters) {
  struct Case {
    std::u16string text, attr;
    const char* expected;
  } cases[] = {
      {u"", u"", R"(<root a=""/>)"},
      {u"a<b", u"x", R"(<root a="x">a&lt;b</root>)"},
      {u"&lt;", u"&amp;", R"(<root a="&amp;amp;">&amp;lt;</root>)"},
      {u"", u"O'Hara \"x\"", R"(<root a="O&apos;Hara &quot;x&quot;"/>)"},
      {u"1 > 0", u"<>&'\"", R"(<root a="&lt;&gt;&amp;&apos;&quot;">1 &gt; 0</root>)"},
      {u"l1\r\nl2\tx", u"a\r\nb\tc", "<root a=\"a\r\nb\tc\">l1\r\nl2\tx</root>"},
      {std::u16string(u"\x01\x1F", 2), u"", "<root a=\"\">\x01\x1F</root>"},
  };
  for (const auto& c : cases) {
    PacketDoc d;
    d.CreateElement(u"root", c.text);
    d.AddAttrib(u"a", c.attr);
    // On failure, the case's text is streamed as UTF-8 to identify the failing row.
    EXPECT_EQ(Saved(d), c.expected) << Utf16ToUtf8(c.text);
  }
}

// Names are written as they are: the writer neither escapes nor checks them.
TEST(XMLWriter, NamesAreNotEscaped) {
  PacketDoc d;
  d.CreateElement(u"a&b", u"");
  d.AddAttrib(u"x<y", u"1");
  // The output is not well-formed XML, so the names passed in must already be valid.
  EXPECT_EQ(Saved(d), R"(<a&b x<y="1"/>)");
}

// TXMLUnicode writes the declaration by default, even for an empty document. The declaration is
// followed by CR LF whether or not line breaks were asked for.
TEST(XMLWriter, DeclarationAndLineBreaks) {
  TXMLUnicode d;
  EXPECT_EQ(Saved(d), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  d.CreateElement(u"root", u"");
  d.AddAttrib(u"a", 1);
  d.WriteElement(u"item", u"x");
  d.WriteElement(u"empty", u"");
  d.CloseElement();
  // With breaks, a CR LF follows each opening tag of an element that has children and each child,
  // with none after the final closing tag.
  EXPECT_EQ(Saved(d, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root a=\"1\">\r\n<item>x</item>\r\n<empty/>\r\n</root>");
  EXPECT_EQ(Saved(d, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root a=\"1\"><item>x</item><empty/></root>");

  // The declaration's values are text only: the bytes stay UTF-8.
  d.DocType()->dtEncoding = u"ISO-8859-1";
  // SetRoot makes the root current again, so "e" is added as its last child. é (U+00E9) is still
  // written as C3 A9, whatever encoding the declaration names.
  d.SetRoot();
  d.WriteElement(u"e", u"\u00e9");
  EXPECT_EQ(Saved(d, false),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<root a=\"1\"><item>x</item><empty/><e>\xC3\xA9</e></root>");

  d.SetWriteDocType(false);
  // With the declaration off and the document cleared, the save succeeds and replaces s with an
  // empty string rather than appending to it.
  d.Clear();
  std::string s = "not empty";
  EXPECT_TRUE(d.SaveToString(s, true));
  EXPECT_EQ(s, "");
}

// In an element that has both text and children, the children come first and the text last, and
// that element gets no line breaks even when they are asked for.
TEST(XMLWriter, TextOfAnElementWithChildrenComesLastWithoutBreaks) {
  PacketDoc d;
  d.CreateElement(u"root", u"t");
  d.WriteElement(u"c", u"");
  EXPECT_EQ(Saved(d, true), "<root><c/>t</root>");

  PacketDoc w;
  w.CreateElement(u"root", u"  ");
  w.WriteElement(u"a", u"");
  w.WriteElement(u"b", u"");
  EXPECT_EQ(Saved(w, true), "<root><a/><b/>  </root>");

  // Breaks are decided per element: the child without text gets its own.
  PacketDoc n;
  n.CreateElement(u"root", u"t");
  n.CreateElement(u"mid", u"");
  n.WriteElement(u"leaf", u"");
  // mid has no text, so it gets breaks around leaf; root has text, so it gets none around mid.
  EXPECT_EQ(Saved(n, true), "<root><mid>\r\n<leaf/>\r\n</mid>t</root>");
}

TEST(XMLWriter, CDATASections) {
  struct Case {
    std::u16string content;
    const char* expected;
  } cases[] = {
      {u"a<b", "<root><![CDATA[a<b]]></root>"},
      {u"", "<root><![CDATA[]]></root>"},
      {u"&amp;", "<root><![CDATA[&amp;]]></root>"},
      // "]]>" would end the section early: it is split over two sections.
      {u"x]]>y", "<root><![CDATA[x]]]]><![CDATA[>y]]></root>"},
      {u"]]>]]>", "<root><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></root>"},
      {u"]]", "<root><![CDATA[]]]]></root>"},
  };
  for (const auto& c : cases) {
    PacketDoc d;
    d.CreateElement(u"root", u"");
    // The section becomes a child of the current element. For "x]]>y", the first section ends
    // after "x]]" and a new one starts with ">y"; "]]" alone has no ">" and stays one section.
    d.WriteCDATAElement(c.content);
    EXPECT_EQ(Saved(d, false), c.expected) << Utf16ToUtf8(c.content);
  }
  {
    PacketDoc d;
    d.CreateElement(u"root", u"");
    d.WriteCDATAElement(u"a<b");
    // With breaks, the section sits on its own line like any other child.
    EXPECT_EQ(Saved(d, true), "<root>\r\n<![CDATA[a<b]]>\r\n</root>");
  }

  {
    // A section has no tag for attributes: any it was given are left out.
    PacketDoc d;
    d.CreateElement(u"r", u"");
    d.WriteCDATAElement(u"x");
    // The attribute is added to the section's element directly, bypassing AddAttrib.
    d.Root()->GetElement(0)->AddAttribute(u"a", u"1");
    EXPECT_EQ(Saved(d, false), "<r><![CDATA[x]]></r>");
  }

  {
    // Nor for children: a section with one is written as the section alone, never as a tag.
    PacketDoc d;
    d.CreateElement(u"root", u"");
    d.WriteCDATAElement(u"data");
    // Making the section current lets CreateElement put x under it. x then becomes current, so y
    // nests under x, which is why the section counts one child.
    d.SetCurrent(d.Root()->GetElement(0));
    d.CreateElement(u"x", u"1");
    d.WriteElement(u"y", u"2");
    ASSERT_EQ(d.Root()->GetElement(0)->Count(), 1);
    EXPECT_EQ(Saved(d, false), "<root><![CDATA[data]]></root>");
    EXPECT_EQ(Saved(d, true), "<root>\r\n<![CDATA[data]]>\r\n</root>");
  }

  PacketDoc first;
  // With nothing open, the section itself becomes the root, named "#CDATA", and nothing is left
  // current.
  first.WriteCDATAElement(u"x<y");
  ASSERT_NE(first.Root(), nullptr);
  EXPECT_EQ(first.Root()->Name(), u"#CDATA");
  EXPECT_EQ(first.Current(), nullptr);
  EXPECT_EQ(Saved(first), "<![CDATA[x<y]]>");
}

TEST(XMLWriter, ElementsOutsideTheTreeAreNotWritten) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  d.CloseElement();
  // After the root is closed, nothing is current. CreateElement then makes a c that is current but
  // detached from the root, so neither c nor its child is saved.
  d.CreateElement(u"c", u"");
  ASSERT_NE(d.Current(), nullptr);
  EXPECT_EQ(d.Current()->Name(), u"c");
  d.WriteElement(u"under-c", u"1");
  EXPECT_EQ(Saved(d, true), "<root/>");
}

// The mark is written only when the stream's position is 0. at10 already holds 10 bytes, so it
// gets no mark.
TEST(XMLWriter, ByteOrderMarkOnlyAtTheStartOfTheStream) {
  PacketDoc d;
  d.CreateElement(u"r", u"");
  d.SetWriteByteMarker(true);

  TMemoryStream at0;
  ASSERT_TRUE(d.SaveToStream(at0, false));
  EXPECT_EQ(std::string(at0.Data().begin(), at0.Data().end()), "\xEF\xBB\xBF<r/>");

  TMemoryStream at10;
  at10.WriteBuffer("0123456789", 10);
  ASSERT_TRUE(d.SaveToStream(at10, false));
  EXPECT_EQ(std::string(at10.Data().begin(), at10.Data().end()), "0123456789<r/>");

  d.SetWriteByteMarker(false);
  TMemoryStream none;
  ASSERT_TRUE(d.SaveToStream(none, false));
  EXPECT_EQ(std::string(none.Data().begin(), none.Data().end()), "<r/>");
}

// In UTF-16LE, é is E9 00 and € is AC 20. "<r>é€</r>" is 9 units, so 18 bytes, plus 2 for the
// mark, giving 20. In the ANSI case the mark is left out and € is the single byte 0x80.
TEST(XMLWriter, ForcedEncodings) {
  PacketDoc d;
  d.CreateElement(u"r", u"\u00e9\u20ac");
  struct Case {
    const TEncoding* enc;
    bool bom;
    std::string expected;
  } cases[] = {
      {TEncoding::UTF8(), false, "<r>\xC3\xA9\xE2\x82\xAC</r>"},
      {TEncoding::ANSI(), true, "<r>\xE9\x80</r>"},  // no mark for ANSI
      {TEncoding::Unicode(), true, std::string("\xFF\xFE<\0r\0>\0\xE9\0\xAC\x20<\0/\0r\0>\0", 20)},
      {TEncoding::BigEndianUnicode(), false, std::string("\0<\0r\0>\0\xE9\x20\xAC\0<\0/\0r\0>", 18)},
  };
  for (const auto& c : cases) {
    d.SetForcedEncoding(c.enc);
    d.SetWriteByteMarker(c.bom);
    EXPECT_EQ(Saved(d), c.expected);
  }

  // Read as UTF-16 units, the little-endian form gives back the text, the mark first.
  d.SetForcedEncoding(TEncoding::Unicode());
  d.SetWriteByteMarker(true);
  std::u16string w;
  // The saved bytes are read back as UTF-16 units, so the mark bytes FF FE become U+FEFF.
  ASSERT_TRUE(d.SaveToWideString(w, false));
  EXPECT_EQ(w, u"\uFEFF<r>\u00e9\u20ac</r>");

  // Odd byte counts lose their last byte.
  d.SetForcedEncoding(TEncoding::UTF8());
  d.SetWriteByteMarker(false);
  ASSERT_TRUE(d.SaveToWideString(w, false));
  // The 12 UTF-8 bytes pair up into 6 units, matching the halved size.
  EXPECT_EQ(w.size(), std::string("<r>\xC3\xA9\xE2\x82\xAC</r>").size() / 2);
}

TEST(XMLWriter, Utf8OfCharactersBeyondTheBasicPlane) {
  PacketDoc d;
  // U+1F600 arrives as a surrogate pair and is written as the single four-byte sequence F0 9F 98
  // 80. The lone high surrogate D800 becomes EF BF BD.
  d.CreateElement(u"r", u"\U0001F600");
  d.AddAttrib(u"lone", std::u16string(1, char16_t(0xD800)));
  EXPECT_EQ(Saved(d), "<r lone=\"\xEF\xBF\xBD\">\xF0\x9F\x98\x80</r>");
}

TEST(XMLWriter, FailingStreamGivesFalseLastErrorAndKeepsWhatWasWritten) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  for (int i = 0; i < 2000; ++i) d.WriteElement(u"item", i);
  const std::string full = Saved(d);
  ASSERT_GT(full.size(), 10000u);

  // The stream keeps exactly the first 5000 bytes: what was already handed on is not rolled back
  // when the save fails.
  TFailingStream fs(5000);
  EXPECT_FALSE(d.SaveToStream(fs, false));
  const std::u16string err = d.LastError();
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(d.LastError(), u"");  // reading empties it
  std::string got(fs.Data().begin(), fs.Data().end());
  EXPECT_EQ(got, full.substr(0, 5000));

  // Saving changes nothing in the document.
  EXPECT_EQ(Saved(d), full);
}

namespace {

// A stream that takes a write only when all of it fits below its limit.
class TRefusingStream : public TMemoryStream {
 public:
  // A write is taken whole or not at all, never in part; with a limit of 7 at position 0, a
  // 10-byte write returns 0.
  explicit TRefusingStream(int64_t limit) : FLimit(limit) {}
  int32_t Write(const void* buffer, int32_t count) override {
    return Position() + count > FLimit ? 0 : TMemoryStream::Write(buffer, count);
  }

 private:
  int64_t FLimit;
};

}  // namespace

// Each save fails at the first refused write. The stream then holds an exact prefix of the full
// output that ends within one piece of the limit, and a limit of 0 refuses even the first piece.
TEST(XMLWriter, StreamRefusingAWriteKeepsEveryPieceBeforeIt) {
  PacketDoc d;
  d.CreateElement(u"root", u"");
  for (int i = 0; i < 2000; ++i) {
    d.CreateElement(u"item", u"");
    d.AddAttrib(u"n", i);
    d.WriteElement(u"text", u"caf\u00e9 & more");
    d.CloseElement();
  }
  const std::string full = Saved(d);
  ASSERT_GT(full.size(), 20000u);
  // No piece the writer hands on here is longer than this.
  constexpr size_t kLongestPiece = 40;
  for (int64_t limit : {0, 1, 7, 100, 4095, 4096, 4097, 9000, 20000}) {
    TRefusingStream s(limit);
    EXPECT_FALSE(d.SaveToStream(s, false)) << limit;
    const std::string got(s.Data().begin(), s.Data().end());
    EXPECT_EQ(got, full.substr(0, got.size())) << limit;
    EXPECT_LE(got.size(), static_cast<size_t>(limit));
    // No piece is longer than 40 bytes, so after a refusal the gap below the limit is smaller than
    // that.
    EXPECT_GE(got.size() + kLongestPiece, static_cast<size_t>(limit)) << limit;
  }
  // With a limit equal to the full size, the last write ends exactly at the limit; since only a
  // strictly larger total is refused, it is accepted.
  TRefusingStream roomy(static_cast<int64_t>(full.size()));
  EXPECT_TRUE(d.SaveToStream(roomy, false));
  EXPECT_EQ(std::string(roomy.Data().begin(), roomy.Data().end()), full);
}

// A WriteString override that fails: every piece handed on before it is in the stream.
struct TFailAtPiece : PacketDoc {
  // With the default SIZE_MAX, the piece count never reaches failAt, so nothing is thrown.
  size_t failAt = SIZE_MAX;
  std::vector<std::string> pieces;
  void WriteString(TXMLStreamWriter& Writer, std::u16string_view S) override {
    if (pieces.size() == failAt) throw EWriteError("piece refused");
    pieces.push_back(Utf16ToUtf8(S));
    TXMLUnicode::WriteString(Writer, S);
  }
};

TEST(XMLWriter, FailingWriteStringKeepsThePiecesBeforeIt) {
  TFailAtPiece d;
  d.CreateElement(u"root", u"");
  d.AddAttrib(u"a", u"1");
  d.WriteElement(u"c", u"caf\u00e9");
  d.WriteCDATAElement(u"x");
  const std::string full = Saved(d, true);
  const size_t count = d.pieces.size();
  ASSERT_GT(count, 5u);
  // k == count sets failAt one past the last piece, so that pass saves without failing.
  for (size_t k = 0; k <= count; ++k) {
    d.pieces.clear();
    d.failAt = k;
    TMemoryStream ms;
    EXPECT_EQ(d.SaveToStream(ms, true), k == count) << k;
    std::string before;
    for (const auto& p : d.pieces) before += p;
    // The stream holds exactly the pieces recorded before the throw, and LastError carries the
    // exception's message.
    EXPECT_EQ(std::string(ms.Data().begin(), ms.Data().end()), before) << k;
    EXPECT_EQ(before, full.substr(0, before.size()));
    EXPECT_EQ(d.LastError(), k == count ? u"" : u"piece refused") << k;
  }
}

class XMLWriterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process gets its own folder, named by its pid; TearDown removes it after each test.
    dir_ = std::filesystem::temp_directory_path() / ("xmlw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path dir_;
};

TEST_F(XMLWriterFile, AlwaysUtf8WithLineBreaksAndTruncates) {
  const auto path = dir_ / "doc.xml";
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(500, 'z');
  }
  TXMLUnicode d;
  d.SetForcedEncoding(TEncoding::Unicode());  // ignored by files
  d.CreateElement(u"root", u"");
  d.WriteElement(u"a", u"\u00e9");
  ASSERT_TRUE(d.SaveToFile(Utf8ToUtf16(path.string())));
  // The file gets the declaration and line breaks, and is UTF-8 despite the forced UTF-16
  // encoding.
  EXPECT_EQ(Read(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n<a>\xC3\xA9</a>\r\n</root>");

  d.SetWriteByteMarker(true);
  d.SetWriteDocType(false);
  ASSERT_TRUE(d.SaveToFile(Utf8ToUtf16(path.string())));
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF<root>\r\n<a>\xC3\xA9</a>\r\n</root>");
}

TEST_F(XMLWriterFile, MissingFolderGivesFalseWithTheSystemMessage) {
  TXMLUnicode d;
  d.CreateElement(u"root", u"");
  // SaveToFile does not create missing folders. LastError holds the system's message text.
  EXPECT_FALSE(d.SaveToFile(Utf8ToUtf16((dir_ / "missing" / "doc.xml").string())));
  EXPECT_NE(Utf16ToUtf8(d.LastError()).find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(XMLWriterFile, FailingWriteStringKeepsThePiecesBeforeIt) {
  const auto path = dir_ / "doc.xml";
  TFailAtPiece d;
  d.SetWriteDocType(true);
  d.CreateElement(u"root", u"");
  d.WriteElement(u"c", u"1");
  // The pieces are the declaration, CR LF and "<root", so the throw at piece index 3 leaves just
  // those three in the file.
  d.failAt = 3;
  EXPECT_FALSE(d.SaveToFile(Utf8ToUtf16(path.string())));
  EXPECT_EQ(d.LastError(), u"piece refused");
  EXPECT_EQ(Read(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root");
}

// Writing a document nested a million levels deep needs no deep call stack and gives the same
// text as a shallow rule would.
TEST(XMLWriter, MillionNestedElements) {
  // Under the thread sanitizer, the depth is cut to 100000.
  const int kDepth = kThreadSanitizer ? 100000 : 1000000;
  PacketDoc d;
  for (int i = 0; i < kDepth; ++i) d.CreateElement(u"a", u"");
  EXPECT_EQ(d.ElementsOpen(), kDepth);

  std::string expected;
  // Each level takes 7 bytes: "<a>" plus "</a>".
  expected.reserve(kDepth * 7);
  for (int i = 1; i < kDepth; ++i) expected += "<a>";
  expected += "<a/>";
  for (int i = 1; i < kDepth; ++i) expected += "</a>";
  EXPECT_TRUE(Saved(d, false) == expected);

  std::string crlf = Saved(d, true);
  // Each of the kDepth-1 outer opening and closing tags gets a CR LF. For depth 3, that is 4
  // breaks, or 8 extra bytes.
  EXPECT_EQ(crlf.size(), expected.size() + 2 * 2 * (kDepth - 1));
  EXPECT_EQ(crlf.substr(0, 10), "<a>\r\n<a>\r\n");
  EXPECT_EQ(crlf.substr(crlf.size() - 10), "</a>\r\n</a>");

  // Searching and deleting walk the same depth.
  EXPECT_EQ(d.Root()->Find(u"missing", true), nullptr);
  TXMLElement* second = d.Root()->GetElement(0);
  // Deleting the root's only child removes the whole chain beneath it.
  d.DeleteElement(second);
  EXPECT_EQ(Saved(d), "<a/>");
  EXPECT_EQ(d.Current(), d.Root());  // the innermost element was current: its chain collapsed to the root
}

}  // namespace

namespace {

// Every piece of output passes through WriteString; a save started from inside it (another
// document) must not disturb the outer one.
TEST(XMLWriter, AllOutputGoesThroughWriteString) {
  // Records every piece. While nested is set, it saves another document from inside each call,
  // whose output must come back complete every time.
  struct Recording : PacketDoc {
    std::vector<std::string> pieces;
    PacketDoc* nested = nullptr;
    void WriteString(TXMLStreamWriter& Writer, std::u16string_view S) override {
      pieces.push_back(Utf16ToUtf8(S));
      if (nested) {
        std::string inner;
        EXPECT_TRUE(nested->SaveToString(inner, false));
        EXPECT_EQ(inner, "<n a=\"&amp;\">x</n>");
      }
      TXMLUnicode::WriteString(Writer, S);
    }
  } d;
  PacketDoc inner;
  inner.CreateElement(u"n", u"x");
  inner.AddAttrib(u"a", u"&");
  d.nested = &inner;
  d.SetWriteDocType(true);
  d.CreateElement(u"packet", u"");
  d.AddAttrib(u"type", u"re\"mote");
  d.WriteElement(u"c", u"a<b");
  d.WriteCDATAElement(u"z");
  std::string all;
  ASSERT_TRUE(d.SaveToString(all, true));
  // The pieces are: each attribute with its leading space, ">" ending the open tag, and an
  // element's escaped text together with its closing tag.
  const std::vector<std::string> want = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                         "\r\n",
                                         "<packet",
                                         " type=\"re&quot;mote\"",
                                         ">",
                                         "\r\n",
                                         "<c",
                                         ">a&lt;b</c>",
                                         "\r\n",
                                         "<![CDATA[z]]>",
                                         "\r\n",
                                         "</packet>"};
  EXPECT_EQ(d.pieces, want);
  std::string joined;
  for (const auto& p : want) joined += p;
  // The joined pieces equal the whole output, so no byte bypasses WriteString.
  EXPECT_EQ(all, joined);
}

}  // namespace
