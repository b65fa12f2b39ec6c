// The packet client's receiving side against a raw loopback peer: dispatch order, reply waits,
// streaming data, malformed input, reconnects, idle "noop" and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PacketTestSupport.h"
#include "TestPeer.h"
#include "nvXMLClientServer.h"

namespace {

std::string Wire(TXMLPacket* p) {
  std::unique_ptr<TXMLPacket> owned(p);
  std::vector<uint8_t> v = Encoded(*owned);
  return std::string(v.begin(), v.end());
}

std::string Wire(const std::u16string& type, const std::u16string& sub = u"") { return Wire(CreateXMLPacket(type, sub)); }

// A client whose OnPacket records type and subtype, with a hook for the test.
class TRecorder {
 public:
  TRecorder() {
    Client.SetOnPacket([this](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>& reply) {
      THook hook;
      {
        std::lock_guard<std::mutex> g(FLock);
        hook = FHook;
      }
      if (hook) hook(c, p, reply);
      std::lock_guard<std::mutex> g(FLock);
      FSeen.push_back(Utf16ToUtf8(p.PacketType() + (p.PacketSubType().empty() ? u"" : u"/" + p.PacketSubType())));
      FThreads.push_back(std::this_thread::get_id());
    });
    Client.SetOnDisconnect([this](TXMLClient&) { ++Disconnects; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }
  std::thread::id LastThread() {
    std::lock_guard<std::mutex> g(FLock);
    return FThreads.back();
  }
  bool WaitSeen(size_t n) {
    return WaitUntil([&] { return Seen().size() >= n; });
  }

  using THook = std::function<void(TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&)>;
  void SetHook(THook h) {
    std::lock_guard<std::mutex> g(FLock);
    FHook = std::move(h);
  }
  std::atomic<int> Disconnects{0};

 private:
  std::mutex FLock;
  std::vector<std::string> FSeen;
  std::vector<std::thread::id> FThreads;
  THook FHook;

 public:
  TXMLClient Client;  // last: its threads call into the fields above
};

class XMLClientReceive : public ::testing::Test {
 protected:
  void SetUp() override { FLive = LivePacketCount(); }
  void TearDown() override {
    SetReaderWaitForTest(0);
    SetProcessDrainForTest(0);
    EXPECT_TRUE(WaitUntil([&] { return LivePacketCount() == FLive; })) << LivePacketCount() - FLive << " packets left";
  }
  bool Connect(TXMLClient& c, TTestPeer& peer) { return c.ConnectTo(u"127.0.0.1", peer.Port()) && peer.Accept(); }

 private:
  int64_t FLive = 0;
};

TEST_F(XMLClientReceive, PacketsOfOneWriteReachOnPacketInOrderAndAreFreed) {
  TTestPeer peer;
  auto r = std::make_unique<TRecorder>();
  ASSERT_TRUE(Connect(r->Client, peer));
  ASSERT_TRUE(peer.Send(Wire(u"a", u"1") + Wire(u"b") + Wire(u"c", u"3")));
  ASSERT_TRUE(r->WaitSeen(3));
  EXPECT_EQ(r->Seen(), (std::vector<std::string>{"a/1", "b", "c/3"}));
  EXPECT_NE(r->LastThread(), std::this_thread::get_id());

  // A handler that keeps a packet clears FreeAfterProcess and owns it from then on.
  std::unique_ptr<TXMLPacket> kept;
  r->SetHook([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    EXPECT_EQ(p.Client(), &c);
    if (p.PacketType() == u"keep") {
      p.SetFreeAfterProcess(false);
      kept.reset(&p);
    }
  });
  ASSERT_TRUE(peer.Send(Wire(u"keep") + Wire(u"d")));
  ASSERT_TRUE(r->WaitSeen(5));
  r.reset();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->PacketType(), u"keep");
}

TEST_F(XMLClientReceive, RepliesFromOnPacketGoBackToThePeer) {
  TTestPeer peer;
  TRecorder r;
  r.SetHook([](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>& reply) {
    if (p.PacketType() == u"ping") reply.reset(CreateXMLPacket(u"pong", p.PacketSubType()));
  });
  // The debug-log event is the user's to fire: receiving, dispatching and replying leave it alone.
  std::atomic<int> debugLines{0};
  r.Client.SetOnDebugLog([&](const std::u16string&) { ++debugLines; });
  ASSERT_TRUE(Connect(r.Client, peer));
  ASSERT_TRUE(peer.Send(Wire(u"ping", u"7") + Wire(u"other")));
  std::string want = Wire(u"pong", u"7");
  EXPECT_EQ(ToHex(peer.Read(want.size())), ToHex(want));
  ASSERT_TRUE(r.WaitSeen(2));
  EXPECT_EQ(debugLines.load(), 0);
  ASSERT_TRUE(r.Client.OnDebugLog());
  r.Client.OnDebugLog()(u"from the user");
  EXPECT_EQ(debugLines.load(), 1);
}

TEST_F(XMLClientReceive, UnthreadedDispatchRunsOnTheReader) {
  TTestPeer peer;
  TRecorder r;
  r.Client.SetThreadedProcess(false);
  std::atomic<bool> onReader{false};
  r.SetHook([&](TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) { onReader = true; });
  ASSERT_TRUE(Connect(r.Client, peer));
  ASSERT_TRUE(peer.Send(Wire(u"x") + Wire(u"y")));
  ASSERT_TRUE(r.WaitSeen(2));
  EXPECT_EQ(r.Seen(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(onReader);
}

TEST_F(XMLClientReceive, TypedAndUntypedReplyWaits) {
  TTestPeer peer;
  TRecorder r;
  ASSERT_TRUE(Connect(r.Client, peer));

  // Typed: another type goes to OnPacket, the awaited one to the waiter as a copy with its ID.
  TXMLPacket* ack = CreateXMLPacket(u"ack", u"1");
  TGUID id = CreateGUID();
  ack->AddMessageResponse(id);
  std::string ackWire = Wire(ack);
  auto sent = std::async(std::launch::async, [&] {
    std::unique_ptr<TXMLPacket> reply;
    bool ok = r.Client.SendPacket(CreateXMLPacket(u"req", u""), &reply, 0, u"ack", 5000, nullptr);
    return std::make_pair(ok, std::move(reply));
  });
  std::string req = Wire(u"req");
  ASSERT_EQ(peer.Read(req.size()), req);  // the wait is registered before the request goes out
  // A second wait while one is registered is refused at once.
  std::unique_ptr<TXMLPacket> second = std::make_unique<TXMLPacket>();
  EXPECT_FALSE(r.Client.WaitForPacket(second, 5000));
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(peer.Send(Wire(u"other") + ackWire));
  auto [ok, reply] = sent.get();
  EXPECT_TRUE(ok);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->PacketType(), u"ack");
  EXPECT_TRUE(reply->Success());
  EXPECT_EQ(reply->MessageID(), id);
  ASSERT_TRUE(r.WaitSeen(1));
  EXPECT_EQ(r.Seen(), std::vector<std::string>{"other"});

  // Untyped: the next packet, whatever its type. Probes go to OnPacket until the wait is there.
  auto waited = std::async(std::launch::async, [&] {
    std::unique_ptr<TXMLPacket> p;
    bool got = r.Client.WaitForPacket(p, 10000);
    return std::make_pair(got, std::move(p));
  });
  for (int i = 0; waited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    ASSERT_LT(i, 1000);
    size_t before = r.Seen().size();
    ASSERT_TRUE(peer.Send(Wire(u"any", u"x")));
    ASSERT_TRUE(WaitUntil([&] {
      return r.Seen().size() > before || waited.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
  }
  auto [got, p] = waited.get();
  EXPECT_TRUE(got);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PacketSubType(), u"x");
  size_t probes = r.Seen().size() - 1;

  // No packet in time: False and null; a send's wait ends with True and no reply.
  std::unique_ptr<TXMLPacket> none = std::make_unique<TXMLPacket>();
  EXPECT_FALSE(r.Client.WaitForPacket(none, 30));
  EXPECT_EQ(none, nullptr);
  std::unique_ptr<TXMLPacket> late;
  EXPECT_TRUE(r.Client.SendPacket(CreateXMLPacket(u"req", u""), &late, 0, u"ack", 30, nullptr));
  EXPECT_EQ(late, nullptr);
  // A reply that comes after the wait has given up goes to OnPacket.
  ASSERT_TRUE(peer.Send(ackWire));
  ASSERT_TRUE(r.WaitSeen(2 + probes));
  EXPECT_EQ(r.Seen().back(), "ack/1");
}

TEST_F(XMLClientReceive, CloseEndsAReplyWaitAtOnce) {
  TTestPeer peer;
  TRecorder r;
  ASSERT_TRUE(Connect(r.Client, peer));
  auto sent = std::async(std::launch::async, [&] {
    std::unique_ptr<TXMLPacket> reply;
    bool ok = r.Client.SendPacket(CreateXMLPacket(u"req", u""), &reply, 0, u"", 60000, nullptr);
    return std::make_pair(ok, reply == nullptr);
  });
  std::string req = Wire(u"req");
  ASSERT_EQ(peer.Read(req.size()), req);
  r.Client.Close();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [ok, empty] = sent.get();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(empty);

  // WaitForPacket ended by Close: False, never True without a packet.
  auto waited = std::async(std::launch::async, [&] {
    std::unique_ptr<TXMLPacket> p = std::make_unique<TXMLPacket>();
    bool got = r.Client.WaitForPacket(p, 60000);
    return std::make_pair(got, p == nullptr);
  });
  ASSERT_TRUE(WaitUntil([&] {
    r.Client.Close();
    return waited.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
  }));
  auto [got, null] = waited.get();
  EXPECT_FALSE(got);
  EXPECT_TRUE(null);
}

TEST_F(XMLClientReceive, StreamingDataIsReadByTheHandlerOrSkipped) {
  TTestPeer peer;
  TRecorder r;
  std::string read;
  std::atomic<size_t> readSize{0};
  r.SetHook([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    if (p.PacketType() != u"read") return;
    EXPECT_EQ(c.ReadStream(nullptr, 0, 5), 0);
    EXPECT_EQ(c.GetStreamingStreamSize(-1), 0);
    char buf[7];
    for (int i = 0; i < 2; ++i)
      while (c.GetStreamingStreamSize(i) > 0) {
        int32_t n = c.ReadStream(buf, sizeof buf, i);
        if (n <= 0) break;
        read.append(buf, static_cast<size_t>(n));
        readSize = read.size();
      }
  });
  ASSERT_TRUE(Connect(r.Client, peer));
  TMemoryStream a, b;
  a.WriteBuffer("first stream|", 13);
  b.WriteBuffer(std::string(3000, 'b').data(), 3000);
  a.SetPosition(0);
  b.SetPosition(0);
  TXMLPacket* withData = CreateXMLPacket(u"read", u"");
  withData->AddStreamingStream(a);
  withData->AddStreamingStream(b);
  std::string w = Wire(withData);
  // The streaming data arrives later than its packet.
  ASSERT_TRUE(peer.Send(w.substr(0, w.size() - 2000)));
  ASSERT_TRUE(WaitUntil([&] { return readSize.load() > 0; }));
  ASSERT_TRUE(peer.Send(w.substr(w.size() - 2000) + Wire(u"after")));
  ASSERT_TRUE(r.WaitSeen(2));
  EXPECT_EQ(read, "first stream|" + std::string(3000, 'b'));
  EXPECT_EQ(r.Seen(), (std::vector<std::string>{"read", "after"}));

  // A handler that ignores the data: the next packet still comes whole.
  TMemoryStream c;
  c.WriteBuffer(std::string(100000, 'c').data(), 100000);
  c.SetPosition(0);
  TXMLPacket* ignored = CreateXMLPacket(u"ignored", u"");
  ignored->AddStreamingStream(c);
  ASSERT_TRUE(peer.Send(Wire(ignored) + Wire(u"next")));
  ASSERT_TRUE(r.WaitSeen(4));
  EXPECT_EQ(r.Seen()[3], "next");
  EXPECT_EQ(r.Client.StreamSize(), 0);
}

TEST_F(XMLClientReceive, MalformedPacketEndsTheLinkAndANewLinkStartsClean) {
  TTestPeer peer;
  TRecorder r;
  ASSERT_TRUE(Connect(r.Client, peer));
  // XMLSize -1 inside a packet of 29 bytes.
  ASSERT_TRUE(peer.Send(std::string("\x1D\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 12) + std::string(21, 'x')));
  bool closed = false;
  peer.ReadToEnd(closed);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(WaitUntil([&] { return r.Disconnects.load() == 1; }));
  EXPECT_FALSE(r.Client.Connected());
  EXPECT_TRUE(r.Seen().empty());

  // Half a packet, then the link drops: the next link's first packet is not glued to it.
  ASSERT_TRUE(Connect(r.Client, peer));
  std::string w = Wire(u"whole");
  ASSERT_TRUE(peer.Send(w.substr(0, 10)));
  peer.ResetConnection();
  ASSERT_TRUE(WaitUntil([&] { return r.Disconnects.load() == 2; }));
  ASSERT_TRUE(Connect(r.Client, peer));
  ASSERT_TRUE(peer.Send(w));
  ASSERT_TRUE(r.WaitSeen(1));
  EXPECT_EQ(r.Seen(), std::vector<std::string>{"whole"});
}

TEST_F(XMLClientReceive, IdleLinkSendsNoopAndAThrowingOnConnectKeepsTheLink) {
  SetReaderWaitForTest(20);
  TTestPeer peer;
  TRecorder r;
  r.Client.SetNOOPInterval(50);
  r.Client.SetOnConnect([](TXMLClient&) { throw std::runtime_error("handler failed"); });
  ASSERT_TRUE(Connect(r.Client, peer));
  EXPECT_TRUE(r.Client.Connected());
  std::string noop = Wire(u"noop");
  EXPECT_EQ(ToHex(peer.Read(noop.size())), ToHex(noop));
}

TEST_F(XMLClientReceive, DestructionWaitsForTheQueueOnlyUpToTheDrainLimit) {
  SetProcessDrainForTest(200);
  TTestPeer peer;
  auto r = std::make_unique<TRecorder>();
  std::atomic<bool> release{false};
  std::atomic<int> handled{0};
  r->SetHook([&](TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) {
    ++handled;
    WaitUntil([&] { return release.load(); }, std::chrono::milliseconds(600));
  });
  ASSERT_TRUE(Connect(r->Client, peer));
  ASSERT_TRUE(peer.Send(Wire(u"1") + Wire(u"2") + Wire(u"3") + Wire(u"4")));
  ASSERT_TRUE(WaitUntil([&] { return handled.load() == 1; }));
  auto start = std::chrono::steady_clock::now();
  r.reset();  // drains for 200 ms, frees what is left, waits for the packet in progress
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(handled.load(), 4);
  EXPECT_LT(took, std::chrono::seconds(5));

  // An idle queue is no reason to wait.
  SetProcessDrainForTest(60000);
  auto idle = std::make_unique<TRecorder>();
  start = std::chrono::steady_clock::now();
  idle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
