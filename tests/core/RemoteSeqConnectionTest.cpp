// The Remote Sequencer connection against the packet device stand-in on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ConnectionsTestLog.h"
#include "DeviceRecorder.h"
#include "TextCodec.h"
#include "luConnections.h"
#include "luRemoteSeqPacket.h"

namespace {

using namespace std::chrono_literals;
using TKind = TPacketRecorder::TKind;

// A fake clock that the tests move by hand; a connection built with fakeClock reads it through
// TestTicks, so a queued press ages only when a test adds to it, and SetUp puts it back to 100000
// for each test.
std::atomic<uint32_t> gNow{100000};
uint32_t TestTicks() { return gNow.load(); }

// Each test builds one manager through Connect, captures the log and notes the live packet count,
// so TearDown can fail any test that leaves a packet alive.
class RemoteSeqConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLogCapture();
    gNow = 100000;
    FLive = LivePacketCount();
  }
  void TearDown() override {
    // The manager goes first so that it frees its queued packets before the count is compared, and
    // so that its last log lines are written while capture still runs.
    FManager.reset();
    StopLogCapture();
    EXPECT_EQ(LivePacketCount(), FLive) << "packets left alive";
  }

  // Replacing FManager destroys any manager made before. The cast holds because the connection is
  // added as ctRemoteSeq.
  TRemoteSeqConnection* Connect(const std::u16string& host, int32_t port, uint32_t checkInterval, bool fakeClock) {
    TConnectionTimings t;
    t.CheckInterval = checkInterval;
    if (fakeClock) t.TickCount = TestTicks;
    FManager = std::make_unique<TConnectionManager>(CreateConnection, t);
    return static_cast<TRemoteSeqConnection*>(FManager->AddConnection(ctRemoteSeq, host, port));
  }
  // The press is wrapped in a message that the connection's queue takes over, and the connection
  // sends it on its own thread.
  static void Press(TBaseConnection* c, const std::u16string& subtype, int32_t channel) {
    c->QueueMessage(std::make_unique<TMessage>(CreateRemoteSeqKeyPacket(subtype, channel)));
  }

  std::unique_ptr<TConnectionManager> FManager;
  int64_t FLive = 0;
};

TEST_F(RemoteSeqConnectionTest, RegistersFirstOnEveryConnectAndSendsKeyPresses) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start());
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 50, false);
  ASSERT_NE(conn, nullptr);
  // Before any key press, the first packet on each link is the register packet.
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }));
  EXPECT_EQ(dev.Packets()[0], "1: type=remote subtype=register");
  EXPECT_EQ(dev.Of(TKind::Packet)[0].WireSize, 54);
  std::u16string port = IntToStr(dev.Port());
  SyncCapturedLog();
  EXPECT_EQ(CountCapturedLines(u"Remote Seq: Connecting to 127.0.0.1:" + port), 1);

  Press(conn, u"Intro", 0);
  Press(conn, u"", 7);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 3; }));
  EXPECT_EQ(dev.Of(TKind::Packet)[1].WireSize, 63);

  // Dropped by the device: the next check connects and registers again before any command.
  dev.Device().Drop();
  // Both conditions are waited for together, because "Outro" has to follow the new link's register
  // packet.
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 2 && dev.Packets().size() == 4; }));
  Press(conn, u"Outro", 2);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 5; }));
  EXPECT_EQ(dev.Packets(), (std::vector<std::string>{"1: type=remote subtype=register",
                                                     "1: type=remote subtype=Intro channel=0",
                                                     "1: type=remote channel=7",
                                                     "2: type=remote subtype=register",
                                                     "2: type=remote subtype=Outro channel=2"}));
  SyncCapturedLog();
  EXPECT_EQ(CountCapturedLines(u"Remote Seq: Connecting to 127.0.0.1:" + port), 2);
}

TEST_F(RemoteSeqConnectionTest, WhatTheDeviceSendsChangesNothingButMalformedBytesEndTheLink) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start());
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 50, false);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }));
  ASSERT_TRUE(dev.Device().SendPacket("reply", "1", {{"msgid", "{01234567-89AB-CDEF-0123-456789ABCDEF}"}}));
  ASSERT_TRUE(dev.Device().SendPacket("noop", ""));
  // Two bad size fields in one read: one line.
  dev.Device().SendBytes(std::string("\xFF\xFF\xFF\xFF\xFE\xFF\xFF\xFF", 8));
  ASSERT_TRUE(WaitCapturedLines(u"Invalid socket size -1 message received."));
  Press(conn, u"Intro", 1);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 2; }));
  EXPECT_EQ(dev.Count(TKind::Connected), 1u);
  SyncCapturedLog();
  EXPECT_EQ(CountCapturedLines(u"Invalid socket size "), 1);

  // A stream count no packet can hold: the link is ended, and the next check opens a new one.
  dev.Device().SendBytes(std::string("\x1D\x00\x00\x00\x15\x00\x00\x00\xFF\xFF\xFF\x7F", 12) + std::string(21, ' '));
  ASSERT_TRUE(WaitCapturedLines(u"Invalid packet received, closing connection."));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 2 && dev.Packets().size() == 3; }));
  EXPECT_EQ(dev.Packets()[2], "2: type=remote subtype=register");
}

TEST_F(RemoteSeqConnectionTest, PressWhileDownWaitsForTheNextPressAndIsThenDroppedWhenOld) {
  TPacketRecorder dev;
  // The device refuses at first; checks run every 20 ms on the fake clock, so "Old" is queued
  // while the link is down.
  ASSERT_TRUE(dev.Start(true));
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 20, true);
  ASSERT_TRUE(WaitCapturedLines(u"Remote Seq: Connecting to "));
  Press(conn, u"Old", 0);
  ASSERT_TRUE(WaitCapturedLines(u"Not connected, not sending message yet..."));

  // The link comes up; a connect does not wake the sender, so the press stays queued.
  dev.Device().Accept();
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }));
  // 11000 ms pass in all, so by the time "New" wakes the sender, "Old" is old enough to be
  // discarded, and only "New" follows the register packet.
  gNow += 1000;

  // Ten seconds later a new press: the old one is dropped, the new one sent.
  gNow += 10000;
  Press(conn, u"New", 0);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 2; }));
  ASSERT_TRUE(WaitCapturedLines(u"Discarding old message: "));
  EXPECT_EQ(dev.Packets(),
            (std::vector<std::string>{"1: type=remote subtype=register", "1: type=remote subtype=New channel=0"}));
}

TEST_F(RemoteSeqConnectionTest, TwoPressesWhileDownBothGoOutInOrderWhenTheSecondFindsTheLinkUp) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start(true));
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 20, true);
  ASSERT_TRUE(WaitCapturedLines(u"Remote Seq: Connecting to "));
  Press(conn, u"One", 1);
  ASSERT_TRUE(WaitCapturedLines(u"Not connected, not sending message yet..."));
  dev.Device().Accept();
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }));
  // Only 2000 ms pass here, so "One" is still young when "Two" wakes the sender, and both are sent
  // in the order they were pressed.
  gNow += 2000;
  Press(conn, u"Two", 2);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 3; }));
  EXPECT_EQ(dev.Packets(), (std::vector<std::string>{"1: type=remote subtype=register",
                                                     "1: type=remote subtype=One channel=1",
                                                     "1: type=remote subtype=Two channel=2"}));
}

TEST_F(RemoteSeqConnectionTest, EmptyHostNeverConnectsAndQueuedPacketsAreFreed) {
  // With an empty host no connect is ever tried, even with 1 ms checks; the press stays queued,
  // and TearDown's packet count shows that destroying the manager frees it.
  auto* conn = Connect(u"", 8010, 1, true);
  ASSERT_NE(conn, nullptr);
  Press(conn, u"A", 0);
  ASSERT_TRUE(WaitCapturedLines(u"Not connected, not sending message yet..."));
  SyncCapturedLog();
  EXPECT_EQ(CountCapturedLines(u"Remote Seq: Connecting to "), 0);
  EXPECT_FALSE(conn->Client()->Connected());
}

TEST_F(RemoteSeqConnectionTest, ShutDownDoesNotWaitForAStalledDevice) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start());
  // The hour-long interval keeps checks out of the test. Five thousand 4000-character presses fill
  // the stalled link's buffers, and destroying the manager must still return within 10 s.
  auto* conn = Connect(u"127.0.0.1", dev.Port(), 3600000, false);
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }));
  dev.Device().Stall();
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Stalled) == 1; }));
  // Far more than the socket buffers hold: the sender blocks in a write.
  std::u16string big(4000, u'x');
  for (int i = 0; i < 5000; ++i) Press(conn, big, i);
  auto start = std::chrono::steady_clock::now();
  FManager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
