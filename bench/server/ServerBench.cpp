// The socket server against a raw POSIX accept loop in the same run: accepted connections a
// second, and what 1,000 idle connected clients cost in memory, threads and processor time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nvSocketServer.h"

namespace {
constexpr int kBacklog = 5;  // the server's own
constexpr int kConnectionsPerRound = 200;
constexpr int kIdleClients = 1000;
// At most this many connections wait in the backlog, so no SYN is ever dropped (a drop would
// cost a one-second retry and measure the kernel's timer instead of the accept loop).
constexpr int kInFlight = kBacklog - 1;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

// Ends a connection with a reset: no TIME_WAIT, so thousands of rounds do not use up the ports.
void Reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

void WaitFor(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

// The least a server with one thread per connection does: accept, and a detached thread that
// waits for data in 5-second steps, as the client readers do, reads until its peer has gone, then
// closes.
class TRawThreadPerConnection {
 public:
  TRawThreadPerConnection() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, kBacklog) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TRawThreadPerConnection() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
    WaitFor([this] { return FLive.load() == 0; });
  }
  uint16_t Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }

 private:
  void Run() {
    while (!FStop) {
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FLive;
      std::thread([this, fd] {
        char buf[4096];
        for (;;) {
          pollfd p{fd, POLLIN, 0};
          const int n = ::poll(&p, 1, 5000);
          if (n == 0) continue;
          if (n < 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        ::close(fd);
        --FLive;
      }).detach();
      ++FAccepted;
    }
  }
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0}, FLive{0};
  std::thread FThread;
};

// The raw peer of the server: one thread, accept and close (or keep, for the idle run, with one
// poll over every kept connection, which is the least a server that notices its peers can do).
class TRawAcceptLoop {
 public:
  explicit TRawAcceptLoop(bool keep) : FKeep(keep) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, kBacklog) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TRawAcceptLoop() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
    for (size_t i = 1; i < FFds.size(); ++i)
      if (FFds[i].fd >= 0) ::close(FFds[i].fd);
  }
  uint16_t Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }

 private:
  void Run() {
    FFds = {{FListener, POLLIN, 0}};
    while (!FStop) {
      if (FKeep) {
        if (::poll(FFds.data(), FFds.size(), 5000) <= 0) continue;
        // A kept peer that spoke or left is closed and no longer watched.
        for (size_t i = 1; i < FFds.size(); ++i) {
          if (FFds[i].fd >= 0 && FFds[i].revents) {
            ::close(FFds[i].fd);
            FFds[i].fd = -1;
          }
        }
        if (!(FFds[0].revents & POLLIN)) continue;
      }
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (FKeep)
        FFds.push_back({fd, POLLIN, 0});
      else
        ::close(fd);
      ++FAccepted;
    }
  }
  bool FKeep;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::vector<pollfd> FFds;  // the listener, then the kept connections; the loop's own
  std::thread FThread;
};

// Our server with the counters the benchmarks wait on.
class TCountingServer {
 public:
  TCountingServer() {
    FServer.SetOnClientConnect([this](TSocketServer*, TSocketClient*) { ++FAccepted; });
    if (!FServer.Start(0)) throw std::runtime_error("start");
  }
  uint16_t Port() const { return FServer.Port(); }
  int Accepted() const { return FAccepted.load(); }
  int Listed() const { return FServer.ClientCount(); }
  TSocketServer& Server() { return FServer; }

 private:
  std::atomic<int> FAccepted{0};
  TSocketServer FServer;
};

// One round: kConnectionsPerRound connects, each reset at once, never more than kInFlight ahead
// of the server's accepts; the round ends when the server has accepted them all.
template <class TServer>
void AcceptRound(TServer& server) {
  const int base = server.Accepted();
  for (int i = 0; i < kConnectionsPerRound; ++i) {
    WaitFor([&] { return server.Accepted() - base >= i - kInFlight; });
    Reset(Connect(server.Port()));
  }
  WaitFor([&] { return server.Accepted() - base >= kConnectionsPerRound; });
}

void BM_AcceptRaw(benchmark::State& state) {
  TRawAcceptLoop raw(false);
  for (auto _ : state) AcceptRound(raw);
  state.SetItemsProcessed(state.iterations() * kConnectionsPerRound);
}

void BM_AcceptRawThreadPerConnection(benchmark::State& state) {
  TRawThreadPerConnection raw;
  for (auto _ : state) AcceptRound(raw);
  state.SetItemsProcessed(state.iterations() * kConnectionsPerRound);
}

void BM_AcceptServer(benchmark::State& state) {
  TCountingServer server;
  for (auto _ : state) AcceptRound(server);
  // Every served client freed itself (its reader saw the reset).
  WaitFor([&] { return server.Listed() == 0; });
  state.SetItemsProcessed(state.iterations() * kConnectionsPerRound);
}

long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return 0;
}

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// How long the idle clients are watched: longer than the readers' 5-second wait, so their
// periodic wake-ups are in it. LU_BENCH_IDLE_SECONDS changes it.
double IdleSeconds() {
  const char* v = std::getenv("LU_BENCH_IDLE_SECONDS");
  return v ? std::atof(v) : 10.0;
}

// 1,000 connected clients that send nothing: resident memory and threads added, and processor
// time spent per second of wall time (1.0 is one core) while they stay idle.
template <class TMake>
void IdleRun(benchmark::State& state, TMake make) {
  for (auto _ : state) {
    const long rssBefore = StatusField("VmRSS");
    const long threadsBefore = StatusField("Threads");
    auto server = make();
    std::vector<int> clients;
    clients.reserve(kIdleClients);
    for (int i = 0; i < kIdleClients; ++i) {
      WaitFor([&] { return server->Accepted() >= i - kInFlight; });
      clients.push_back(Connect(server->Port()));
    }
    WaitFor([&] { return server->Accepted() >= kIdleClients; });
    const long rssAfter = StatusField("VmRSS");
    const long threadsAfter = StatusField("Threads");
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(IdleSeconds()));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["rss_MB"] = static_cast<double>(rssAfter - rssBefore) / 1024.0;
    state.counters["threads"] = static_cast<double>(threadsAfter - threadsBefore);
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    for (int fd : clients) Reset(fd);
    server.reset();
  }
}

void BM_IdleRaw(benchmark::State& state) {
  IdleRun(state, [] { return std::make_unique<TRawAcceptLoop>(true); });
}

void BM_IdleRawThreadPerConnection(benchmark::State& state) {
  IdleRun(state, [] { return std::make_unique<TRawThreadPerConnection>(); });
}

void BM_IdleServer(benchmark::State& state) {
  IdleRun(state, [] { return std::make_unique<TCountingServer>(); });
}

BENCHMARK(BM_AcceptRaw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AcceptRawThreadPerConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AcceptServer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdleRaw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleRawThreadPerConnection)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  // 1,000 clients and their 1,000 served ends live in this one process.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
