// Remote Sequencer end to end: the plugin executable between the Stream Deck stand-in and the
// Remote Sequencer device stand-in. The soak (one device dropping its link every 2 s while keys
// are pressed 20 times a second) runs LU_SOAK_SECONDS seconds, 30 by default.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "CoreTestSupport.h"
#include "DeviceRecorder.h"
#include "StreamDeckAppServer.h"

namespace {

using namespace std::chrono_literals;
using TKind = TPacketRecorder::TKind;

// A Remote Sequencer key event; port empty: no "Port" setting at all.
std::string RemoteSeqKey(const std::string& event, const std::string& port, const std::string& preset,
                         const std::string& channel, const std::string& context = "rs1") {
  std::string settings = R"({"Hostname":"127.0.0.1",)" + (port.empty() ? "" : R"("Port":")" + port + R"(",)") +
                         R"("Preset":")" + preset + R"(","Channel":")" + channel + R"("})";
  return StreamDeckEvent(event, RemoteSeqId, context, KeyPayload(settings));
}

TEST(RemoteSeqEndToEnd, KeyPressArrivesAsItsPacketAfterTheRegistration) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);
  std::string port = std::to_string(dev.Port());

  app.Send(RemoteSeqKey("willAppear", port, "Main Intro", "0"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }, 20s));
  app.Send(RemoteSeqKey("keyDown", port, "Main Intro", "0"));
  app.Send(RemoteSeqKey("keyDown", port, "Global Outro", "4"));
  app.Send(RemoteSeqKey("keyDown", port, "Show Lower Third", "12"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 4; }, 20s));
  EXPECT_EQ(dev.Packets(), (std::vector<std::string>{"1: type=remote subtype=register",
                                                     "1: type=remote subtype=Intro channel=0",
                                                     "1: type=remote subtype=Outro channel=0",
                                                     "1: type=remote subtype=Lower Third channel=12"}));
  EXPECT_EQ(dev.Of(TKind::Packet)[1].WireSize, 63);
  EXPECT_EQ(dev.Count(TKind::Connected), 1u);
  ASSERT_TRUE(plugin.WaitLog("Remote Seq: Connecting to 127.0.0.1:" + port + "\r\n"));
  EXPECT_EQ(plugin.Terminate(), 0);
}

// The packets of one link, keep-alive ones left out.
std::vector<std::string> LinkPackets(TPacketRecorder& dev, int link) {
  std::vector<std::string> out;
  for (auto& e : dev.Of(TKind::Packet))
    if (e.Connection == link && e.Type != "noop") out.push_back(e.Describe());
  return out;
}

// The link that carried a packet described so; 0 when none did.
int LinkOf(TPacketRecorder& dev, const std::string& described) {
  for (auto& e : dev.Of(TKind::Packet))
    if (e.Describe() == described) return e.Connection;
  return 0;
}

// Other test programs may knock at these well-known ports too: only this plugin's links count.
TEST(RemoteSeqEndToEnd, KeyWithoutPortPreconnectsOn7788AndIsPressedOn8010) {
  TPacketRecorder shown(7788), pressed(8010);
  if (!shown.Start() || !pressed.Start()) GTEST_SKIP() << "port 7788 or 8010 is taken on this machine";
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);
  app.Send(RemoteSeqKey("willAppear", "", "Main Intro", "1"));
  ASSERT_TRUE(plugin.WaitLog("Remote Seq: Connecting to 127.0.0.1:7788\r\n"));
  // The press opens the 8010 link; a connect does not wake the sender, so the press waits for
  // the next one (and goes out with it unless it has grown 3000 ms old by then).
  app.Send(RemoteSeqKey("keyDown", "", "Main Intro", "1"));
  ASSERT_TRUE(plugin.WaitLog("Remote Seq: Connecting to 127.0.0.1:8010\r\n"));
  const std::string outro = "type=remote subtype=Outro channel=1";
  for (int i = 0; i < 20 && LinkOf(pressed, outro) == 0; ++i) {
    app.Send(RemoteSeqKey("keyDown", "", "Main Outro", "1"));
    WaitUntil([&] { return LinkOf(pressed, outro) != 0; }, 500ms);
  }
  int link = LinkOf(pressed, outro);
  ASSERT_NE(link, 0);
  auto p = LinkPackets(pressed, link);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0], "type=remote subtype=register");
  // The 7788 link registered and carried no key press.
  EXPECT_EQ(LinkOf(shown, outro), 0);
  EXPECT_EQ(LinkOf(shown, "type=remote subtype=Intro channel=1"), 0);
  EXPECT_TRUE(WaitUntil([&] { return LinkOf(shown, "type=remote subtype=register") != 0; }));
  for (const char* line : {"Adding Connection to: 127.0.0.1:7788\r\n", "Adding Connection to: 127.0.0.1:8010\r\n"}) {
    ASSERT_TRUE(plugin.WaitLog(line));
    EXPECT_EQ(plugin.CountLog(line), 1);
  }
  EXPECT_EQ(plugin.Terminate(), 0);
}

// What the device and the plugin last did, for a failure message.
std::string Tail(TPacketRecorder& dev, TPluginRun& plugin) {
  static const char* kinds[] = {"listening", "connected", "packet",   "malformed", "closed",
                                "dropped",   "refusing",  "accepting", "stalled",  "resumed"};
  auto events = dev.Events();
  std::string out = "\nlast device events:";
  for (size_t i = events.size() > 12 ? events.size() - 12 : 0; i < events.size(); ++i)
    out += "\n  " + std::to_string(events[i].Connection) + " " + kinds[static_cast<int>(events[i].Kind)] + " " +
           events[i].Describe();
  std::string log = plugin.Log();
  size_t from = log.size();
  for (int lines = 0; lines < 25 && from > 0; ++lines) from = log.rfind('\n', from - 1);
  return out + "\nlast plugin log lines:\n" + log.substr(from == std::string::npos ? 0 : from);
}

TEST(RemoteSeqSoak, DroppedEveryTwoSecondsWhileKeysArePressedTwentyTimesASecond) {
  TPacketRecorder dev;
  ASSERT_TRUE(dev.Start());
  TStreamDeckAppServer app;
  TPluginRun plugin;
  plugin.StartLinked(app);  // the plugin's own timings
  std::string port = std::to_string(dev.Port());
  app.Send(RemoteSeqKey("willAppear", port, "", "0"));
  ASSERT_TRUE(WaitUntil([&] { return dev.Packets().size() == 1; }, 20s));

  const int presses = SoakSeconds(30) * 20;
  int drops = 0, maxThreads = 0, threadsAfterFirstDrop = 0, lastBeforeDrop = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < presses; ++i) {
    std::this_thread::sleep_until(start + i * 50ms);
    app.Send(RemoteSeqKey("keyDown", port, "Seq " + std::to_string(i), "1"));
    if (i % 40 == 39) {
      lastBeforeDrop = dev.Device().Drop();
      ++drops;
      int t = plugin.Threads();
      ASSERT_GT(t, 0) << "the plugin has gone";
      maxThreads = std::max(maxThreads, t);
      if (threadsAfterFirstDrop == 0) threadsAfterFirstDrop = t;
    }
  }
  // Presses still queued go out with the next one that finds the link up. The plugin counts a
  // link as up before it registers on it, so a link opened after the last drop that holds its
  // registration is up for the plugin too (a link only accepted may not be yet).
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& e : dev.Of(TKind::Packet))
      if (e.Connection > lastBeforeDrop && e.SubType == "register") return true;
    return false;
  }, 20s)) << Tail(dev, plugin);
  app.Send(RemoteSeqKey("keyDown", port, "Seq " + std::to_string(presses), "1"));
  ASSERT_TRUE(WaitUntil([&] {
    auto p = dev.Packets();
    return !p.empty() && p.back().find("subtype=" + std::to_string(presses) + " ") != std::string::npos;
  }, 20s)) << Tail(dev, plugin);

  // Every packet whole, at most once and in the order of the presses; each link registers first.
  EXPECT_EQ(dev.Count(TKind::Malformed), 0u);
  int last = -1, lastLink = 0, arrived = 0, missingWithinALink = 0;
  std::map<int, int> perLink;
  std::set<int> links;
  for (auto& e : dev.Of(TKind::Packet)) {
    if (e.Type == "noop") continue;
    if (perLink[e.Connection]++ == 0) {
      EXPECT_EQ(e.SubType, "register") << "link " << e.Connection;
      continue;
    }
    ASSERT_EQ(e.Type, "remote");
    int n = std::stoi(e.SubType);
    EXPECT_GT(n, last) << "sent twice or out of order";
    if (e.Connection == lastLink) missingWithinALink += n - last - 1;
    last = n;
    lastLink = e.Connection;
    ++arrived;
    links.insert(e.Connection);
  }
  int discarded = plugin.CountLog("Discarding old message: ");
  std::printf("soak: %d presses, %d arrived, %d discarded as old, %d drops, %zu links, %zu links with keys, "
              "threads %d..%d\n",
              presses + 1, arrived, discarded, drops, dev.Count(TKind::Connected), links.size(), threadsAfterFirstDrop,
              maxThreads);
  // What is neither delivered nor dropped as old was written to a link the device was closing:
  // it is missing where one link ends and the next begins (how many depends on how soon the
  // plugin sees the end, which a loaded machine delays), never between presses of one link.
  EXPECT_LE(missingWithinALink, discarded);
  EXPECT_GE(links.size(), static_cast<size_t>(drops / 2));
  EXPECT_LE(maxThreads, threadsAfterFirstDrop + 4);
  EXPECT_EQ(plugin.Terminate(), 0);
}

}  // namespace
