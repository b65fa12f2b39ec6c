// The KestoTalk connection against the device stand-in on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ConnectionsTestLog.h"
#include "DeviceRecorder.h"
#include "TextCodec.h"
#include "luConnections.h"

namespace {

using namespace std::chrono_literals;
using TKind = TKestoTalkRecorder::TKind;

std::atomic<uint32_t> gNow{100000};
uint32_t TestTicks() { return gNow.load(); }

// Checks can be run by the test itself, under the link lock like the monitor's.
class TTestKestotalk : public TKestotalkConnection {
 public:
  using TKestotalkConnection::TKestotalkConnection;
  void Check() { RunCheck(nullptr); }
};

class KestoTalkConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLogCapture();
    gNow = 100000;
  }
  void TearDown() override {
    FManager.reset();
    StopLogCapture();
  }

  // checkInterval: how often the monitor checks; fakeClock: ticks move only when the test says.
  TTestKestotalk* Connect(const std::u16string& host, int32_t port, uint32_t checkInterval, bool fakeClock) {
    TConnectionTimings t;
    t.CheckInterval = checkInterval;
    if (fakeClock) t.TickCount = TestTicks;
    FManager = std::make_unique<TConnectionManager>(
        [](TConnectionType type, const TConnectionTimings& timings) -> std::unique_ptr<TBaseConnection> {
          if (type != ctKestotalk) return nullptr;
          return std::make_unique<TTestKestotalk>(timings);
        },
        t);
    return static_cast<TTestKestotalk*>(FManager->AddConnection(ctKestotalk, host, port));
  }

  static std::u16string Port(uint16_t p) { return IntToStr(p); }

  std::unique_ptr<TConnectionManager> FManager;
};

TEST_F(KestoTalkConnectionTest, CommandLinesGoOutInWindows1252WithCrLf) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 3600000, true);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }));
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: "));

  // The log names the plugin's own end of the link, which the device sees as the peer's port.
  std::string peer = dev.Of(TKind::Connected)[0].Text;
  std::u16string localPort = Utf8ToUtf16(peer.substr(peer.find(':') + 1));
  EXPECT_EQ(CountCapturedLines(u"KestoTalk: Connecting to 127.0.0.1:" + Port(dev.Port())), 1);
  EXPECT_EQ(CountCapturedLines(u"KestoTalk: Connected to device: 127.0.0.1:" + Port(dev.Port()) + u" using port " + localPort),
            1);

  struct Case {
    std::u16string Command;  // as the key handler queues it
    std::string Line;        // what the engine reads before CR LF
  } cases[] = {
      {u"PLAY Intro\r\n", "PLAY Intro"},
      {u"\r\n", ""},
      {u"caf\u00e9 \u20ac 5\r\n", "caf\xe9 \x80 5"},
      {u"\u4e2d x \u0141\r\n", "? x ?"},
      {u"a\tb\r\n", "a\tb"},
  };
  std::vector<std::string> expected;
  for (auto& c : cases) {
    conn->QueueMessage(std::make_unique<TMessage>(c.Command));
    expected.push_back(c.Line);
  }
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == expected.size(); }));
  EXPECT_EQ(dev.Commands(), expected);
  for (auto& e : dev.Of(TKind::Line)) EXPECT_FALSE(e.Unterminated);
}

TEST_F(KestoTalkConnectionTest, NoopGoesOutOnceMoreThanTheIntervalHasPassed) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  gNow = 15000;
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 3600000, true);
  // The monitor's first check connects; it writes no "noop" in the same check.
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }));
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: "));

  // Whatever a check wrote reaches the device before a command queued after it.
  int marks = 0;
  auto noopsAfterCheck = [&] {
    conn->Check();
    std::string mark = "mark " + std::to_string(++marks);
    conn->QueueMessage(std::make_unique<TMessage>(Utf8ToUtf16(mark) + u"\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return !dev.Commands().empty() && dev.Commands().back() == mark; }));
    return dev.Noops();
  };

  struct Step {
    uint32_t Now;
    int Noops;
  } steps[] = {
      {15000, 0},           // the last one counts as sent at tick 0: 15000 is not more than 15000
      {15001, 1},           // the first check that finds the link up, past 15000
      {15001 + 15000, 1},   // exactly the interval: not yet
      {15001 + 17500, 2},   // the next check
      {15001 + 20000, 2},
      {15001 + 32501, 3},   // commands in between moved nothing
  };
  for (auto& s : steps) {
    gNow = s.Now;
    EXPECT_EQ(noopsAfterCheck(), s.Noops) << "at tick " << s.Now;
  }
  EXPECT_EQ(dev.Count(TKind::Connected), 1u);
}

TEST_F(KestoTalkConnectionTest, NoopAcrossTheTickWrap) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  gNow = 0xFFFFFFFFu - 5000;
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 3600000, true);
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: "));
  conn->Check();
  ASSERT_TRUE(WaitUntil([&] { return dev.Noops() == 1; }));
  gNow = 10000;  // 15001 ms later, after the wrap
  conn->Check();
  ASSERT_TRUE(WaitUntil([&] { return dev.Noops() == 2; }));
}

TEST_F(KestoTalkConnectionTest, DroppedLinkIsReopenedByTheNextCheck) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 20, false);
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }));
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: "));

  dev.Device().Drop();
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: disconnect device: 127.0.0.1:" + Port(dev.Port())));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 2; }));
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: ", 2));

  conn->QueueMessage(std::make_unique<TMessage>(u"after the drop\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 1; }));
  for (auto& e : dev.Of(TKind::Line)) {
    if (e.Text != "noop") {
      EXPECT_EQ(e.Connection, 2);
    }
  }

  // What the device sends is read and dropped; the link stays.
  dev.Device().Send(std::string(5000, 'x') + "\r\n");
  conn->QueueMessage(std::make_unique<TMessage>(u"after the answer\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 2; }));
  EXPECT_EQ(dev.Count(TKind::Connected), 2u);
}

TEST_F(KestoTalkConnectionTest, MessagesQueuedWhileRefusedAreWrittenOrDroppedOnConnect) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start(/*refusing=*/true));
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 20, true);
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connecting to 127.0.0.1:" + Port(dev.Port()), 2));  // retried

  gNow = 100000;
  conn->QueueMessage(std::make_unique<TMessage>(u"first\r\n"));
  gNow = 101000;
  conn->QueueMessage(std::make_unique<TMessage>(u"second\r\n"));
  gNow = 102500;
  conn->QueueMessage(std::make_unique<TMessage>(u"third\r\n"));
  ASSERT_TRUE(WaitCapturedLines(u"Not connected, not sending message yet..."));
  gNow = 104000;  // ages 4000, 3000 and 1500
  dev.Device().Accept();
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 1; }));
  SyncCapturedLog();
  EXPECT_EQ(dev.Commands(), std::vector<std::string>{"third"});
  EXPECT_EQ(CountCapturedLines(u"Discarding old message: first\r\n"), 1);
  EXPECT_EQ(CountCapturedLines(u"Discarding old message: second\r\n"), 1);
  // Written after the connect was logged.
  auto lines = CapturedLogLines();
  auto connected = std::find_if(lines.begin(), lines.end(),
                                [](const std::u16string& l) { return l.rfind(u"KestoTalk: Connected", 0) == 0; });
  auto discarded = std::find(lines.begin(), lines.end(), u"Discarding old message: first\r\n");
  EXPECT_LT(connected - lines.begin(), discarded - lines.begin());
}

TEST_F(KestoTalkConnectionTest, PortAboveSixteenBitsConnectsToItsLowBits) {
  TKestoTalkRecorder dev(4464);
  if (!dev.Start()) GTEST_SKIP() << "port 4464 is taken on this machine";
  auto* conn = Connect(u"127.0.0.1", 70000, 3600000, true);
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }));
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: 127.0.0.1:70000 using port "));
  EXPECT_EQ(CountCapturedLines(u"KestoTalk: Connecting to 127.0.0.1:70000"), 1);
  // Logged after the connection starts, so it may come after the connect lines.
  ASSERT_TRUE(WaitCapturedLines(u"Adding Connection to: 127.0.0.1:70000"));
  EXPECT_EQ(CountCapturedLines(u"Adding Connection to: 127.0.0.1:70000"), 1);
  conn->QueueMessage(std::make_unique<TMessage>(u"CUE 1\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 1; }));
}

TEST_F(KestoTalkConnectionTest, EmptyHostNeverConnectsAndLogsNothingInItsChecks) {
  auto* conn = Connect(u"", 7788, 1, true);
  ASSERT_NE(conn, nullptr);
  for (int i = 1; i <= 3; ++i) {
    conn->QueueMessage(std::make_unique<TMessage>(u"x\r\n"));
    ASSERT_TRUE(WaitCapturedLines(u"Not connected, not sending message yet...", i));
  }
  conn->Check();
  SyncCapturedLog();
  EXPECT_EQ(CountCapturedLines(u"KestoTalk: "), 0);
}

TEST_F(KestoTalkConnectionTest, ShutDownDoesNotWaitForAStalledDevice) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  // The clock stands still: what the sender still drains after the link is closed is skipped,
  // not logged as too old, however long a loaded machine takes to queue it.
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 3600000, true);
  ASSERT_TRUE(WaitCapturedLines(u"KestoTalk: Connected to device: "));
  dev.Device().Stall();
  // More than the socket buffers hold: the sender ends up blocked in a write.
  const std::u16string big = std::u16string(256 * 1024, u'x') + u"\r\n";
  for (int i = 0; i < 100; ++i) conn->QueueMessage(std::make_unique<TMessage>(big));
  // Would hang for as long as the device stalls if shut-down waited for the blocked write.
  EXPECT_TRUE(FinishesWithin(10s, [m = std::move(FManager)]() mutable { m.reset(); }));
}

}  // namespace
