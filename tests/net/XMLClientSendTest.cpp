// The packet client's sending side against a raw loopback peer: bytes on the wire, results, who
// frees what, the send time-out and the send queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PacketTestSupport.h"
#include "TestPeer.h"
#include "nvXMLClientServer.h"

namespace {

// Copies the encoded bytes into a string so they can be compared with what the peer reads and
// printed through ToHex.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Takes ownership of p and frees it once encoded, so building an expected frame leaves
// LivePacketCount unchanged; pass only freshly created packets.
std::string Framed(TXMLPacket* p) {
  std::unique_ptr<TXMLPacket> owned(p);
  return Str(Encoded(*owned));
}

// Every test ends with no packet alive that it made.
class XMLClientSend : public ::testing::Test {
 protected:
  void SetUp() override { FLive = LivePacketCount(); }
  // The count is compared at once, without waiting, because each test's client is a local that has
  // been destroyed before TearDown runs.
  void TearDown() override { EXPECT_EQ(LivePacketCount(), FLive) << "a packet was leaked or freed twice"; }
  // ConnectTo comes first so that Accept finds the pending connection; a false from either side
  // fails the caller's ASSERT.
  bool Connect(TXMLClient& c, TTestPeer& peer) { return c.ConnectTo(u"127.0.0.1", peer.Port()) && peer.Accept(); }

 private:
  int64_t FLive = 0;
};

TEST_F(XMLClientSend, NoopGoesOutAsItsThirtyThreeBytes) {
  TTestPeer peer;
  TXMLClient c;
  ASSERT_TRUE(Connect(c, peer));
  int32_t tx = -1;
  // tx receives the frame size without its 4-byte length prefix: 29 here, while the peer reads 33
  // bytes.
  EXPECT_TRUE(c.SendPacket(TXMLClient::CreatePacket(u"noop", u""), nullptr, 0, u"", 10000, &tx));
  EXPECT_EQ(tx, 29);
  // The first word, 1D000000, is 29 in little-endian order, the frame's length after itself. The
  // second, 15000000, is 21, the length of the XML text that ends the frame.
  EXPECT_EQ(ToHex(peer.Read(33)), ToHex(FromHex("1D000000 15000000 00000000" + Hex("<packet type=\"noop\"/>"))));

  // The overloads build their packet the same way.
  EXPECT_TRUE(c.SendPacket(u"remote", u"register", nullptr, 0));
  EXPECT_TRUE(c.SendPacket(u"state", nullptr, 0));
  std::string want = Framed(CreateXMLPacket(u"remote", u"register")) + Framed(CreateXMLPacket(u"state", u""));
  EXPECT_EQ(ToHex(peer.Read(want.size())), ToHex(want));
  std::unique_ptr<TXMLPacket> yes(TXMLClient::CreatePacket(u"ok", true)), no(TXMLClient::CreatePacket(u"ok", false));
  EXPECT_TRUE(yes->Success());
  EXPECT_EQ(no->PacketSubType(), u"0");
}

TEST_F(XMLClientSend, RefusedSendsReportFalseAndFreeOnlyWhatTheyOwn) {
  TXMLClient c;
  int32_t tx = 5;
  // A null packet is refused, and TXSize is still written, so the 5 placed there beforehand shows
  // it was touched.
  EXPECT_FALSE(c.SendPacket(nullptr, nullptr, 0, u"", 10000, &tx));
  EXPECT_EQ(tx, 0);

  // Not connected: False, TXSize 0, and the packet freed by the send (or left to its keeper).
  int64_t live = LivePacketCount();
  tx = 5;
  EXPECT_FALSE(c.SendPacket(CreateXMLPacket(u"a", u""), nullptr, 0, u"", 10000, &tx));
  EXPECT_EQ(tx, 0);
  EXPECT_EQ(LivePacketCount(), live);
  std::unique_ptr<TXMLPacket> kept(CreateXMLPacket(u"kept", u""));
  // With FreeAfterSend cleared, the refused send leaves the packet to kept; together with reply,
  // that makes two more live packets.
  kept->SetFreeAfterSend(false);
  std::unique_ptr<TXMLPacket> reply = std::make_unique<TXMLPacket>();
  TXMLPacket* before = reply.get();
  EXPECT_FALSE(c.SendPacket(kept.get(), &reply, 0, u"", 10000, nullptr));
  EXPECT_EQ(reply.get(), before);  // not touched when not connected
  EXPECT_EQ(LivePacketCount(), live + 2);
  EXPECT_FALSE(c.SendUDPPacket(CreateXMLPacket(u"u", u""), &tx));
  // Without a link the UDP send frees its packet too, so the count stays at live + 2; a null
  // packet is refused as well.
  EXPECT_FALSE(c.SendUDPPacket(nullptr, &tx));
  EXPECT_EQ(LivePacketCount(), live + 2);
}

TEST_F(XMLClientSend, KeptPacketSentTwiceCarriesTheSameBytesAndOneSc) {
  TTestPeer peer;
  TXMLClient c;
  ASSERT_TRUE(Connect(c, peer));
  TMemoryStream data;
  data.WriteBuffer("HELLO", 5);
  data.SetPosition(0);
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u""));
  p->SetFreeAfterSend(false);
  p->AddStreamingStream(data);
  ASSERT_TRUE(c.SendPacket(p.get()));
  // The frame is the 4-byte length, two 4-byte header words, the 30 characters of the XML, an
  // 8-byte stream size (5, little-endian) and the 5 data bytes. 2E000000 is 46, which covers
  // everything up to the data but not the data itself.
  std::string first = peer.Read(4 + 8 + 30 + 8 + 5);
  EXPECT_EQ(ToHex(first), ToHex(FromHex("2E000000 1E000000 FFFFFFFF" + Hex("<packet type=\"remote\" sc=\"1\"/>") +
                                        "0500000000000000 48454C4C4F")));
  EXPECT_EQ(data.Position(), 0);  // restored
  ASSERT_NE(p->StreamingStreams(), nullptr);
  EXPECT_TRUE(p->StreamingStreams()->empty());  // emptied by the send
  // The first send emptied the list, so the stream is added again. The second frame must match the
  // first byte for byte, with sc still 1.
  p->AddStreamingStream(data);
  ASSERT_TRUE(c.SendPacket(p.get()));
  EXPECT_EQ(ToHex(peer.Read(first.size())), ToHex(first));
}

TEST_F(XMLClientSend, UdpModeSendsOneDatagramWhateverReplyIsAsked) {
  // Binding to port 0 on loopback and reading the address back gives a free port chosen by the
  // system for the client to send to.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Loopback();
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  TXMLClient c;
  ASSERT_TRUE(c.ConnectToUDP(Loopback(), ntohs(a.sin_port)));
  EXPECT_TRUE(c.Connected());
  TXMLPacket* p = CreateXMLPacket(u"remote", u"");
  p->AddStream(std::make_unique<TMemoryStream>(), 0);
  static_cast<TMemoryStream*>(p->Streams()[0].get())->WriteBuffer("ABC", 3);
  p->Streams()[0]->SetPosition(0);
  std::unique_ptr<TXMLPacket> reply;
  int32_t tx = 0;
  // Asking for an ack reply with a 60 s wait does not block over UDP: the call returns at once and
  // leaves reply null.
  EXPECT_TRUE(c.SendPacket(p, &reply, 1, u"ack", 60000, &tx));  // returns at once: no reply wait
  EXPECT_EQ(tx, 38);
  EXPECT_EQ(reply, nullptr);
  char buf[256];
  // Each recv call takes one whole datagram, so n is its full size.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  // 42 is the 4-byte length prefix plus the 38 bytes that tx counted: one frame in one datagram.
  ASSERT_EQ(n, 42);
  EXPECT_EQ(Hex(std::string(buf, 12)), "260000001700000001000000");
  ::close(fd);
}

TEST_F(XMLClientSend, SendTimeoutAgainstAPeerThatStopsReading) {
  // The wait is put back to 0 only after the inner block has destroyed the client and the peer.
  SetReaderWaitForTest(50);
  {
    // A 4096-byte receive buffer and a peer that never reads make the 32 MiB send stall early.
    TTestPeer peer(4096);
    TXMLClient c;
    std::mutex lock;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back(e);
    };
    c.SetOnSendTimeout([&](TXMLClient&) { note("timeout"); });
    c.SetOnDisconnect([&](TXMLClient&) { note("disconnect"); });
    c.SetOnStateChanged([&](TXMLClient& s) {
      if (s.State() == csDisconnected) note("state:disconnected");
    });
    ASSERT_TRUE(Connect(c, peer));
    TXMLPacket* big = CreateXMLPacket(u"big", u"");
    auto s = std::make_unique<TMemoryStream>();
    s->SetSize(32 * 1024 * 1024);
    big->AddStream(std::move(s), 0);
    // The events come from the client's threads, so they are gathered under a lock and polled
    // until the second disconnect arrives, before anything is checked.
    EXPECT_FALSE(c.SendPacket(big, nullptr, 200, u"", 10000, nullptr));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      return std::count(events.begin(), events.end(), "disconnect") == 2;
    }));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(std::count(events.begin(), events.end(), "timeout"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "state:disconnected"), 1);
    EXPECT_EQ(events.front(), "timeout");
    EXPECT_FALSE(c.Connected());
  }
  SetReaderWaitForTest(0);
}

TEST_F(XMLClientSend, AKeptPacketLosesItsStreamingListOnlyOnceItsStreamingDataIsUnderWay) {
  // The send times out against a peer that stops reading: in the framed part when the attached
  // stream is the big one, in the streaming data when the streaming stream is.
  struct Case {
    const char* name;
    int64_t attached, streaming;
    size_t listAfter;
  };
  SetReaderWaitForTest(50);
  // 32 << 20 is 32 MiB. In the first case the attached stream stalls the framed part, so the
  // 5-byte streaming stream never starts and stays listed. In the second the stall comes inside
  // the streaming data, and the list is already emptied.
  for (const Case& c : {Case{"stalls before the streaming data", 32 << 20, 5, 1},
                        Case{"stalls in the streaming data", 0, 32 << 20, 0}}) {
    TTestPeer peer(4096);
    TXMLClient client;
    ASSERT_TRUE(Connect(client, peer)) << c.name;
    std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u""));
    // FreeAfterSend is cleared so the packet outlives the failed send and its list can be checked;
    // p frees it at the end of each round.
    p->SetFreeAfterSend(false);
    if (c.attached > 0) {
      auto s = std::make_unique<TMemoryStream>();
      s->SetSize(c.attached);
      p->AddStream(std::move(s), 0);
    }
    TMemoryStream streaming;
    streaming.SetSize(c.streaming);
    p->AddStreamingStream(streaming);
    EXPECT_FALSE(client.SendPacket(p.get(), nullptr, 200, u"", 10000, nullptr)) << c.name;
    ASSERT_NE(p->StreamingStreams(), nullptr) << c.name;
    EXPECT_EQ(p->StreamingStreams()->size(), c.listAfter) << c.name;
  }
  SetReaderWaitForTest(0);
}

TEST_F(XMLClientSend, SendQueueHoldsTwoHundredFiftyAndKeepsTheirOrder) {
  TTestPeer peer;
  TXMLClient c;
  ASSERT_TRUE(Connect(c, peer));
  EXPECT_FALSE(c.ThreadedSend());
  // The test holds the client lock, so the send thread stops in its first send.
  c.Lock();
  ASSERT_TRUE(c.SendPacketAsync(CreateXMLPacket(u"q", u"first")));
  // The queue is empty again once the send thread has taken first and stopped on the lock. From
  // then on it holds only the next 250.
  ASSERT_TRUE(WaitUntil([&] { return c.SendThread()->QueueSize() == 0; }));
  std::string want = Framed(CreateXMLPacket(u"q", u"first"));
  // want collects the frames in queue order, first and then 0 to 249, so one read after the lock
  // is released can check both content and order.
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(c.SendPacketAsync(CreateXMLPacket(u"q", Utf8ToUtf16(std::to_string(i)))));
    want += Framed(CreateXMLPacket(u"q", Utf8ToUtf16(std::to_string(i))));
  }
  int64_t live = LivePacketCount();
  // With 250 waiting, the queue refuses more, and a refused packet whose FreeAfterSend is set is
  // freed by the call.
  EXPECT_FALSE(c.SendPacketAsync(CreateXMLPacket(u"q", u"refused")));
  EXPECT_EQ(LivePacketCount(), live);  // freed by the refusal
  TXMLPacket* kept = CreateXMLPacket(u"q", u"kept");
  kept->SetFreeAfterSend(false);
  // A kept packet is refused as well but left to the test, which deletes it.
  EXPECT_FALSE(c.SendPacketAsync(kept));
  delete kept;
  c.SetThreadedSend(false);
  EXPECT_TRUE(c.ThreadedSend());
  c.UnLock();
  // Releasing the lock lets the send thread finish first and work through the queue in order.
  EXPECT_EQ(ToHex(peer.Read(want.size())), ToHex(want));
  ASSERT_TRUE(WaitUntil([&] { return c.SendThread()->QueueSize() == 0; }));
  // Once drained, the queue accepts packets again.
  EXPECT_TRUE(c.SendPacketAsync(CreateXMLPacket(u"q", u"again")));
  std::string again = Framed(CreateXMLPacket(u"q", u"again"));
  EXPECT_EQ(ToHex(peer.Read(again.size())), ToHex(again));
}

TEST_F(XMLClientSend, DestroyingTheClientFreesUnsentQueuedPackets) {
  TTestPeer peer;
  auto c = std::make_unique<TXMLClient>();
  ASSERT_TRUE(Connect(*c, peer));
  // Holding the lock parks the send thread in its first send, so the five later packets stay
  // queued.
  c->Lock();
  ASSERT_TRUE(c->SendPacketAsync(CreateXMLPacket(u"q", u"blocked")));
  ASSERT_TRUE(WaitUntil([&] { return c->SendThread()->QueueSize() == 0; }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->SendPacketAsync(CreateXMLPacket(u"q", u"queued")));
  c->UnLock();
  // The lock is released before destruction, so the blocked send can end; the five still queued
  // are left for the destructor to free.
  c.reset();  // the fixture counts what is left
}

}  // namespace
