// Socket events posted as window messages, delivered by the window kernel's test loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocationProbe.h"
#include "MessagePoster.h"
#include "TestPeer.h"
#include "Threads.h"
#include "nvSocket.h"
#include "ui/UiKernelFixture.h"
#include "win/Controls.h"

namespace {

constexpr uint32_t WM_SOCKET = WM_USER + 7;
constexpr uint32_t WM_SOCKET_NEWER = WM_USER + 8;  // a second binding's, told apart from the first

sockaddr_in LoopbackAt(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Loopback();
  a.sin_port = htons(port);
  return a;
}

struct TSocketMessage {
  uintptr_t Handle;
  int32_t Event;
  int32_t Error;
};

// A window that records its socket messages and, as a window procedure would, reads on FD_READ
// and accepts on FD_ACCEPT.
class TSocketWindow : public TCustomControl {
 public:
  TdsSocket* Sock = nullptr;
  std::vector<TSocketMessage> Got;
  std::string Received;
  std::vector<std::unique_ptr<TdsSocket>> Accepted;
  bool ReadOnRead = true;

  std::vector<int32_t> Events() const {
    std::vector<int32_t> e;
    for (const auto& m : Got) e.push_back(m.Event);
    return e;
  }

 protected:
  void WndProc(TMessage& m) override {
    if (m.Msg != WM_SOCKET) {
      TCustomControl::WndProc(m);
      return;
    }
    Got.push_back({m.WParam, WSAGetSelectEvent(m.LParam), WSAGetSelectError(m.LParam)});
    if (Got.back().Event == FD_READ && ReadOnRead && Sock) {
      char buf[64];
      int32_t n = Sock->Read(buf, sizeof buf);
      if (n > 0) Received.append(buf, static_cast<size_t>(n));
    }
    if (Got.back().Event == FD_ACCEPT && Sock) Accepted.push_back(Sock->AcceptSocket());
  }
};

class SocketEvents : public UiKernelTest {
 protected:
  void SetUp() override {
    UiKernelTest::SetUp();
    Window = std::make_unique<TSocketWindow>();
    Wnd = Window->Handle();
  }
  void TearDown() override {
    Window.reset();
    UiKernelTest::TearDown();
  }
  // Runs the kernel's loop until the window has had count socket messages (or the time is up).
  bool Delivered(size_t count) {
    return WaitUntil([&] {
      Kernel.ProcessMessages();
      return Window->Got.size() >= count;
    });
  }
  std::unique_ptr<TSocketWindow> Window;
  HWND Wnd = 0;
};

}  // namespace

TEST_F(SocketEvents, AConnectedLinkPostsConnectWriteReadAndCloseEachInTurn) {
  TTestPeer peer;
  TdsSocket sock;
  Window->Sock = &sock;
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE));
  ASSERT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(Delivered(2));
  EXPECT_EQ(Window->Events(), (std::vector<int32_t>{FD_CONNECT, FD_WRITE}));
  EXPECT_EQ(Window->Got[0].Error, 0);
  EXPECT_EQ(Window->Got[0].Handle, static_cast<uintptr_t>(sock.Socket()));

  // Readable once; what arrives before the window has read brings no second message.
  Window->ReadOnRead = false;
  ASSERT_TRUE(peer.Send("abc"));
  ASSERT_TRUE(Delivered(3));
  ASSERT_TRUE(peer.Send("def"));
  ASSERT_TRUE(WaitUntil([&] { return sock.PendingDataSize() == 6; }));
  Kernel.ProcessMessages();
  EXPECT_EQ(Window->Events().size(), 3u);
  // A read arms it again: the bytes still waiting bring the next message.
  char first[2];
  ASSERT_EQ(sock.Read(first, 2), 2);
  Window->ReadOnRead = true;
  ASSERT_TRUE(Delivered(4));
  EXPECT_EQ(Window->Received, "cdef");

  // The peer ends the link: closed, without an error, once everything was read.
  ASSERT_TRUE(peer.Send("gh"));
  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] {
    Kernel.ProcessMessages();
    return !Window->Got.empty() && Window->Got.back().Event == FD_CLOSE;
  }));
  EXPECT_EQ(Window->Received, "cdefgh");
  EXPECT_EQ(Window->Got.back().Error, 0);
  EXPECT_EQ(Window->Events(), (std::vector<int32_t>{FD_CONNECT, FD_WRITE, FD_READ, FD_READ, FD_READ, FD_CLOSE}));
}

TEST_F(SocketEvents, AResetLinkIsClosedWithItsErrorAndAnOwnCloseTellsNothing) {
  struct Case {
    const char* name;
    bool peerResets;
    std::vector<int32_t> events;
  };
  for (const Case& c : {Case{"peer resets", true, {FD_CLOSE}}, Case{"own close", false, {}}}) {
    SCOPED_TRACE(c.name);
    Window->Got.clear();
    TTestPeer peer;
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, FD_READ | FD_CLOSE));
    if (c.peerResets) {
      peer.ResetConnection();
      ASSERT_TRUE(Delivered(1));
      EXPECT_EQ(Window->Got[0].Error, WSAECONNRESET);
    } else {
      // Close joins the watcher: whatever it posted is queued when Close returns.
      sock.Close();
      Kernel.ProcessMessages();
    }
    EXPECT_EQ(Window->Events(), c.events);
  }
}

TEST_F(SocketEvents, AListeningSocketPostsAcceptForEachConnectionOnceAccepted) {
  TdsSocket listener;
  Window->Sock = &listener;
  ASSERT_TRUE(listener.CreateSocket());
  listener.SetAddress(Loopback());
  ASSERT_TRUE(listener.Bind());
  // Bound before it listens: the binding waits until it does.
  ASSERT_TRUE(listener.SetAsync(Wnd, WM_SOCKET, FD_ACCEPT));
  ASSERT_TRUE(listener.Listen());
  std::vector<int> peers;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAt(listener.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peers.push_back(fd);
    ASSERT_TRUE(Delivered(static_cast<size_t>(i) + 1)) << i;
  }
  EXPECT_EQ(Window->Events(), (std::vector<int32_t>{FD_ACCEPT, FD_ACCEPT}));
  ASSERT_EQ(Window->Accepted.size(), 2u);
  for (auto& s : Window->Accepted) {
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->Connected());
  }
  for (int fd : peers) ::close(fd);
}

TEST_F(SocketEvents, FailuresRecordTheErrorAndARefusedConnectIsPostedWithItsError) {
  TdsSocket none;
  EXPECT_FALSE(none.SetAsync(Wnd, WM_SOCKET, FD_READ));
  EXPECT_EQ(none.LastError(), WSAENOTSOCK);

  struct Case {
    const char* name;
    HWND wnd;
    int32_t events;
  };
  for (const Case& c : {Case{"unknown flag", Wnd, FD_READ | 0x04}, Case{"no window", 0, FD_READ}}) {
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    EXPECT_FALSE(sock.SetAsync(c.wnd, WM_SOCKET, c.events)) << c.name;
    EXPECT_EQ(sock.LastError(), WSAEINVAL) << c.name;
  }

  TdsSocket sock;
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, FD_CONNECT | FD_WRITE | FD_CLOSE));
  const TRefusedPort refused;
  EXPECT_FALSE(sock.ConnectTo(Loopback(), refused.Port()));
  ASSERT_TRUE(Delivered(1));
  EXPECT_EQ(Window->Events(), std::vector<int32_t>{FD_CONNECT});
  EXPECT_EQ(Window->Got[0].Error, WSAECONNREFUSED);
}

// An error recorded on a link that is up does not end the link: a binding made after it watches it.
TEST_F(SocketEvents, ABindingAfterARecordedErrorStillWatchesTheLink) {
  const TRefusedPort elsewhere;
  struct Case {
    const char* name;
    std::function<void(TdsSocket&)> record;
    int32_t error;
  };
  const Case cases[] = {
      {"a read that would block",
       [](TdsSocket& s) {
         ASSERT_TRUE(s.SetBlocking(false));
         char c;
         EXPECT_EQ(s.Read(&c, 1), -1);
       },
       WSAEWOULDBLOCK},
      {"a binding with a flag it does not know",
       [&](TdsSocket& s) { EXPECT_FALSE(s.SetAsync(Wnd, WM_SOCKET, 0x10000)); }, WSAEINVAL},
      {"a binding whose thread could not be made",
       [&](TdsSocket& s) {
         FailThreadsForTest("socket events", 1);
         EXPECT_FALSE(s.SetAsync(Wnd, WM_SOCKET, FD_READ));
       },
       WSAENOBUFS},
      {"connects again, each refused as already connected",
       [&](TdsSocket& s) {
         const uint16_t linked = s.RemotePort();
         for (uint16_t port : {linked, elsewhere.Port()}) {
           EXPECT_FALSE(s.ConnectTo(Loopback(), port)) << port;
           EXPECT_FALSE(s.Connected()) << port;
           EXPECT_EQ(s.RemotePort(), linked) << port;
         }
       },
       WSAEISCONN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window->Got.clear();
    Window->Received.clear();
    TTestPeer peer;
    TdsSocket sock;
    Window->Sock = &sock;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
    ASSERT_TRUE(peer.Accept());
    c.record(sock);
    ASSERT_EQ(sock.LastError(), c.error);
    // The connect ended before this binding: it is not told of it.
    ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE));
    ASSERT_TRUE(Delivered(1)) << "the binding does not watch the link";
    EXPECT_EQ(Window->Got[0].Event, FD_WRITE);
    ASSERT_TRUE(peer.Send("abc"));
    peer.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] {
      Kernel.ProcessMessages();
      return Window->Got.back().Event == FD_CLOSE;
    }));
    EXPECT_EQ(Window->Received, "abc");
    for (int32_t event : Window->Events()) EXPECT_NE(event, FD_CONNECT);
    Window->Sock = nullptr;
  }
}

// FD_CONNECT goes to the binding in place when a connect ends: a binding made once ConnectTo has
// returned is not told of it, and a connect refused because the link is already up tells nothing.
TEST_F(SocketEvents, AConnectIsHeardOnlyByTheBindingInPlaceWhenItEnds) {
  struct Case {
    const char* name;
    bool bindFirst;  // else the binding comes once the connect has returned
    bool refused;  // the connect goes to a refused port
    std::vector<std::pair<int32_t, int32_t>> posts;  // event and error, in order
  };
  const Case cases[] = {
      {"connected, bound after", false, false, {{FD_WRITE, 0}}},
      // Close joins the watcher: whatever it posted is queued once Close has returned.
      {"refused, bound after", false, true, {}},
      {"bound, connected, then connected again", true, false, {{FD_CONNECT, 0}, {FD_READ, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window->Got.clear();
    TTestPeer peer;
    const TRefusedPort refused;
    TdsSocket sock;
    Window->Sock = &sock;
    ASSERT_TRUE(sock.CreateSocket());
    const int32_t events = FD_CONNECT | (c.bindFirst ? FD_READ : FD_WRITE) | FD_CLOSE;
    if (c.bindFirst) {
      ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, events));
    }
    EXPECT_EQ(sock.ConnectTo(Loopback(), c.refused ? refused.Port() : peer.Port()), !c.refused);
    if (!c.bindFirst) {
      ASSERT_TRUE(sock.SetAsync(Wnd, WM_SOCKET, events));
    }
    if (c.bindFirst) {
      EXPECT_FALSE(sock.ConnectTo(Loopback(), peer.Port()));
      EXPECT_EQ(sock.LastError(), WSAEISCONN);
    }
    if (!c.refused) {
      ASSERT_TRUE(peer.Accept());
      ASSERT_TRUE(peer.Send("x"));
    }
    if (c.posts.empty()) {
      sock.Close();
      Kernel.ProcessMessages();
    } else {
      ASSERT_TRUE(Delivered(c.posts.size()));
    }
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& m : Window->Got) got.emplace_back(m.Event, m.Error);
    EXPECT_EQ(got, c.posts);
    sock.Close();
    Window->Sock = nullptr;
  }
}

namespace {

// Posts seen as they are made, by a poster of the test's own: once the test has marked its socket
// closed, any post counts as late. A hook may act inside a post, as a synchronous poster would.
class SocketEventsAcrossThreads : public ::testing::Test {
 protected:
  static constexpr HWND kWnd = 1;

  void SetUp() override {
    InstallMessagePoster(this, [this](uint32_t, uint32_t msg, uintptr_t, intptr_t l) {
      if (msg != WM_SOCKET) return;
      ++Posts;
      if (Closed.load()) ++Late;
      if (OnPost) OnPost(WSAGetSelectEvent(l));
    });
  }
  void TearDown() override { RemoveMessagePoster(this); }

  // Closes the socket while another thread works on it, and tells how many posts came after.
  int LateAfterClose(TdsSocket& sock, const std::function<void()>& busy) {
    sock.Close();
    Closed = true;
    busy();  // joins the other threads: whatever they held of the socket is let go by now
    // Counting stops before the next round's socket posts anything.
    Closed = false;
    return Late.exchange(0);
  }

  // Two binding calls, each held in its hook while a connect to the refused port ends: the first
  // (WM_SOCKET_NEWER) lets the second (WM_SOCKET_LATER, on a thread of its own) run to its end and
  // goes on once the test's poster sees the second one's connect posted (laterPosting). Returns
  // the first call's result once both calls have returned.
  static bool BindTwiceEachWithAConnectEnding(TdsSocket& sock, uint16_t refusedPort,
                                              const std::atomic<bool>& laterPosting);

  std::atomic<int> Posts{0};
  std::atomic<int> Late{0};
  std::atomic<bool> Closed{false};
  std::function<void(int32_t event)> OnPost;
};

// Keeps a peer's connection full of data until stopped, without ever blocking on it.
class TStreamer {
 public:
  explicit TStreamer(int fd)
      : FThread([this, fd] {
          static const char chunk[4096] = {};
          while (!FStop.load()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5) == 1 && (p.revents & POLLOUT))
              if (::send(fd, chunk, sizeof chunk, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
          }
        }) {}
  ~TStreamer() {
    FStop = true;
    FThread.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

constexpr int kRounds = 300;

// What runs inside a binding, between the making of its watcher and the watcher taking its slot.
std::function<void()> gWhileBinding;
void RunWhileBinding() {
  if (gWhileBinding) gWhileBinding();
}

// The FD_CONNECT posts of each binding, told apart by their messages: the older one, the newer
// one that replaces it, and a later one; and the older one's posts of any kind once the replacing
// call has returned.
constexpr uint32_t WM_SOCKET_LATER = WM_USER + 9;
class TConnectPosts {
 public:
  enum { Older, Newer, Later };
  TConnectPosts() {
    InstallMessagePoster(this, [this](uint32_t, uint32_t msg, uintptr_t, intptr_t l) {
      const int binding = msg == WM_SOCKET ? Older : msg == WM_SOCKET_NEWER ? Newer : Later;
      if (binding == Older && Replaced.load()) ++OlderLate;
      if (WSAGetSelectEvent(l) == FD_CONNECT) {
        ++Heard[binding];
        Error = WSAGetSelectError(l);
      }
      if (OnPost) OnPost(msg, WSAGetSelectEvent(l));
    });
  }
  ~TConnectPosts() { RemoveMessagePoster(this); }
  TConnectPosts(const TConnectPosts&) = delete;
  TConnectPosts& operator=(const TConnectPosts&) = delete;

  std::vector<int> Counts() const { return {Heard[Older].load(), Heard[Newer].load(), Heard[Later].load()}; }

  std::atomic<int> Heard[3]{};
  std::atomic<int> OlderLate{0};
  std::atomic<int32_t> Error{-1};
  std::atomic<bool> Replaced{false};  // set by the test once the replacing call has returned
  std::function<void(uint32_t msg, int32_t event)> OnPost;  // runs inside the post
};

// The thread waits on a lock.
bool WaitsOnALock(pid_t tid) {
  std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string channel;
  std::getline(wchan, channel);
  return channel.find("futex") != std::string::npos;
}

// Some watcher thread waits on a lock (the poster's, while a post is in progress): its next post
// is on its way.
bool AWatcherWaitsOnALock() {
  for (pid_t tid : ThreadsNamed("socket events"))
    if (WaitsOnALock(tid)) return true;
  return false;
}

// The watcher threads of the process, by the name they give themselves.
int WatcherThreads() { return static_cast<int>(ThreadsNamed("socket events").size()); }

// The binding call on that thread waits to stop the one binding left running, its own watcher
// made by then: making a thread waits on a lock as well, under the thread sanitizer.
bool WaitsToStopTheBindingItReplaces(pid_t binder) { return WatcherThreads() == 2 && WaitsOnALock(binder); }

bool SocketEventsAcrossThreads::BindTwiceEachWithAConnectEnding(TdsSocket& sock, uint16_t refusedPort,
                                                                const std::atomic<bool>& laterPosting) {
  std::atomic<int> calls{0};
  std::thread later;
  gWhileBinding = [&] {
    const int call = calls++;
    std::thread([&] { sock.ConnectTo(Loopback(), refusedPort); }).join();
    if (call == 0) {
      later = std::thread([&] { EXPECT_TRUE(sock.SetAsync(kWnd, WM_SOCKET_LATER, FD_CONNECT | FD_CLOSE)); });
      EXPECT_TRUE(WaitUntil([&] { return laterPosting.load(); }));
    }
  };
  TdsSocket::SetBindingHookForTest(RunWhileBinding);
  const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_CLOSE);
  TdsSocket::SetBindingHookForTest(nullptr);
  gWhileBinding = nullptr;
  later.join();
  return bound;
}

}  // namespace

// Close from one thread while another reads, accepts or connects: once Close has returned, the
// binding posts nothing more, though the other thread still held the watcher at that moment.
TEST_F(SocketEventsAcrossThreads, NothingIsPostedOnceCloseHasReturnedWhileReading) {
  for (int round = 0; round < kRounds; ++round) {
    TTestPeer peer;
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_READ | FD_CLOSE));
    TStreamer streamer(peer.Connection());
    std::atomic<int64_t> got{0};
    std::thread reader([&] {
      char buf[64];  // small reads: many rearms, so Close meets one in progress
      for (int32_t n; (n = sock.Read(buf, sizeof buf)) > 0;) got += n;
    });
    EXPECT_TRUE(WaitUntil([&] { return got.load() > 0 && Posts.load() > 0; }));
    ASSERT_EQ(LateAfterClose(sock, [&] { reader.join(); }), 0) << "round " << round;
  }
}

TEST_F(SocketEventsAcrossThreads, NothingIsPostedOnceCloseHasReturnedWhileAccepting) {
  for (int round = 0; round < kRounds / 6; ++round) {
    TdsSocket listener;
    ASSERT_TRUE(listener.CreateSocket());
    listener.SetAddress(Loopback());
    // The port is shared with a holder that never listens, so that it stays ours after the Close
    // while the dialer still dials it: a listener of another test must not take those connects.
    const int one = 1;
    ASSERT_EQ(::setsockopt(listener.Socket(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    ASSERT_TRUE(listener.Bind());
    const uint16_t port = listener.Port();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    const sockaddr_in held = LoopbackAt(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&held), sizeof held), 0);
    ASSERT_TRUE(listener.Listen());
    ASSERT_TRUE(listener.SetAsync(kWnd, WM_SOCKET, FD_ACCEPT));
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread acceptor([&] {
      while (auto s = listener.AcceptSocket()) ++accepted;
    });
    std::thread dialer([&] {
      // Without blocking: a listener that was shut down lets a connect hang.
      while (!stop.load()) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a = LoopbackAt(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EINPROGRESS) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, 10);
        }
        ::close(fd);
      }
    });
    EXPECT_TRUE(WaitUntil([&] { return accepted.load() > 2 && Posts.load() > 0; }));
    const int late = LateAfterClose(listener, [&] { acceptor.join(); });
    stop = true;
    dialer.join();
    ::close(holder);
    ASSERT_EQ(late, 0) << "round " << round;
  }
}

TEST_F(SocketEventsAcrossThreads, NothingIsPostedOnceCloseHasReturnedWhileConnecting) {
  TTestPeer peer;
  for (int round = 0; round < kRounds; ++round) {
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE));
    std::atomic<bool> started{false};
    std::thread connector([&] {
      started = true;
      sock.ConnectTo(Loopback(), peer.Port());
    });
    // Closes at varying points of the connect, from before it starts to after it has ended.
    while (!started.load()) std::this_thread::yield();
    // Spun, not yielded: on a loaded machine each yield may give the processor away for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round % 100) * 5);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(LateAfterClose(sock, [&] { connector.join(); }), 0) << "round " << round;
    peer.Accept(0);  // drops a connection that was made, so the backlog never fills
  }
}

// A connect that ends on another thread while a binding is made, after the binding has read the
// socket's state and before its watcher holds the slot: held there, so that it happens every time.
// Once both calls have returned the binding watches the link, whether it stops an older binding
// (which the connect told) or there was none (so nobody was told).
TEST_F(SocketEventsAcrossThreads, ABindingMadeWhileAnotherThreadConnectsWatchesTheLink) {
  struct Case {
    const char* name;
    bool older;
  };
  for (const Case& c : {Case{"no binding before", false}, Case{"an older binding", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reads{0}, closes{0};
    OnPost = [&](int32_t event) {
      if (event == FD_READ) ++reads;
      if (event == FD_CLOSE) ++closes;
    };
    TTestPeer peer;
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    if (c.older) {
      ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CLOSE));
    }
    bool connected = false;
    gWhileBinding = [&] { std::thread([&] { connected = sock.ConnectTo(Loopback(), peer.Port()); }).join(); };
    TdsSocket::SetBindingHookForTest(RunWhileBinding);
    const bool bound = sock.SetAsync(kWnd, WM_SOCKET, FD_READ | FD_CLOSE);
    TdsSocket::SetBindingHookForTest(nullptr);
    gWhileBinding = nullptr;
    ASSERT_TRUE(bound);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Send("x"));
    EXPECT_TRUE(WaitUntil([&] { return reads.load() == 1; })) << "the binding never saw the link up";
    char byte;
    ASSERT_EQ(sock.Read(&byte, 1), 1);
    peer.CloseConnection();
    EXPECT_TRUE(WaitUntil([&] { return closes.load() == 1; }));
    sock.Close();
    OnPost = nullptr;
  }
}

// Two calls at once on one bound socket, each pair of binding, unbinding and closing: once both
// and a last Close have returned, no watcher runs, posts or holds the descriptor.
TEST_F(SocketEventsAcrossThreads, CallsAtOnceLeaveNoWatcherBehind) {
  enum TCall { cBind, cUnbind, cClose };
  struct Case {
    const char* name;
    TCall first, second;
  };
  TTestPeer peer;
  for (const Case& c : {Case{"bind and bind", cBind, cBind}, Case{"bind and unbind", cBind, cUnbind},
                        Case{"bind and close", cBind, cClose}, Case{"unbind and unbind", cUnbind, cUnbind},
                        Case{"unbind and close", cUnbind, cClose}, Case{"close and close", cClose, cClose}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds / 3; ++round) {
      auto sock = std::make_unique<TdsSocket>();
      ASSERT_TRUE(sock->CreateSocket());
      ASSERT_TRUE(sock->ConnectTo(Loopback(), peer.Port()));
      ASSERT_TRUE(peer.Accept());
      ASSERT_TRUE(sock->SetAsync(kWnd, WM_SOCKET, FD_READ | FD_CLOSE));
      const int fd = sock->Socket();
      std::atomic<int> ready{0};
      auto call = [&](TCall what) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        if (what == cClose)
          sock->Close();
        else
          sock->SetAsync(kWnd, WM_SOCKET, what == cBind ? FD_READ | FD_CLOSE : 0);
      };
      std::thread other(call, c.second);
      call(c.first);
      other.join();
      // A watcher left running would see this shut-down and post FD_CLOSE.
      const int late = LateAfterClose(*sock, [&] {
        sock.reset();
        EXPECT_TRUE(WaitUntil([] { return WatcherThreads() == 0; })) << "a watcher runs on";
      });
      ASSERT_EQ(late, 0) << "round " << round;
      ASSERT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is still held, round " << round;
    }
  }
}

// A poster may raise (queueing can run out of memory), on the connecting thread or on the
// watcher's: that post is lost, nothing leaves the socket's calls and the binding goes on.
TEST_F(SocketEventsAcrossThreads, APosterThatRaisesLosesOnlyThatPost) {
  struct Case {
    const char* name;
    int32_t raise;  // the first post of this event raises
  };
  for (const Case& c : {Case{"connecting thread", FD_CONNECT}, Case{"watcher's thread", FD_READ}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> raised{false};
    std::atomic<int> reads{0};
    OnPost = [&](int32_t event) {
      if (event == c.raise && !raised.exchange(true)) throw std::bad_alloc();
      if (event == FD_READ) ++reads;
    };
    TTestPeer peer;
    TdsSocket sock;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_READ | FD_CLOSE));
    bool connected = false;
    EXPECT_NO_THROW(connected = sock.ConnectTo(Loopback(), peer.Port()));
    EXPECT_TRUE(connected);
    ASSERT_TRUE(peer.Accept());
    if (c.raise == FD_READ) {
      ASSERT_TRUE(peer.Send("a"));
      ASSERT_TRUE(WaitUntil([&] { return raised.load(); }));
      char byte;
      ASSERT_EQ(sock.Read(&byte, 1), 1);  // arms FD_READ again
    }
    ASSERT_TRUE(raised.load());
    ASSERT_TRUE(peer.Send("b"));
    EXPECT_TRUE(WaitUntil([&] { return reads.load() == 1; })) << "nothing posted after the raise";
    sock.Close();
    OnPost = nullptr;
  }
}

// Once a connect has returned, and its socket is closed, the watcher has ended and holds the
// descriptor no more: after a connect post that raised (the connecting thread is no longer inside
// a post, so its Close joins), and after a Close made inside the connect post (which cannot join,
// so the connect does it once out of the post). Each round gives a watcher left running a chance
// to show.
TEST_F(SocketEventsAcrossThreads, AConnectLeavesNoWatcherOnceItsSocketIsClosed) {
  struct Case {
    const char* name;
    bool closeInside;  // else the post raises and the Close comes after the connect
  };
  TTestPeer peer;
  for (const Case& c : {Case{"a connect post that raised", false}, Case{"a Close inside the connect post", true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds / 6; ++round) {
      TdsSocket sock;
      OnPost = [&](int32_t event) {
        if (event != FD_CONNECT) return;
        if (!c.closeInside) throw std::bad_alloc();
        sock.Close();
      };
      ASSERT_TRUE(sock.CreateSocket());
      const int fd = sock.Socket();
      ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_READ | FD_CLOSE));
      bool connected = false;
      EXPECT_NO_THROW(connected = sock.ConnectTo(Loopback(), peer.Port()));
      ASSERT_EQ(connected, !c.closeInside);
      if (!c.closeInside) sock.Close();
      OnPost = nullptr;
      ASSERT_EQ(::fcntl(fd, F_GETFD), -1) << "the watcher outlived Close, round " << round;
      peer.Accept(0);  // drops the connection, so the backlog never fills
    }
  }
}

// A synchronous poster may close the socket inside a post, on the watcher's thread or on the one
// that connects: that Close cannot wait for the post it is in, but the owner's own Close, binding
// or unbinding on another thread must, so the owner may free the socket once it returns.
// Afterwards the watcher neither posts again nor outlives its memory.
TEST_F(SocketEventsAcrossThreads, ACloseInsideAPostDoesNotWaitForItselfButTheOwnersCallsWaitForThePost) {
  struct Case {
    const char* name;
    int32_t event;  // the post that closes
  };
  enum TOwner { oClose, oBind, oUnbind };
  for (const Case& c : {Case{"watcher's thread", FD_READ}, Case{"connecting thread", FD_CONNECT}})
    for (TOwner owner : {oClose, oBind, oUnbind}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(owner == oClose  ? "the owner closes"
                   : owner == oBind ? "the owner binds"
                                    : "the owner unbinds");
      TTestPeer peer;
      auto sock = std::make_unique<TdsSocket>();
      std::atomic<bool> closedInside{false}, ownerReturned{false}, ownerReturnedDuringPost{false},
          postEnded{false};
      OnPost = [&](int32_t event) {
        if (event != c.event || closedInside.load()) return;
        sock->Close();
        closedInside = true;
        // An owner's Close that does not wait for this post returns meanwhile.
        ownerReturnedDuringPost =
            WaitUntil([&] { return ownerReturned.load(); }, std::chrono::milliseconds(200));
        postEnded = true;
      };
      Posts = 0;
      ASSERT_TRUE(sock->CreateSocket());
      ASSERT_TRUE(sock->SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_READ | FD_CLOSE));
      std::thread connector([&] { sock->ConnectTo(Loopback(), peer.Port()); });
      ASSERT_TRUE(peer.Accept());
      if (c.event == FD_READ) {
        ASSERT_TRUE(peer.Send("x"));
      }
      ASSERT_TRUE(WaitUntil([&] { return closedInside.load(); }));
      if (owner == oClose) {
        sock->Close();
      } else {
        EXPECT_FALSE(sock->SetAsync(kWnd, WM_SOCKET, owner == oBind ? FD_READ | FD_CLOSE : 0));
        EXPECT_EQ(sock->LastError(), WSAENOTSOCK);
      }
      ownerReturned = true;
      connector.join();
      ASSERT_TRUE(WaitUntil([&] { return postEnded.load(); }));
      EXPECT_FALSE(ownerReturnedDuringPost.load());
      const int posts = Posts.load();
      peer.CloseConnection();
      sock.reset();
      OnPost = nullptr;
      EXPECT_EQ(Posts.load(), posts);
    }
}

// An error that another thread records while a connect ends (a binding that fails) is not the
// connect's own: the connect still succeeds, and the link is still up for the next binding. Held
// in place by the connect's own post, which the failing binding runs inside.
TEST_F(SocketEventsAcrossThreads, ABindingThatFailsWhileAConnectEndsDoesNotFailTheConnect) {
  TTestPeer peer;
  TdsSocket sock;
  std::atomic<int> reads{0};
  OnPost = [&](int32_t event) {
    if (event == FD_CONNECT)
      std::thread([&] { EXPECT_FALSE(sock.SetAsync(kWnd, WM_SOCKET, 0x10000)); }).join();
    if (event == FD_READ) ++reads;
  };
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT));
  EXPECT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
  EXPECT_EQ(sock.LastError(), WSAEINVAL);  // the binding's, still recorded
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_READ));
  ASSERT_TRUE(peer.Send("x"));
  EXPECT_TRUE(WaitUntil([&] { return reads.load() == 1; }));
  sock.Close();
  OnPost = nullptr;
}

// A connect that ends while a binding call replaces the binding that asked for FD_CONNECT is heard
// by exactly one of the two: the older one while it is still live, else the newer one; refused or
// not. Held first where the older one cannot hear it: the connect starts and ends after the older
// binding was stopped and before the newer one holds the slot. A binding begun after that end
// does not take it from the newer one, and a newer one whose watcher cannot start hears nothing
// (there is no binding left to hear it). A connect left for the newer binding is posted by its
// watcher, or by the Close that ends it, so the counts are final once the socket is closed.
TEST_F(SocketEventsAcrossThreads, AConnectEndingWhileABindingIsReplacedIsHeardExactlyOnce) {
  struct Held {
    const char* name;
    int32_t later;  // the events of a binding begun on a third thread once the connect ended
    bool noThread;  // the newer binding's watcher cannot start
    std::vector<int> heard;  // by the older, the newer and the later binding
  };
  const Held held[] = {
      {"the newer binding hears it", 0, false, {0, 1, 0}},
      {"a later binding that asks for it does not take it", FD_CONNECT | FD_CLOSE, false, {0, 1, 0}},
      {"a later binding that does not ask for it does not take it", FD_READ | FD_CLOSE, false, {0, 1, 0}},
      {"a newer binding that cannot start hears nothing", 0, true, {0, 0, 0}},
  };
  TTestPeer peer;
  const TRefusedPort refusing;
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "connected");
    const uint16_t port = refused ? refusing.Port() : peer.Port();
    const int32_t error = refused ? WSAECONNREFUSED : 0;
    for (const Held& c : held) {
      SCOPED_TRACE(c.name);
      TdsSocket sock;
      TConnectPosts posts;
      ASSERT_TRUE(sock.CreateSocket());
      ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
      bool laterBound = false;
      std::atomic<bool> hookRan{false};
      gWhileBinding = [&] {
        if (hookRan.exchange(true)) return;  // the later binding passes the hook
        std::thread([&] { sock.ConnectTo(Loopback(), port); }).join();
        if (c.later) std::thread([&] { laterBound = sock.SetAsync(kWnd, WM_SOCKET_LATER, c.later); }).join();
        if (c.noThread) FailThreadsForTest("socket events", 1);
      };
      TdsSocket::SetBindingHookForTest(RunWhileBinding);
      const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_CLOSE);
      TdsSocket::SetBindingHookForTest(nullptr);
      gWhileBinding = nullptr;
      posts.Replaced = true;
      sock.Close();
      EXPECT_EQ(bound, !c.noThread);
      EXPECT_EQ(laterBound, c.later != 0);
      EXPECT_EQ(posts.Counts(), c.heard);
      if (!c.noThread) {
        EXPECT_EQ(posts.Error.load(), error);
      }
      EXPECT_EQ(posts.OlderLate.load(), 0);
      if (!refused) peer.Accept(0);
    }

    // Free timing, the binding or an unbinding made at a varying depth into the connect. An
    // unbinding leaves the older binding to hear it, or nobody.
    for (int32_t newer : {FD_CONNECT | FD_READ | FD_CLOSE, 0}) {
      SCOPED_TRACE(newer ? "rebound" : "unbound");
      for (int round = 0; round < kRounds; ++round) {
        TdsSocket sock;
        ASSERT_TRUE(sock.CreateSocket());
        ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
        TConnectPosts posts;
        std::atomic<bool> started{false};
        std::thread connector([&] {
          started = true;
          sock.ConnectTo(Loopback(), port);
        });
        while (!started.load()) std::this_thread::yield();
        // Spun, not yielded, as in the Close while connecting.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round % 50) * 2);
        while (std::chrono::steady_clock::now() < until) {
        }
        const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, newer);
        posts.Replaced = true;
        connector.join();
        sock.Close();
        ASSERT_TRUE(bound);
        const std::vector<int> heard = posts.Counts();
        if (newer)
          ASSERT_EQ(heard[0] + heard[1], 1) << "heard by the older " << heard[0] << ", by the newer " << heard[1]
                                            << " times, round " << round;
        else
          ASSERT_TRUE(heard[0] <= 1 && heard[1] == 0) << "heard " << heard[0] << " times, round " << round;
        if (heard[0] + heard[1] == 1) {
          EXPECT_EQ(posts.Error.load(), error) << "round " << round;
        }
        ASSERT_EQ(posts.OlderLate.load(), 0) << "the older binding posted after the call, round " << round;
        if (!refused) peer.Accept(0);
      }
    }
  }
}

// A Close or an unbinding made inside the FD_CONNECT post of a connect left for a new binding:
// once it has returned nothing posts, not even the binding that the new one replaced (begun after
// the connect ended): that one is stopped before the new binding tells anything.
TEST_F(SocketEventsAcrossThreads, NothingIsPostedOnceACloseOrUnbindingInsideALeftConnectPostHasReturned) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close inside" : "unbinding inside");
    TTestPeer peer;
    TdsSocket sock;
    TConnectPosts posts;
    posts.OnPost = [&](uint32_t msg, int32_t event) {
      if (msg != WM_SOCKET_NEWER || event != FD_CONNECT) return;
      if (close)
        sock.Close();
      else
        sock.SetAsync(kWnd, WM_SOCKET_NEWER, 0);
      posts.Replaced = true;
      if (!close) peer.Send("x");  // something for a binding left running to tell
      // A binding left running would wait for this post to end: the time to get there.
      WaitUntil(AWatcherWaitsOnALock, std::chrono::milliseconds(300));
    };
    ASSERT_TRUE(sock.CreateSocket());
    std::atomic<bool> hookRan{false};
    gWhileBinding = [&] {
      if (hookRan.exchange(true)) return;  // the replaced binding passes the hook
      std::thread([&] { EXPECT_TRUE(sock.ConnectTo(Loopback(), peer.Port())); }).join();
      EXPECT_TRUE(peer.Accept());
      std::thread([&] { EXPECT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_READ | FD_CLOSE)); }).join();
    };
    TdsSocket::SetBindingHookForTest(RunWhileBinding);
    const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_CLOSE);
    TdsSocket::SetBindingHookForTest(nullptr);
    gWhileBinding = nullptr;
    ASSERT_TRUE(bound);
    EXPECT_TRUE(WaitUntil([&] { return posts.Replaced.load(); })) << "the new binding never told the connect";
    sock.Close();  // joins what still runs
    EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(posts.OlderLate.load(), 0) << "the replaced binding posted after the call inside the post returned";
  }
}

// A Close made inside a post of one binding while the newer binding that replaces it holds a
// connect left for it and waits for that post to end: no post can be made from inside a post, so
// that connect goes with the newer binding, and the Close returns.
TEST_F(SocketEventsAcrossThreads, ACloseInsideAPostWhileAnotherBindingHoldsALeftConnectReturns) {
  const TRefusedPort refusing;
  TdsSocket sock;
  TConnectPosts posts;
  const pid_t binder = ::gettid();
  std::atomic<bool> laterPosting{false}, closed{false};
  posts.OnPost = [&](uint32_t msg, int32_t event) {
    if (msg != WM_SOCKET_LATER || event != FD_CONNECT || laterPosting.exchange(true)) return;
    // The newer binding holds the slot and its left connect once it waits to stop this one.
    EXPECT_TRUE(WaitUntil([&] { return WaitsToStopTheBindingItReplaces(binder); }));
    sock.Close();
    closed = true;
  };
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
  EXPECT_TRUE(BindTwiceEachWithAConnectEnding(sock, refusing.Port(), laterPosting));
  EXPECT_TRUE(closed.load());
  sock.Close();
  EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(WatcherThreads(), 0);
}

// A connect left for a new binding is told before a connect that ends after it, also when that
// one finds the binding in its slot before the watcher has started: here the binding waits to
// stop the one it replaced, which is inside a post.
TEST_F(SocketEventsAcrossThreads, ALeftConnectIsToldBeforeAConnectThatEndsAfterIt) {
  const TRefusedPort refusing;
  TTestPeer peer;
  TdsSocket sock;
  TConnectPosts posts;
  std::vector<int32_t> newer;  // the errors of the newer binding's FD_CONNECT, in order
  const pid_t binder = ::gettid();
  std::atomic<pid_t> connecting{0};
  std::thread connector;
  std::atomic<bool> laterPosting{false};
  posts.OnPost = [&](uint32_t msg, int32_t event) {
    if (event != FD_CONNECT) return;
    if (msg == WM_SOCKET_NEWER) newer.push_back(posts.Error.load());  // posts come one at a time
    if (msg != WM_SOCKET_LATER || laterPosting.exchange(true)) return;
    EXPECT_TRUE(WaitUntil([&] { return WaitsToStopTheBindingItReplaces(binder); }));
    connector = std::thread([&] {
      connecting = ::gettid();
      EXPECT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
    });
    // Its FD_CONNECT waits for this post to end.
    EXPECT_TRUE(WaitUntil([&] { return connecting.load() != 0 && WaitsOnALock(connecting.load()); }));
  };
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
  EXPECT_TRUE(BindTwiceEachWithAConnectEnding(sock, refusing.Port(), laterPosting));
  ASSERT_TRUE(connector.joinable());
  connector.join();
  sock.Close();
  EXPECT_EQ(newer, (std::vector<int32_t>{WSAECONNREFUSED, 0}));
}

// A binding call that fails hears nothing, also of a connect that ends while the call waits to
// stop the binding it replaces (which is inside a post) and before it finds that no thread can be
// made for its watcher: the connect goes to the binding in place, never to the one that fails.
TEST_F(SocketEventsAcrossThreads, ABindingCallThatFailsHearsNothing) {
  const TRefusedPort refusing;
  TTestPeer peer;
  TdsSocket sock;
  TConnectPosts posts;
  const pid_t binder = ::gettid();
  std::atomic<bool> laterPosting{false}, firstReturned{false}, postEnded{false};
  std::atomic<pid_t> connecting{0};
  std::thread connector;
  posts.OnPost = [&](uint32_t msg, int32_t event) {
    if (msg != WM_SOCKET_LATER || event != FD_CONNECT || laterPosting.load()) return;
    // The later binding's thread is made; the first call's is not yet.
    FailThreadsForTest("socket events", 1);
    laterPosting = true;
    // The first call waits to stop this binding, held by this post, or has failed already.
    EXPECT_TRUE(WaitUntil([&] { return firstReturned.load() || WaitsOnALock(binder); }));
    connector = std::thread([&] {
      connecting = ::gettid();
      EXPECT_TRUE(sock.ConnectTo(Loopback(), peer.Port()));
    });
    // Its FD_CONNECT waits for this post to end.
    EXPECT_TRUE(WaitUntil([&] { return connecting.load() != 0 && WaitsOnALock(connecting.load()); }));
    postEnded = true;
  };
  ASSERT_TRUE(sock.CreateSocket());
  ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
  const bool bound = BindTwiceEachWithAConnectEnding(sock, refusing.Port(), laterPosting);
  firstReturned = true;
  EXPECT_TRUE(WaitUntil([&] { return postEnded.load(); }));
  FailThreadsForTest("socket events", 0);
  connector.join();
  sock.Close();
  EXPECT_FALSE(bound);
  // The later binding hears its own connect and the one made while the first call failed.
  EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 0, 2}));
}

// A Close or an unbinding from another thread while a binding call is under way, once a connect
// has ended with no binding to hear it: the call's binding hears that connect, whether it then
// finds the socket closed or stays in place.
TEST_F(SocketEventsAcrossThreads, AConnectLeftForACallIsHeardThoughACloseOrUnbindingComesMeanwhile) {
  const TRefusedPort refusing;
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "unbinding");
    TdsSocket sock;
    TConnectPosts posts;
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
    gWhileBinding = [&] {
      std::thread([&] { EXPECT_FALSE(sock.ConnectTo(Loopback(), refusing.Port())); }).join();
      std::thread([&] {
        if (close)
          sock.Close();
        else
          EXPECT_TRUE(sock.SetAsync(kWnd, WM_SOCKET_LATER, 0));
      }).join();
    };
    TdsSocket::SetBindingHookForTest(RunWhileBinding);
    const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_CLOSE);
    TdsSocket::SetBindingHookForTest(nullptr);
    gWhileBinding = nullptr;
    posts.Replaced = true;
    EXPECT_TRUE(bound);
    sock.Close();
    EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(posts.Error.load(), WSAECONNREFUSED);
    EXPECT_EQ(posts.OlderLate.load(), 0);
    EXPECT_EQ(WatcherThreads(), 0);
  }
}

// An allocation that fails inside a binding call, at each one the call makes in turn, raises
// nothing: the call fails with 10055, as one whose thread cannot be made does, and keeps nothing:
// connects that end afterwards with no binding take no memory to be kept, nobody hears them, and
// the next binding hears its connect once. Where a connect's end would be kept for a binding call
// under way and there is no memory for it, the connect returns its own outcome and nobody hears
// of it.
TEST_F(SocketEventsAcrossThreads, AnAllocationThatFailsInABindingCallOrAConnectRaisesNothingAndKeepsNothing) {
  struct Case {
    const char* name;
    int32_t older;  // the events of a binding made before the call, or none
    bool leftConnect;  // a connect ends while the call is held, after it stopped the older binding
  };
  const Case cases[] = {
      {"no binding before", 0, false},
      {"replacing a binding", FD_CONNECT | FD_CLOSE, false},
      {"with a connect left for the call", FD_CONNECT | FD_CLOSE, true},
  };
  const TRefusedPort refusing;
  constexpr int kConnectsAfter = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE("allocation " + std::to_string(failAt));
      ASSERT_LT(failAt, 100) << "the call never stops allocating";
      TdsSocket sock;
      TConnectPosts posts;
      ASSERT_TRUE(sock.CreateSocket());
      if (c.older) {
        ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, c.older));
      }
      gWhileBinding = [&] {
        TAllocationProbe::TPause pause;
        if (c.leftConnect) std::thread([&] { sock.ConnectTo(Loopback(), refusing.Port()); }).join();
      };
      TdsSocket::SetBindingHookForTest(RunWhileBinding);
      bool bound = false, raised = false, failed;
      {
        TAllocationProbe probe(failAt);
        try {
          bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_CLOSE);
        } catch (...) {
          raised = true;
        }
        failed = probe.Failed();
      }
      TdsSocket::SetBindingHookForTest(nullptr);
      gWhileBinding = nullptr;
      posts.Replaced = true;
      EXPECT_FALSE(raised);
      if (!failed) {
        // Past the call's last allocation: it binds, and hears the connect left for it.
        EXPECT_TRUE(bound);
        sock.Close();
        EXPECT_EQ(posts.Counts(), (std::vector<int>{0, c.leftConnect ? 1 : 0, 0}));
        break;
      }
      ++failures;
      EXPECT_FALSE(bound);
      EXPECT_EQ(sock.LastError(), WSAENOBUFS);
      int kept;
      {
        TAllocationProbe probe;
        for (int i = 0; i < kConnectsAfter; ++i) sock.ConnectTo(Loopback(), refusing.Port());
        kept = probe.Count();
      }
      EXPECT_EQ(kept, 0) << "memory taken to keep connects that no binding call will take";
      EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 0, 0}));
      ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET_LATER, FD_CONNECT | FD_CLOSE));
      EXPECT_FALSE(sock.ConnectTo(Loopback(), refusing.Port()));
      sock.Close();
      EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 0, 1}));
      EXPECT_EQ(posts.OlderLate.load(), 0);
      EXPECT_EQ(WatcherThreads(), 0);
    }
    // The watcher and its thread, at least.
    EXPECT_GE(failures, 2);
  }

  // The connect's side: it ends while the binding call is held, with no room to be kept for it.
  TTestPeer peer;
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "connected");
    TdsSocket sock;
    TConnectPosts posts;
    std::atomic<int> writes{0};
    posts.OnPost = [&](uint32_t msg, int32_t event) {
      if (msg == WM_SOCKET_NEWER && event == FD_WRITE) ++writes;
    };
    ASSERT_TRUE(sock.CreateSocket());
    ASSERT_TRUE(sock.SetAsync(kWnd, WM_SOCKET, FD_CONNECT | FD_CLOSE));
    bool connected = refused, raised = false, failed = false;
    gWhileBinding = [&] {
      TAllocationProbe::TPause pause;
      std::thread([&] {
        TAllocationProbe probe(1);
        try {
          connected = sock.ConnectTo(Loopback(), refused ? refusing.Port() : peer.Port());
        } catch (...) {
          raised = true;
        }
        failed = probe.Failed();
      }).join();
    };
    TdsSocket::SetBindingHookForTest(RunWhileBinding);
    const bool bound = sock.SetAsync(kWnd, WM_SOCKET_NEWER, FD_CONNECT | FD_WRITE | FD_CLOSE);
    TdsSocket::SetBindingHookForTest(nullptr);
    gWhileBinding = nullptr;
    posts.Replaced = true;
    EXPECT_TRUE(bound);
    EXPECT_FALSE(raised);
    EXPECT_TRUE(failed) << "the connect kept its end without memory";
    EXPECT_EQ(connected, !refused);
    if (!refused) {
      EXPECT_TRUE(WaitUntil([&] { return writes.load() == 1; })) << "the binding does not watch the link";
    }
    sock.Close();
    EXPECT_EQ(posts.Counts(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(posts.OlderLate.load(), 0);
    if (!refused) peer.Accept(0);
  }
}
