#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestPeer.h"
#include "TextCodec.h"
#include "Threads.h"
#include "Ticks.h"
#include "nvSocketServer.h"
#include "nvWinsock.h"
#include "nvXMLClientServer.h"

namespace {
// The descriptors the process holds, in order: a served connection that is never closed shows
// here. A number that a waiting accept has set aside for its connection does not.
std::vector<int> DescriptorList() {
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::stoi(e->d_name);
      if (fd != ::dirfd(d)) fds.push_back(fd);
    }
    ::closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

int OpenDescriptors() { return static_cast<int>(DescriptorList().size()); }

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// One datagram from a socket of its own to 127.0.0.1:port.
bool SendDatagram(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to = LoopbackAddress(port);
  bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
              static_cast<ssize_t>(text.size());
  ::close(fd);
  return sent;
}

// A raw peer of the server: connects to 127.0.0.1, sends, ends the link either way.
class TRawClient {
 public:
  TRawClient() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit TRawClient(uint16_t port) : TRawClient() { Connect(port); }
  ~TRawClient() { Close(); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  bool Connect(uint16_t port) {
    sockaddr_in a = LoopbackAddress(port);
    return FFd >= 0 && ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool Send(const std::string& s) { return ::send(FFd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // True when the server ended the link (an orderly end or a reset) within the time.
  bool WaitForEnd(int timeoutMs = 10000) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(FFd, &c, 1, 0) <= 0;
  }
  void Reset() {
    linger l{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  // A send that cannot go on for this long fails instead of blocking the test.
  void LimitSends(int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

 private:
  int FFd;
};

// Counts the instances of the test clients, so a test sees every client freed.
std::atomic<int> gLiveClients{0};

// A served client that records what it receives and how it was set up. ServerClientInit reads
// the settings of the test (time-out, raising) from the process-wide knobs below.
std::atomic<uint32_t> gClientTimeout{60000};
std::atomic<bool> gDisableTimeout{false};
std::atomic<bool> gRaiseInInit{false};

class TServedClient : public TSocketClient {
 public:
  TServedClient() { ++gLiveClients; }
  ~TServedClient() override {
    Shutdown();
    --gLiveClients;
  }
  static std::mutex Lock;
  static std::string Received;
  static int InitsWithSocketAndServer;

 protected:
  void ServerClientInit() override {
    {
      std::lock_guard<std::mutex> g(Lock);
      if (Socket() && Server()) ++InitsWithSocketAndServer;
    }
    SetTimeoutValue(gClientTimeout);
    if (gDisableTimeout) DisableTimeout();
    if (gRaiseInInit) throw std::runtime_error("init failed");
  }
  void DataAvailable() override {
    auto s = Socket();
    char buf[256];
    int32_t n = s ? s->Read(buf, sizeof buf) : -1;
    if (n <= 0) return;
    std::string text(buf, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> g(Lock);
      Received += text;
    }
    // On its own reader thread: the client ends its link and frees itself.
    if (text.find("bye") != std::string::npos) Close();
  }
};
std::mutex TServedClient::Lock;
std::string TServedClient::Received;
int TServedClient::InitsWithSocketAndServer = 0;

// A datagram client: records each datagram and its sender.
class TUDPServedClient : public TServedClient {
 public:
  static std::string Datagrams;
  static uint32_t LastSender;

 protected:
  void DataAvailable() override {
    auto s = Socket();
    char buf[256];
    uint32_t from = 0;
    uint16_t port = 0;
    int32_t n = s ? s->ReadFrom(buf, sizeof buf, from, port) : -1;
    if (n <= 0) return;
    std::lock_guard<std::mutex> g(Lock);
    Datagrams.append(buf, static_cast<size_t>(n));
    LastSender = from;
  }
};
std::string TUDPServedClient::Datagrams;
uint32_t TUDPServedClient::LastSender = 0;

// Records the server's events and log lines, and counts the time-out thread's passes.
class TRecordingServer : public TSocketServer {
 public:
  TRecordingServer() {
    SetOnMonitoredStateChanged([this](TSocketServerMonitoredState s, const std::u16string&) { Add(States, s); });
    SetOnMonitoredClientCountChanged([this](int32_t n) { Add(Counts, n); });
    SetOnClientConnect([this](TSocketServer*, TSocketClient* c) { Add(Connected, c->ID()); });
    SetOnClientDisconnect([this](TSocketServer*, TSocketClient* c) { Add(Disconnected, c->ID()); });
    SetLogEvent([this](TSocketServer*, const std::u16string& m) { Add(Lines, Utf16ToUtf8(m)); });
  }
  ~TRecordingServer() override { Shutdown(); }

  template <class T>
  std::vector<T> Get(const std::vector<T>& v) {
    std::lock_guard<std::mutex> g(FLockRec);
    return v;
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(FLockRec);
    return std::find(Lines.begin(), Lines.end(), text) != Lines.end();
  }
  bool LoggedStart(const std::string& prefix) {
    std::lock_guard<std::mutex> g(FLockRec);
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // The IDs of the listed clients, read under the server lock.
  std::vector<uint32_t> ListedIDs() {
    std::vector<uint32_t> ids;
    Lock();
    for (int32_t i = 0; TSocketClient* c = GetClient(i); ++i) ids.push_back(c->ID());
    UnLock();
    return ids;
  }

  std::vector<TSocketServerMonitoredState> States;
  std::vector<int32_t> Counts;
  std::vector<uint32_t> Connected, Disconnected;
  std::vector<std::string> Lines;
  std::atomic<int> Ticks{0};

 protected:
  void TimeoutTick() override { ++Ticks; }

 private:
  template <class T>
  void Add(std::vector<T>& v, T value) {
    std::lock_guard<std::mutex> g(FLockRec);
    v.push_back(value);
  }
  std::mutex FLockRec;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gClientTimeout = 60000;
    gDisableTimeout = false;
    gRaiseInInit = false;
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    TServedClient::Received.clear();
    TServedClient::InitsWithSocketAndServer = 0;
    TUDPServedClient::Datagrams.clear();
  }
  void TearDown() override {
    SetServerTickForTest(0);
    SetTickOffsetForTest(0);
    EXPECT_TRUE(WaitUntil([] { return gLiveClients.load() == 0; })) << "clients left alive";
  }
  static std::string Received() {
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    return TServedClient::Received;
  }
};

TEST_F(ServerTest, AcceptsNumberedClientsAndStopFreesThemAll) {
  TRecordingServer server;
  server.SetVerboseLogging(true);
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  const uint16_t port = server.Port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(server.Running());

  TRawClient a(port), b(port), c(port);
  // The count is set before the events run.
  ASSERT_TRUE(WaitUntil([&] { return server.Get(server.Connected).size() == 3; }));
  EXPECT_EQ(server.Get(server.Connected), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(server.Get(server.Counts), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(server.ListedIDs(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(server.Get(server.States), (std::vector<TSocketServerMonitoredState>{sssStarted, sssListening}));
  EXPECT_TRUE(server.Logged("Waiting for a Sorvik client to connect..."));
  EXPECT_TRUE(server.Logged("Accepted socket connection from 127.0.0.1. Total: 2 connected clients."));
  EXPECT_TRUE(server.Logged("Adding client to server: 127.0.0.1"));
  EXPECT_TRUE(server.Logged("Starting client reader: 127.0.0.1"));
  {
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    EXPECT_EQ(TServedClient::InitsWithSocketAndServer, 3);
  }

  server.Stop();
  EXPECT_EQ(server.ClientCount(), 0);
  EXPECT_EQ(gLiveClients.load(), 0) << "Stop returned before every client was freed";
  EXPECT_FALSE(server.Running());
  auto gone = server.Get(server.Disconnected);
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(server.Get(server.States),
            (std::vector<TSocketServerMonitoredState>{sssStarted, sssListening, sssTerminated, sssDisabled}));
  EXPECT_TRUE(server.Logged("Shutting down socket server."));
  EXPECT_TRUE(a.WaitForEnd());
  EXPECT_TRUE(b.WaitForEnd());
  EXPECT_TRUE(c.WaitForEnd());

  // A new start numbers from 1 again, on the same port although the old connections linger.
  ASSERT_TRUE(server.Start(port)) << Utf16ToUtf8(server.LastError());
  TRawClient d(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  EXPECT_EQ(server.ListedIDs(), (std::vector<uint32_t>{1}));
}

// However a link ends, its client frees itself and leaves the list.
TEST_F(ServerTest, ClientLeavesTheListHoweverItsLinkEnds) {
  enum class End { PeerClose, PeerReset, ClientClosesItself };
  for (End end : {End::PeerClose, End::PeerReset, End::ClientClosesItself}) {
    SCOPED_TRACE(static_cast<int>(end));
    TRecordingServer server;
    server.SetClientClass(SocketClientClass<TServedClient>());
    ASSERT_TRUE(server.Start(0));
    TRawClient keep(server.Port());
    TRawClient peer(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
    switch (end) {
      case End::PeerClose: peer.Close(); break;
      case End::PeerReset: peer.Reset(); break;
      case End::ClientClosesItself:
        ASSERT_TRUE(peer.Send("bye"));
        EXPECT_TRUE(peer.WaitForEnd());
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1 && gLiveClients.load() == 1; }));
    EXPECT_EQ(server.Get(server.Disconnected), (std::vector<uint32_t>{2}));
    EXPECT_EQ(server.ListedIDs(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(server.Get(server.Counts), (std::vector<int32_t>{1, 2, 1}));
    EXPECT_TRUE(server.Running());
  }
}

TEST_F(ServerTest, DerivedClientClassReceivesData) {
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  TRawClient peer(server.Port());
  ASSERT_TRUE(peer.Send("hello server"));
  EXPECT_TRUE(WaitUntil([] { return Received() == "hello server"; })) << Received();
}

// The packet client is served like any client class: it parses what a peer sends, and frees
// itself on its own reader thread when the peer goes.
TEST_F(ServerTest, PacketClientServedThroughItsClass) {
  std::mutex lock;
  std::vector<std::u16string> received;
  TRecordingServer server;
  server.SetClientClass([&]() -> TSocketClient* {
    auto* c = new TXMLClient();
    c->SetOnPacket([&](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
      std::lock_guard<std::mutex> g(lock);
      received.push_back(p.PacketType() + u"/" + p.PacketSubType());
    });
    return c;
  });
  ASSERT_TRUE(server.Start(0));
  {
    TXMLClient sender;
    ASSERT_TRUE(sender.ConnectTo(u"127.0.0.1", server.Port()));
    ASSERT_TRUE(sender.SendPacket(u"remote", u"register", nullptr, 0));
    ASSERT_TRUE(sender.SendPacket(u"remote", u"cue", nullptr, 0));
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      return received.size() == 2;
    }));
    EXPECT_EQ(server.ClientCount(), 1);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(received, (std::vector<std::u16string>{u"remote/register", u"remote/cue"}));
}

// The base class drops what it receives, so a chatty peer neither stalls nor spins the reader,
// and the data counts as traffic for the time-out.
TEST_F(ServerTest, BaseClientDrainsWhatItReceives) {
  TRecordingServer server;
  ASSERT_TRUE(server.Start(0));
  TRawClient peer(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  peer.LimitSends(10);
  const std::string chunk(64 * 1024, 'x');
  // 16 MB through a loopback link whose buffers hold a few MB: only a draining reader takes it.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(peer.Send(chunk)) << i;
  peer.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
}

TEST_F(ServerTest, StartFailsOnAPortInUse) {
  TTestPeer holder;  // listens on the port
  TRecordingServer server;
  EXPECT_FALSE(server.Start(holder.Port()));
  EXPECT_EQ(Utf16ToUtf8(server.LastError()), "unable to bind socket to port");
  EXPECT_EQ(server.Get(server.States), (std::vector<TSocketServerMonitoredState>{sssStarted, sssTerminated}));
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(server.ClientCount(), 0);
}

// A served client whose initialisation raised is logged, still served, and still freed by Stop.
TEST_F(ServerTest, RaisingInitialisationIsLoggedAndStopStillReturns) {
  gRaiseInInit = true;
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  TRawClient peer(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  EXPECT_TRUE(server.Logged("Exception during client initialization: init failed"));
  ASSERT_TRUE(peer.Send("still served"));
  EXPECT_TRUE(WaitUntil([] { return Received() == "still served"; }));
  server.Stop();
  EXPECT_EQ(gLiveClients.load(), 0);
  EXPECT_TRUE(peer.WaitForEnd());

  // A UDP start serves its bound socket through the same steps.
  TRecordingServer udp;
  udp.SetClientClass(SocketClientClass<TUDPServedClient>());
  ASSERT_TRUE(udp.StartUDP(Loopback(), 0));
  EXPECT_EQ(udp.ClientCount(), 1);
  EXPECT_TRUE(udp.Logged("Exception during client initialization: init failed"));
  ASSERT_TRUE(SendDatagram(udp.Port(), "still served"));
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    return TUDPServedClient::Datagrams == "still served";
  }));
  udp.Stop();
  EXPECT_EQ(gLiveClients.load(), 0);
}

TEST_F(ServerTest, PeersThatResetAtOnceLeaveTheServerAccepting) {
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  for (size_t i = 1; i <= 20; ++i) {
    TRawClient rude(server.Port());
    rude.Reset();
    // One at a time: a burst would only overflow the backlog of 5 and wait for SYN retries.
    ASSERT_TRUE(WaitUntil([&] { return server.Get(server.Connected).size() == i; }));
  }
  TRawClient polite(server.Port());
  ASSERT_TRUE(polite.Send("after the resets"));
  EXPECT_TRUE(WaitUntil([] { return Received() == "after the resets"; }));
  EXPECT_TRUE(server.Running());
  EXPECT_FALSE(server.LoggedStart("*Error"));
}

// Out of descriptors, accept fails; the server backs off and serves the waiting peer once
// descriptors are free again. A waiting accept already holds the descriptor number it will hand
// out, so after the limit is lowered the test interrupts it: the next one asks under the limit.
// The peer connects only once that has failed, so nothing is served while the process has no
// descriptor to spare (the sanitizers need a few of their own).
std::atomic<bool> gAcceptInterrupted{false};

TEST_F(ServerTest, RunningOutOfDescriptorsDoesNotStopTheServer) {
  struct sigaction interrupt {}, before {};
  // No SA_RESTART: the accept returns EINTR and is made again.
  interrupt.sa_handler = [](int) { gAcceptInterrupted = true; };
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &before), 0);
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  std::vector<pid_t> acceptor;
  ASSERT_TRUE(WaitUntil([&] { return (acceptor = ThreadsNamed("socket accept")).size() == 1; }));
  TRawClient peer;  // its descriptor exists before the limit is lowered
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Below the number that the waiting accept set aside, so that the accept made again fails too.
  int lowest = 0;
  for (int fd : DescriptorList())
    if (fd == lowest) ++lowest;
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ::syscall(SYS_tgkill, ::getpid(), acceptor[0], SIGUSR1);
  const bool refused = WaitUntil([&] { return server.Logged("*Error, accept didn't return a client: 10024"); });
  const bool connected = refused && peer.Connect(server.Port());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  // The signal may reach a thread that is not running only now; until then the handler stays.
  EXPECT_TRUE(WaitUntil([] { return gAcceptInterrupted.load(); }));
  ::sigaction(SIGUSR1, &before, nullptr);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(peer.Send("served late"));
  EXPECT_TRUE(WaitUntil([] { return Received() == "served late"; }));
  EXPECT_TRUE(server.Running());
}

TEST(ServerAcceptErrors, OnlyEndOfTheListenerEndsTheLoop) {
  struct Case {
    int err;
    bool transient, exhausted;
  };
  const Case cases[] = {
      {ECONNABORTED, true, false}, {EINTR, true, false},      {EAGAIN, true, false},
      {EPROTO, true, false},       {ENETDOWN, true, false},   {EHOSTUNREACH, true, false},
      {EMFILE, false, true},       {ENFILE, false, true},     {ENOBUFS, false, true},
      {EINVAL, false, false},      {EBADF, false, false},     {ENOTSOCK, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const int32_t wsa = WSAErrorFromErrno(c.err);
    EXPECT_EQ(TransientAcceptError(wsa), c.transient);
    EXPECT_EQ(ExhaustedAcceptError(wsa), c.exhausted);
  }
}

// A silent client is closed by the time-out thread; one with its time-out disabled is not.
TEST_F(ServerTest, SilentClientClosedAfterItsTimeout) {
  SetServerTickForTest(10);
  gClientTimeout = 100;
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    gDisableTimeout = disabled;
    TRecordingServer server;
    server.SetClientClass(SocketClientClass<TServedClient>());
    ASSERT_TRUE(server.Start(0));
    TRawClient peer(server.Port());
    // Taken, as its connect event tells: the count may be read only after the time-out has run.
    ASSERT_TRUE(WaitUntil([&] { return server.Get(server.Connected).size() == 1; }));
    if (!disabled) {
      EXPECT_TRUE(peer.WaitForEnd());
      EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    } else {
      // Passes of the time-out thread well past the time-out.
      const uint32_t listed = GetTickCount();
      ASSERT_TRUE(WaitUntil([&] { return GetTickCount() - listed > 500; }));
      const int ticks = server.Ticks.load();
      ASSERT_TRUE(WaitUntil([&] { return server.Ticks.load() > ticks + 2; }));
      EXPECT_EQ(server.ClientCount(), 1);
      EXPECT_FALSE(peer.WaitForEnd(0));
    }
  }
}

// Elapsed time is taken modulo 2^32: the wrap of the tick count times no live client out.
TEST_F(ServerTest, TickWrapTimesNoClientOut) {
  SetServerTickForTest(10);
  const uint32_t raw = GetTickCount();
  SetTickOffsetForTest(0xFFFFFFFFu - 150u - raw);  // the counter wraps 150 ms from now
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TServedClient>());
  ASSERT_TRUE(server.Start(0));
  TRawClient peer(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  ASSERT_TRUE(WaitUntil([] { return GetTickCount() < 0x80000000u; }));
  const int ticks = server.Ticks.load();
  ASSERT_TRUE(WaitUntil([&] { return server.Ticks.load() > ticks + 3; }));
  EXPECT_EQ(server.ClientCount(), 1);
  EXPECT_FALSE(peer.WaitForEnd(0));
}

// A descendant whose constructor takes many ticks of the shortened clock: the time-out thread
// must not dispatch its TimeoutTick while the constructor still runs.
std::atomic<bool> gSlowServerBuilt{false};
std::atomic<int> gTicksWhileBuilding{0}, gTicksOnceBuilt{0};

class TSlowlyBuiltServer : public TSocketServer {
 public:
  TSlowlyBuiltServer() {
    // A tick that came would end the wait; none may come.
    WaitUntil([] { return gTicksWhileBuilding.load() > 0; }, std::chrono::milliseconds(100));
    gSlowServerBuilt = true;
  }
  ~TSlowlyBuiltServer() override { Shutdown(); }

 protected:
  void TimeoutTick() override { ++(gSlowServerBuilt.load() ? gTicksOnceBuilt : gTicksWhileBuilding); }
};

TEST_F(ServerTest, TicksReachOnlyABuiltServerAndGoOnWhileStopped) {
  SetServerTickForTest(1);
  gSlowServerBuilt = false;
  gTicksWhileBuilding = 0;
  gTicksOnceBuilt = 0;
  TSlowlyBuiltServer server;
  EXPECT_EQ(gTicksWhileBuilding.load(), 0);
  ASSERT_TRUE(server.Start(0));
  ASSERT_TRUE(WaitUntil([] { return gTicksOnceBuilt.load() > 0; }));
  server.Stop();
  const int ticks = gTicksOnceBuilt.load();
  EXPECT_TRUE(WaitUntil([&] { return gTicksOnceBuilt.load() > ticks + 2; }));
}

// Two Shutdowns at once: each returns only once the time-out thread has ended. The thread's own
// thread-local object tells: it is destroyed before the thread can be joined.
class TTickThreadWatchingServer : public TSocketServer {
 public:
  ~TTickThreadWatchingServer() override { Shutdown(); }
  std::atomic<bool> Ticked{false}, TickThreadEnded{false};

 protected:
  void TimeoutTick() override {
    struct TAtThreadEnd {
      std::atomic<bool>* Ended;
      ~TAtThreadEnd() { *Ended = true; }
    };
    thread_local TAtThreadEnd atEnd{&TickThreadEnded};
    Ticked = true;
  }
};

TEST_F(ServerTest, TwoShutdownsAtOnceBothReturnOnceTheTimeoutThreadHasEnded) {
  SetServerTickForTest(1);
  for (int round = 0; round < 50; ++round) {
    TTickThreadWatchingServer server;
    ASSERT_TRUE(server.Start(0));
    server.Stop();  // the time-out thread goes on ticking
    ASSERT_TRUE(WaitUntil([&] { return server.Ticked.load(); }));
    std::atomic<int> ready{0};
    std::atomic<bool> early{false};
    auto shutdown = [&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      server.Shutdown();
      if (!server.TickThreadEnded.load()) early = true;
    };
    std::thread other(shutdown);
    shutdown();
    other.join();
    ASSERT_FALSE(early.load()) << "a Shutdown returned before the time-out thread ended, round " << round;
  }
}

// A Start at the same moment as a Shutdown: a server that runs once both have returned ticks.
// The Shutdown lingers in its stop report, so that the Start waits for it there.
TEST_F(ServerTest, AServerStartedAtTheSameMomentAsAShutdownTicks) {
  SetServerTickForTest(1);
  for (int round = 0; round < 40; ++round) {
    TRecordingServer server;
    std::atomic<bool> stopping{false};
    server.SetOnMonitoredStateChanged([&](TSocketServerMonitoredState state, const std::u16string&) {
      if (state == sssDisabled && !stopping.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(server.Start(0));
    std::thread shutdown([&] { server.Shutdown(); });
    while (!stopping.load()) std::this_thread::yield();
    server.Start(0);
    shutdown.join();
    if (!server.Running()) continue;  // the Shutdown came last
    const int ticks = server.Ticks.load();
    ASSERT_TRUE(WaitUntil([&] { return server.Ticks.load() > ticks + 2; })) << "no ticks, round " << round;
  }
}

// A start that cannot make one of its threads fails as any failed start does, without raising,
// and leaves nothing behind that keeps the next start from serving, ticking and timing out.
TEST_F(ServerTest, AStartThatCannotMakeAThreadFailsAndTheNextStartServesAndTimesOut) {
  SetServerTickForTest(10);
  gClientTimeout = 100;
  struct Case {
    const char* name;
    const char* thread;
    bool udp;
    const char* error;  // LastError afterwards
    const char* logged;
  };
  const Case cases[] = {
      {"time-out thread", "socket timeout", false, "unable to create thread", "Exception while starting the server: "},
      {"accept thread", "socket accept", false, "unable to create thread", "Exception while starting the server: "},
      {"time-out thread, UDP", "socket timeout", true, "unable to create thread", "Exception while starting the server: "},
      {"reader of the UDP client", "socket reader", true, "", "Exception while starting the client: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingServer server;
    server.SetClientClass(c.udp ? SocketClientClass<TUDPServedClient>() : SocketClientClass<TServedClient>());
    auto start = [&] { return c.udp ? server.StartUDP(Loopback(), 0) : server.Start(0); };
    FailThreadsForTest(c.thread, 1);
    bool started = true;
    EXPECT_NO_THROW(started = start());
    FailThreadsForTest(c.thread, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(Utf16ToUtf8(server.LastError()), c.error);
    EXPECT_TRUE(server.LoggedStart(c.logged));
    EXPECT_EQ(server.Get(server.States), (std::vector<TSocketServerMonitoredState>{sssStarted, sssTerminated}));
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.ClientCount(), 0);
    EXPECT_EQ(gLiveClients.load(), 0);

    ASSERT_TRUE(start());
    const int ticks = server.Ticks.load();
    EXPECT_TRUE(WaitUntil([&] { return server.Ticks.load() > ticks + 2; })) << "no time-out thread";
    if (c.udp) {
      ASSERT_TRUE(SendDatagram(server.Port(), "ping"));
      EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> g(TServedClient::Lock);
        return TUDPServedClient::Datagrams == "ping";
      }));
      std::lock_guard<std::mutex> g(TServedClient::Lock);
      TUDPServedClient::Datagrams.clear();
    } else {
      TRawClient peer(server.Port());
      ASSERT_TRUE(WaitUntil([&] { return server.Get(server.Connected).size() == 1; }));
      EXPECT_TRUE(peer.WaitForEnd()) << "a silent client was not timed out";
      EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    }
  }
}

// The UDP client has no peer that could fall silent: the time-out thread leaves it alone.
TEST_F(ServerTest, UDPServerReceivesDatagramsAfterLongSilence) {
  SetServerTickForTest(10);
  gClientTimeout = 50;
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TUDPServedClient>());
  ASSERT_TRUE(server.StartUDP(Loopback(), 0));
  EXPECT_TRUE(server.UDP());
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(server.ListedIDs(), (std::vector<uint32_t>{1}));
  const uint32_t started = GetTickCount();
  ASSERT_TRUE(WaitUntil([&] { return GetTickCount() - started > 200; }));
  const int ticks = server.Ticks.load();
  ASSERT_TRUE(WaitUntil([&] { return server.Ticks.load() > ticks + 2; }));
  EXPECT_EQ(server.ClientCount(), 1);

  ASSERT_TRUE(SendDatagram(server.Port(), "ping"));
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    return TUDPServedClient::Datagrams == "ping" && TUDPServedClient::LastSender == Loopback();
  }));
  server.Stop();
  EXPECT_EQ(server.ClientCount(), 0);
  EXPECT_EQ(server.Get(server.States), (std::vector<TSocketServerMonitoredState>{sssStarted}));
}

TEST_F(ServerTest, UDPStartFailsOnAnAddressNotOfThisMachine) {
  TRecordingServer server;
  uint32_t foreign = 0;
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.1", &foreign), 1);  // binding sends nothing
  EXPECT_FALSE(server.StartUDP(foreign, 0));
  EXPECT_EQ(Utf16ToUtf8(server.LastError()), "unable to bind udp socket to port");
  EXPECT_EQ(server.Get(server.States), (std::vector<TSocketServerMonitoredState>{sssStarted, sssTerminated}));
  EXPECT_EQ(server.ClientCount(), 0);
}

// Multicast through the loopback interface only, with a time-to-live of 0.
TEST_F(ServerTest, MulticastServerReceivesGroupDatagramsOnLoopback) {
  TRecordingServer server;
  server.SetClientClass(SocketClientClass<TUDPServedClient>());
  uint32_t group = 0;
  ASSERT_EQ(::inet_pton(AF_INET, "239.255.0.77", &group), 1);
  if (!server.StartMulticast(Loopback(), group, 0)) GTEST_SKIP() << "no multicast on the loopback interface";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  in_addr lo{Loopback()};
  unsigned char ttl = 0, loop = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = group;
  to.sin_port = htons(server.Port());
  const bool sent = ::sendto(fd, "group", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 5;
  ::close(fd);
  if (!sent) GTEST_SKIP() << "no multicast route through the loopback interface";
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> g(TServedClient::Lock);
    return TUDPServedClient::Datagrams == "group";
  }));
}

// Peers connect, send and drop (some with a reset) while the server is stopped and started
// again and the time-out thread closes idle clients; afterwards nothing is left: no client, no
// descriptor.
TEST_F(ServerTest, StressOfClientsWhileStoppingAndStarting) {
  SetServerTickForTest(5);
  gClientTimeout = 20;
  const int before = OpenDescriptors();
  {
    TRecordingServer server;
    server.SetClientClass(SocketClientClass<TServedClient>());
    ASSERT_TRUE(server.Start(0));
    const uint16_t port = server.Port();
    std::atomic<bool> done{false};
    std::vector<std::thread> peers;
    for (int t = 0; t < 3; ++t) {
      peers.emplace_back([&, t] {
        for (int i = 0; !done; ++i) {
          TRawClient c;
          if (!c.Connect(port)) continue;  // stopped just now
          c.Send("data " + std::to_string(i));
          if ((i + t) % 3 == 0) c.Reset();
          else if ((i + t) % 3 == 1) c.Send("bye");
          // else: left open until the time-out or the next Stop closes it
          if ((i + t) % 3 == 2) c.WaitForEnd(200);
        }
      });
    }
    int accepted = 0;
    for (int round = 0; round < 200; ++round) {
      const size_t seen = server.Get(server.Connected).size();
      ASSERT_TRUE(WaitUntil([&] { return server.Get(server.Connected).size() > seen; })) << round;
      ++accepted;
      server.Stop();
      ASSERT_EQ(server.ClientCount(), 0) << round;
      ASSERT_EQ(gLiveClients.load(), 0) << round;
      ASSERT_TRUE(server.Start(port)) << round << " " << Utf16ToUtf8(server.LastError());
    }
    done = true;
    for (auto& p : peers) p.join();
    server.Stop();
    EXPECT_EQ(accepted, 200);
    EXPECT_EQ(server.ClientCount(), 0);
  }
  EXPECT_EQ(gLiveClients.load(), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}
}  // namespace
