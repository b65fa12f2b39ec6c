// KestoTalk end to end: the plugin executable between the Stream Deck stand-in and the KestoTalk
// device stand-in.

#include <gtest/gtest.h>

#include <thread>

#include "CoreTestSupport.h"
#include "DeviceRecorder.h"
#include "StreamDeckAppServer.h"

namespace {

using namespace std::chrono_literals;
using TKind = TKestoTalkRecorder::TKind;

TEST(KestoTalkEndToEnd, KeysBecomeCommandLinesOnOnePreconnectedLink) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);
  std::string port = std::to_string(dev.Port());

  // The key appears: the link is opened before any key press.
  app.Send(KestoTalkKey("willAppear", "127.0.0.1", port, "unused"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }, 20s));
  ASSERT_TRUE(plugin.WaitLog("KestoTalk: Connected to device: 127.0.0.1:" + port + " using port "));
  EXPECT_TRUE(dev.Commands().empty());

  struct Case {
    std::string Command;  // the "Command" setting, as JSON text
    std::string Line;     // what the engine reads before CR LF
  } cases[] = {
      {"PLAY Intro", "PLAY Intro"},
      {"", ""},
      {"caf\\u00e9 \xe2\x82\xac", "caf\xe9 \x80"},  // Windows-1252 bytes
      {"\xe4\xb8\xad 1", "? 1"},                    // not in Windows-1252
  };
  std::vector<std::string> expected;
  for (auto& c : cases) {
    app.Send(KestoTalkKey("keyDown", "127.0.0.1", port, c.Command));
    expected.push_back(c.Line);
  }
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == expected.size(); }, 20s));
  EXPECT_EQ(dev.Commands(), expected);
  for (auto& e : dev.Of(TKind::Line)) EXPECT_FALSE(e.Unterminated);
  EXPECT_EQ(dev.Count(TKind::Connected), 1u);
  ASSERT_TRUE(plugin.WaitLog("Sending KestoTalk event: 127.0.0.1:" + port + ":PLAY Intro\r\n"));
  EXPECT_EQ(plugin.CountLog("Sending KestoTalk event: 127.0.0.1:" + port + ":PLAY Intro\r\n"), 1);
  EXPECT_EQ(plugin.Terminate(), 0);
}

TEST(KestoTalkEndToEnd, PortOf70000ConnectsTo4464AndLogs70000) {
  TKestoTalkRecorder dev(4464);
  if (!dev.Start()) GTEST_SKIP() << "port 4464 is taken on this machine";
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);
  app.Send(KestoTalkKey("keyDown", "127.0.0.1", "70000", "CUE 7"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 1; }, 20s));
  EXPECT_EQ(dev.Commands()[0], "CUE 7");
  ASSERT_TRUE(plugin.WaitLog("KestoTalk: Connected to device: 127.0.0.1:70000 using port "));
  // Logged after the connection starts, so it may land after the connect lines.
  ASSERT_TRUE(plugin.WaitLog("Adding Connection to: 127.0.0.1:70000\r\n"));
  EXPECT_EQ(plugin.CountLog("Adding Connection to: 127.0.0.1:70000\r\n"), 1);
  EXPECT_EQ(plugin.CountLog("KestoTalk: Connecting to 127.0.0.1:70000\r\n"), 1);
  EXPECT_EQ(plugin.CountLog("KestoTalk: Connected to device: 127.0.0.1:70000 using port "), 1);
  EXPECT_EQ(plugin.Terminate(), 0);
}

TEST(KestoTalkEndToEnd, DroppedLinkReopensAndOnlyYoungKeyPressesAreWritten) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app, {"LUSTREAMDECK_CHECK_INTERVAL_MS=100"});
  std::string port = std::to_string(dev.Port());
  app.Send(KestoTalkKey("willAppear", "127.0.0.1", port, ""));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }, 20s));

  // Dropped by the device, re-opened by the next check.
  dev.Device().Drop();
  ASSERT_TRUE(plugin.WaitLog("KestoTalk: disconnect device: 127.0.0.1:" + port + "\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 2; }, 20s));

  // Down again, and refusing: three presses, the first of them old by the time the device is back.
  dev.Device().Refuse();
  dev.Device().Drop();
  ASSERT_TRUE(plugin.WaitLog("KestoTalk: disconnect device: ", 2));
  app.Send(KestoTalkKey("keyDown", "127.0.0.1", port, "one"));
  ASSERT_TRUE(plugin.WaitLog("Not connected, not sending message yet..."));
  std::this_thread::sleep_for(3200ms);  // makes "one" older than the 3000 ms limit
  // One wake-up per press: presses that come while the sender is busy would count as one.
  app.Send(KestoTalkKey("keyDown", "127.0.0.1", port, "two"));
  ASSERT_TRUE(plugin.WaitLog("Not connected, not sending message yet...", 2));
  app.Send(KestoTalkKey("keyDown", "127.0.0.1", port, "three"));
  ASSERT_TRUE(plugin.WaitLog("Not connected, not sending message yet...", 3));
  dev.Device().Accept();

  ASSERT_TRUE(WaitUntil([&] { return dev.Commands().size() == 2; }, 20s));
  EXPECT_EQ(dev.Commands(), (std::vector<std::string>{"two", "three"}));
  for (auto& e : dev.Of(TKind::Line)) {
    if (e.Text != "noop") {
      EXPECT_EQ(e.Connection, 3);
    }
  }
  ASSERT_TRUE(plugin.WaitLog("Discarding old message: one\r\n"));
  EXPECT_EQ(plugin.CountLog("Discarding old message: "), 1);
  EXPECT_EQ(plugin.Terminate(), 0);
}

TEST(KestoTalkEndToEnd, NoopLinesFollowTheIntervalPlusAtMostOneCheck) {
  // Scaled down from 15000 ms and 2500 ms: lines 600 to 700 ms apart.
  constexpr int kNoop = 600, kCheck = 100;
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app, {"LUSTREAMDECK_CHECK_INTERVAL_MS=" + std::to_string(kCheck),
                          "LUSTREAMDECK_NOOP_INTERVAL_MS=" + std::to_string(kNoop)});
  app.Send(KestoTalkKey("willAppear", "127.0.0.1", std::to_string(dev.Port()), ""));
  ASSERT_TRUE(WaitUntil([&] { return dev.Noops() >= 5; }, 30s));
  std::vector<std::chrono::steady_clock::time_point> at;
  for (auto& e : dev.Of(TKind::Line))
    if (e.Text == "noop") at.push_back(e.Time);
  for (size_t i = 1; i < at.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
    // Arrival times carry a little delivery jitter; a busy machine may delay a check.
    EXPECT_GE(gap, kNoop - 30) << "noop " << i;
    EXPECT_LE(gap, kNoop + kCheck + 500) << "noop " << i;
  }
  EXPECT_EQ(dev.Count(TKind::Connected), 1u);
  EXPECT_EQ(plugin.Terminate(), 0);
}

}  // namespace
