// The receive side over byte buffers: golden packets read back, random round trips, every cut of
// the byte stream, malformed input and unread streaming data.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PacketTestSupport.h"
#include "nvXMLClientServer.h"

namespace {

using R = TPacketDecoder::TResult;

// One packet as the tests compare it: type, subtype, root attributes, attachments, streaming data.
std::string Describe(TXMLPacket& p, TPacketDecoder& d, bool readStreaming) {
  // The bracketed list is every root attribute in stored order, so "type", "subtype", "sc" and
  // "msgid" appear there as well as any added by hand, which is what the golden strings spell out.
  std::string s = "type=" + Utf16ToUtf8(p.PacketType()) + " sub=" + Utf16ToUtf8(p.PacketSubType()) + " [";
  if (const TXMLElement* root = p.Data().Root())
    for (int32_t i = 0; i < root->AttributeCount(); ++i) {
      const TXMLAttribute& a = root->Attributes().GetValue(i);
      s += Utf16ToUtf8(a.Name()) + "=" + Utf16ToUtf8(a.Value()) + ";";
    }
  s += "]";
  for (auto& st : p.Streams()) {
    // Each attachment is read whole from position 0, so the text does not depend on where an
    // earlier reader left the stream; its bytes show as hex, e.g. "ABC" becomes 414243.
    std::string b(static_cast<size_t>(st->Size()), '\0');
    st->SetPosition(0);
    if (!b.empty()) st->Read(b.data(), static_cast<int32_t>(b.size()));
    s += " att:" + Hex(b);
  }
  if (p.HasStreamingStream()) s += " streaming sc=" + std::to_string(p.StreamingStreamCount());
  // Only streams that still have bytes pending are listed, by size; DecodeAll passes false here
  // and adds the bytes it actually reads itself.
  if (readStreaming)
    for (int32_t i = 0; i < d.StreamingCount(); ++i)
      if (d.StreamingSize(i) > 0) s += " sdata" + std::to_string(i) + ":<" + std::to_string(d.StreamingSize(i)) + ">";
  return s;
}

// Feeds the bytes in the given pieces; reads streaming data when it is all there, else leaves it.
std::vector<std::string> DecodeAll(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts,
                                   bool readStreaming = false) {
  TPacketDecoder d;
  std::vector<std::string> out;
  size_t at = 0;
  // Appends the bytes from the current offset up to end, then drains every result Next can give
  // before returning; only NeedMore ends the drain without a fault.
  auto feed = [&](size_t end) {
    d.Append(bytes.data() + at, end - at);
    at = end;
    for (;;) {
      std::unique_ptr<TXMLPacket> p;
      int32_t invalid = 0;
      R r = d.Next(p, invalid);
      if (r == R::NeedMore) break;
      // An invalid size field is recorded with its value and decoding goes on with the bytes after
      // it, as the later packets in the cut and malformed tests show.
      if (r == R::InvalidSize) {
        out.push_back("invalid " + std::to_string(invalid));
        continue;
      }
      // After a malformed frame the decoder is reset and this piece is not drained further; with a
      // single feed nothing after the fault is decoded, which is what the malformed cases expect.
      if (r == R::Malformed) {
        out.push_back("malformed");
        d.Reset();
        break;
      }
      out.push_back(Describe(*p, d, false));
      // Streaming bytes are read only when they are all in the buffer, else skipped by Next.
      if (readStreaming) {
        for (int32_t i = 0; i < d.StreamingCount(); ++i) {
          int64_t n = d.StreamingSize(i);
          // Streams are read in index order and reading stops at the first empty or not fully
          // buffered one; when a cut falls inside the streaming data the packet's text therefore
          // lacks "sdata", so tests that compare cuts leave readStreaming off.
          if (n <= 0 || static_cast<int64_t>(d.Available()) < n) break;
          std::string b(static_cast<size_t>(n), '\0');
          EXPECT_EQ(d.ReadStreaming(b.data(), static_cast<int32_t>(n), i), n);
          out.back() += " sdata:" + b;
        }
      }
    }
  };
  // Each cut is an end offset and must rise; the last feed delivers the rest. For cuts {k} the
  // decoder sees bytes [0,k) and then [k,size); a last cut equal to the size makes the final feed
  // append nothing but still drain.
  for (size_t c : cuts) feed(c);
  feed(bytes.size());
  return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes ownership of a packet from CreateXMLPacket and deletes it on return, so a raw pointer
// passed in must not be used after the Join that encodes it.
std::vector<uint8_t> Frame(TXMLPacket* p) {
  std::unique_ptr<TXMLPacket> owned(p);
  return Encoded(*owned);
}

TEST(PacketDecode, GoldenPacketsReadBack) {
  TMemoryStream hello;
  hello.WriteBuffer("HELLO", 5);
  hello.SetPosition(0);
  TXMLPacket* streaming = CreateXMLPacket(u"remote", u"");
  auto abc = std::make_unique<TMemoryStream>();
  abc->WriteBuffer("ABC", 3);
  streaming->AddStream(std::move(abc), 0);
  streaming->AddStreamingStream(hello);
  TXMLPacket* key = CreateXMLPacket(u"remote", u"Intro");
  key->Data().AddAttrib(u"channel", 0);
  TXMLPacket* id = CreateXMLPacket(u"reply", u"1");
  TGUID g{};
  ASSERT_TRUE(TryStringToGUID(u"{01234567-89AB-CDEF-0123-456789ABCDEF}", g));
  id->AddMessageResponse(g);

  std::vector<uint8_t> bytes = Join({Frame(CreateXMLPacket(u"noop", u"")), Frame(CreateXMLPacket(u"remote", u"register")),
                                     Frame(streaming), Frame(key), Frame(id)});
  // "sc" and "msgid" come back as root attributes because the encoder wrote them into the XML;
  // "sdata:HELLO" appears because the whole stream is fed at once.
  std::vector<std::string> want = {
      "type=noop sub= [type=noop;]",
      "type=remote sub=register [type=remote;subtype=register;]",
      "type=remote sub= [type=remote;sc=1;] att:414243 streaming sc=1 sdata:HELLO",
      "type=remote sub=Intro [type=remote;subtype=Intro;channel=0;]",
      "type=reply sub=1 [type=reply;subtype=1;msgid={01234567-89AB-CDEF-0123-456789ABCDEF};]",
  };
  EXPECT_EQ(DecodeAll(bytes, {}, true), want);

  // The fields the parser fills.
  TPacketDecoder d;
  d.Append(bytes.data(), bytes.size());
  std::unique_ptr<TXMLPacket> p;
  int32_t invalid = 0;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(d.Next(p, invalid), R::Packet);
  EXPECT_EQ(p->MessageID(), g);
  EXPECT_TRUE(p->Success());
  EXPECT_FALSE(p->FreeAfterSend());
  EXPECT_TRUE(p->FreeAfterProcess());
}

TEST(PacketDecode, RandomPacketsSurviveEncodeAndDecode) {
  // Fixed seeds keep each round reproducible; the texts cover empty strings, XML special
  // characters, non-ASCII text and a surrogate pair.
  std::mt19937 rng(12);
  const std::vector<std::u16string> texts = {u"", u"a", u"Intro Part 2", u"&<>\"'", u"caf\u00e9 \u20ac", u"\u4e2d",
                                             u"x y\tz", u"\U0001F600"};
  auto pick = [&] { return texts[rng() % texts.size()]; };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::u16string type = pick(), sub = pick();
    std::unique_ptr<TXMLPacket> p(CreateXMLPacket(type, sub));
    // Each round has 0 to 2 attributes, 0 to 3 attachments of up to 39 random bytes, and streaming
    // data of up to 29 bytes in about a third of the rounds.
    int attrs = static_cast<int>(rng() % 3);
    for (int i = 0; i < attrs; ++i) p->Data().AddAttrib(u"a" + IntToStr(i), pick());
    int atts = static_cast<int>(rng() % 4);
    std::vector<std::string> attached;
    for (int i = 0; i < atts; ++i) {
      std::string b(rng() % 40, '\0');
      for (auto& c : b) c = static_cast<char>(rng());
      auto s = std::make_unique<TMemoryStream>();
      if (!b.empty()) s->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
      p->AddStream(std::move(s), 0);
      attached.push_back(b);
    }
    TMemoryStream sdata;
    std::string sbytes(rng() % 30, 'S');
    bool streaming = rng() % 3 == 0;
    if (streaming) {
      if (!sbytes.empty()) sdata.WriteBuffer(sbytes.data(), static_cast<int64_t>(sbytes.size()));
      sdata.SetPosition(0);
      p->AddStreamingStream(sdata);
    }
    std::vector<uint8_t> wire = Encoded(*p);
    ASSERT_FALSE(wire.empty());

    TPacketDecoder d;
    d.Append(wire.data(), wire.size());
    std::unique_ptr<TXMLPacket> q;
    int32_t invalid = 0;
    ASSERT_EQ(d.Next(q, invalid), R::Packet);
    EXPECT_EQ(q->PacketType(), type);
    EXPECT_EQ(q->PacketSubType(), sub);
    for (int i = 0; i < attrs; ++i) {
      std::u16string name = u"a" + IntToStr(i);
      EXPECT_EQ(q->Data().Root()->Attrib(name).Value(), p->Data().Root()->Attrib(name).Value());
    }
    ASSERT_EQ(q->StreamCount(), atts);
    for (int i = 0; i < atts; ++i) {
      std::string b(attached[static_cast<size_t>(i)].size(), '\0');
      if (!b.empty()) q->Streams()[static_cast<size_t>(i)]->Read(b.data(), static_cast<int32_t>(b.size()));
      EXPECT_EQ(b, attached[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(q->HasStreamingStream(), streaming);
    if (streaming) {
      // StreamingSize reports the bytes of stream 0 still unread: the full length before
      // ReadStreaming, 0 after it.
      EXPECT_EQ(d.StreamingSize(0), static_cast<int64_t>(sbytes.size()));
      std::string got(sbytes.size(), '\0');
      if (!got.empty()) {
        EXPECT_EQ(d.ReadStreaming(got.data(), static_cast<int32_t>(got.size()), 0), static_cast<int32_t>(got.size()));
      }
      EXPECT_EQ(got, sbytes);
      EXPECT_EQ(d.StreamingSize(0), 0);
    }
    // Re-sent, the received packet gives the same bytes ("sc" apart, which is the sender's).
    for (auto& st : q->Streams()) st->SetPosition(0);
    // Only packets without streaming data are compared, since the decoded packet carries the
    // sender's "sc" attribute but no streaming stream, and encoding sets "sc" from the streams it
    // actually holds.
    if (!streaming) {
      EXPECT_EQ(ToHex(Encoded(*q)), ToHex(wire));
    }
    // Nothing is left buffered, streaming data included.
    EXPECT_EQ(d.Available(), 0u);
  }
}

TEST(PacketDecode, EveryCutOfTheStreamGivesTheSamePackets) {
  TMemoryStream hello;
  hello.WriteBuffer("HELLO", 5);
  hello.SetPosition(0);
  TXMLPacket* s = CreateXMLPacket(u"remote", u"");
  s->AddStreamingStream(hello);
  TXMLPacket* key = CreateXMLPacket(u"remote", u"Intro");
  key->Data().AddAttrib(u"channel", 0);
  // A streaming packet whose data nobody reads sits between the others: its bytes are skipped.
  std::vector<uint8_t> bytes = Join({FromHex("00000000"), Frame(CreateXMLPacket(u"noop", u"")), Frame(s), Frame(key),
                                     FromHex("FFFFFFFF"), Frame(CreateXMLPacket(u"remote", u"register"))});
  // The reference result of one feed: the zero size field is skipped silently, the unread
  // streaming data is skipped, and FFFFFFFF becomes "invalid -1" between key and register, five
  // entries in all.
  std::vector<std::string> want = DecodeAll(bytes, {});
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(want[3], "invalid -1");
  // Every single cut, then one byte at a time, then 100 random patterns of cuts 1 to 40 bytes
  // apart must all give the reference result.
  for (size_t k = 1; k < bytes.size(); ++k) ASSERT_EQ(DecodeAll(bytes, {k}), want) << "cut at " << k;
  std::vector<size_t> each;
  for (size_t k = 1; k < bytes.size(); ++k) each.push_back(k);
  EXPECT_EQ(DecodeAll(bytes, each), want);
  std::mt19937 rng(3);
  for (int round = 0; round < 100; ++round) {
    std::vector<size_t> cuts;
    for (size_t k = 1 + rng() % 9; k < bytes.size(); k += 1 + rng() % 40) cuts.push_back(k);
    ASSERT_EQ(DecodeAll(bytes, cuts), want) << round;
  }

  // A packet far larger than one receive, its size field split 2 + 2.
  TXMLPacket* big = CreateXMLPacket(u"big", u"");
  auto data = std::make_unique<TMemoryStream>();
  data->SetSize(200000);
  big->AddStream(std::move(data), 0);
  std::vector<uint8_t> b = Join({Frame(big), Frame(CreateXMLPacket(u"noop", u""))});
  std::vector<size_t> reads = {2};
  // The first read ends after 2 bytes, inside the size field; the next ends at 4, then reads
  // advance 65536 bytes each, so the 200000-byte attachment spans several appends.
  for (size_t k = 4; k < b.size(); k += 65536) reads.push_back(k);
  auto got = DecodeAll(b, reads);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "type=noop sub= [type=noop;]");
}

// Writes total size, XML size and stream count as little-endian int32 fields through uint32, so
// negatives give two's complement bytes: -1 becomes FFFFFFFF. The total counts the bytes after its
// own field, e.g. 29 = 4 + 4 + 21 for the noop body.
std::string Header(int32_t total, int32_t xml, int32_t count) {
  std::string s(12, '\0');
  for (int i = 0; i < 4; ++i) {
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(total) >> (8 * i));
    s[static_cast<size_t>(4 + i)] = static_cast<char>(static_cast<uint32_t>(xml) >> (8 * i));
    s[static_cast<size_t>(8 + i)] = static_cast<char>(static_cast<uint32_t>(count) >> (8 * i));
  }
  return s;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(PacketDecode, MalformedInputEndsTheStreamWithoutReadingOutside) {
  // Case notes: 7 is below the 8 bytes of the XML size and count fields; 22 exceeds the 21 bytes
  // left; a count of -1 marks streaming only, so -2 is the first bad value; "sc=99999" needs 99999
  // eight-byte length fields where only 8 bytes remain; FE FF FF FF FF FF FF FF is -2 as a
  // little-endian int64; the 64 MiB case supplies only the header, so the limit is checked from
  // the size field alone.
  const std::string noopBody = "<packet type=\"noop\"/>";  // 21 bytes
  const std::string noop = Header(29, 21, 0) + noopBody;
  const std::string streamingBody = "<packet type=\"s\" sc=\"99999\"/>";
  struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Want;
  } cases[] = {
      {"negative size then a packet", "\xFF\xFF\xFF\xFF" + noop, {"invalid -1", "type=noop sub= [type=noop;]"}},
      {"zero size skipped", std::string(4, '\0') + noop, {"type=noop sub= [type=noop;]"}},
      {"size below the header", Header(7, 0, 0) + noop, {"malformed"}},
      {"negative XML size", Header(29, -1, 0) + noopBody, {"malformed"}},
      {"XML size past the body", Header(29, 22, 0) + noopBody, {"malformed"}},
      {"stream count of 2^31-1", Header(29, 21, 0x7FFFFFFF) + noopBody, {"malformed"}},
      {"stream count below -1", Header(29, 21, -2) + noopBody, {"malformed"}},
      {"stream length past the body", Header(29 + 6, 21, 1) + noopBody + std::string("\x03\x00\x00\x00" "ab", 6), {"malformed"}},
      {"negative stream length", Header(29 + 6, 21, 1) + noopBody + "\xFF\xFF\xFF\xFF" "ab", {"malformed"}},
      {"stream length field cut off", Header(29 + 2, 21, 1) + noopBody + "ab", {"malformed"}},
      {"sc larger than the body can hold",
       Header(8 + static_cast<int32_t>(streamingBody.size()) + 8, static_cast<int32_t>(streamingBody.size()), 0) +
           streamingBody + std::string(8, '\0'),
       {"malformed"}},
      {"negative streaming length",
       Header(8 + 28 + 8, 28, 0) + "<packet type=\"s\" sc=\"1\"/>   " + "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", {"malformed"}},
      {"slack inside the packet is accepted", Header(29 + 3, 21, 0) + noopBody + "xyz" + noop,
       {"type=noop sub= [type=noop;]", "type=noop sub= [type=noop;]"}},
      {"a packet above 64 MiB is refused before its body comes", Header(64 * 1024 * 1024 + 1, 21, 0), {"malformed"}},
      {"a body above 1 MiB", Header(8 + 1024 * 1024 + 1, 1024 * 1024 + 1, 0) + std::string(1024 * 1024 + 1, ' '),
       {"malformed"}},
  };
  // Each case is fed in one piece.
  for (auto& c : cases) EXPECT_EQ(DecodeAll(Bytes(c.Bytes), {}), c.Want) << c.Name;

  // One bad size field after another: each reported, none stops the stream.
  auto got = DecodeAll(Bytes("\xFF\xFF\xFF\xFF\xFE\xFF\xFF\xFF" + noop), {});
  // FE FF FF FF reads as -2; both bad fields are reported and the noop after them still decodes.
  EXPECT_EQ(got, (std::vector<std::string>{"invalid -1", "invalid -2", "type=noop sub= [type=noop;]"}));
}

TEST(PacketDecode, UnreadStreamingBytesAreSkippedAsTheyArrive) {
  TMemoryStream big;
  big.SetSize(300000);
  TXMLPacket* s = CreateXMLPacket(u"s", u"");
  s->AddStreamingStream(big);
  std::vector<uint8_t> bytes = Join({Frame(s), Frame(CreateXMLPacket(u"noop", u""))});
  TPacketDecoder d;
  std::unique_ptr<TXMLPacket> p;
  int32_t invalid = 0;
  size_t at = 0;
  std::vector<std::string> types;
  // Feeds 1500 bytes at a time, drains all packets after each append and reads 10 bytes of the
  // first packet's streaming data only.
  while (at < bytes.size()) {
    size_t n = std::min<size_t>(1500, bytes.size() - at);
    d.Append(bytes.data() + at, n);
    at += n;
    while (d.Next(p, invalid) == R::Packet) {
      types.push_back(Utf16ToUtf8(p->PacketType()));
      if (types.size() == 1) {
        // Read a little, leave the rest.
        char buf[10];
        EXPECT_EQ(d.ReadStreaming(buf, 10, 0), 10);
        // The 299990 bytes left unread are skipped by the decoder as they arrive instead of being
        // kept.
        EXPECT_EQ(d.StreamSize(), 300000 - 10);
      }
    }
    // The buffer never holds the skipped data.
    EXPECT_LE(d.Available(), 1500u);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"s", "noop"}));
}

}  // namespace
