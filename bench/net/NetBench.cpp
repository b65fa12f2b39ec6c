// Loopback throughput and small-write latency of the socket layer, each against the same traffic
// through raw POSIX calls in the same run; and how fast a Close from another thread ends a
// blocked wait and a connect in progress.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nvSocket.h"
#include "nvSocketServer.h"

namespace {
// The chunk size for throughput, and the buffer size of a draining peer.
constexpr size_t kChunk = 65536;
// The size of every echo message. The echo peer and the readers all count in units of it.
constexpr size_t kSmall = 32;
// Each throughput round moves 1 MiB in chunks of 64 KiB.
constexpr int kChunksPerRound = 16;
// 16 × 65536 = 1,048,576 bytes per iteration, the figure that SetBytesProcessed multiplies by.
constexpr size_t kRoundBytes = kChunksPerRound * kChunk;

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it back
// into port. Any failure throws.
int ListenLoopback(int backlog, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("listen");
  port = ntohs(a.sin_port);
  return fd;
}

// A blocking connect. TCP_NODELAY makes 32-byte messages go out at once instead of waiting to be
// merged with later ones.
int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Blocks until a client has connected. Callers therefore connect first and accept second, relying
// on the backlog to hold the finished handshake.
int AcceptOne(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops over partial reads until n bytes are in. Returns false on error or at EOF, when recv
// returns 0, as it does after the other side shuts down.
bool RecvAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The far end of a link on its own thread: drains everything, or echoes fixed-size messages.
class TPeer {
 public:
  enum TMode { Drain, Echo };
  // Listens at once, so Port is known before anyone connects.
  explicit TPeer(TMode mode) : FMode(mode) { FListener = ListenLoopback(4, FPort); }
  ~TPeer() { Stop(); }
  uint16_t Port() const { return FPort; }
  // Must be called after the client has connected, since AcceptOne blocks until then. The serving
  // thread starts only after the accept.
  void Run() {
    FConn = AcceptOne(FListener);
    FThread = std::thread([this] {
      std::vector<char> buf(kChunk);
      // Drain discards everything until EOF or error. Echo sends back each 32-byte message once it
      // is whole, so one client send gets exactly one reply.
      if (FMode == Drain) {
        while (::recv(FConn, buf.data(), buf.size(), 0) > 0) {
        }
      } else {
        while (RecvAll(FConn, buf.data(), kSmall) && SendAll(FConn, buf.data(), kSmall)) {
        }
      }
    });
  }
  // shutdown wakes the serving thread from recv, which then returns 0, so join cannot hang. The
  // descriptors are closed only after the join, so none is reused while the thread still reads.
  // Setting them to -1 makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (FConn >= 0) ::shutdown(FConn, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    if (FConn >= 0) ::close(FConn);
    if (FListener >= 0) ::close(FListener);
    FConn = FListener = -1;
  }

 private:
  TMode FMode;
  int FListener = -1;
  int FConn = -1;
  uint16_t FPort = 0;
  std::thread FThread;
};

// The loopback address in network byte order, the form passed to TdsSocket::ConnectTo in this
// file.
uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

using Clock = std::chrono::steady_clock;

// --- throughput ---------------------------------------------------------------------------------

void BM_Throughput_RawSend(benchmark::State& state) {
  // The draining peer keeps the receive side empty, so only the sending path limits the rate.
  TPeer peer(TPeer::Drain);
  // Connects before Run, because Run blocks in accept.
  int fd = ConnectLoopback(peer.Port());
  peer.Run();
  std::vector<char> data(kChunk, 'x');
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerRound; ++i)
      if (!SendAll(fd, data.data(), data.size())) state.SkipWithError("send failed");
  }
  // Each iteration moves kRoundBytes, so the report is in bytes per second of wall time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRoundBytes);
  ::close(fd);
}

void BM_Throughput_WriteAll(benchmark::State& state) {
  // Same traffic as BM_Throughput_RawSend, sent through TdsSocket::WriteAll.
  TPeer peer(TPeer::Drain);
  TdsSocket s;
  s.SetLowLatencyOverBandWidth(true);
  s.CreateSocket();
  if (!s.ConnectTo(Loopback(), peer.Port())) return state.SkipWithError("connect failed");
  peer.Run();
  std::vector<char> data(kChunk, 'x');
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerRound; ++i)
      if (!s.WriteAll(data.data(), static_cast<int32_t>(data.size()))) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRoundBytes);
}

// WriteStream of 1 MiB in chunks of SendPacketSize, as the packet client sends its bodies.
void BM_Throughput_WriteStream(benchmark::State& state) {
  TPeer peer(TPeer::Drain);
  TdsSocket s;
  s.SetLowLatencyOverBandWidth(true);
  s.CreateSocket();
  if (!s.ConnectTo(Loopback(), peer.Port())) return state.SkipWithError("connect failed");
  peer.Run();
  // The stream is filled once with 1 MiB. Each iteration rewinds it, so WriteStream sends all of
  // it again.
  TMemoryStream ms;
  std::vector<char> data(kRoundBytes, 'x');
  ms.Write(data.data(), static_cast<int32_t>(data.size()));
  for (auto _ : state) {
    ms.SetPosition(0);
    if (!s.WriteStream(ms)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// --- small-write latency: one 32-byte write, echoed by the peer, read back ---------------------

void BM_Latency_RawPingPong(benchmark::State& state) {
  // One iteration is one full round trip: 32 bytes out and the same 32 back.
  TPeer peer(TPeer::Echo);
  int fd = ConnectLoopback(peer.Port());
  peer.Run();
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  char back[kSmall];
  for (auto _ : state) {
    if (!SendAll(fd, msg, kSmall) || !RecvAll(fd, back, kSmall)) state.SkipWithError("echo failed");
  }
  ::close(fd);
}

void BM_Latency_WrapperPingPong(benchmark::State& state) {
  TPeer peer(TPeer::Echo);
  TdsSocket s;
  s.SetLowLatencyOverBandWidth(true);
  s.CreateSocket();
  if (!s.ConnectTo(Loopback(), peer.Port())) return state.SkipWithError("connect failed");
  peer.Run();
  const std::string msg(kSmall, 'p');
  char back[kSmall];
  for (auto _ : state) {
    if (!s.WriteStr(msg)) state.SkipWithError("write failed");
    size_t got = 0;
    // Read may return fewer bytes than asked, so it loops until all 32 are back. A failure skips
    // the benchmark and leaves the loop.
    while (got < kSmall) {
      int32_t n = s.Read(back + got, static_cast<int32_t>(kSmall - got));
      if (n <= 0) {
        state.SkipWithError("read failed");
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
}

// The same echo, received on a reader thread and handed back to the writer: the raw floor is a
// thread of its own that polls and reads, as the client's reader does.
void BM_Latency_RawReaderThread(benchmark::State& state) {
  TPeer peer(TPeer::Echo);
  int fd = ConnectLoopback(peer.Port());
  peer.Run();
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  // The reader only counts whole 32-byte messages and hands the count to the timing thread. The
  // data itself is never looked at.
  std::thread reader([&] {
    char buf[1024];
    size_t pending = 0;
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 5 s timeout makes the loop recheck stop even when nothing arrives. The shutdown at the
      // end also wakes it.
      if (::poll(&p, 1, 5000) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // pending carries a partial message over. A recv of 40 bytes counts one message and leaves
      // 8, and a following 24 complete the next one.
      pending += static_cast<size_t>(n);
      while (pending >= kSmall) {
        pending -= kSmall;
        received.fetch_add(1);
        received.notify_one();
      }
    }
  });
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  uint64_t expected = 0;
  for (auto _ : state) {
    if (!SendAll(fd, msg, kSmall)) state.SkipWithError("send failed");
    ++expected;
    // Blocks on the atomic until the reader's count reaches this iteration's number, so each
    // iteration covers the send, the echo and the hand-over.
    for (uint64_t v = received.load(); v < expected; v = received.load()) received.wait(v);
  }
  // stop, then shutdown, wakes the reader from poll or recv so it can be joined before the
  // descriptor is closed.
  stop = true;
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
}

class TBenchClient : public TSocketClient {
 public:
  // Shutdown is called in the derived destructor, while Received and FPending still exist.
  ~TBenchClient() override { Shutdown(); }
  std::atomic<uint64_t> Received{0};

 protected:
  // Counts the same way as the raw reader. It reads what is there, keeps the remainder in FPending
  // and wakes the waiter once per complete 32-byte message. A missing socket, or a read of zero or
  // less, changes nothing.
  void DataAvailable() override {
    char buf[1024];
    auto s = Socket();
    int32_t n = s ? s->Read(buf, sizeof buf) : 0;
    if (n <= 0) return;
    FPending += static_cast<size_t>(n);
    while (FPending >= kSmall) {
      FPending -= kSmall;
      Received.fetch_add(1);
      Received.notify_one();
    }
  }

 private:
  size_t FPending = 0;
};

void BM_Latency_ClientReaderThread(benchmark::State& state) {
  TPeer peer(TPeer::Echo);
  TBenchClient c;
  // This ConnectTo takes the host as text, unlike TdsSocket's numeric address.
  if (!c.ConnectTo(u"127.0.0.1", peer.Port())) return state.SkipWithError("connect failed");
  peer.Run();
  auto s = c.Socket();
  const std::string msg(kSmall, 'p');
  uint64_t expected = 0;
  for (auto _ : state) {
    if (!s->WriteStr(msg)) state.SkipWithError("write failed");
    ++expected;
    for (uint64_t v = c.Received.load(); v < expected; v = c.Received.load()) c.Received.wait(v);
  }
}

// --- paired runs: raw and wrapper alternate message by message, so load on the machine hits both
// alike; the counters are the medians of the single round trips and their ratio.

double MedianUs(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  // Sorts in place. An empty vector gives 0, and an even count gives the upper of the two middle
  // values; with 4 samples, that is index 2.
  return v.empty() ? 0 : v[v.size() / 2];
}

void ReportPair(benchmark::State& state, std::vector<double>& raw, std::vector<double>& nv) {
  double r = MedianUs(raw), n = MedianUs(nv);
  state.counters["raw_us"] = r;
  state.counters["nv_us"] = n;
  // A raw median of 0 reports a ratio of 0.
  state.counters["nv_over_raw"] = r > 0 ? n / r : 0;
}

void BM_Paired_PingPong(benchmark::State& state) {
  // Two separate echo peers, one per side, so neither side's echo waits behind the other's.
  TPeer rawPeer(TPeer::Echo), nvPeer(TPeer::Echo);
  int fd = ConnectLoopback(rawPeer.Port());
  rawPeer.Run();
  TdsSocket s;
  s.SetLowLatencyOverBandWidth(true);
  s.CreateSocket();
  if (!s.ConnectTo(Loopback(), nvPeer.Port())) return state.SkipWithError("connect failed");
  nvPeer.Run();
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  const std::string nvMsg(kSmall, 'p');
  char back[kSmall];
  std::vector<double> raw, nv;
  // The raw round trip runs from t0 to t1, then the wrapper's from t1 to t2, in the same
  // iteration.
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!SendAll(fd, msg, kSmall) || !RecvAll(fd, back, kSmall)) state.SkipWithError("echo failed");
    auto t1 = Clock::now();
    s.WriteStr(nvMsg);
    for (size_t got = 0; got < kSmall;) {
      int32_t n = s.Read(back + got, static_cast<int32_t>(kSmall - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    auto t2 = Clock::now();
    raw.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    nv.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  ReportPair(state, raw, nv);
  ::close(fd);
}

void BM_Paired_ReaderThread(benchmark::State& state) {
  TPeer rawPeer(TPeer::Echo), nvPeer(TPeer::Echo);
  int fd = ConnectLoopback(rawPeer.Port());
  rawPeer.Run();
  std::atomic<uint64_t> rawReceived{0};
  std::atomic<bool> stop{false};
  // The same reader as in BM_Latency_RawReaderThread, counting whole messages.
  std::thread reader([&] {
    char buf[1024];
    size_t pending = 0;
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (pending += static_cast<size_t>(n); pending >= kSmall; pending -= kSmall) {
        rawReceived.fetch_add(1);
        rawReceived.notify_one();
      }
    }
  });
  TBenchClient c;
  if (!c.ConnectTo(u"127.0.0.1", nvPeer.Port())) return state.SkipWithError("connect failed");
  nvPeer.Run();
  auto s = c.Socket();
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  const std::string nvMsg(kSmall, 'p');
  std::vector<double> raw, nv;
  uint64_t expected = 0;
  for (auto _ : state) {
    // Both sides send one message per iteration, so one expected count serves both.
    ++expected;
    auto t0 = Clock::now();
    SendAll(fd, msg, kSmall);
    for (uint64_t v = rawReceived.load(); v < expected; v = rawReceived.load()) rawReceived.wait(v);
    auto t1 = Clock::now();
    s->WriteStr(nvMsg);
    for (uint64_t v = c.Received.load(); v < expected; v = c.Received.load()) c.Received.wait(v);
    auto t2 = Clock::now();
    raw.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    nv.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  ReportPair(state, raw, nv);
  stop = true;
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
}

// --- Close from another thread ------------------------------------------------------------------

void BM_CloseEndsBlockedWait(benchmark::State& state) {
  // One listener serves all iterations.
  uint16_t port;
  int listener = ListenLoopback(16, port);
  for (auto _ : state) {
    TdsSocket s;
    s.CreateSocket();
    s.ConnectTo(Loopback(), port);
    // Accepting here means the connection is fully set up before the wait starts.
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::atomic<bool> waiting{false};
    Clock::time_point woke;
    std::thread waiter([&] {
      // The flag is set just before WaitForData, so the main thread knows the waiter is about to
      // block.
      waiting = true;
      s.WaitForData(-1, -1);
      woke = Clock::now();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let it block in the wait
    // Manual time runs from just before Close until the waiter returned.
    Clock::time_point start = Clock::now();
    s.Close();
    waiter.join();
    state.SetIterationTime(std::chrono::duration<double>(woke - start).count());
    ::close(accepted);
  }
  ::close(listener);
}

void BM_CloseEndsConnectInProgress(benchmark::State& state) {
  // A full accept queue: the handshake gets no answer, the connect hangs.
  uint16_t port;
  // Nothing ever accepts on this listener, so the filler connection stays queued for the whole
  // run.
  int listener = ListenLoopback(0, port);
  int filler = ConnectLoopback(port);
  // At 600000 ms, far above the few milliseconds measured, so the connect ends through Close and
  // not by time-out. The default is restored after the loop.
  TdsSocket::SetConnectTimeoutForTest(600000);
  for (auto _ : state) {
    TdsSocket s;
    s.CreateSocket();
    std::atomic<bool> connecting{false};
    Clock::time_point ended;
    std::thread connector([&] {
      connecting = true;
      s.ConnectTo(Loopback(), port);
      ended = Clock::now();
    });
    while (!connecting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Clock::time_point start = Clock::now();
    s.Close();
    connector.join();
    // Time from Close to the return of ConnectTo.
    state.SetIterationTime(std::chrono::duration<double>(ended - start).count());
  }
  TdsSocket::SetConnectTimeoutForTest(TdsSocket::DefaultConnectTimeoutMs);
  ::close(filler);
  ::close(listener);
}
}  // namespace

// Each of these runs for at least 0.5 s of real time, and the paired ones for 1 s.
BENCHMARK(BM_Throughput_RawSend)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Throughput_WriteAll)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Throughput_WriteStream)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Latency_RawPingPong)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Latency_WrapperPingPong)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Latency_RawReaderThread)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Latency_ClientReaderThread)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_Paired_PingPong)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Paired_ReaderThread)->MinTime(1.0)->UseRealTime();
// 50 iterations with manual time, so only the interval from Close to wake-up counts, not the
// set-up.
BENCHMARK(BM_CloseEndsBlockedWait)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloseEndsConnectInProgress)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
