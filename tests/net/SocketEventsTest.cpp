// Socket events posted as window messages, delivered by the window kernel's test loop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "nvSocket.h"
#include "ui/UiKernelFixture.h"
#include "win/Controls.h"

namespace {

constexpr uint32_t WM_SOCKET = WM_USER + 7;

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
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Loopback();
    a.sin_port = htons(listener.Port());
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
  EXPECT_FALSE(sock.ConnectTo(Loopback(), RefusedPort()));
  ASSERT_TRUE(Delivered(1));
  EXPECT_EQ(Window->Events(), std::vector<int32_t>{FD_CONNECT});
  EXPECT_EQ(Window->Got[0].Error, WSAECONNREFUSED);
}
