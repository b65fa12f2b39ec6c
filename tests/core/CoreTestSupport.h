#pragma once
// Shared pieces of the core tests: temporary folders, waiting on conditions, log files, child
// processes and the plugin executable run by them, Stream Deck events, a fake device connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "WaitUntil.h"
#include "luConnections.h"

class TStreamDeckAppServer;

// A fresh folder under the system's temporary folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

// The text of every ".log" file in the plugin's log folder under an XDG data folder.
std::string PluginLogText(const std::string& dataHome);
std::string LogFolderOf(const std::string& dataHome);
// The message of a log text's last line: what follows its level tag.
std::string LastLogMessage(const std::string& log);

// Runs the main loop (the application's io_context) on this thread until cond holds.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The folder this test process uses as XDG_DATA_HOME (and under which XDG_CONFIG_HOME lies);
// set before main runs, so no test reaches the user's real home.
const std::string& ProcessDataHome();

// This process's environment, one NAME=value a string.
std::vector<std::string> ProcessEnvironment();

// A child process of the test, killed when the object goes while it still runs.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() { Kill(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts exe with args (argument 0 added) and the environment env. With output set, standard
  // input is /dev/null and standard output and error go to that file. False when it cannot start.
  bool Spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& output = "");
  // The exit code, or -1 when the process did not end in time or ended by a signal.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The exit code after SIGTERM, as WaitExit.
  int Terminate();
  void Signal(int sig);
  // The thread count, or -1 when it cannot be read.
  int Threads() const;
  // SIGKILL, if it still runs.
  void Kill();

 private:
  pid_t FPid = -1;
};

// The launch arguments the Stream Deck application passes to the plugin.
std::vector<std::string> LaunchArgs(uint16_t port, const std::string& uuid = "plugin-uuid");

// The plugin executable in an XDG data folder of its own (config folder DataHome() + "/config"),
// with the test process's environment less any XDG folder or LUSTREAMDECK_ setting.
class TPluginRun : public TChildProcess {
 public:
  ~TPluginRun() { Kill(); }  // before the home goes

  const std::string& DataHome() const { return FHome.Path(); }
  std::string ConfigHome() const { return FHome.Path() + "/config"; }

  // extraEnv: NAME=value pairs, e.g. the connection timings.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
  // Starts it against app and waits for its registration.
  void StartLinked(TStreamDeckAppServer& app, const std::vector<std::string>& extraEnv = {});

  std::string Log() const { return PluginLogText(DataHome()); }
  // Number of log lines whose message (after the level tag) starts with text.
  int CountLog(const std::string& text) const;
  bool WaitLog(const std::string& text, int count = 1) const;

 private:
  TTempFolder FHome;
};

// How long a soak runs: LU_SOAK_SECONDS (1 to 600), else byDefault.
int SoakSeconds(int byDefault);

// The identifiers of the plugin's two actions.
inline constexpr const char* KestoTalkId = "com.norvane.luStreamDeck.luKestoTalk";
inline constexpr const char* RemoteSeqId = "com.norvane.luStreamDeck.luRemoteSeq";

// A Stream Deck event as the application sends it; an empty action, context or payload is left
// out.
std::string StreamDeckEvent(const std::string& event, const std::string& action, const std::string& context,
                            const std::string& payload);
// The payload of a key event with these settings (JSON text), and that of a title change.
std::string KeyPayload(const std::string& settings);
std::string TitlePayload(const std::string& settings, const std::string& title);
// A KestoTalk key event for context "ctx1" with the settings "Hostname", "Port" and "Command",
// each given as JSON string content.
std::string KestoTalkKey(const std::string& event, const std::string& host, const std::string& port,
                         const std::string& command);

// What a packet says, in one line: "type=remote subtype=[Intro] channel=0"; "?" without a root.
std::string DescribePacket(const TXMLPacket* p);

// A device link switched up and down by the test, recording every write and every check.
class TFakeConnection : public TBaseConnection {
 public:
  struct TWrite {
    std::u16string Command;
    bool HadPacket;
    uint32_t TickCount;
    std::string Packet;  // DescribePacket's line
  };

  explicit TFakeConnection(const TConnectionTimings& t) : TBaseConnection(t) {}
  ~TFakeConnection() override { StopThreads(); }

  std::atomic<bool> LinkUp{false};
  // The first check blocks on this gate when HoldFirstCheck is set.
  std::atomic<bool> HoldFirstCheck{false};
  std::atomic<bool> ThrowInChecks{false};
  TEvent Gate{true, false};
  std::atomic<bool> InCheck{false};
  std::atomic<int> Checks{0};
  std::atomic<int> Overlaps{0};  // the sender on the link while a check ran

  std::vector<TWrite> Writes() {
    std::lock_guard<std::mutex> g(FRecLock);
    return FWrites;
  }
  std::set<std::thread::id> CheckThreads() {
    std::lock_guard<std::mutex> g(FRecLock);
    return FCheckThreads;
  }

 protected:
  void CheckConnection(TConnectionMonitor* sender) override;
  void WriteMessage(TMessage& msg) override;
  bool IsConnected() override;

 private:
  std::mutex FRecLock;
  std::vector<TWrite> FWrites;
  std::set<std::thread::id> FCheckThreads;
};
