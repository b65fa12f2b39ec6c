// lumora-device: the graphics engine stand-in. Listens for KestoTalk links on 127.0.0.1 and
// prints every line it receives with the time it arrived; "noop" lines are marked as keep-alive.
// Typed commands (one a line): refuse, accept, drop, stall, resume, quit.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "DateTime.h"
#include "KestoTalkDevice.h"
#include "TextCodec.h"

namespace {

std::mutex gOut;

void Print(const std::string& text) {
  std::lock_guard<std::mutex> g(gOut);
  std::string stamp = Utf16ToUtf8(FormatDateTime(u"hh:nn:ss.zzz", Now()));
  std::printf("%s  %s\n", stamp.c_str(), text.c_str());
  std::fflush(stdout);
}

// The line as the engine reads it: Windows-1252, shown in UTF-8 with control characters escaped.
std::string Shown(const std::string& bytes) {
  std::string u = Utf16ToUtf8(AnsiToUtf16(bytes));
  std::string out;
  for (unsigned char ch : u) {
    if (ch < 0x20 || ch == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", ch);
      out += b;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void Report(const TKestoTalkDevice::TEvent& e) {
  using K = TKestoTalkDevice::TKind;
  std::string id = "#" + std::to_string(e.Connection) + " ";
  switch (e.Kind) {
    case K::Listening: Print("KestoTalk device listening on " + e.Text); break;
    case K::Connected: Print(id + "connected from " + e.Text); break;
    case K::Line:
      if (e.Text == "noop" && !e.Unterminated)
        Print(id + "noop (keep-alive)");
      else
        Print(id + "line \"" + Shown(e.Text) + "\"" + (e.Unterminated ? " (no CR LF before the link closed)" : ""));
      break;
    case K::Closed: Print(id + "closed by the plugin"); break;
    case K::Dropped: Print(id + "dropped by the device"); break;
    case K::Refusing: Print("refusing connections"); break;
    case K::Accepting: Print("accepting connections"); break;
    case K::Stalled: Print("stalled: not reading"); break;
    case K::Resumed: Print("reading again"); break;
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: lumora-device [--port N] [--refuse]\n"
               "  --port N   KestoTalk port on 127.0.0.1 (default 7788; 0 picks a free one)\n"
               "  --refuse   start refusing connections\n"
               "commands on standard input: refuse, accept, drop, stall, resume, quit\n");
}

}  // namespace

int main(int argc, char** argv) {
  long port = 7788;
  bool refuse = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        Usage();
        return 2;
      }
    } else if (a == "--refuse") {
      refuse = true;
    } else {
      Usage();
      return 2;
    }
  }

  // SIGINT and SIGTERM end the device through the loop below, on every thread.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);

  TKestoTalkDevice device(static_cast<uint16_t>(port), Report);
  if (!device.Start(refuse)) {
    std::fprintf(stderr, "lumora-device: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }

  std::string input;
  bool stdinOpen = true;
  for (;;) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
      stdinOpen = false;  // keep serving until a signal
      continue;
    }
    input.append(buf, static_cast<size_t>(n));
    size_t nl;
    bool quit = false;
    while ((nl = input.find('\n')) != std::string::npos) {
      std::string cmd = input.substr(0, nl);
      input.erase(0, nl + 1);
      while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == ' ')) cmd.pop_back();
      if (cmd == "refuse") device.Refuse();
      else if (cmd == "accept") device.Accept();
      else if (cmd == "drop") device.Drop();
      else if (cmd == "stall") device.Stall();
      else if (cmd == "resume") device.Resume();
      else if (cmd == "quit") quit = true;
      else if (!cmd.empty()) Print("unknown command: " + cmd + " (refuse, accept, drop, stall, resume, quit)");
    }
    if (quit) break;
  }
  device.Stop();
  Print("device stopped");
  return 0;
}
