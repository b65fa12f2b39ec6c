/*
 * Implements the shared helpers of the core tests: temporary folders, log reading, a pump of the
 * application's loop, child processes and plugin runs, Stream Deck event texts, and the fake
 * connection's recording hooks. A function-local static object points XDG_DATA_HOME and
 * XDG_CONFIG_HOME at a temporary folder during static initialisation. TPluginRun strips those
 * variables, and every LUSTREAMDECK_ one, from the inherited environment before adding its own, so
 * a child never sees the test process's settings. TChildProcess keeps the child's pid in FPid,
 * with -1 meaning none, and WaitExit and Kill reset it once the child is reaped. The fake
 * connection's check and write hooks share FRecLock for their records.
 */
#include "CoreTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Application.h"
#include "StreamDeckAppServer.h"
#include "TextCodec.h"

namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "lucore-XXXXXX").string();
  // mkdtemp replaces the six X characters in the buffer itself; on failure FPath stays empty, and
  // the destructor then removes nothing.
  char* made = mkdtemp(pattern.data());
  if (made) FPath = made;
}

TTempFolder::~TTempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!FPath.empty()) fs::remove_all(FPath, ec);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Streaming rdbuf copies the whole file; a stream that did not open yields empty text.
  s << in.rdbuf();
  return s.str();
}

std::string LogFolderOf(const std::string& dataHome) { return dataHome + "/Norvane/Lumora/luStreamdeck/logs"; }

std::string PluginLogText(const std::string& dataHome) {
  std::string text;
  std::error_code ec;
  // The error_code form turns a missing log folder into empty text instead of an exception; files
  // are appended in directory order, which is unspecified.
  for (const auto& entry : fs::directory_iterator(LogFolderOf(dataHome), ec)) {
    if (entry.path().extension() != ".log") continue;
    text += FileText(entry.path().string());
  }
  return text;
}

std::string LastLogMessage(const std::string& log) {
  std::string s = log;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::string last = s.substr(s.rfind('\n') + 1);
  return last.substr(last.find("] ") + 2);
}

bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto& loop = Application().Loop();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    // run_for returns once the context runs out of work, so restart is needed before each run; a
    // pass that ran no handler sleeps 1 ms instead of spinning.
    loop.restart();
    if (loop.run_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// Set before main, before any thread exists.
struct TProcessHome {
  TTempFolder Folder;
  std::string Config;
  TProcessHome() {
    Config = Folder.Path() + "/config";
    setenv("XDG_DATA_HOME", Folder.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
  }
};

TProcessHome& Home() {
  static TProcessHome home;
  return home;
}

// Initialising this namespace-scope constant calls Home() before main, and the function-local
// static gives the same object to any earlier caller of ProcessDataHome.
const bool HomeReady = (Home(), true);

}  // namespace

const std::string& ProcessDataHome() { return Home().Folder.Path(); }

extern char** environ;

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

bool TChildProcess::Spawn(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& output) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  // posix_spawn takes char* arrays, so writable copies are built; they must outlive the call.
  std::vector<std::string> envCopy = env;
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : envCopy) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    // Descriptor 1 is opened on the file and then duplicated onto 2, so standard output and error
    // share one file and one offset.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so exe must be a path.
  bool started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, a.data(), e.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  FPid = started ? pid : -1;
  return started;
}

int TChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (FPid <= 0) return -1;  // waitpid would take any child
  int status = 0;
  // WNOHANG keeps each poll from blocking, so the timeout holds; a return equal to FPid means the
  // child was reaped.
  bool ended = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, timeout);
  if (!ended) return -1;
  // Cleared once reaped, so a later WaitExit or Kill does not act on a pid that may be reused.
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TChildProcess::Terminate() {
  Signal(SIGTERM);
  return WaitExit();
}

void TChildProcess::Signal(int sig) {
  if (FPid > 0) kill(FPid, sig);
}

int TChildProcess::Threads() const {
  // Reads the Linux /proc status file; stoi skips the whitespace after "Threads:". With FPid at -1
  // the file does not exist and -1 results.
  std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

void TChildProcess::Kill() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  // The blocking waitpid reaps the killed child, so it leaves no zombie.
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::vector<std::string> LaunchArgs(uint16_t port, const std::string& uuid) {
  return {"-port", std::to_string(port), "-pluginUUID", uuid, "-registerEvent", "registerPlugin", "-info",
          R"({"application":{"version":"6.4"}})"};
}

void TPluginRun::Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (auto& v : ProcessEnvironment()) {
    if (v.rfind("XDG_DATA_HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("LUSTREAMDECK_", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + DataHome());
  env.push_back("XDG_CONFIG_HOME=" + ConfigHome());
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // A failed ASSERT only returns from Start, which is why StartLinked wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(Spawn(LU_PLUGIN_EXE, args, env));
}

void TPluginRun::StartLinked(TStreamDeckAppServer& app, const std::vector<std::string>& extraEnv) {
  ASSERT_NO_FATAL_FAILURE(Start(LaunchArgs(app.Port()), extraEnv));
  ASSERT_TRUE(app.WaitUntil([](const auto& r) { return r.Connects == 1 && !r.Messages.empty(); },
                            std::chrono::seconds(20)))
      << "the plugin did not register";
}

int TPluginRun::CountLog(const std::string& text) const {
  std::string log = Log();
  int n = 0;
  // Requiring "] " before text counts only messages that begin right after a level tag; resuming
  // at p + 1 also counts overlapping matches.
  for (size_t p = log.find("] " + text); p != std::string::npos; p = log.find("] " + text, p + 1)) ++n;
  return n;
}

bool TPluginRun::WaitLog(const std::string& text, int count) const {
  return WaitUntil([&] { return CountLog(text) >= count; }, std::chrono::seconds(20));
}

int SoakSeconds(int byDefault) {
  const char* v = std::getenv("LU_SOAK_SECONDS");
  int n = v ? std::atoi(v) : 0;
  // atoi gives 0 for text that is not a number, so such a value falls back to byDefault, as does
  // anything above 600.
  return n > 0 && n <= 600 ? n : byDefault;
}

std::string StreamDeckEvent(const std::string& event, const std::string& action, const std::string& context,
                            const std::string& payload) {
  // Values go in as they are: event, action and context must already be valid JSON string content,
  // and payload must be JSON. Example: ("keyUp", "", "c", "") gives
  // {"event":"keyUp","context":"c","device":"dev1"}.
  std::string m = R"({"event":")" + event + "\"";
  if (!action.empty()) m += R"(,"action":")" + action + "\"";
  if (!context.empty()) m += R"(,"context":")" + context + "\"";
  m += R"(,"device":"dev1")";
  if (!payload.empty()) m += R"(,"payload":)" + payload;
  return m + "}";
}

std::string KeyPayload(const std::string& settings) {
  return R"({"settings":)" + settings + R"(,"coordinates":{"column":1,"row":0},"state":0,"isInMultiAction":false})";
}

std::string TitlePayload(const std::string& settings, const std::string& title) {
  return R"({"settings":)" + settings + R"(,"coordinates":{"column":1,"row":0},"state":0,"title":")" + title +
         R"(","titleParameters":{"fontFamily":"","fontSize":12,"showTitle":true,"titleAlignment":"bottom"}})";
}

std::string KestoTalkKey(const std::string& event, const std::string& host, const std::string& port,
                         const std::string& command) {
  return StreamDeckEvent(event, KestoTalkId, "ctx1",
                         KeyPayload(R"({"Hostname":")" + host + R"(","Port":")" + port + R"(","Command":")" + command +
                                    R"("})"));
}

std::string DescribePacket(const TXMLPacket* p) {
  const TXMLElement* root = p->Data().Root();
  if (!root) return "?";
  std::string s = "type=" + Utf16ToUtf8(root->Attrib(u"type").Value());
  // The subtype appears only when the root has that attribute; type and channel are printed even
  // when empty.
  if (root->AttribExists(u"subtype")) s += " subtype=[" + Utf16ToUtf8(root->Attrib(u"subtype").Value()) + "]";
  return s + " channel=" + Utf16ToUtf8(root->Attrib(u"channel").Value());
}

void TFakeConnection::CheckConnection(TConnectionMonitor* sender) {
  // Each check must come from this connection's own current monitor.
  EXPECT_EQ(sender, Monitor());
  InCheck = true;
  {
    std::lock_guard<std::mutex> g(FRecLock);
    FCheckThreads.insert(std::this_thread::get_id());
  }
  int n = ++Checks;
  // Holding the first check on Gate keeps InCheck set, so a test can see whether the sender
  // touches the link during a check.
  if (n == 1 && HoldFirstCheck) Gate.WaitFor(10000);
  std::this_thread::yield();
  // InCheck is cleared before the throw, so a raising check does not leave later writes counted as
  // overlaps.
  InCheck = false;
  if (ThrowInChecks) throw std::runtime_error("check failed");
}

void TFakeConnection::WriteMessage(TMessage& msg) {
  // Counted before taking FRecLock, so it reflects whether a check was flagged when the write
  // began.
  if (InCheck) ++Overlaps;
  std::lock_guard<std::mutex> g(FRecLock);
  FWrites.push_back({msg.FCommand, msg.FPacket != nullptr, msg.FTickCount,
                     msg.FPacket ? DescribePacket(msg.FPacket.get()) : std::string()});
}

bool TFakeConnection::IsConnected() {
  if (InCheck) ++Overlaps;
  return LinkUp;
}
