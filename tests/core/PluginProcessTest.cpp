// The real plugin executable against the stand-in's server, each run in a home of its own.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "CoreTestSupport.h"
#include "StreamDeckAppServer.h"

namespace {

std::string IntToHexText(unsigned v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

using namespace std::chrono_literals;

std::string TitleMessage(const std::string& context, const std::string& caption, const std::string& title) {
  return StreamDeckEvent("titleParametersDidChange", KestoTalkId, context,
                         TitlePayload(R"({"PresetCaption":")" + caption + R"("})", title));
}

std::string SetTitle(const std::string& context, const std::string& payload) {
  return R"({"event":"setTitle","context":")" + context + R"(","payload":)" + payload + "}";
}

bool HasMessage(const TStreamDeckAppServer& server, const std::string& text,
                std::chrono::milliseconds timeout = 20s) {
  return server.WaitUntil(
      [&](const auto& r) { return std::find(r.Messages.begin(), r.Messages.end(), text) != r.Messages.end(); },
      timeout);
}

TEST(PluginProcess, TooFewLaunchArgumentsEndAtOnce) {
  TPluginRun plugin;
  std::vector<std::string> args = LaunchArgs(1);
  args.pop_back();
  args[3] = "uuid with \"quotes\"";
  plugin.Start(args);
  EXPECT_EQ(plugin.WaitExit(), 0);
  std::string log = plugin.Log();
  EXPECT_NE(log.find(std::string("] luStreamdeck plugin Launching: ") + LU_PLUGIN_EXE +
                     R"( -port 1 -pluginUUID "uuid with \"quotes\"" -registerEvent registerPlugin -info)" + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(LastLogMessage(log), "Invalid launch parameters");
}

TEST(PluginProcess, LogLinesUseTheTimeSeparatorOfTheUsersLocale) {
  // A locale of our own whose times read "09.08.07", built into a private folder.
  TTempFolder locales;
  std::ofstream(locales.Path() + "/dots.src") << "LC_TIME\n"
      "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
      "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";\"Saturday\"\n"
      "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n"
      "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";\"August\";"
      "\"September\";\"October\";\"November\";\"December\"\n"
      "am_pm \"AM\";\"PM\"\nd_t_fmt \"%a %d %b %Y %H.%M.%S\"\nd_fmt \"%d-%m-%Y\"\nt_fmt \"%H.%M.%S\"\n"
      "t_fmt_ampm \"\"\nEND LC_TIME\n";
  const std::string build = "localedef -c -f UTF-8 -i " + locales.Path() + "/dots.src " + locales.Path() +
                            "/xx_XX.UTF-8 >/dev/null 2>&1";
  [[maybe_unused]] int ignored = std::system(build.c_str());  // warns (status 1) about the categories left out
  ASSERT_TRUE(std::filesystem::exists(locales.Path() + "/xx_XX.UTF-8/LC_TIME")) << "localedef failed";

  // The C library keeps a few bytes for good once it has searched LOCPATH; LeakSanitizer builds
  // are told so.
  std::ofstream(locales.Path() + "/lsan.supp") << "leak:__argz_add_sep\n";
  TPluginRun plugin;
  plugin.Start({"-port"}, {"LOCPATH=" + locales.Path(), "LC_ALL=", "LC_TIME=xx_XX.UTF-8",
                           "LSAN_OPTIONS=suppressions=" + locales.Path() + "/lsan.supp"});
  EXPECT_EQ(plugin.WaitExit(), 0);
  const std::string log = plugin.Log();
  const std::regex line(R"(\r\n\d\d-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}: \[ Info      \] luStreamdeck plugin Launching: )");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
}

TEST(PluginProcess, RegistersAnswersKeysAndShutsDownOnSigterm) {
  TStreamDeckAppServer server;
  TPluginRun plugin;
  std::vector<std::string> args = LaunchArgs(server.Port(), "u\"u\\id\xc3\xa9");
  args.push_back("ignored-ninth");
  plugin.Start(args);
  const std::string registration = R"({"event":"registerPlugin","uuid":"u\"u\\id)" "\xc3\xa9" R"("})";
  ASSERT_TRUE(HasMessage(server, registration));

  server.Send(TitleMessage("ctx1", "Intro Part \xc3\xa9/", ""));
  EXPECT_TRUE(HasMessage(server, SetTitle("ctx1", R"({"title":"Intro\nPart\n\u00e9\/"})")));
  server.Send(TitleMessage("ctx2", "Intro", "Mine"));
  EXPECT_TRUE(HasMessage(server, SetTitle("ctx2", "{}")));

  server.Send(StreamDeckEvent("willAppear", RemoteSeqId, "ctx3", KeyPayload(R"({"Hostname":"127.0.0.1"})")));
  server.Send(StreamDeckEvent("keyDown", KestoTalkId, "ctx1",
                              KeyPayload(R"({"Hostname":"127.0.0.1","Command":"PLAY 1"})")));
  server.Send(StreamDeckEvent("keyDown", RemoteSeqId, "ctx3",
                              KeyPayload(R"({"Hostname":"127.0.0.1","Preset":"Show Intro"})")));
  EXPECT_TRUE(plugin.WaitLog("Sending KestoTalk event: 127.0.0.1:7788:PLAY 1\r\n"));
  EXPECT_TRUE(plugin.WaitLog("Sending Remote Sequencer event: 127.0.0.1:8010:Show Intro\r\n"));

  // A dropped link comes back and registers again with the same values.
  server.DropLink();
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.Connects == 2 && r.Linked; }, 20s));
  ASSERT_TRUE(server.WaitUntil(
      [&](const auto& r) { return std::count(r.Messages.begin(), r.Messages.end(), registration) == 2; }, 20s));
  EXPECT_TRUE(plugin.WaitLog("Disconnected 1001\r\n"));

  EXPECT_EQ(plugin.Terminate(), 0);
  std::string log = plugin.Log();
  EXPECT_NE(log.find("] Connected to \r\n"), std::string::npos);
  EXPECT_NE(log.find("] Got message: " + TitleMessage("ctx1", "Intro Part \xc3\xa9/", "") + "\r\n"), std::string::npos);
  EXPECT_EQ(LastLogMessage(log), "Shutting down...");
}

TEST(PluginProcess, AnEndingSignalRightAtLaunchStillRunsTheShutDown) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TPluginRun plugin;
    // Blocked in the launcher and sent before the plugin runs a line of its own: it reaches the
    // plugin the moment start-up lets it in.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    plugin.Start(LaunchArgs(1));
    plugin.Signal(sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(plugin.WaitExit(), 0);
    std::string log = plugin.Log();
    EXPECT_NE(log.find("] luStreamdeck plugin Launching: "), std::string::npos) << log;
    EXPECT_EQ(LastLogMessage(log), "Shutting down...");
  }
}

TEST(PluginProcess, BadInputLeavesThePluginAnswering) {
  TStreamDeckAppServer server;
  TPluginRun plugin;
  plugin.Start(LaunchArgs(server.Port()));
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.Messages.size() == 1; }, 20s));

  const std::string bad[] = {
      "not json",
      "",
      "{\"event\":",
      "[1,2,3]",
      "{\"event\":\"keyDown\"}",
      "{\"event\":\"keyDown\",\"action\":\"" + std::string(RemoteSeqId) + "\",\"payload\":{\"settings\":7}}",
      "{\"event\":\"titleParametersDidChange\",\"context\":\"c\",\"payload\":[]}",
      "{\"event\":7,\"action\":{\"x\":[]},\"context\":null}",
      "{\"event\":\"didReceiveSettings\",\"context\":\"c\",\"payload\":{\"settings\":{\"PresetCaption\":\"" +
          std::string(1 << 20, 'x') + "\"}}}",
      std::string(1 << 20, 'y'),
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '{'),
      "{\"event\":\"didReceiveSettings\",\"context\":\"c\\ud800\",\"payload\":{\"settings\":{}}}",
  };
  int n = 0;
  for (const auto& text : bad) {
    std::string context = "alive" + std::to_string(++n);
    server.Send(text);
    server.Send(TitleMessage(context, "Up", ""));
    // A megabyte of text takes the plugin a second under the thread sanitizer, many on a loaded
    // machine: the answer is what counts here, not how soon it comes.
    EXPECT_TRUE(HasMessage(server, SetTitle(context, R"({"title":"Up"})"), 60s)) << text.substr(0, 60);
  }

  // Invalid UTF-8 in a text frame fails the link by the protocol's rule; the plugin comes back.
  server.Send("{\"event\":\"\xff\xfe\"}");
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.Connects == 2 && r.Linked; }, 20s));
  ASSERT_TRUE(server.WaitUntil(
      [](const auto& r) { return std::count(r.Messages.begin(), r.Messages.end(), r.Messages.front()) == 2; }, 20s));
  server.Send(TitleMessage("after", "Up", ""));
  EXPECT_TRUE(HasMessage(server, SetTitle("after", R"({"title":"Up"})")));
  EXPECT_EQ(plugin.Terminate(), 0);
}

TEST(PluginProcess, RunsWithoutLogWhenTheLogCannotStart) {
  TStreamDeckAppServer server;
  TPluginRun plugin;
  // A log level of the wrong type in the registry store makes the log refuse to start.
  std::filesystem::create_directories(plugin.ConfigHome() + "/Norvane/lustreamdeck");
  std::ofstream(plugin.ConfigHome() + "/Norvane/lustreamdeck/values.reg") << "\"LogLevelInfoLevel\"=\"six\"\n";
  plugin.Start(LaunchArgs(server.Port()));
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.Messages.size() == 1; }, 20s));
  server.Send(TitleMessage("c", "A B", ""));
  EXPECT_TRUE(HasMessage(server, SetTitle("c", R"({"title":"A\nB"})")));
  EXPECT_EQ(plugin.Terminate(), 0);
  EXPECT_EQ(plugin.Log(), "");
}

// The hidden main form needs no display: without DISPLAY the plugin starts, serves keys and
// shuts down as always.
TEST(PluginProcess, RunsAndShutsDownWithoutADisplay) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  TStreamDeckAppServer server;
  TPluginRun plugin;
  plugin.Start(LaunchArgs(server.Port()));
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.Messages.size() == 1; }, 20s));
  server.Send(TitleMessage("c", "A B", ""));
  EXPECT_TRUE(HasMessage(server, SetTitle("c", R"({"title":"A\nB"})")));
  EXPECT_EQ(plugin.Terminate(), 0);
  EXPECT_EQ(LastLogMessage(plugin.Log()), "Shutting down...");
}

TEST(PluginProcess, PortThatIsNoNumberKeepsRetryingUntilTerminated) {
  TPluginRun plugin;
  std::vector<std::string> args = LaunchArgs(0);
  args[1] = "abc";
  plugin.Start(args);
  ASSERT_TRUE(plugin.WaitLog("luStreamdeck plugin Launching: "));
  EXPECT_EQ(plugin.Terminate(), 0);
  EXPECT_EQ(LastLogMessage(plugin.Log()), "Shutting down...");
}

TEST(PluginProcess, TheLaunchPortIsReadAsADecimalNumber) {
  // In hexadecimal, or after a blank, the port is no number: port 0, so the application's server
  // is never reached.
  TStreamDeckAppServer server;
  for (const std::string& port : {"0x" + IntToHexText(server.Port()), " " + std::to_string(server.Port())}) {
    SCOPED_TRACE(port);
    TPluginRun plugin;
    std::vector<std::string> args = LaunchArgs(0);
    args[1] = port;
    plugin.Start(args);
    ASSERT_TRUE(plugin.WaitLog("luStreamdeck plugin Launching: "));
    // Long enough for several attempts at one a second.
    EXPECT_FALSE(server.WaitUntil([](const auto& r) { return r.Connects > 0; }, 2500ms));
    EXPECT_EQ(plugin.Terminate(), 0);
  }
  TPluginRun plugin;
  plugin.Start(LaunchArgs(server.Port()));
  EXPECT_TRUE(server.WaitUntil([](const auto& r) { return r.Connects == 1; }, 20s));
  EXPECT_EQ(plugin.Terminate(), 0);
}

}  // namespace
