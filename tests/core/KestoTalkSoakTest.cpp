// One minute of key presses against a device that drops its link every 2 s. Bounded in time and
// in count; LU_SOAK_SECONDS shortens or lengthens it for a local run.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CoreTestSupport.h"
#include "DeviceRecorder.h"
#include "StreamDeckAppServer.h"

namespace {

using namespace std::chrono_literals;
using TKind = TKestoTalkRecorder::TKind;

TEST(KestoTalkSoak, DroppedEveryTwoSecondsWhileKeysArePressedTwentyTimesASecond) {
  TKestoTalkRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);  // the plugin's own timings
  std::string port = std::to_string(dev.Port());
  app.Send(KestoTalkKey("willAppear", "127.0.0.1", port, ""));
  ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }, 20s));

  const int presses = SoakSeconds(60) * 20;
  int maxThreads = 0, threadsAfterFirstDrop = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < presses; ++i) {
    // Paced against the start, so a slow round does not stretch the run.
    std::this_thread::sleep_until(start + i * 50ms);
    app.Send(KestoTalkKey("keyDown", "127.0.0.1", port, "seq " + std::to_string(i)));
    if (i % 40 == 39) {
      dev.Device().Drop();
      int t = plugin.Threads();
      ASSERT_GT(t, 0) << "the plugin has gone";
      maxThreads = std::max(maxThreads, t);
      if (threadsAfterFirstDrop == 0) threadsAfterFirstDrop = t;
    }
  }

  // Every line arrived whole, at most once and in the order of the presses.
  auto lines = dev.Of(TKind::Line);
  int last = -1;
  std::set<int> connections;
  for (auto& e : lines) {
    EXPECT_FALSE(e.Unterminated) << e.Text;
    if (e.Text == "noop") continue;
    ASSERT_EQ(e.Text.rfind("seq ", 0), 0u) << e.Text;
    int n = std::stoi(e.Text.substr(4));
    EXPECT_GT(n, last) << "written twice or out of order";
    last = n;
    connections.insert(e.Connection);
  }
  // The link kept coming back and carried commands on many of its lives.
  EXPECT_GE(dev.Count(TKind::Connected), static_cast<size_t>(presses / 40 / 2));
  EXPECT_GE(connections.size(), static_cast<size_t>(presses / 40 / 4));
  std::printf("soak: %d presses, %zu lines, %zu links, %zu links with commands, threads %d..%d\n", presses,
              lines.size(), dev.Count(TKind::Connected), connections.size(), threadsAfterFirstDrop, maxThreads);
  // No thread piles up with the reconnects.
  EXPECT_LE(maxThreads, threadsAfterFirstDrop + 4);
  EXPECT_LE(maxThreads, 32);

  EXPECT_EQ(plugin.Terminate(), 0);  // under AddressSanitizer a leak would make this fail
  EXPECT_EQ(LastLogMessage(plugin.Log()), "Shutting down...");
}

}  // namespace
