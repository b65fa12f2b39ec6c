// The packet type and its wire format on the sending side: golden bytes, sizes, "sc", raw bodies,
// RLE and JPEG attachments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PacketTestSupport.h"
#include "nvRLE.h"
#include "nvXMLClientServer.h"

namespace {

// Fills a memory stream with the bytes, skipping the write when there are none, and sets its
// position to pos so tests can send attachments from an offset.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes, int64_t pos = 0) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(pos);
  return s;
}

struct TGolden {
  const char* Name;
  // Build gets the test's "HELLO" stream so a packet can carry it as streaming data; Hex is the
  // whole expected image and TXSize the expected TXSize value.
  std::function<TXMLPacket*(TMemoryStream& streaming)> Build;
  std::string Hex;  // the whole wire image, streaming bytes included
  int32_t TXSize;
};

// 1D000000 is the total of 29, 15000000 the 21 XML bytes, 00000000 the attachment count.
const std::string NoopHex = "1D000000 15000000 00000000" + Hex("<packet type=\"noop\"/>");

std::vector<TGolden> Goldens() {
  return {
      {"noop", [](TMemoryStream&) { return CreateXMLPacket(u"noop", u""); }, NoopHex, 29},
      {"register", [](TMemoryStream&) { return CreateXMLPacket(u"remote", u"register"); },
       "32000000 2A000000 00000000" + Hex("<packet type=\"remote\" subtype=\"register\"/>"), 50},
      {"attached and streaming",
       [](TMemoryStream& streaming) {
         TXMLPacket* p = CreateXMLPacket(u"remote", u"");
         p->AddStream(StreamOf("ABC"), 0);
         p->AddStreamingStream(streaming);
         return p;
       },
       "35000000 1E000000 01000000" + Hex("<packet type=\"remote\" sc=\"1\"/>") +
           "03000000 414243 0500000000000000 48454C4C4F",
       45},
      {"streaming only",
       [](TMemoryStream& streaming) {
         TXMLPacket* p = CreateXMLPacket(u"remote", u"");
         p->AddStreamingStream(streaming);
         return p;
       },
       "2E000000 1E000000 FFFFFFFF" + Hex("<packet type=\"remote\" sc=\"1\"/>") + "0500000000000000 48454C4C4F", 38},
      {"key press",
       [](TMemoryStream&) {
         TXMLPacket* p = CreateXMLPacket(u"remote", u"Intro");
         p->Data().AddAttrib(u"channel", 0);
         return p;
       },
       "3B000000 33000000 00000000" + Hex("<packet type=\"remote\" subtype=\"Intro\" channel=\"0\"/>"), 59},
      {"key press with an attachment",
       [](TMemoryStream&) {
         TXMLPacket* p = CreateXMLPacket(u"remote", u"Intro");
         p->Data().AddAttrib(u"channel", 3);
         p->AddStream(StreamOf("\x01\x02"), 0);
         return p;
       },
       "41000000 33000000 01000000" + Hex("<packet type=\"remote\" subtype=\"Intro\" channel=\"3\"/>") + "02000000 0102",
       65},
      {"child element",
       [](TMemoryStream&) {
         TXMLPacket* p = CreateXMLPacket(u"status", u"");
         p->Data().CreateElement(u"item", u"");
         return p;
       },
       "32000000 2A000000 00000000" + Hex("<packet type=\"status\">\r\n<item/>\r\n</packet>"), 50},
      {"empty type",
       [](TMemoryStream&) { return CreateXMLPacket(u"", u""); },
       "19000000 11000000 00000000" + Hex("<packet type=\"\"/>"), 25},
      {"attachment sent from its position",
       [](TMemoryStream&) {
         TXMLPacket* p = CreateXMLPacket(u"a", u"");
         // The second argument of AddStream sets where sending starts: -1 keeps position 1 ("YZW"
         // = 595A57), 7 gives "789" = 373839, and a position past the end gives a zero length.
         p->AddStream(StreamOf("XYZW", 1), -1);  // -1 keeps position 1
         p->AddStream(StreamOf("0123456789"), 7);
         p->AddStream(StreamOf("ab", 5), -1);  // past its end: nothing
         return p;
       },
       "2C000000 12000000 03000000" + Hex("<packet type=\"a\"/>") + "03000000 595A57 03000000 373839 00000000", 44},
  };
}

TEST(PacketEncode, GoldenWireImagesAndTXSize) {
  for (const TGolden& g : Goldens()) {
    SCOPED_TRACE(g.Name);
    // A fresh HELLO stream at position 0 for each case.
    TMemoryStream streaming;
    streaming.WriteBuffer("HELLO", 5);
    streaming.SetPosition(0);
    std::unique_ptr<TXMLPacket> p(g.Build(streaming));
    TEncodedPacket enc;
    ASSERT_TRUE(EncodePacket(*p, enc));
    EXPECT_EQ(ToHex(WireImage(enc)), ToHex(FromHex(g.Hex)));
    EXPECT_EQ(enc.TXSize, g.TXSize);
    // The sizes agree with the bytes: TotalSize counts everything up to the streaming data.
    std::vector<uint8_t> head = enc.Head;
    // The first field plus its own 4 bytes equals the Head size, so Head ends with the streaming
    // length fields and the streaming bytes are outside it.
    EXPECT_EQ(static_cast<size_t>(ReadI32(head.data()) + 4), head.size());
  }
}

TEST(PacketEncode, DatagramFormHasNoScNorStreamingAndCountsOnlyAttachments) {
  TMemoryStream streaming;
  streaming.WriteBuffer("HELLO", 5);
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u""));
  p->AddStream(StreamOf("ABC"), 0);
  p->AddStreamingStream(streaming);
  std::vector<uint8_t> out;
  int32_t tx = 0;
  ASSERT_TRUE(EncodeDatagram(*p, out, tx));
  // The datagram body has no "sc" and the count field is 1 for "ABC" alone; tx is the total field,
  // 0x26 = 38, 4 less than the 42 bytes out.
  EXPECT_EQ(ToHex(out), ToHex(FromHex("26000000 17000000 01000000" + Hex("<packet type=\"remote\"/>") + "03000000 414243")));
  EXPECT_EQ(out.size(), 42u);
  EXPECT_EQ(tx, 38);
  ASSERT_NE(p->StreamingStreams(), nullptr);
  EXPECT_EQ(p->StreamingStreams()->size(), 1u);  // left in the packet
}

// Each encode writes "sc" as the number of streaming streams the packet holds at that moment: 2 at
// first, then 1 after clearing and adding one.
TEST(PacketEncode, ScIsReplacedOnEveryEncodeNeverDuplicated) {
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u""));
  TMemoryStream a, b;
  a.WriteBuffer("12", 2);
  b.WriteBuffer("345", 3);
  a.SetPosition(0);
  b.SetPosition(0);
  p->AddStreamingStream(a);
  p->AddStreamingStream(b);
  TEncodedPacket enc;
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_NE(BodyText(enc).find("sc=\"2\""), std::string::npos);

  // Sent again with one new stream: one "sc", the new count.
  p->ClearStreamingStreams();
  p->AddStreamingStream(a);
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_EQ(BodyText(enc), "<packet type=\"remote\" sc=\"1\"/>");

  // And without: no "sc" at all, StreamCount 0; also when a received body carried several.
  p->ClearStreamingStreams();
  // With no streaming streams "sc" is dropped and the count field at offset 8 is 0, not -1.
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_EQ(BodyText(enc), "<packet type=\"remote\"/>");
  EXPECT_EQ(ReadI32(enc.Head.data() + 8), 0);
  p->Data().SetRoot();
  // Even two "sc" attributes set by hand, one with a leading space, are removed when the packet
  // has no streaming streams.
  p->Data().AddAttrib(u"sc", u"3");
  p->Data().AddAttrib(u"sc", u" 2");
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_EQ(BodyText(enc), "<packet type=\"remote\"/>");
}

// A stream that claims more bytes than a 32-bit length can carry.
class THugeStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // A seek from the end reports 3 GiB (3 << 30) plus the offset, more than an int32 length field
    // can hold; other origins set the position to the offset as given.
    FPos = origin == TSeekOrigin::soEnd ? (int64_t{3} << 30) + offset : offset;
    return FPos;
  }
  void SetSize(int64_t) override {}
  int64_t FPos = 0;
};

// Both encoders report failure instead of writing a wrapped length: EncodePacket leaves Head empty
// and TXSize 0, and EncodeDatagram sets tx from 7 to 0.
TEST(PacketEncode, OversizedPartsFailInsteadOfWrappingTheirLength) {
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"big", u""));
  p->AddStream(std::make_unique<THugeStream>(), 0);
  TEncodedPacket enc;
  EXPECT_FALSE(EncodePacket(*p, enc));
  EXPECT_TRUE(enc.Head.empty());
  EXPECT_EQ(enc.TXSize, 0);
  std::vector<uint8_t> out;
  int32_t tx = 7;
  EXPECT_FALSE(EncodeDatagram(*p, out, tx));
  EXPECT_EQ(tx, 0);
}

TEST(PacketEncode, RawBodyIsSentAsItStandsAndConsumed) {
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"ignored", u""));
  // The raw body is sent whole, all 6 bytes, even though its position is 4, and in place of the
  // packet's XML.
  p->SetRawData(StreamOf("<raw/>", 4));
  TEncodedPacket enc;
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_EQ(ToHex(enc.Head), ToHex(FromHex("0E000000 06000000 00000000" + Hex("<raw/>"))));
  EXPECT_EQ(p->RawData(), nullptr);
  // After one send RawData is null, so the next encode builds the body from the XML with type
  // "ignored".
  ASSERT_TRUE(EncodePacket(*p, enc));
  EXPECT_EQ(BodyText(enc), "<packet type=\"ignored\"/>");

  // A raw body the packet never sent goes with the packet (AddressSanitizer sees a leak).
  std::unique_ptr<TXMLPacket> q(CreateXMLPacket(u"x", u""));
  // The packet keeps a raw body it never sent and destroys it with itself.
  q->SetRawData(StreamOf("abc"));
}

TEST(PacketModel, OperationsOnTheFieldsAndStreams) {
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"t", u"1"));
  EXPECT_TRUE(p->FreeAfterSend());
  EXPECT_TRUE(p->FreeAfterProcess());
  struct {
    std::u16string Sub;
    bool Success;
  } cases[] = {{u"1", true}, {u"0", false}, {u"", false}, {u"1 ", false}, {u"11", false}};
  for (auto& c : cases) {
    p->SetPacketSubType(c.Sub);
    EXPECT_EQ(p->Success(), c.Success) << Utf16ToUtf8(c.Sub);
  }

  p->AddStream(StreamOf("a"), 0);
  p->AddStream(StreamOf("bb"), 0);
  EXPECT_EQ(p->StreamCount(), 2);
  // RemoveStream throws std::out_of_range outside 0..count-1 and otherwise hands the stream back
  // to the caller; RemoveStreams hands back all of them.
  EXPECT_THROW(p->RemoveStream(2), std::out_of_range);
  EXPECT_THROW(p->RemoveStream(-1), std::out_of_range);
  std::unique_ptr<TStream> first = p->RemoveStream(0);
  EXPECT_EQ(first->Size(), 1);
  EXPECT_EQ(p->StreamCount(), 1);
  EXPECT_EQ(p->RemoveStreams().size(), 1u);
  EXPECT_EQ(p->StreamCount(), 0);

  // AddMessageID sets both MessageID and the "msgid" attribute to the same GUID.
  TGUID id = p->AddMessageID();
  EXPECT_EQ(p->MessageID(), id);
  EXPECT_EQ(p->Data().Root()->Attrib(u"msgid").Value(), GUIDToString(id));
  std::unique_ptr<TXMLPacket> r(CreateXMLPacket(u"t", u""));
  // A GUID_NULL response adds no "msgid"; a real one adds the attribute but leaves MessageID at
  // GUID_NULL.
  r->AddMessageResponse(GUID_NULL);
  EXPECT_FALSE(r->Data().Root()->AttribExists(u"msgid"));
  r->AddMessageResponse(id);
  EXPECT_EQ(r->Data().Root()->Attrib(u"msgid").Value(), GUIDToString(id));
  EXPECT_EQ(r->MessageID(), GUID_NULL);

  // Clear keeps the ID, the flags and the streaming fields.
  TMemoryStream s;
  p->AddStreamingStream(s);
  p->SetFreeAfterSend(false);
  p->AddStream(StreamOf("zz"), 0);
  p->Clear();
  EXPECT_EQ(p->PacketType(), u"");
  EXPECT_EQ(p->Data().Root(), nullptr);
  EXPECT_EQ(p->StreamCount(), 0);
  EXPECT_EQ(p->MessageID(), id);
  EXPECT_TRUE(p->HasStreamingStream());
  EXPECT_FALSE(p->FreeAfterSend());
}

TEST(PacketModel, LiveCountFollowsEveryPacket) {
  // LivePacketCount counts heap and stack packets alike and drops back once both leave scope.
  int64_t before = LivePacketCount();
  {
    std::unique_ptr<TXMLPacket> a(CreateXMLPacket(u"a", u""));
    TXMLPacket b;
    EXPECT_EQ(LivePacketCount(), before + 2);
  }
  EXPECT_EQ(LivePacketCount(), before);
}

// ---------------------------------------------------------------------------------------------
// RLE

std::string Words(const std::string& letters) {
  std::string out;
  for (char c : letters) {
    // Maps letters to 4-byte words: A to E repeat one byte four times, F is the little-endian word
    // 7, anything else is zero.
    uint8_t b = c == 'A' ? 0x11 : c == 'B' ? 0x22 : c == 'C' ? 0x33 : c == 'D' ? 0xAA : c == 'E' ? 0xBB : 0;
    if (c == 'F') out += std::string("\x07\x00\x00\x00", 4);
    else out += std::string(4, static_cast<char>(b));
  }
  return out;
}

std::string Encode(const std::string& in) {
  // The output is pre-filled with 0xEE and 16 bytes past the worst case, so the loop below can see
  // any byte written beyond the length reported in n.
  std::vector<uint8_t> out(RLEWorstCaseSize(static_cast<uint32_t>(in.size())) + 16, 0xEE);
  int32_t n = -1;
  RLEEncode(reinterpret_cast<const uint8_t*>(in.data()), out.data(), static_cast<uint32_t>(in.size()), n);
  // Nothing beyond what it reports.
  for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
  return std::string(out.begin(), out.begin() + n);
}

// The block format read back; test-only.
std::string Decode(const std::string& enc) {
  std::string out;
  size_t i = 0;
  while (i < enc.size()) {
    uint8_t c = static_cast<uint8_t>(enc[i++]);
    // A run control byte of 0x80, a run of one word, is never expected from the encoder.
    EXPECT_NE(c, 0x80);
    // High bit set: the next word repeated (c & 0x7F) + 1 times; clear: c + 1 literal words. E.g.
    // 82 11111111 gives three A words and 01 gives two literal words.
    if (c & 0x80) {
      for (int k = 0; k < (c & 0x7F) + 1; ++k) out += enc.substr(i, 4);
      i += 4;
    } else {
      out += enc.substr(i, static_cast<size_t>(c + 1) * 4);
      i += static_cast<size_t>(c + 1) * 4;
    }
  }
  return out;
}

TEST(RLE, GoldenBlocks) {
  std::string f200;
  for (int i = 0; i < 200; ++i) f200 += "F";
  struct {
    std::string In, OutHex;
  } cases[] = {
      {Words("AAABC"), "82 11111111 01 22222222 33333333"},
      {Words(f200), "FF 07000000 C7 07000000"},
      {Words("DEEED"), "03 AAAAAAAA BBBBBBBB BBBBBBBB BBBBBBBB 00 AAAAAAAA"},
      {"", ""},
      {"abc", ""},
      {Words("AB") + "zz", "01 11111111 22222222"},  // 10 bytes: 8 encoded, 2 ignored
  };
  for (auto& c : cases) EXPECT_EQ(ToHex(Encode(c.In)), ToHex(FromHex(c.OutHex))) << ToHex(c.In);
}

TEST(RLE, WorstCaseFitsTheReservationAndRoundTrips) {
  EXPECT_EQ(GetRLEMaxSize(1024), 1033u);
  // GetRLEMaxSize uses 32-bit arithmetic, so the largest input wraps around.
  EXPECT_EQ(GetRLEMaxSize(0xFFFFFFFFu), 0xFFFFFFFFu + 0x1FFFFFFu + 1u);  // wraps, as specified
  std::string alt;
  for (int i = 0; i < 256; ++i) alt += Words(i % 2 ? "A" : "B");
  // 256 alternating words (1024 bytes) encode to 1152 bytes, above GetRLEMaxSize's 1033, so Encode
  // reserves RLEWorstCaseSize instead.
  std::string enc = Encode(alt);
  EXPECT_EQ(enc.size(), 1152u);  // more than GetRLEMaxSize's 1033
  EXPECT_LE(enc.size(), RLEWorstCaseSize(static_cast<uint32_t>(alt.size())));
  EXPECT_EQ(Decode(enc), alt);

  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    int words = static_cast<int>(rng() % 400);
    // Round % 5 limits the alphabet to 1 to 5 letters, so early rounds give long runs and later
    // ones mostly literals.
    for (int w = 0; w < words; ++w) in += Words(std::string(1, "ABCDE"[rng() % (1 + round % 5)]));
    std::string e = Encode(in);
    EXPECT_LE(e.size(), RLEWorstCaseSize(static_cast<uint32_t>(in.size())));
    ASSERT_EQ(Decode(e), in) << round;
  }
}

TEST(RLE, AddBufferRLEAttachesTheEncodingAtPositionZero) {
  std::string alt;
  for (int i = 0; i < 300; ++i) alt += Words(i % 2 ? "D" : "E");
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"rle", u""));
  // AddBufferRLE attaches exactly the bytes RLEEncode produces, with the stream left at position
  // 0.
  p->AddBufferRLE(alt.data(), static_cast<uint32_t>(alt.size()));
  ASSERT_EQ(p->StreamCount(), 1);
  auto& s = *p->Streams()[0];
  EXPECT_EQ(s.Position(), 0);
  std::string got(static_cast<size_t>(s.Size()), '\0');
  s.Read(got.data(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, Encode(alt));
}

// ---------------------------------------------------------------------------------------------
// JPEG

TBitmap24 Gradient(int w, int h) {
  TBitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, static_cast<uint32_t>((x * 255 / w) | ((y * 255 / h) << 8) | (0x80 << 16)));
  return b;
}

TEST(Jpeg, AttachedBitmapDecodesCloseToTheOriginal) {
  TBitmap24 src = Gradient(64, 48);
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"img", u""));
  TMemoryStream* s = p->AddJPEGStream(src, 95);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Position(), 0);
  s->SetPosition(0);
  std::unique_ptr<TBitmap24> back = p->GetBitmap(0);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Width(), 64);
  ASSERT_EQ(back->Height(), 48);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(static_cast<int>(back->Row(y)[x * 3 + k]) - src.Row(y)[x * 3 + k]));
  // At quality 95 no channel of any pixel differs by more than 12, and GetBitmap leaves the
  // attachment's position at 0.
  EXPECT_LE(worst, 12);
  EXPECT_EQ(s->Position(), 0);  // kept

  // Quality outside 1..100 is clamped, not refused.
  EXPECT_NE(p->AddJPEGStream(src, 0), nullptr);
  EXPECT_NE(p->AddJPEGStream(src, 500), nullptr);
  EXPECT_EQ(p->AddJPEGStream(TBitmap24(), 50), nullptr);
}

TEST(Jpeg, GetBitmapRefusesBadIndexTinyStreamsAndGarbage) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJPEG(Gradient(8, 8), 50, jpeg));
  ASSERT_GT(jpeg.size(), 101u);
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"img", u""));
  p->AddStream(StreamOf(std::string(100, 'x')), 0);        // 0: 100 bytes
  p->AddStream(StreamOf(std::string(101, 'x')), 0);        // 1: decodes nothing
  p->AddStream(StreamOf(std::string(jpeg.begin(), jpeg.end())), 0);  // 2: fine
  // Out-of-range indices, a 100-byte stream and 101 bytes of garbage all give null, and the failed
  // decode leaves stream 1 at position 0.
  EXPECT_EQ(p->GetBitmap(-1), nullptr);
  EXPECT_EQ(p->GetBitmap(3), nullptr);
  EXPECT_EQ(p->GetBitmap(0), nullptr);
  EXPECT_EQ(p->GetBitmap(1), nullptr);
  EXPECT_EQ(p->Streams()[1]->Position(), 0);
  EXPECT_NE(p->GetBitmap(2), nullptr);

  // A header announcing 65535 x 65535 is refused before its pixels are allocated.
  std::vector<uint8_t> huge = jpeg;
  bool patched = false;
  for (size_t i = 0; i + 8 < huge.size() && !patched; ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      // After the FF C0 marker come a 2-byte length and 1-byte precision, so bytes i+5 to i+8 are
      // the height and width; setting them to FF makes both 65535.
      huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
      patched = true;
    }
  ASSERT_TRUE(patched);
  EXPECT_EQ(DecodeJPEG(huge.data(), huge.size()), nullptr);
  EXPECT_EQ(DecodeJPEG(jpeg.data(), 0), nullptr);
}

}  // namespace
