#pragma once
// The real plugin executable, linked to a Stream Deck stand-in and a KestoTalk device stand-in,
// with its connection timings set through its environment.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "DeviceRecorder.h"
#include "StreamDeckAppServer.h"


class TKestoTalkRun {
 public:
  static constexpr const char* KestoTalkId = "com.norvane.luStreamDeck.luKestoTalk";

  ~TKestoTalkRun() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }

  TStreamDeckAppServer& StreamDeck() { return FServer; }

  // extraEnv: NAME=value pairs, e.g. the connection timings.
  void Start(const std::vector<std::string>& extraEnv = {}) {
    FPid = SpawnPlugin({"-port", std::to_string(FServer.Port()), "-pluginUUID", "kt-uuid", "-registerEvent",
                        "registerPlugin", "-info", "{}"},
                       FHome.Path(), extraEnv);
    ASSERT_GT(FPid, 0);
    ASSERT_TRUE(FServer.WaitUntil([](const auto& r) { return r.Connects == 1 && !r.Messages.empty(); },
                                  std::chrono::seconds(20)))
        << "the plugin did not register";
  }

  // A KestoTalk key event with these settings ("Hostname", "Port", "Command").
  void Key(const std::string& event, const std::string& host, const std::string& port, const std::string& command) {
    std::string settings = R"({"Hostname":")" + host + R"(","Port":")" + port + R"(","Command":")" + command + R"("})";
    FServer.Send(R"({"event":")" + event + R"(","action":")" + KestoTalkId +
                 R"(","context":"ctx1","device":"D1","payload":{"settings":)" + settings +
                 R"(,"coordinates":{"column":0,"row":0},"state":0,"isInMultiAction":false}})");
  }

  // The plugin's thread count, or -1 when it cannot be read.
  int Threads() const {
    std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
  }

  // The exit code after SIGTERM, or -1 when it did not end in time or ended otherwise.
  int Terminate() {
    kill(FPid, SIGTERM);
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, std::chrono::seconds(30));
    if (!ended) return -1;
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Log() const { return PluginLogText(FHome.Path()); }
  // Number of log lines whose message (after the level tag) starts with text.
  int CountLog(const std::string& text) const {
    std::string log = Log();
    int n = 0;
    for (size_t p = log.find("] " + text); p != std::string::npos; p = log.find("] " + text, p + 1)) ++n;
    return n;
  }
  bool WaitLog(const std::string& text, int count = 1) const {
    return WaitUntil([&] { return CountLog(text) >= count; }, std::chrono::seconds(20));
  }

 private:
  TStreamDeckAppServer FServer;
  TTempFolder FHome;
  pid_t FPid = -1;
};
