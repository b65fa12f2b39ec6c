#pragma once
// A stand-in for the KestoTalk side of a graphics engine: a TCP server on 127.0.0.1 that reads
// command lines (CR LF ends a line) and reports each one; it can be told to refuse connections,
// to drop the links it has, or to stall (stop reading). Header-only, so tests and benchmarks
// use the same device as the lumora-device tool. With a raw reader set, the bytes go to it instead of
// being cut into lines (the Remote Sequencer device frames packets that way).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TKestoTalkDevice {
 public:
  enum class TKind { Listening, Connected, Line, Closed, Dropped, Refusing, Accepting, Stalled, Resumed };
  struct TEvent {
    TKind Kind;
    int Connection = 0;  // 1, 2, ... in order of acceptance
    std::string Text;    // Line: the bytes before CR LF; Listening/Connected: the address
    bool Unterminated = false;  // Line: bytes left without CR LF when the link closed
    std::chrono::steady_clock::time_point Time;
  };
  using TEventHandler = std::function<void(const TEvent&)>;
  // Connection number and the bytes as they came; on the device's own thread.
  using TRawReader = std::function<void(int connection, const char* data, size_t size)>;

  // Reports on the device's own thread.
  TKestoTalkDevice(uint16_t port, TEventHandler onEvent) : FPort(port), FOnEvent(std::move(onEvent)) {}
  ~TKestoTalkDevice() { Stop(); }
  TKestoTalkDevice(const TKestoTalkDevice&) = delete;
  TKestoTalkDevice& operator=(const TKestoTalkDevice&) = delete;

  // Binds 127.0.0.1 (port 0 picks one) and starts the thread; false when the port is taken.
  bool Start(bool refusing = false) {
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (!HoldPort()) return false;
    if (!refusing && !OpenListener()) return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }
  uint16_t Port() const { return FPort; }
  // Before Start.
  void SetRawReader(TRawReader reader) { FRawReader = std::move(reader); }

  void Refuse() { Command('r'); }
  void Accept() { Command('a'); }
  // Returns once the device has dropped the links it had, with the number of the last link it had
  // accepted by then: a link with a higher number came after the drop.
  int Drop() {
    WaitHandled(Command('d'));
    std::lock_guard<std::mutex> g(FLock);
    return FLastIdAtDrop;
  }
  void Stall() { Command('s'); }
  void Resume() { Command('c'); }
  // Writes the bytes to every link the device has (what an engine might answer).
  void Send(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FOutgoing += bytes;
    }
    Command('w');
  }

  void Stop() {
    if (FThread.joinable()) {
      Command('q');
      FThread.join();
    }
    for (auto& [fd, c] : FConns) ::close(fd);
    FConns.clear();
    CloseFd(FListener);
    CloseFd(FHolder);
    CloseFd(FWake[0]);
    CloseFd(FWake[1]);
  }

 private:
  struct TConn {
    int Id;
    std::string Pending;
  };

  static void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The command's number, for WaitHandled.
  uint64_t Command(char c) {
    uint64_t number;
    {
      std::lock_guard<std::mutex> g(FLock);
      FCommands.push_back(c);
      number = ++FIssued;
    }
    if (FWake[1] >= 0) (void)!::write(FWake[1], "x", 1);
    return number;
  }

  // Until the device's thread has handled that command; at once when the thread does not run.
  void WaitHandled(uint64_t number) {
    if (!FThread.joinable()) return;
    std::unique_lock<std::mutex> l(FLock);
    FHandledChanged.wait(l, [&] { return FHandled >= number || FEnded; });
  }

  void Handled(size_t count, bool ended) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FHandled += count;
      FEnded = FEnded || ended;
    }
    FHandledChanged.notify_all();
  }

  void Emit(TKind kind, int conn = 0, std::string text = {}, bool unterminated = false) {
    if (FOnEvent) FOnEvent({kind, conn, std::move(text), unterminated, std::chrono::steady_clock::now()});
  }

  // A socket bound to 127.0.0.1:FPort with SO_REUSEADDR (so the holder and the listener can share
  // the port); -1 when the port is taken.
  int BindPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(FPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The port stays bound for the device's whole life, listener or not: while it refuses, a connect
  // meets the holder, which never listens, and is refused, and no other program can take the port
  // in between (one would need SO_REUSEADDR and this very port number).
  bool HoldPort() {
    FHolder = BindPort();
    if (FHolder < 0) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(FHolder, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    return true;
  }

  bool OpenListener() {
    int fd = BindPort();
    if (fd < 0) return false;
    if (::listen(fd, 16) != 0) {
      ::close(fd);
      return false;
    }
    FListener = fd;
    return true;
  }

  void DropAll(TKind kind) {
    for (auto& [fd, c] : FConns) {
      if (!c.Pending.empty()) Emit(TKind::Line, c.Id, c.Pending, true);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      Emit(kind, c.Id);
    }
    FConns.clear();
  }

  bool HandleCommands() {
    char buf[64];
    while (::read(FWake[0], buf, sizeof buf) > 0) {
    }
    std::deque<char> cmds;
    {
      std::lock_guard<std::mutex> g(FLock);
      cmds.swap(FCommands);
    }
    for (char c : cmds) {
      switch (c) {
        case 'q':
          DropAll(TKind::Dropped);
          Handled(cmds.size(), true);
          return false;
        case 'r':
          CloseFd(FListener);
          Emit(TKind::Refusing);
          break;
        case 'a':
          if (FListener < 0 && OpenListener()) Emit(TKind::Accepting);
          break;
        case 'd': {
          DropAll(TKind::Dropped);
          std::lock_guard<std::mutex> g(FLock);
          FLastIdAtDrop = FLastId;
          break;
        }
        case 's':
          FStalled = true;
          Emit(TKind::Stalled);
          break;
        case 'c':
          FStalled = false;
          Emit(TKind::Resumed);
          break;
        case 'w': {
          std::string out;
          {
            std::lock_guard<std::mutex> g(FLock);
            out.swap(FOutgoing);
          }
          for (auto& [fd, c] : FConns) (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          break;
        }
      }
    }
    Handled(cmds.size(), false);
    return true;
  }

  void AcceptOne() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(FListener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    int id = ++FLastId;
    FConns[fd] = TConn{id, {}};
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    Emit(TKind::Connected, id, std::string(ip) + ":" + std::to_string(ntohs(a.sin_port)));
  }

  // False when the link has ended.
  bool ReadFrom(int fd, TConn& c) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (FRawReader) {
      FRawReader(c.Id, buf, static_cast<size_t>(n));
      return true;
    }
    c.Pending.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = c.Pending.find("\r\n")) != std::string::npos) {
      Emit(TKind::Line, c.Id, c.Pending.substr(0, pos));
      c.Pending.erase(0, pos + 2);
    }
    return true;
  }

  void Run() {
    Emit(TKind::Listening, 0, "127.0.0.1:" + std::to_string(FPort));
    if (FListener < 0) Emit(TKind::Refusing);
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({FWake[0], POLLIN, 0});
      if (FListener >= 0) fds.push_back({FListener, POLLIN, 0});
      if (!FStalled)
        for (auto& [fd, c] : FConns) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      for (auto& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == FWake[0]) {
          if (!HandleCommands()) return;
          break;  // the sets may have changed
        }
        if (p.fd == FListener) {
          AcceptOne();
          continue;
        }
        auto it = FConns.find(p.fd);
        if (it == FConns.end()) continue;
        if (!ReadFrom(p.fd, it->second)) {
          if (!it->second.Pending.empty()) Emit(TKind::Line, it->second.Id, it->second.Pending, true);
          int id = it->second.Id;
          ::close(p.fd);
          FConns.erase(it);
          Emit(TKind::Closed, id);
        }
      }
    }
  }

  uint16_t FPort;
  TEventHandler FOnEvent;
  TRawReader FRawReader;
  int FWake[2] = {-1, -1};
  int FHolder = -1;  // bound, never listening: keeps the port while the device refuses
  int FListener = -1;
  bool FStalled = false;
  int FLastId = 0;
  std::map<int, TConn> FConns;
  std::mutex FLock;
  std::condition_variable FHandledChanged;
  uint64_t FIssued = 0, FHandled = 0;  // commands; guarded by FLock
  bool FEnded = false;                 // the thread has ended; guarded by FLock
  int FLastIdAtDrop = 0;               // guarded by FLock
  std::deque<char> FCommands;
  std::string FOutgoing;
  std::thread FThread;
};
