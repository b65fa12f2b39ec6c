// The loaders: encodings and byte-order marks, the progress notifier, sizes from the caller,
// segments, files, hexadecimal text and Assign.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "XMLReadTestUtil.h"
#include "XMLTestUtil.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string Utf16Bytes(std::u16string_view s, bool le) {
  std::string out;
  for (char16_t c : s) {
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += le ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// A stream that is not in memory and hands out at most Step bytes per read.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(std::string data, int32_t step) : FData(std::move(data)), FStep(step) {}
  int32_t Read(void* buffer, int32_t count) override {
    MostAsked = std::max(MostAsked, count);
    int32_t n = std::min<int32_t>({count, FStep, static_cast<int32_t>(FData.size() - FPos)});
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += static_cast<size_t>(n);
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(FPos)
                                                      : static_cast<int64_t>(FData.size());
    FPos = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(FData.size())));
    return static_cast<int64_t>(FPos);
  }
  void SetSize(int64_t) override {}
  int32_t MostAsked = 0;  // the largest count a read asked for

 private:
  std::string FData;
  int32_t FStep;
  size_t FPos = 0;
};

struct EncodingCase {
  const char* Name;
  const TEncoding* Forced;
  std::string Bytes;
  std::string Tree;
};

const std::u16string kDoc = u"<a v=\"\u00e9\U0001F600\">\u20ac</a>";
const std::string kTree = "a[v=\xC3\xA9\xF0\x9F\x98\x80]\"\xE2\x82\xAC\"";

std::vector<EncodingCase> EncodingCases() {
  const std::string utf8 = Utf16ToUtf8(kDoc);
  return {
      {"utf8 plain", nullptr, utf8, kTree},
      {"utf8 mark", nullptr, "\xEF\xBB\xBF" + utf8, kTree},
      {"utf16le mark", nullptr, "\xFF\xFE" + Utf16Bytes(kDoc, true), kTree},
      {"utf16be mark", nullptr, "\xFE\xFF" + Utf16Bytes(kDoc, false), kTree},
      {"forced utf16le", TEncoding::Unicode(), Utf16Bytes(kDoc, true), kTree},
      {"forced utf16le skips its mark", TEncoding::Unicode(), "\xFF\xFE" + Utf16Bytes(kDoc, true), kTree},
      {"forced utf16be", TEncoding::BigEndianUnicode(), "\xFE\xFF" + Utf16Bytes(kDoc, false), kTree},
      {"forced utf8 skips its mark", TEncoding::UTF8(), "\xEF\xBB\xBF" + utf8, kTree},
      {"forced ansi", TEncoding::ANSI(),
       Bytes({'<', 'a', ' ', 'v', '=', '"', 0xE9, '"', '>', 0x80, '<', '/', 'a', '>'}),
       "a[v=\xC3\xA9]\"\xE2\x82\xAC\""},
      // A forced encoding reads a foreign mark as text: before the root, where text is dropped.
      {"forced utf8 ignores a utf16 mark", TEncoding::UTF8(), "\xFF\xFE" + utf8, kTree},
      {"invalid utf8", nullptr, Bytes({'<', 'a', '>', 0xC3, 0x28, 0xE2, 0x82, '<', '/', 'a', '>'}),
       "a\"\xEF\xBF\xBD(\xEF\xBF\xBD\""},
      {"short input", nullptr, "\xEF", ""},
      {"empty", nullptr, "", ""},
  };
}

TEST(Loaders, EncodingsThroughEveryByteLoader) {
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.Name);
    auto fresh = [&] {
      auto d = std::make_unique<TXMLUnicode>();
      d->SetForcedEncoding(c.Forced);
      return d;
    };
    auto buf = fresh();
    EXPECT_TRUE(buf->LoadFromBuffer(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size())));
    EXPECT_EQ(Dump(buf->Root()), c.Tree);
    for (int32_t step : {1, 2, 3, 5}) {
      auto s = fresh();
      TTrickleStream stream(c.Bytes, step);
      EXPECT_TRUE(s->LoadFromStream(stream));
      EXPECT_EQ(Dump(s->Root()), c.Tree) << "step " << step;
    }
    // Segments split anywhere, also inside a mark or a character, read as one buffer does.
    for (size_t k = 0; k <= c.Bytes.size(); ++k) {
      auto seg = fresh();
      seg->LoadFromSegment(c.Bytes.data(), static_cast<int32_t>(k));
      seg->LoadFromSegment(c.Bytes.data() + k, static_cast<int32_t>(c.Bytes.size() - k));
      EXPECT_EQ(Dump(seg->Root()), c.Tree) << "split " << k;
    }
  }
}

TEST(Loaders, SegmentsKeepDecoderStateUntilClear) {
  TXMLUnicode d;
  const std::string doc = "<a>\xC3\xA9</a>";
  d.LoadFromSegment(doc.data(), 4);  // ends inside the two-byte character
  d.LoadFromSegment(doc.data() + 4, static_cast<int32_t>(doc.size() - 4));
  EXPECT_EQ(Dump(d.Root()), "a\"\xC3\xA9\"");

  // A mark after the start is text, not a mark.
  TXMLUnicode m;
  const std::string first = "\xEF\xBB\xBF<a>", second = "\xEF\xBB\xBFx</a>";
  m.LoadFromSegment(first.data(), static_cast<int32_t>(first.size()));
  m.LoadFromSegment(second.data(), static_cast<int32_t>(second.size()));
  EXPECT_EQ(Dump(m.Root()), "a\"\xEF\xBB\xBFx\"");

  // After the root's end, segments do nothing; strings still parse.
  m.LoadFromSegment("<b/>", 4);
  EXPECT_EQ(Dump(m.Root()), "a\"\xEF\xBB\xBFx\"");
  m.LoadFromString(u"<b/>");
  EXPECT_EQ(Dump(m.Root()), "a\"\xEF\xBB\xBFx\"{b}");

  // Clear drops a half character.
  TXMLUnicode c;
  c.LoadFromSegment("<a>\xC3", 4);
  c.Clear();
  c.LoadFromSegment("<b>x</b>", 8);
  EXPECT_EQ(Dump(c.Root()), "b\"x\"");
}

// A character cut at a segment's end, followed by a load of another kind, reads as the same bytes
// do in one buffer: as U+FFFD before what that load brings.
TEST(Loaders, CharacterCutAtASegmentsEndBeforeAnotherLoad) {
  TXMLUnicode whole;
  ASSERT_TRUE(whole.LoadFromBuffer("<a>x\xC3y</a>", 10));
  ASSERT_EQ(Dump(whole.Root()), "a\"x\xEF\xBF\xBDy\"");
  const std::pair<const char*, std::function<void(TXMLUnicode&)>> next[] = {
      {"string", [](TXMLUnicode& d) { d.LoadFromString(u"y</a>"); }},
      {"chars", [](TXMLUnicode& d) { for (char16_t c : std::u16string_view(u"y</a>")) d.LoadFromChar(c); }},
      {"encoded", [](TXMLUnicode& d) { d.LoadFromEncodedString("0079003C002F0061003E"); }},
      {"buffer", [](TXMLUnicode& d) { EXPECT_TRUE(d.LoadFromBuffer("y</a>", 5)); }},
      {"stream", [](TXMLUnicode& d) {
         TTrickleStream s("y</a>", 2);
         EXPECT_TRUE(d.LoadFromStream(s));
       }},
  };
  for (const auto& [name, load] : next) {
    TXMLUnicode d;
    d.LoadFromSegment("<a>x\xC3", 5);
    load(d);
    EXPECT_EQ(State(d), State(whole)) << name;
  }
  // A whole character at the end leaves nothing behind.
  TXMLUnicode d;
  d.LoadFromSegment("<a>x\xC3\xA9", 6);
  d.LoadFromString(u"y</a>");
  EXPECT_EQ(Dump(d.Root()), "a\"x\xC3\xA9y\"");
}

class TStopAfter : public IXMLUnicodeProgressNotifier {
 public:
  explicit TStopAfter(int64_t stop) : FStop(stop) {}
  void SetTotal(int64_t Total) override { Totals.push_back(Total); }
  bool Progress(int64_t Count) override {
    Counts.push_back(Count);
    return Count != FStop;
  }
  std::vector<int64_t> Totals, Counts;

 private:
  int64_t FStop;
};

TEST(Loaders, NotifierSeesEveryUnitAndCanStop) {
  const std::string doc = "xx<a>\xC3\xA9</a>";  // 11 bytes, 10 units
  {
    TXMLUnicode d;
    TStopAfter n(-1);
    TMemoryStream ms;
    ms.Write(doc.data(), static_cast<int32_t>(doc.size()));
    ms.SetPosition(2);  // the total is the whole stream's size all the same
    EXPECT_TRUE(d.LoadFromStream(ms, -1, &n));
    EXPECT_EQ(n.Totals, std::vector<int64_t>{11});
    ASSERT_EQ(n.Counts.size(), 9u);
    EXPECT_EQ(n.Counts.front(), 0);
    EXPECT_EQ(n.Counts.back(), 8);
    EXPECT_EQ(Dump(d.Root()), "a\"\xC3\xA9\"");
  }
  {
    TXMLUnicode d;
    TStopAfter n(1);
    EXPECT_FALSE(d.LoadFromBuffer("<a/>", 4, &n));
    EXPECT_EQ(n.Counts, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(d.Root(), nullptr);
    d.LoadFromString(u"a/>");  // the "<" was read: the load went exactly one unit far
    EXPECT_EQ(Dump(d.Root()), "a");
  }
  {
    TXMLUnicode d;
    TStopAfter n(-1);
    TMemoryStream ms;
    ms.Write(doc.data(), static_cast<int32_t>(doc.size()));
    ms.SetPosition(2);
    EXPECT_TRUE(d.LoadFromStream(ms, 3, &n));
    EXPECT_EQ(n.Totals, std::vector<int64_t>{3});
    EXPECT_EQ(ms.Position(), 5);
    EXPECT_EQ(Dump(d.Root()), "a");
  }
}

TEST(Loaders, SizesFromTheCaller) {
  TMemoryStream ms;
  ms.Write("<a/><b/>", 8);
  ms.SetPosition(4);
  TXMLUnicode d;
  // More than is left: false, nothing read, position kept.
  EXPECT_FALSE(d.LoadFromMemoryStream(ms, 5));
  EXPECT_EQ(ms.Position(), 4);
  EXPECT_EQ(d.Root(), nullptr);
  EXPECT_FALSE(d.LoadFromStream(ms, 5));
  EXPECT_EQ(d.Root(), nullptr);
  // A MaxRead beyond the stream fails before any room is made or any byte is read for it.
  for (int32_t maxRead : {5, 1 << 24}) {
    struct TCounting : TMemoryStream {
      int32_t MostAsked = 0;
      int32_t Read(void* buffer, int32_t count) override {
        MostAsked = std::max(MostAsked, count);
        return TMemoryStream::Read(buffer, count);
      }
    } mem;
    mem.Write("<a/>", 4);
    mem.SetPosition(0);
    TTrickleStream trickle("<a/>", 4);
    for (TStream* s : {static_cast<TStream*>(&mem), static_cast<TStream*>(&trickle)}) {
      EXPECT_FALSE(d.LoadFromStream(*s, maxRead)) << maxRead;
      EXPECT_EQ(s->Position(), 0);
    }
    EXPECT_EQ(mem.MostAsked, 0) << maxRead;
    EXPECT_EQ(trickle.MostAsked, 0) << maxRead;
    EXPECT_EQ(d.Root(), nullptr);
  }
  ms.SetPosition(4);
  EXPECT_TRUE(d.LoadFromMemoryStream(ms, 4));
  EXPECT_EQ(ms.Position(), 8);
  EXPECT_EQ(Dump(d.Root()), "b");
  ms.SetPosition(0);
  TXMLUnicode rest;
  EXPECT_TRUE(rest.LoadFromMemoryStream(ms));
  EXPECT_EQ(ms.Position(), 8);
  EXPECT_EQ(Dump(rest.Root()), "a{b}");

  // Nothing to read is no failure.
  TXMLUnicode empty;
  TMemoryStream none;
  EXPECT_TRUE(empty.LoadFromStream(none));
  EXPECT_TRUE(empty.LoadFromBuffer("<a/>", 0));
  EXPECT_TRUE(empty.LoadFromBuffer("<a/>", -3));
  EXPECT_TRUE(empty.LoadFromMemoryStream(none, 0));
  EXPECT_EQ(empty.Root(), nullptr);
}

// The byte loaders reach LoadFromStream through its virtual slot, and report what it reports.
struct TFailingReader : TXMLUnicode {
  bool Throw = false;
  bool LoadFromStream(TStream&, int32_t, IXMLUnicodeProgressNotifier*) override {
    if (Throw) throw EReadError("device gone");
    return false;
  }
};

TEST(Loaders, FailuresAreReported) {
  TFailingReader d;
  TMemoryStream ms;
  ms.Write("<a/>", 4);
  ms.SetPosition(0);
  EXPECT_FALSE(d.LoadFromMemoryStream(ms, 4));
  EXPECT_EQ(ms.Position(), 4);
  d.Throw = true;
  EXPECT_FALSE(d.LoadFromBuffer("<a/>", 4));
  EXPECT_EQ(d.LastError(), u"device gone");
  EXPECT_EQ(d.LastError(), u"");
}

TEST(Loaders, Files) {
  const auto dir = std::filesystem::temp_directory_path() / ("lu-xml-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "doc.xml";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\xEF\xBB\xBF<a x=\"1\">\xC3\xA9</a>", f);
    std::fclose(f);
  }
  const std::u16string name = Utf8ToUtf16(file.string());
  TXMLUnicode a, b, missing, folder;
  EXPECT_TRUE(a.LoadFromFile(name));
  EXPECT_EQ(Dump(a.Root()), "a[x=1]\"\xC3\xA9\"");
  EXPECT_TRUE(b.LoadFromFileInMemory(name));
  EXPECT_EQ(Dump(b.Root()), Dump(a.Root()));
  EXPECT_FALSE(missing.LoadFromFile(name + u".none"));
  EXPECT_FALSE(missing.LoadFromFileInMemory(name + u".none"));
  EXPECT_FALSE(folder.LoadFromFile(Utf8ToUtf16(dir.string())));
  std::filesystem::remove_all(dir);
}

TEST(Loaders, EncodedString) {
  const std::string units = "003C0061002F003E";  // "<a/>"
  struct Case {
    std::string Text;
    std::string Tree;  // after "b/>" follows
  };
  const Case cases[] = {
      {units, "a"},            // four units
      {units + "5", "a"},      // a lone last digit is ignored
      {units + "3C", "a{b}"},  // a short last group is a unit of its own: "<"
      {"3C61003E", ""},        // "3C61" is one unit, not "<a"
      {"", ""},
  };
  for (const Case& c : cases) {
    TXMLUnicode d;
    d.LoadFromEncodedString(c.Text);
    d.LoadFromString(u"b/>");
    EXPECT_EQ(Dump(d.Root()), c.Tree) << c.Text;
  }
  TXMLUnicode bad;
  EXPECT_THROW(bad.LoadFromEncodedString("003C00zz"), EConvertError);
  EXPECT_THROW(bad.LoadFromEncodedString("003C -61"), EConvertError);
  bad.LoadFromString(u"x/>");
  EXPECT_EQ(bad.Root(), nullptr);  // nothing of a bad text was parsed
}

TEST(Assign, CopiesThroughText) {
  // A packet body comes back byte for byte.
  PacketDoc packet;
  packet.CreateElement(u"packet", u"");
  packet.AddAttrib(u"type", u"remote");
  packet.AddAttrib(u"subtype", u"a&b \"c\" <d>");
  packet.AddAttrib(u"channel", 3);
  packet.CloseElement();
  PacketDoc copy;
  copy.Assign(&packet);
  EXPECT_EQ(Saved(copy), Saved(packet));
  EXPECT_EQ(copy.Current(), copy.Root());

  // Elements that have text of their own keep every byte too.
  TXMLUnicode mixed;
  mixed.CreateElement(u"r", u"t\u00e9xt & more");
  mixed.WriteElement(u"c", u"\U0001F600");
  mixed.CreateElement(u"d", u"x");
  mixed.AddAttrib(u"k", u"\r\n\t");
  mixed.WriteElement(u"e", u"");
  mixed.CloseElement();
  mixed.CloseElement();
  TXMLUnicode m2;
  m2.Assign(&mixed);
  EXPECT_EQ(Saved(m2, true), Saved(mixed, true));
  EXPECT_EQ(Saved(m2, false), Saved(mixed, false));

  // A parent without text gets the writer's line breaks as its text.
  TXMLUnicode two;
  two.CreateElement(u"root", u"");
  two.WriteElement(u"a", u"");
  two.WriteElement(u"b", u"");
  two.CloseElement();
  two.DocType()->dtVersion = u"9.9";
  TXMLUnicode c2;
  c2.SetWriteDocType(false);
  c2.Assign(&two);
  EXPECT_EQ(Dump(c2.Root()), "root\"\r\n\r\n\r\n\"{a,b}");
  EXPECT_EQ(c2.DocType()->dtVersion, u"1.0");
  EXPECT_FALSE(c2.WriteDocType());

  c2.Assign(nullptr);
  EXPECT_EQ(c2.Root(), nullptr);
  m2.Assign(&m2);
  EXPECT_EQ(Saved(m2), Saved(mixed));
}

}  // namespace
