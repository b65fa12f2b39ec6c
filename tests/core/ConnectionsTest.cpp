// The connection machinery with a fake protocol connection: a link switched up and down by the
// test, recording every write and every check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "ConnectionsTestLog.h"
#include "CoreTestSupport.h"
#include "TextCodec.h"
#include "Ticks.h"
#include "WaitUntil.h"
#include "luConnections.h"

namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
std::atomic<uint32_t> gFakeNow{0};
uint32_t FakeTicks() { return gFakeNow.load(); }

// A packet stand-in that counts its own destruction.
std::atomic<int> gPacketsFreed{0};
struct TCountedPacket : TXMLPacket {
  ~TCountedPacket() override { ++gPacketsFreed; }
};

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLogCapture();
    gFakeNow = 100000;
    gPacketsFreed = 0;
  }
  void TearDown() override {
    for (auto* c : FMade) EXPECT_EQ(c->Overlaps.load(), 0);
    FManager.reset();
    SetTickOffsetForTest(0);
    StopLogCapture();
  }

  // A manager whose factory makes fake connections; a long check interval unless asked.
  TConnectionManager& Manager(TConnectionTimings t = FastTimings()) {
    FManager = std::make_unique<TConnectionManager>(
        [this](TConnectionType, const TConnectionTimings& timings) {
          auto c = std::make_unique<TFakeConnection>(timings);
          FMade.push_back(c.get());
          return c;
        },
        t);
    return *FManager;
  }
  static TConnectionTimings FastTimings() {
    TConnectionTimings t;
    t.CheckInterval = 3600000;  // only the first check, unless a test asks for more
    t.TickCount = FakeTicks;
    return t;
  }
  TFakeConnection* Fake(TBaseConnection* c) { return static_cast<TFakeConnection*>(c); }

  static int CountLines(const std::u16string& line) {
    int n = 0;
    for (auto& l : CapturedLogLines())
      if (l == line) ++n;
    return n;
  }

  std::unique_ptr<TConnectionManager> FManager;
  std::vector<TFakeConnection*> FMade;
};

const std::u16string kNotConnected = u"Not connected, not sending message yet...";

TEST_F(ConnectionsTest, OneConnectionPerTypeHostAndPortWithHostCaseIgnored) {
  auto& m = Manager();
  TBaseConnection* first = m.AddConnection(ctKestotalk, u"Engine-A", 7788);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Host(), u"Engine-A");
  EXPECT_EQ(first->Port(), 7788);
  EXPECT_EQ(first->ConnectionType(), ctKestotalk);

  struct Case {
    TConnectionType Type;
    std::u16string Host;
    int32_t Port;
    bool SameAsFirst;
  } cases[] = {
      {ctKestotalk, u"engine-a", 7788, true},
      {ctKestotalk, u"ENGINE-A", 7788, true},
      {ctKestotalk, u"Engine-A", 7789, false},
      {ctRemoteSeq, u"Engine-A", 7788, false},
      {ctKestotalk, u"Engine-B", 7788, false},
      {ctKestotalk, u"Engine-A ", 7788, false},
  };
  for (auto& c : cases) {
    TBaseConnection* got = m.AddConnection(c.Type, c.Host, c.Port);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got == first, c.SameAsFirst) << Utf16ToUtf8(c.Host) << ":" << c.Port;
    // Asking again gives the same one.
    EXPECT_EQ(m.AddConnection(c.Type, c.Host, c.Port), got);
  }
  EXPECT_EQ(FMade.size(), 5u);

  // Two empty hosts match each other.
  TBaseConnection* empty = m.AddConnection(ctKestotalk, u"", 7788);
  EXPECT_EQ(m.AddConnection(ctKestotalk, u"", 7788), empty);

  // ctNone creates nothing, without a log line.
  SyncCapturedLog();
  size_t logged = CapturedLogLines().size();
  EXPECT_EQ(m.AddConnection(ctNone, u"Engine-A", 7788), nullptr);
  EXPECT_EQ(FMade.size(), 6u);
  SyncCapturedLog();

  EXPECT_EQ(CountLines(u"Adding Connection to: Engine-A:7788"), 2);  // KestoTalk and Remote Sequencer
  EXPECT_EQ(CountLines(u"Adding Connection to: Engine-A:7789"), 1);
  EXPECT_EQ(CountLines(u"Adding Connection to: :7788"), 1);
  EXPECT_EQ(CapturedLogLines().size(), logged);
  // Every connection has its monitor running.
  for (auto* f : FMade) EXPECT_NE(f->Monitor(), nullptr);
}

TEST_F(ConnectionsTest, MessageAgeDecidesBetweenWriteAndDiscardAcrossTheTickWrap) {
  struct Case {
    uint32_t QueuedAt;
    uint32_t Age;
    bool Packet;
    bool Written;
  } cases[] = {
      {100000, 0, false, true},
      {100000, 2999, false, true},
      {100000, 3000, false, false},
      {100000, 3000, true, false},
      {0xFFFFFFFFu - 1000, 2999, false, true},  // now = 1998 after the wrap
      {0xFFFFFFFFu - 1000, 3000, false, false},
      {0xFFFFFFFFu, 1, true, true},
      {0xFFFFFFFFu - 10, 0x80000000u, false, false},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(n);
    auto& m = Manager();
    auto* conn = Fake(m.AddConnection(ctKestotalk, u"host", 7788));
    ClearCapturedLog();
    gFakeNow = c.QueuedAt;
    std::u16string text = u"cmd " + IntToStr(n++) + u"\r\n";
    conn->QueueMessage(c.Packet ? std::make_unique<TMessage>(std::make_unique<TCountedPacket>())
                                : std::make_unique<TMessage>(text));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(kNotConnected) == 1; }));
    gFakeNow = c.QueuedAt + c.Age;
    conn->LinkUp = true;
    conn->SignalEvent();
    std::u16string discard = u"Discarding old message: " + (c.Packet ? u"" : text);
    ASSERT_TRUE(WaitUntil([&] { return !conn->Writes().empty() || CountLines(discard) == 1; }));
    if (c.Written) {
      auto w = conn->Writes();
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].Command, c.Packet ? u"" : text);
      EXPECT_EQ(w[0].HadPacket, c.Packet);
      EXPECT_EQ(w[0].TickCount, c.QueuedAt);
      SyncCapturedLog();
      EXPECT_EQ(CountLines(discard), 0);
    } else {
      EXPECT_TRUE(conn->Writes().empty());
    }
    if (c.Packet) {
      EXPECT_TRUE(WaitUntil([] { return gPacketsFreed == 1; }));
    }
    gPacketsFreed = 0;
    FManager.reset();
    FMade.clear();
  }
}

TEST_F(ConnectionsTest, SystemTickCounterWrapKeepsYoungMessagesAndDropsOldOnes) {
  TConnectionTimings t = FastTimings();
  t.TickCount = nullptr;  // the platform counter, moved near its wrap
  auto& m = Manager(t);
  auto* conn = Fake(m.AddConnection(ctKestotalk, u"host", 7788));

  uint32_t offset = (0xFFFFFFFFu - 1000) - GetTickCount();
  SetTickOffsetForTest(offset);
  conn->QueueMessage(std::make_unique<TMessage>(u"young\r\n"));
  SetTickOffsetForTest(offset + 2000);  // past the wrap, 2000 ms (plus what really passed) later
  conn->LinkUp = true;
  conn->SignalEvent();
  ASSERT_TRUE(WaitUntil([&] { return conn->Writes().size() == 1; }));
  auto w = conn->Writes();
  EXPECT_EQ(w[0].Command, u"young\r\n");
  EXPECT_GT(w[0].TickCount, 0x80000000u);  // stamped before the wrap
  EXPECT_LT(GetTickCount(), 0x80000000u);  // written after it

  // A connection of its own, so that no drain of the first one is still running.
  auto* second = Fake(m.AddConnection(ctKestotalk, u"host", 7789));
  SetTickOffsetForTest(offset);
  second->QueueMessage(std::make_unique<TMessage>(u"old\r\n"));
  SetTickOffsetForTest(offset + 4000);
  second->LinkUp = true;
  second->SignalEvent();
  ASSERT_TRUE(WaitUntil([&] { return CountLines(u"Discarding old message: old\r\n") == 1; }));
  EXPECT_TRUE(second->Writes().empty());
}

TEST_F(ConnectionsTest, KeyPressesWhileDownAreWrittenInOrderOrDroppedWhenTheLinkComesUp) {
  auto& m = Manager();
  // An empty host never connects: every press logs once and stays queued.
  auto* conn = Fake(m.AddConnection(ctKestotalk, u"", 7788));
  gFakeNow = 5000;
  for (int i = 1; i <= 3; ++i) {
    conn->QueueMessage(std::make_unique<TMessage>(u"press " + IntToStr(i) + u"\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(kNotConnected) == i; }));
    gFakeNow += 1000;
  }
  // Presses at 5000, 6000 and 7000; the link comes up 1 s after the last.
  gFakeNow = 8000;
  conn->LinkUp = true;
  conn->SignalEvent();
  ASSERT_TRUE(WaitUntil([&] { return conn->Writes().size() == 2; }));
  SyncCapturedLog();
  auto w = conn->Writes();
  EXPECT_EQ(w[0].Command, u"press 2\r\n");
  EXPECT_EQ(w[1].Command, u"press 3\r\n");
  EXPECT_EQ(CountLines(u"Discarding old message: press 1\r\n"), 1);
  EXPECT_EQ(CountLines(kNotConnected), 3);

  // One wake-up drains everything, in queue order.
  for (int i = 0; i < 50; ++i) conn->QueueMessage(std::make_unique<TMessage>(u"burst " + IntToStr(i) + u"\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return conn->Writes().size() == 52; }));
  w = conn->Writes();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(w[2 + i].Command, u"burst " + IntToStr(i) + u"\r\n");
}

TEST_F(ConnectionsTest, ShutDownFreesQueuedMessagesUnsentAndUnlogged) {
  auto& m = Manager();
  auto* a = Fake(m.AddConnection(ctKestotalk, u"a", 7788));
  auto* b = Fake(m.AddConnection(ctRemoteSeq, u"b", 8010));
  int lines = 0;
  for (int i = 0; i < 3; ++i) {
    a->QueueMessage(std::make_unique<TMessage>(u"cmd\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(kNotConnected) == lines + 1; }));
    b->QueueMessage(std::make_unique<TMessage>(std::make_unique<TCountedPacket>()));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(kNotConnected) == lines + 2; }));
    lines += 2;
  }
  // Old enough to be dropped, were the sender to see them: shut-down must not.
  gFakeNow += 10000;
  SyncCapturedLog();
  size_t logged = CapturedLogLines().size();
  FManager.reset();
  EXPECT_EQ(gPacketsFreed.load(), 3);
  SyncCapturedLog();
  EXPECT_EQ(CapturedLogLines().size(), logged);
  FMade.clear();  // freed with the manager
}

TEST_F(ConnectionsTest, OneMonitorPerConnectionRunningChecksOnOneThread) {
  TConnectionTimings t = FastTimings();
  t.CheckInterval = 1;
  auto& m = Manager(t);
  auto* conn = Fake(m.AddConnection(ctKestotalk, u"host", 7788));
  TConnectionMonitor* monitor = conn->Monitor();
  ASSERT_NE(monitor, nullptr);
  conn->StartMonitor();
  EXPECT_EQ(conn->Monitor(), monitor);
  ASSERT_TRUE(WaitUntil([&] { return conn->Checks >= 5; }));
  auto threads = conn->CheckThreads();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  // A check that raises does not end the monitor.
  conn->ThrowInChecks = true;
  int seen = conn->Checks;
  ASSERT_TRUE(WaitUntil([&] { return conn->Checks >= seen + 3; }));

  conn->StopMonitor();
  EXPECT_EQ(conn->Monitor(), nullptr);
  int stopped = conn->Checks;
  // A monitor still running would add a check every millisecond: give it fifty.
  EXPECT_FALSE(WaitUntil([&] { return conn->Checks != stopped; }, 50ms));
  conn->StartMonitor();  // a new one after a stop
  ASSERT_TRUE(WaitUntil([&] { return conn->Checks > stopped; }));
}

TEST(ConnectionTimings, TheEnvironmentHookHasAFloorOf100Ms) {
  struct Case {
    const char* value;  // nullptr: unset
    uint32_t expected;  // 0: the default
  };
  const Case cases[] = {
      {nullptr, 0}, {"", 0}, {"abc", 0}, {"0", 0}, {"-5", 0}, {"0x200", 0}, {"4294967296", 0},
      {"1", 100},   {"99", 100}, {"100", 100}, {"250", 250}, {"4294967295", 4294967295u},
  };
  const TConnectionTimings defaults;
  const struct {
    const char* name;
    uint32_t TConnectionTimings::*field;
  } variables[] = {{"LUSTREAMDECK_CHECK_INTERVAL_MS", &TConnectionTimings::CheckInterval},
                   {"LUSTREAMDECK_NOOP_INTERVAL_MS", &TConnectionTimings::NoopInterval},
                   {"LUSTREAMDECK_MESSAGE_AGE_MS", &TConnectionTimings::MaxMessageAge}};
  for (const auto& v : variables) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + "=" + (c.value ? c.value : "(unset)"));
      if (c.value)
        setenv(v.name, c.value, 1);
      else
        unsetenv(v.name);
      TConnectionTimings t = TConnectionTimings::FromEnvironment();
      EXPECT_EQ(t.*v.field, c.expected ? c.expected : defaults.*v.field);
      unsetenv(v.name);
    }
  }
}

TEST_F(ConnectionsTest, FirstCheckRunsAtOnceAndShutDownDoesNotWaitForTheInterval) {
  auto& m = Manager();  // an interval of an hour
  auto* conn = Fake(m.AddConnection(ctKestotalk, u"host", 7788));
  ASSERT_TRUE(WaitUntil([&] { return conn->Checks == 1; }));
  FManager.reset();  // would take the hour if destruction waited for the next check
  FMade.clear();
}

TEST_F(ConnectionsTest, SenderStaysOffTheLinkWhileACheckRuns) {
  // The fake's first check blocks on the gate; the connection is built by hand to set that up
  // before its monitor starts.
  TConnectionTimings t = FastTimings();
  TFakeConnection conn(t);
  conn.HoldFirstCheck = true;
  conn.LinkUp = true;
  conn.Start();
  conn.StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return conn.Checks == 1; }));

  conn.QueueMessage(std::make_unique<TMessage>(u"during check\r\n"));
  // Not written while the check holds the link (a bounded look, not a wait for success).
  EXPECT_FALSE(WaitUntil([&] { return !conn.Writes().empty(); }, 200ms));
  EXPECT_TRUE(conn.InCheck);
  conn.Gate.SetEvent();
  ASSERT_TRUE(WaitUntil([&] { return conn.Writes().size() == 1; }));
  EXPECT_EQ(conn.Overlaps.load(), 0);
}

TEST_F(ConnectionsTest, ChecksAndWritesNeverOverlapUnderLoad) {
  TConnectionTimings t = FastTimings();
  t.CheckInterval = 1;
  auto& m = Manager(t);
  auto* conn = Fake(m.AddConnection(ctKestotalk, u"host", 7788));
  conn->LinkUp = true;
  for (int i = 0; i < 500; ++i) {
    conn->QueueMessage(std::make_unique<TMessage>(IntToStr(i)));
    if (i % 50 == 0) std::this_thread::yield();
  }
  ASSERT_TRUE(WaitUntil([&] { return conn->Writes().size() == 500; }));
  auto w = conn->Writes();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(w[i].Command, IntToStr(i));
  // The writes may all be done before the monitor's first check: wait for checks to run beside them.
  int before = conn->Checks;
  for (int i = 0; i < 50; ++i) conn->QueueMessage(std::make_unique<TMessage>(IntToStr(500 + i)));
  EXPECT_TRUE(WaitUntil([&] { return conn->Checks > before + 5 && conn->Writes().size() == 550; }));
  // Overlaps are checked in TearDown.
}

}  // namespace
