// Stand-in for the Stream Deck application: serves the plugin's WebSocket link on 127.0.0.1,
// launches the plugin (or waits for one), prints every exchange and plays events from a script or
// from its prompt.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "StreamDeckAppServer.h"

namespace {

// Print is called from the server's thread through report and from the main thread.
std::mutex PrintLock;
// Set only by OnSignal; it is polled by the script, sleep, flood and prompt loops.
std::atomic<bool> Interrupted{false};

void Print(const std::string& line) {
  std::lock_guard<std::mutex> g(PrintLock);
  std::cout << line << std::endl;
}

struct TOptions {
  uint16_t Port = 0;
  std::string Launch;
  std::string UUID = "com.norvane.lustreamdeck.standin";
  std::string RegisterEvent = "registerPlugin";
  std::string Script;
  bool ExitAfterScript = false;
};

const char* const Usage =
    "usage: streamdeck-app [--port N] [--launch PLUGIN] [--uuid U] [--register-event E]\n"
    "                      [--script FILE] [--exit]\n"
    "  --port N            listen on 127.0.0.1:N (default: a free port)\n"
    "  --launch PLUGIN     start the plugin with the launch arguments (default: wait for one)\n"
    "  --uuid U            the plugin UUID passed at launch\n"
    "  --register-event E  the registration event name passed at launch (default registerPlugin)\n"
    "  --script FILE       play FILE, then open the prompt (unless --exit)\n"
    "Script and prompt lines: a JSON message (sent as it is), 'pause MS', 'drop' (drop the link),\n"
    "'wait-registration [MS]', 'flood RATE SECONDS' (RATE messages a second, each\n"
    "{\"event\":\"flood\",\"seq\":N}, printed as a count only), '# comment' (printed), 'quit'\n"
    "(prompt only).\n";

// An unknown argument or a missing value makes this return false, and main then prints the usage
// and exits with 2.
bool ParseOptions(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port") {
      if (!value(v)) return false;
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // A nonzero *end means trailing characters, as in "80x", which are rejected together with
      // out-of-range numbers.
      if (*end || p < 0 || p > 65535) return false;
      o.Port = static_cast<uint16_t>(p);
    } else if (a == "--launch") {
      if (!value(o.Launch)) return false;
    } else if (a == "--uuid") {
      if (!value(o.UUID)) return false;
    } else if (a == "--register-event") {
      if (!value(o.RegisterEvent)) return false;
    } else if (a == "--script") {
      if (!value(o.Script)) return false;
    } else if (a == "--exit") {
      o.ExitAfterScript = true;
    } else {
      return false;
    }
  }
  return true;
}

// The launch information the application passes as the eighth argument.
std::string LaunchInfo(const TOptions& o) {
  // A fixed description of one 5×3 device. Only the plugin uuid comes from the options.
  nlohmann::json info = {
      {"application", {{"font", ""}, {"language", "en"}, {"platform", "linux"}, {"version", "6.4.0"}}},
      {"devicePixelRatio", 1},
      {"devices", {{{"id", "STANDIN-DECK-1"}, {"name", "Stand-in deck"}, {"size", {{"columns", 5}, {"rows", 3}}},
                    {"type", 0}}}},
      {"plugin", {{"uuid", o.UUID}, {"version", "1.0"}}}};
  return info.dump();
}

pid_t LaunchPlugin(const TOptions& o, uint16_t port) {
  // The argument vector is built before fork, so that after forking a process that already runs
  // the server thread, the child does little more than make system calls.
  std::vector<std::string> args = {o.Launch,        "-port", std::to_string(port), "-pluginUUID", o.UUID,
                                   "-registerEvent", o.RegisterEvent, "-info", LaunchInfo(o)};
  std::vector<char*> argv;
  // std::string::data() gives the non-const char* that execv needs; args stays alive until the
  // exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The parent's pid is taken before fork so the child can compare it with getppid.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The plugin must not outlive its application.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // exits instead of running orphaned.
    if (getppid() != parent) _exit(127);
    // execv does no PATH search, so --launch needs a path. Exit code 127 tells main the exec
    // failed.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // -1 when fork failed, which main reports with errno.
  return pid;
}

int StopPlugin(pid_t pid) {
  // Returns -1 at once when no plugin was launched.
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  // Polls 200 times with 50 ms between tries, about 10 s in all, before escalating to SIGKILL.
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A killed process reports 128 plus the signal number, so a plugin ended by SIGTERM (15) gives
    // 143.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return 128 + SIGKILL;
}

bool IsRegistration(const std::string& text, const TOptions& o) {
  // Parses without exceptions; invalid JSON gives a discarded value, which is no object and so
  // returns false.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  // Any client may send anything: a member of another type is no registration, not an error.
  for (const char* name : {"event", "uuid"})
    if (j.contains(name) && !j.at(name).is_string()) return false;
  // A missing member reads as "", so both event and uuid must be present and equal to the options.
  return j.value("event", "") == o.RegisterEvent && j.value("uuid", "") == o.UUID;
}

class TSession {
 public:
  TSession(TStreamDeckAppServer& server, const TOptions& o) : FServer(server), FOptions(o) {}
  bool Failed() const { return FFailed; }

  // Handles one script or prompt line; false for "quit".
  bool Play(const std::string& rawLine) {
    // Trimming the trailing CR and spaces lets scripts with CR LF endings play.
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return true;
    if (line[0] == '#') {
      Print(line);
      return true;
    }
    std::istringstream words(line);
    std::string word;
    // Only the first word picks the command; any other line is sent whole, as trimmed, as a
    // message.
    words >> word;
    if (word == "quit") return false;
    if (word == "help") {
      Print(Usage);
    } else if (word == "pause") {
      long ms = 0;
      words >> ms;
      Sleep(ms);
    } else if (word == "drop") {
      Print("== dropping the plugin's link");
      FServer.DropLink();
      // Waits up to 5 s for the link to go down. The result is ignored, so playing goes on either
      // way.
      FServer.WaitUntil([](const auto& r) { return !r.Linked; }, std::chrono::seconds(5));
    } else if (word == "flood") {
      long rate = 0, seconds = 0;
      // Missing numbers leave 0, which makes Flood report the error and mark the session failed.
      words >> rate >> seconds;
      Flood(rate, seconds);
    } else if (word == "wait-registration") {
      // With nothing after the word, ms keeps its default of 10000.
      long ms = 10000;
      words >> ms;
      WaitRegistration(ms);
    } else {
      // Send returns false when no plugin is linked; the line is then reported and not sent.
      if (FServer.Send(line))
        Print("-> " + line);
      else
        Print("!! no plugin linked, not sent: " + line);
    }
    return true;
  }

 private:
  // Sends at an even pace, topped up every millisecond, so the rate holds over the whole run.
  void Flood(long rate, long seconds) {
    if (rate <= 0 || seconds <= 0) {
      Print("!! flood needs a rate and a duration");
      FFailed = true;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    // Total number of messages for the run; for example, a rate of 100 over 2 s gives 200.
    const int64_t total = static_cast<int64_t>(rate) * seconds;
    int64_t sent = 0, refused = 0;
    while (!Interrupted && sent < total) {
      const auto now = std::chrono::steady_clock::now();
      // Elapsed time is capped at end. With the +1 below, the first message goes at once: at 0.5 s
      // with a rate of 100, due is 51.
      const double elapsed = std::chrono::duration<double>(std::min(now, end) - start).count();
      const int64_t due = std::min<int64_t>(total, static_cast<int64_t>(elapsed * static_cast<double>(rate)) + 1);
      for (; sent < due; ++sent)
        if (!FServer.Send(R"({"event":"flood","seq":)" + std::to_string(sent) + "}")) ++refused;
      // Each wake-up sends the whole backlog, so the pace catches up after a late wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Print("== flood: " + std::to_string(sent - refused) + " messages sent in " + std::to_string(took) + " s" +
          (refused ? ", " + std::to_string(refused) + " not sent (no plugin linked)" : std::string()));
    // Any refused message makes the process exit with 1.
    if (refused) FFailed = true;
  }

  void Sleep(long ms) {
    // Sleeps in 20 ms slices, so an interrupt ends the pause within about 20 ms.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Interrupted && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void WaitRegistration(long ms) {
    // Needs one registration more than the last wait that succeeded, so after a drop, a second
    // wait passes only on a fresh registration.
    size_t wanted = FRegistrationsSeen + 1;
    auto count = [this](const TStreamDeckAppServer::TRecord& r) {
      // Recounts every message each time the predicate runs, with the server's lock held.
      size_t n = 0;
      for (const auto& m : r.Messages)
        if (IsRegistration(m, FOptions)) ++n;
      return n;
    };
    // Nothing notifies on a signal, so an interrupt is noticed only at the next record change or
    // at the time-out, and then counts as a failure.
    if (FServer.WaitUntil([&](const auto& r) { return Interrupted || count(r) >= wanted; },
                          std::chrono::milliseconds(ms)) &&
        !Interrupted) {
      // Set to wanted rather than to the count, so registrations that are already there satisfy
      // later waits one by one.
      FRegistrationsSeen = wanted;
      Print("== plugin registered");
    } else {
      Print("!! no registration within " + std::to_string(ms) + " ms");
      FFailed = true;
    }
  }

  TStreamDeckAppServer& FServer;
  const TOptions& FOptions;
  size_t FRegistrationsSeen = 0;
  bool FFailed = false;
};

// Only stores to the atomic flag.
void OnSignal(int) { Interrupted = true; }

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << Usage;
    return 2;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;  // no SA_RESTART: a prompt read ends on Ctrl-C
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignoring SIGPIPE makes writing to a socket the peer has closed return an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Runs on the server's thread; Print's lock keeps its lines whole.
  auto report = [](const TStreamDeckAppServer::TEvent& e) {
    switch (e.Kind) {
      case TStreamDeckAppServer::TEventKind::Connected:
        Print("== plugin connected");
        break;
      case TStreamDeckAppServer::TEventKind::Message:
        Print("<- " + e.Text);
        break;
      case TStreamDeckAppServer::TEventKind::Disconnected:
        Print("== plugin disconnected (" + e.Text + ")");
        break;
    }
  };
  std::unique_ptr<TStreamDeckAppServer> listening;
  try {
    // The listening constructor lets asio's system_error escape when the port cannot be bound or
    // listened on.
    listening = std::make_unique<TStreamDeckAppServer>(options.Port, report);
  } catch (const boost::system::system_error& e) {
    std::cerr << "streamdeck-app: cannot listen on 127.0.0.1:" << options.Port << ": " << e.code().message() << "\n";
    return 1;
  }
  TStreamDeckAppServer& server = *listening;
  // The actual port, which the system picked when 0 was asked for.
  uint16_t port = server.Port();
  Print("== listening on 127.0.0.1:" + std::to_string(port));

  pid_t plugin = -1;
  if (!options.Launch.empty()) {
    plugin = LaunchPlugin(options, port);
    // Only a failed fork shows up here; a failed exec appears later as exit code 127.
    if (plugin < 0) {
      std::cerr << "cannot start " << options.Launch << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    Print("== launched " + options.Launch + " -port " + std::to_string(port) + " -pluginUUID " + options.UUID +
          " -registerEvent " + options.RegisterEvent + " -info " + LaunchInfo(options));
  } else {
    // The JSON is put in single quotes so a shell passes its quotes and braces through unchanged.
    Print("== waiting for the plugin; start it with:\n   PLUGIN -port " + std::to_string(port) + " -pluginUUID " +
          options.UUID + " -registerEvent " + options.RegisterEvent + " -info '" + LaunchInfo(options) + "'");
  }

  TSession session(server, options);
  bool going = true;
  if (!options.Script.empty()) {
    std::ifstream script(options.Script);
    if (!script) {
      std::cerr << "cannot read " << options.Script << "\n";
      going = false;
      // Stops a launched plugin before exiting; with no plugin this returns at once.
      StopPlugin(plugin);
      return 1;
    }
    std::string line;
    while (going && !Interrupted && std::getline(script, line)) going = session.Play(line);
  }
  // The prompt opens only when the script did not quit, --exit was not given and no signal came.
  if (going && !options.ExitAfterScript && !Interrupted) {
    std::string line;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(PrintLock);
        // The prompt is written under PrintLock so it never splits a line the server thread is
        // printing.
        std::cout << "> " << std::flush;
      }
      // With no SA_RESTART, a signal makes getline fail, which ends the prompt just as end of
      // input or "quit" does.
      if (Interrupted || !std::getline(std::cin, line) || !session.Play(line)) break;
    }
  }

  if (plugin > 0) {
    int code = StopPlugin(plugin);
    Print("== plugin ended with exit code " + std::to_string(code));
    // A plugin that exits with a nonzero code, including one ended by SIGTERM (143), fails the run
    // even when every script step passed.
    if (code != 0) return 1;
  }
  return session.Failed() ? 1 : 0;
}
