// lumora-device: the graphics engine stand-in. Listens on 127.0.0.1 for KestoTalk links, printing
// every line it receives with the time it arrived ("noop" lines are marked as keep-alive), and for
// Remote Sequencer links, printing every packet decoded: type, subtype and root attributes.
// Typed commands (one a line): refuse, accept, drop, stall, resume, quit (both listeners), and
// send TYPE [SUBTYPE] [NAME=VALUE ...] (a packet to every Remote Sequencer link).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "KestoTalkDevice.h"
#include "RemoteSeqDevice.h"
#include "TextCodec.h"

namespace {

// Serializes output: Report and ReportPacket are called by the devices, and the command loop
// prints too, so without this lock lines could interleave.
std::mutex gOut;

void Print(const std::string& text) {
  std::lock_guard<std::mutex> g(gOut);
  // Stamps each line with the local time to the millisecond. The flush makes every line show up at
  // once, even when output goes to a pipe.
  std::string stamp = Utf16ToUtf8(FormatDateTime(u"hh:nn:ss.zzz", Now()));
  std::printf("%s  %s\n", stamp.c_str(), text.c_str());
  std::fflush(stdout);
}

// The line as the engine reads it: Windows-1252, shown in UTF-8 with control characters escaped.
std::string Shown(const std::string& bytes) {
  // The Windows-1252 bytes are decoded first, so the check below sees UTF-8. Multi-byte sequences
  // only contain bytes of 0x80 and above, so only ASCII control bytes and DEL get escaped; a tab,
  // for example, becomes "\x09".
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
  std::string id = "KestoTalk #" + std::to_string(e.Connection) + " ";
  switch (e.Kind) {
    case K::Listening: Print("KestoTalk device listening on " + e.Text); break;
    case K::Connected: Print(id + "connected from " + e.Text); break;
    case K::Line:
      // An unterminated "noop" is shown as an ordinary line, so the missing CR LF stays visible.
      if (e.Text == "noop" && !e.Unterminated)
        Print(id + "noop (keep-alive)");
      else
        Print(id + "line \"" + Shown(e.Text) + "\"" + (e.Unterminated ? " (no CR LF before the link closed)" : ""));
      break;
    case K::Closed: Print(id + "closed by the plugin"); break;
    case K::Dropped: Print(id + "dropped by the device"); break;
    case K::Refusing: Print("KestoTalk refusing connections"); break;
    case K::Accepting: Print("KestoTalk accepting connections"); break;
    case K::Stalled: Print("KestoTalk stalled: not reading"); break;
    case K::Resumed: Print("KestoTalk reading again"); break;
  }
}

void ReportPacket(const TRemoteSeqDevice::TEvent& e) {
  using K = TRemoteSeqDevice::TKind;
  std::string id = "Remote Seq #" + std::to_string(e.Connection) + " ";
  switch (e.Kind) {
    case K::Listening: Print("Remote Sequencer device listening on " + e.Text); break;
    case K::Connected: Print(id + "connected from " + e.Text); break;
    case K::Packet: {
      // The count of attached streams is shown only when it is not zero.
      std::string extra = e.StreamCount != 0 ? ", " + std::to_string(e.StreamCount) + " attached" : "";
      Print(id + "packet " + (e.Type == "noop" ? "noop (keep-alive)" : e.Describe()) + "  [" +
            std::to_string(e.WireSize) + " bytes" + extra + "]");
      break;
    }
    case K::Malformed: Print(id + e.Text); break;
    case K::Closed: Print(id + "closed by the plugin"); break;
    case K::Dropped: Print(id + "dropped by the device"); break;
    case K::Refusing: Print("Remote Sequencer refusing connections"); break;
    case K::Accepting: Print("Remote Sequencer accepting connections"); break;
    case K::Stalled: Print("Remote Sequencer stalled: not reading"); break;
    case K::Resumed: Print("Remote Sequencer reading again"); break;
  }
}

// "send TYPE [SUBTYPE] [NAME=VALUE ...]"; a first word with "=" in it is no subtype.
bool SendCommand(TRemoteSeqDevice& device, const std::string& args) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < args.size()) {
    size_t e = args.find(' ', p);
    if (e == std::string::npos) e = args.size();
    // Because of the e > p check, runs of spaces give no empty words: "remote  a=1" splits into
    // ["remote", "a=1"].
    if (e > p) words.push_back(args.substr(p, e - p));
    p = e + 1;
  }
  // A "send " followed by nothing gives no words, so the usage text is printed.
  if (words.empty()) return false;
  std::string subtype;
  size_t i = 1;
  // "send remote channel=0" has no subtype and one attribute, while "send remote Intro channel=0"
  // has the subtype Intro.
  if (words.size() > 1 && words[1].find('=') == std::string::npos) subtype = words[i++];
  std::vector<std::pair<std::string, std::string>> attrs;
  for (; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    // A word without "=", or with nothing before "=", rejects the whole command; an empty value
    // such as "a=" is accepted.
    if (eq == std::string::npos || eq == 0) return false;
    attrs.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
  }
  // Also returns false when the packet cannot be encoded.
  return device.SendPacket(words[0], subtype, attrs);
}

void Usage() {
  std::fprintf(stderr,
               "usage: lumora-device [--port N] [--remoteseq-port N] [--refuse]\n"
               "  --port N            KestoTalk port on 127.0.0.1 (default 7788; 0 picks a free one)\n"
               "  --remoteseq-port N  Remote Sequencer port on 127.0.0.1 (default 8010; 0 picks a free one)\n"
               "  --refuse            start refusing connections\n"
               "commands on standard input: refuse, accept, drop, stall, resume, quit,\n"
               "  send TYPE [SUBTYPE] [NAME=VALUE ...]  (a packet to every Remote Sequencer link)\n");
}

}  // namespace

int main(int argc, char** argv) {
  long port = 7788, rsPort = 8010;
  bool refuse = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Both port options share this parser, with target bound to the matching variable. An option
    // given last, with no value, falls through to Usage.
    if ((a == "--port" || a == "--remoteseq-port") && i + 1 < argc) {
      char* end = nullptr;
      long& target = a == "--port" ? port : rsPort;
      target = std::strtol(argv[++i], &end, 10);
      // Rejects trailing text such as "80x", negative numbers and anything above 65535.
      if (*end != '\0' || target < 0 || target > 65535) {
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
  // The signals are blocked before the devices start, so the threads they create inherit the mask
  // and the signals arrive only through sigfd.
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);

  TKestoTalkDevice device(static_cast<uint16_t>(port), Report);
  if (!device.Start(refuse)) {
    std::fprintf(stderr, "lumora-device: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  // The --refuse flag applies to both listeners.
  TRemoteSeqDevice rsDevice(static_cast<uint16_t>(rsPort), ReportPacket);
  if (!rsDevice.Start(refuse)) {
    std::fprintf(stderr, "lumora-device: cannot listen on 127.0.0.1:%ld: %s\n", rsPort, std::strerror(errno));
    return 1;
  }

  std::string input;
  bool stdinOpen = true;
  for (;;) {
    // A descriptor of -1 makes poll skip that entry, so after end of input only signals are
    // watched.
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // The signal is tested before stdin, so a pending signal wins even when input arrived in the
    // same wake-up.
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
      stdinOpen = false;  // keep serving until a signal
      continue;
    }
    // Partial lines are kept across reads, so a command split over two reads runs once its newline
    // arrives.
    input.append(buf, static_cast<size_t>(n));
    size_t nl;
    bool quit = false;
    while ((nl = input.find('\n')) != std::string::npos) {
      std::string cmd = input.substr(0, nl);
      input.erase(0, nl + 1);
      while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == ' ')) cmd.pop_back();
      if (cmd == "refuse") device.Refuse(), rsDevice.Refuse();
      else if (cmd == "accept") device.Accept(), rsDevice.Accept();
      else if (cmd == "drop") device.Drop(), rsDevice.Drop();
      else if (cmd == "stall") device.Stall(), rsDevice.Stall();
      else if (cmd == "resume") device.Resume(), rsDevice.Resume();
      else if (cmd == "quit") quit = true;
      else if (cmd.rfind("send ", 0) == 0) {
        if (!SendCommand(rsDevice, cmd.substr(5))) Print("usage: send TYPE [SUBTYPE] [NAME=VALUE ...]");
        else Print("sent to the Remote Sequencer links: " + cmd.substr(5));
      } else if (!cmd.empty())
        Print("unknown command: " + cmd + " (refuse, accept, drop, stall, resume, send, quit)");
    }
    // Any lines after "quit" that arrived in the same read have already run by this point.
    if (quit) break;
  }
  // The listeners stop in the reverse order of their start.
  rsDevice.Stop();
  device.Stop();
  Print("device stopped");
  return 0;
}
