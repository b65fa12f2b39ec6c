#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "TestPeer.h"
#include "Threads.h"
#include "Ticks.h"
#include "nvSocketServer.h"
#include "nvWinsockTools.h"

namespace {
const char* StateName(TClientState s) {
  switch (s) {
    case csConnected: return "state:connected";
    case csResolving: return "state:resolving";
    case csConnecting: return "state:connecting";
    case csDisconnected: return "state:disconnected";
  }
  return "state:?";
}

// Records every hook with the thread it ran on.
class TRecordingClient : public TSocketClient {
 public:
  ~TRecordingClient() override { Shutdown(); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(FEventLock);
    return FEvents;
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> g(FEventLock);
    return static_cast<int>(std::count(FEvents.begin(), FEvents.end(), e));
  }
  std::thread::id ThreadOf(const std::string& e) {
    std::lock_guard<std::mutex> g(FEventLock);
    for (size_t i = 0; i < FEvents.size(); ++i)
      if (FEvents[i] == e) return FThreads[i];
    return {};
  }
  bool ReaderRunningAtConnect = false;
  std::atomic<bool> ReaderHasStarted{false};
  std::atomic<bool> CloseOnData{false};

  using TSocketClient::CheckNOOP;
  using TSocketClient::CheckTimeouts;
  using TSocketClient::StartSendTimer;
  using TSocketClient::StopSendTimer;
  using TSocketClient::UpdateLastUsed;

 protected:
  void Record(const std::string& e) {
    std::lock_guard<std::mutex> g(FEventLock);
    FEvents.push_back(e);
    FThreads.push_back(std::this_thread::get_id());
  }
  void ReaderStarted() override {
    ReaderHasStarted = true;
    Record("readerStarted");
  }
  void DoDisconnect() override { Record("disconnect"); }
  void DoConnectFailure() override { Record("connectFailure"); }
  void DoResolveFailure() override { Record("resolveFailure"); }
  void DataAvailable() override {
    char buf[1024];
    auto s = Socket();
    int32_t n = s ? s->Read(buf, sizeof buf) : -1;
    Record(n > 0 ? "data:" + std::string(buf, static_cast<size_t>(n)) : "data:none");
    if (CloseOnData) Close();  // on the reader thread itself
  }
  void DoConnect() override {
    // The reader must already run: wait for it rather than assume it.
    ReaderRunningAtConnect = WaitUntil([this] { return ReaderHasStarted.load(); });
    Record("connect");
  }
  void DoStateChanged() override { Record(StateName(State())); }
  void DoReconnect() override { Record("reconnect"); }
  void SendNOOP() override {
    Record("noop");
    if (auto s = Socket()) s->WriteLN("noop");
    UpdateLastUsed();
  }
  void DoSendTimeout() override { Record("sendTimeout"); }

 private:
  std::mutex FEventLock;
  std::vector<std::string> FEvents;
  std::vector<std::thread::id> FThreads;
};

// Fast reader waits and the real name look-up for every test of this file.
class SocketClient : public ::testing::Test {
 protected:
  void SetUp() override { SetReaderWaitForTest(20); }
  void TearDown() override {
    SetReaderWaitForTest(0);
    SetNameResolverForTest(nullptr);
    SetTickOffsetForTest(0);
    TdsSocket::SetConnectTimeoutForTest(TdsSocket::DefaultConnectTimeoutMs);
  }
};

using Events = std::vector<std::string>;
}  // namespace

TEST_F(SocketClient, StartsDisconnectedWithTheDefaults) {
  TRecordingClient c;
  EXPECT_EQ(c.State(), csDisconnected);
  EXPECT_EQ(c.Socket(), nullptr);
  EXPECT_EQ(c.TimeoutValue(), 60000u);
  EXPECT_EQ(c.NOOPInterval(), 10000u);
  EXPECT_EQ(c.ReconnectInterval(), 2000u);
  EXPECT_TRUE(c.LowLatencyOverBandwidth());
  EXPECT_FALSE(c.ReconnectOnFailure());
  EXPECT_EQ(c.Server(), nullptr);
  EXPECT_EQ(DefaultReaderWaitMs, 5000u);
  EXPECT_EQ(TdsSocket::DefaultConnectTimeoutMs, 21000u);
  c.SetReconnectInterval(100);
  EXPECT_EQ(c.ReconnectInterval(), 2000u);
  c.SetReconnectInterval(101);
  EXPECT_EQ(c.ReconnectInterval(), 101u);
}

TEST_F(SocketClient, FailedConnectsCallTheFailureHooksInOrder) {
  SetNameResolverForTest([](const std::string&, uint32_t&) { return WSAHOST_NOT_FOUND; });
  struct Case {
    const char* name;
    std::u16string host;
    uint16_t port;
    Events events;
    bool hasSocket;
    int32_t socketError;
  };
  const TRefusedPort refused;
  for (const Case& c :
       {Case{"resolve failure", u"no.such.device", 7788,
             {"state:resolving", "state:disconnected", "resolveFailure", "connectFailure"}, false, 0},
        Case{"refused", u"127.0.0.1", refused.Port(),
             {"state:resolving", "state:connecting", "state:disconnected", "connectFailure"}, true,
             WSAECONNREFUSED}}) {
    SCOPED_TRACE(c.name);
    TRecordingClient client;
    EXPECT_FALSE(client.ConnectTo(c.host, c.port));
    EXPECT_EQ(client.Events(), c.events);
    EXPECT_EQ(client.State(), csDisconnected);
    EXPECT_EQ(client.Host(), c.host);
    EXPECT_EQ(client.Port(), c.port);
    auto s = client.Socket();
    ASSERT_EQ(s != nullptr, c.hasSocket);
    if (s) {
      EXPECT_EQ(s->LastError(), c.socketError);
    }
    // Without ReconnectOnFailure nothing registers.
    EXPECT_FALSE(client.RegisteredForReconnect());
  }
}

TEST_F(SocketClient, ConnectPeerCloseAndCloseRunTheHooksOnce) {
  TTestPeer peer;
  TRecordingClient c;
  std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(c.ConnectTo(u"localhost", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  EXPECT_TRUE(c.ReaderRunningAtConnect);
  EXPECT_EQ(c.ThreadOf("connect"), caller);
  EXPECT_NE(c.ThreadOf("readerStarted"), caller);
  EXPECT_EQ(c.State(), csConnected);
  auto s = c.Socket();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(s->RemotePort(), peer.Port());
  EXPECT_NE(s->LocalPort(), 0);

  ASSERT_TRUE(peer.Send("hello"));
  ASSERT_TRUE(WaitUntil([&] { return c.Count("data:hello") == 1; }));
  EXPECT_NE(c.ThreadOf("data:hello"), caller);

  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return c.Count("disconnect") == 1; }));
  EXPECT_EQ(c.State(), csDisconnected);
  EXPECT_EQ(s->LastError(), WSAECONNRESET);
  EXPECT_FALSE(s->Connected());
  Events e = c.Events();
  // ReaderStarted may come before or after the state change to connected.
  std::erase(e, "readerStarted");
  EXPECT_EQ(e, (Events{"state:resolving", "state:connecting", "state:connected", "connect", "data:hello",
                       "data:none", "state:disconnected", "disconnect"}));

  // Connect again, then Close: one disconnect, and Close returns after the reader ended.
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  EXPECT_NE(c.Socket(), s);  // a new socket for the new link
  c.Close();
  EXPECT_EQ(c.Count("disconnect"), 2);
  EXPECT_EQ(c.Count("state:disconnected"), 2);
  EXPECT_EQ(c.State(), csDisconnected);
  bool closed;
  peer.ReadToEnd(closed);
  EXPECT_TRUE(closed);
  c.Close();  // a second Close changes nothing
  EXPECT_EQ(c.Count("disconnect"), 2);
}

TEST_F(SocketClient, ReconnectIsRegisteredOnlyAfterFailuresThatCloseDidNotCause) {
  TTestPeer peer;
  TRecordingClient c;
  c.SetReconnectOnFailure(true);
  c.SetReconnectInterval(600000);  // stays registered for the whole test
  const TRefusedPort refused;

  uint32_t before = GetTickCount();
  EXPECT_FALSE(c.ConnectTo(u"127.0.0.1", refused.Port()));
  EXPECT_TRUE(c.RegisteredForReconnect());
  uint32_t at = c.ReconnectAt();
  EXPECT_GE(at - before, 600000u);
  // A second failure neither registers again nor moves the reconnect time.
  EXPECT_FALSE(c.ConnectTo(u"127.0.0.1", refused.Port()));
  EXPECT_EQ(c.ReconnectAt(), at);
  c.AbortReconnect();
  EXPECT_FALSE(c.RegisteredForReconnect());

  // A link the peer ends registers; a link that Close ends does not.
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return c.RegisteredForReconnect(); }));
  c.AbortReconnect();
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  c.Close();
  EXPECT_EQ(c.Count("disconnect"), 2);
  EXPECT_FALSE(c.RegisteredForReconnect());
}

TEST_F(SocketClient, CloseOnTheReaderThreadDoesNotWaitForItself) {
  TTestPeer peer;
  TRecordingClient c;
  c.CloseOnData = true;
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(peer.Send("bye"));
  ASSERT_TRUE(WaitUntil([&] { return c.Count("disconnect") == 1; }));
  EXPECT_EQ(c.State(), csDisconnected);
  bool closed;
  peer.ReadToEnd(closed);
  EXPECT_TRUE(closed);
  // The ended reader is collected by the next connect.
  c.CloseOnData = false;
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(c.State(), csConnected);
}

TEST_F(SocketClient, ExceptionsFromDataAvailableAreDroppedAndTheReaderGoesOn) {
  class TThrowing : public TRecordingClient {
   public:
    ~TThrowing() override { Shutdown(); }
    std::atomic<int> Calls{0};

   protected:
    void DataAvailable() override {
      char b[64];
      if (auto s = Socket()) s->Read(b, sizeof b);
      ++Calls;
      throw std::runtime_error("bad data");
    }
  };
  TTestPeer peer;
  TThrowing c;
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(peer.Send("1"));
  ASSERT_TRUE(WaitUntil([&] { return c.Calls >= 1; }));
  ASSERT_TRUE(peer.Send("2"));
  ASSERT_TRUE(WaitUntil([&] { return c.Calls >= 2; }));
  EXPECT_EQ(c.State(), csConnected);
}

TEST_F(SocketClient, AHookThatRaisesOnTheReaderEndsTheLinkAndReportsIt) {
  // The reader ends; the link must not stay "connected" with nobody reading it.
  class TRaising : public TRecordingClient {
   public:
    explicit TRaising(std::string hook) : FHook(std::move(hook)) {}
    ~TRaising() override { Shutdown(); }

   protected:
    void ReaderStarted() override {
      TRecordingClient::ReaderStarted();
      if (FHook == "readerStarted") throw std::runtime_error("raised");
    }
    void SendNOOP() override {
      TRecordingClient::SendNOOP();
      if (FHook == "noop") throw std::runtime_error("raised");
    }

   private:
    std::string FHook;
  };
  for (const char* hook : {"readerStarted", "noop"}) {
    SCOPED_TRACE(hook);
    TTestPeer peer;
    TRaising c(hook);
    c.SetNOOPInterval(50);
    c.SetReconnectOnFailure(true);
    c.SetReconnectInterval(600000);  // registered, never due during the test
    ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.Accept());
    // The reader reports the loss and registers after it: wait for the last of its steps.
    ASSERT_TRUE(WaitUntil([&] { return c.RegisteredForReconnect(); }));
    EXPECT_EQ(c.Count("disconnect"), 1);
    EXPECT_EQ(c.State(), csDisconnected);
    auto s = c.Socket();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->Connected());
    bool closed;
    peer.ReadToEnd(closed);
    EXPECT_TRUE(closed);
    // The link comes back on the next connect.
    ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.Accept());
  }
}

TEST_F(SocketClient, AnUrgentByteDoesNotStopTheIdleChecks) {
  TTestPeer peer;
  TRecordingClient c;
  c.SetNOOPInterval(100);
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(send(peer.Connection(), "!", 1, MSG_OOB), 1);
  EXPECT_EQ(peer.Read(18), "noop\r\nnoop\r\nnoop\r\n");
  ASSERT_TRUE(peer.Send("x"));
  ASSERT_TRUE(WaitUntil([&] { return c.Count("data:x") == 1; }));
}

TEST_F(SocketClient, TheBaseHookDrainsIncomingData) {
  // A client that keeps the base DataAvailable must neither spin on unread bytes nor miss the end.
  class TPlain : public TSocketClient {
   public:
    ~TPlain() override { Shutdown(); }
  };
  TTestPeer peer;
  TPlain c;
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(peer.Send(std::string(100000, 'd')));
  ASSERT_TRUE(WaitUntil([&] { return c.Socket()->PendingDataSize() == 0; }));
  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return c.State() == csDisconnected; }));
}

TEST_F(SocketClient, IdleCheckSendsNoopAfterTheIntervalUnlessDisabled) {
  TTestPeer peer;
  TRecordingClient c;
  c.SetNOOPInterval(100);
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(peer.Read(18), "noop\r\nnoop\r\nnoop\r\n");
  c.Close();

  // Disabled: the send time-out check of the same pass shows that the idle check ran, and found
  // the link idle for longer than the interval, but sent nothing.
  TRecordingClient quiet;
  quiet.SetNOOPInterval(100);
  // Before the link is up: a loaded machine may otherwise run an idle check first.
  quiet.DisableTimeout();
  ASSERT_TRUE(quiet.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  quiet.UpdateLastUsed();
  quiet.StartSendTimer(150);
  ASSERT_TRUE(WaitUntil([&] { return quiet.Count("sendTimeout") >= 1; }));
  EXPECT_EQ(quiet.Count("noop"), 0);
  quiet.StopSendTimer();
  quiet.EnableTimeout();
  ASSERT_TRUE(WaitUntil([&] { return quiet.Count("noop") >= 1; }));
}

// The idle and send time-out checks across the wrap of the tick counter, the counter moved by the
// test offset; each case runs the check once on the test's thread. The margins of 1000 ms absorb
// the few milliseconds the test itself takes.
TEST_F(SocketClient, IdleAndSendTimeoutChecksMeasureElapsedTimeAcrossTheWrap) {
  struct Case {
    const char* name;
    uint32_t startBeforeWrap;  // the timer or last use is set this long before the wrap
    uint32_t checkAfterWrap;   // the check runs this long after the wrap
    bool fires;                // with a limit of 10000 ms
  };
  const Case cases[] = {
      {"short across the wrap", 50, 50, false},
      {"below the limit across the wrap", 4000, 5000, false},
      {"above the limit across the wrap", 6000, 5000, true},
      {"above the limit before the wrap", 20000, 0, true},
  };
  for (bool noop : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (noop ? " (noop)" : " (send)"));
      TRecordingClient c;
      const uint32_t raw = GetTickCount();
      SetTickOffsetForTest(0u - raw - k.startBeforeWrap);
      if (noop) {
        c.SetNOOPInterval(10000);
        c.UpdateLastUsed();
      } else {
        c.SetNOOPInterval(0xFFFFFFFFu);
        c.StartSendTimer(10000);
      }
      SetTickOffsetForTest(0u - raw + k.checkAfterWrap);
      c.CheckTimeouts();
      SetTickOffsetForTest(0);
      EXPECT_EQ(c.Count(noop ? "noop" : "sendTimeout"), k.fires ? 1 : 0);
    }
  }
}

TEST_F(SocketClient, SendTimeoutEndsABlockedSendToAStalledPeer) {
  // Acts on a send time-out as the packet client does: close the socket, report the end.
  class TSender : public TRecordingClient {
   public:
    ~TSender() override { Shutdown(); }
    using TSocketClient::SetState;

   protected:
    void DoSendTimeout() override {
      TRecordingClient::DoSendTimeout();
      if (auto s = Socket()) s->Close();
      SetState(csDisconnected);
      DoDisconnect();
    }
  };
  // Made before the link: filling it can take seconds under a sanitizer on a loaded machine, and
  // a link idle for the noop interval before the send begins would carry a noop.
  std::vector<char> big(32 << 20, 's');
  TTestPeer peer(4096);  // accepts, never reads
  TSender c;
  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  auto send = std::async(std::launch::async, [&] {
    c.Lock();  // the reader never takes the client lock, so it still checks the timer
    c.DisableTimeout();
    c.StartSendTimer(200);
    bool ok = c.Socket()->WriteAll(big.data(), static_cast<int32_t>(big.size()));
    c.StopSendTimer();
    c.EnableTimeout();
    c.UnLock();
    return ok;
  });
  ASSERT_EQ(send.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(send.get());
  ASSERT_TRUE(WaitUntil([&] { return c.Count("disconnect") == 2; }));
  EXPECT_EQ(c.Count("sendTimeout"), 1);
  EXPECT_EQ(c.Count("state:disconnected"), 1);
  EXPECT_EQ(c.Count("noop"), 0);
}

TEST_F(SocketClient, CloseFromAnotherThreadAbortsAConnectInProgress) {
  TdsSocket::SetConnectTimeoutForTest(600000);
  THangingPeer hanging;
  TRecordingClient c;
  auto connect = std::async(std::launch::async, [&] { return c.ConnectTo(u"127.0.0.1", hanging.Port()); });
  ASSERT_TRUE(WaitUntil([&] { return c.State() == csConnecting; }));
  c.Close();
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(connect.get());
  EXPECT_EQ(c.State(), csDisconnected);
  EXPECT_EQ(c.Count("connectFailure"), 1);
  EXPECT_EQ(c.Count("readerStarted"), 0);
}

TEST_F(SocketClient, AsyncConnectsRunInOrderAndALaterOneEndsAnEarlierOne) {
  TdsSocket::SetConnectTimeoutForTest(600000);
  THangingPeer hanging;
  TTestPeer good;
  TRecordingClient c;
  std::thread::id caller = std::this_thread::get_id();
  c.ConnectToAsync(u"127.0.0.1", hanging.Port());
  ASSERT_TRUE(WaitUntil([&] { return c.State() == csConnecting; }));
  c.ConnectToAsync(u"127.0.0.1", good.Port());
  ASSERT_TRUE(good.Accept());
  ASSERT_TRUE(WaitUntil([&] { return c.Count("connect") == 1; }));
  EXPECT_EQ(c.State(), csConnected);
  EXPECT_EQ(c.Socket()->RemotePort(), good.Port());
  EXPECT_NE(c.ThreadOf("connect"), caller);
  EXPECT_EQ(c.Count("connectFailure"), 1);  // the first, cut short by the second
  Events e = c.Events();
  auto failure = std::find(e.begin(), e.end(), "connectFailure");
  auto connect = std::find(e.begin(), e.end(), "connect");
  EXPECT_LT(failure, connect);
}

TEST_F(SocketClient, DestroyingAClientDuringAnAsyncConnectEndsItCleanly) {
  TdsSocket::SetConnectTimeoutForTest(600000);
  THangingPeer hanging;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<TRecordingClient>();
    c->ConnectToAsync(u"127.0.0.1", hanging.Port());
    c->ConnectToAsync(u"127.0.0.1", hanging.Port());
    if (i > 0) {
      ASSERT_TRUE(WaitUntil([&] { return c->State() == csConnecting; }));
    }
    // Would hang for the connect limit, or touch a freed client, if the connects were not ended.
    EXPECT_TRUE(FinishesWithin(std::chrono::seconds(10), [c = std::move(c)]() mutable { c.reset(); }));
  }
}

TEST_F(SocketClient, StressConnectPeerEndCloseAndReconnectWithConcurrentWriters) {
  class TStress : public TSocketClient {
   public:
    ~TStress() override { Shutdown(); }
    std::atomic<int> Disconnects{0};
    std::atomic<int> Connects{0};
    std::atomic<int> Noops{0};

   protected:
    void DoDisconnect() override { ++Disconnects; }
    void DoConnect() override { ++Connects; }
    void DataAvailable() override {
      char b[256];
      if (auto s = Socket()) s->Read(b, sizeof b);
    }
    void SendNOOP() override {
      ++Noops;
      if (auto s = Socket()) s->WriteLN("noop");
      UpdateLastUsed();
    }
  };
  TTestPeer peer;
  TStress c;
  c.SetReconnectOnFailure(true);
  c.SetReconnectInterval(101);
  c.SetNOOPInterval(1);
  // Writes as the device connections do: only to a socket that reports itself connected.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      if (auto s = c.Socket(); s && s->Connected()) s->WriteStr("payload\r\n");
      std::this_thread::yield();
    }
  });
  struct TJoin {
    std::atomic<bool>& Stop;
    std::thread& Thread;
    ~TJoin() {
      Stop = true;
      Thread.join();
    }
  } join{stop, writer};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int round = 0; round < 200 && std::chrono::steady_clock::now() < deadline; ++round) {
    ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port())) << round;
    ASSERT_TRUE(peer.Accept()) << round;
    const int before = c.Disconnects;
    switch (round % 3) {
      case 0: peer.CloseConnection(); break;
      case 1: peer.ResetConnection(); break;
      default: break;  // the client ends it
    }
    if (round % 3 != 2) {
      ASSERT_TRUE(WaitUntil([&] { return c.Disconnects == before + 1; })) << round;
    }
    c.Close();
    EXPECT_EQ(c.Disconnects, before + 1) << round;
    EXPECT_EQ(c.State(), csDisconnected);
  }
  EXPECT_EQ(c.Connects, 200);
}

// Without a reader thread the link could never be seen to end: the connect fails as any failed
// connect does, closes its link and raises nothing, and the next one works.
TEST_F(SocketClient, AConnectWithoutAReaderThreadFailsAndTheNextOneWorks) {
  TTestPeer peer;
  TRecordingClient c;
  FailThreadsForTest("socket reader", 1);
  bool connected = true;
  EXPECT_NO_THROW(connected = c.ConnectTo(u"127.0.0.1", peer.Port()));
  EXPECT_FALSE(connected);
  EXPECT_EQ(c.State(), csDisconnected);
  EXPECT_EQ(c.Count("connectFailure"), 1);
  EXPECT_EQ(c.Count("connect"), 0);
  ASSERT_TRUE(peer.Accept());
  bool closed = false;
  peer.ReadToEnd(closed);
  EXPECT_TRUE(closed);

  ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(peer.Send("hi"));
  EXPECT_TRUE(WaitUntil([&] { return c.Count("data:hi") == 1; }));
}

// An asynchronous connect whose thread cannot be made raises and queues nothing: a connect asked
// for after it runs as if it had never been asked for, with or without one still running before.
TEST_F(SocketClient, AnAsyncConnectWithoutAThreadLeavesTheQueueAsItWas) {
  TdsSocket::SetConnectTimeoutForTest(600000);
  for (bool earlierRunning : {false, true}) {
    SCOPED_TRACE(earlierRunning ? "an earlier connect still running" : "no earlier connect");
    THangingPeer hanging;
    TTestPeer good;
    TRecordingClient c;
    if (earlierRunning) {
      c.ConnectToAsync(u"127.0.0.1", hanging.Port());
      ASSERT_TRUE(WaitUntil([&] { return c.State() == csConnecting; }));
    }
    FailThreadsForTest("socket connect", 1);
    EXPECT_THROW(c.ConnectToAsync(u"127.0.0.1", good.Port()), std::system_error);
    c.ConnectToAsync(u"127.0.0.1", good.Port());
    ASSERT_TRUE(good.Accept());
    EXPECT_TRUE(WaitUntil([&] { return c.Count("connect") == 1; }));
    EXPECT_EQ(c.Socket()->RemotePort(), good.Port());
  }
}
