// The Stream Deck link on its own: first attempt failing, retry, events in arrival order,
// sends dropped while the link is down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include "Application.h"
#include "ConnectionsTestLog.h"
#include "CoreTestSupport.h"
#include "StreamDeckAppServer.h"
#include "TextCodec.h"
#include "WebSocket.h"

namespace {

// An application stand-in on 127.0.0.1 that stops answering at a chosen point of a link's life.
class TMuteApp {
 public:
  enum class TMode {
    NoHandshake,      // accepts TCP and never answers the opening handshake
    ProtocolError,    // upgrades, then sends a frame with a reserved opcode and goes silent
    CloseFrameOnly,   // upgrades, then sends a close frame (1001) and never ends the TCP link
  };

  explicit TMuteApp(TMode mode) : FMode(mode) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListener, 8) != 0 ||
        getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no listener";
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TMuteApp() {
    FStop = true;
    FThread.join();
    close(FListener);
  }
  uint16_t Port() const { return FPort; }
  int Accepts() const { return FAccepts.load(); }

 private:
  using TStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  void Run() {
    boost::asio::io_context ctx;
    std::vector<int> raw;
    std::vector<std::unique_ptr<TStream>> upgraded;  // held open, never read
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FAccepts;
      if (FMode == TMode::NoHandshake) {
        raw.push_back(fd);
        continue;
      }
      auto ws = std::make_unique<TStream>(boost::asio::ip::tcp::socket(ctx, boost::asio::ip::tcp::v4(), fd));
      boost::system::error_code ec;
      ws->accept(ec);
      if (ec) continue;
      // Written past the stream, so that it neither answers nor ends anything afterwards.
      const std::string frame = FMode == TMode::ProtocolError ? std::string("\x83\x00", 2)
                                                              : std::string("\x88\x02\x03\xe9", 4);
      send(ws->next_layer().native_handle(), frame.data(), frame.size(), MSG_NOSIGNAL);
      upgraded.push_back(std::move(ws));
    }
    for (int fd : raw) close(fd);
  }

  TMode FMode;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepts{0};
  std::thread FThread;
};

int CountLog(const std::u16string& line) {
  SyncCapturedLog();
  auto lines = CapturedLogLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class WebSocketHandshakes : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLogCapture();
    TWebSocket::SetHandshakeTimeoutForTest(200);
  }
  void TearDown() override {
    TWebSocket::SetHandshakeTimeoutForTest(0);
    StopLogCapture();
  }
};

}  // namespace

TEST_F(WebSocketHandshakes, AnUnansweredOpeningHandshakeIsDroppedAndRetried) {
  TMuteApp app(TMuteApp::TMode::NoHandshake);
  int connects = 0;
  TWebSocket link(u"127.0.0.1", app.Port(), Application().Loop());
  link.SetOnConnect([&](TWebSocket*) { ++connects; });
  link.Connect();
  // 200 ms for the handshake, then the retry a second later; without the bound, about 30 s.
  ASSERT_TRUE(PumpUntil([&] { return app.Accepts() >= 3; }, std::chrono::seconds(8)));
  EXPECT_EQ(connects, 0);
  // A failed attempt leaves no line of its own.
  EXPECT_EQ(CountLog(u"Disconnected 1006"), 0);
}

TEST_F(WebSocketHandshakes, AnUnansweredClosingHandshakeIsDroppedReportedAndRetried) {
  struct Case {
    const char* name;
    TMuteApp::TMode mode;
    std::u16string line;
  };
  for (const Case& c : {Case{"protocol error", TMuteApp::TMode::ProtocolError, u"Disconnected 1006"},
                        Case{"close frame", TMuteApp::TMode::CloseFrameOnly, u"Disconnected 1001"}}) {
    SCOPED_TRACE(c.name);
    ClearCapturedLog();
    TMuteApp app(c.mode);
    int connects = 0;
    TWebSocket link(u"127.0.0.1", app.Port(), Application().Loop());
    link.SetOnConnect([&](TWebSocket*) { ++connects; });
    link.Connect();
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    // Without the bound the link waits for the application's answer for good.
    ASSERT_TRUE(PumpUntil([&] { return connects == 2; }, std::chrono::seconds(8)));
    EXPECT_EQ(app.Accepts(), 2);
    EXPECT_GE(CountLog(c.line), 1);
  }
}

TEST(WebSocketLink, RetriesUntilTheServerAppearsAndDeliversInOrder) {
  // A listener that takes the first attempt and hangs up before the handshake.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  int connects = 0;
  std::vector<std::u16string> received;
  TWebSocket link(u"localhost", port, Application().Loop());
  link.SetOnConnect([&](TWebSocket* sender) {
    EXPECT_EQ(sender, &link);
    ++connects;
  });
  link.SetOnMsg([&](const std::u16string& msg) { received.push_back(msg); });
  link.SendMessage(u"before connect");
  link.Connect();
  int first = -1;
  ASSERT_TRUE(PumpUntil([&] { return (first = accept(listener, nullptr, nullptr)) >= 0; }));
  close(first);
  EXPECT_EQ(connects, 0);

  TStreamDeckAppServer server(TStreamDeckAppServer::TListeningSocket{listener});
  ASSERT_EQ(server.Port(), port);
  ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
  link.SendMessage(u"hello \u00e9");
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return !r.Messages.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server.Record().Messages, std::vector<std::string>{"hello \xc3\xa9"});

  const int count = 200;
  for (int i = 0; i < count; ++i) server.Send(std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == count; }));
  for (int i = 0; i < count; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], IntToStr(i));

  // A dropped link comes back by itself and connects again.
  server.DropLink();
  ASSERT_TRUE(PumpUntil([&] { return connects == 2; }));
  // The server counts the link on its own thread, possibly after the client saw the handshake end.
  EXPECT_TRUE(server.WaitUntil([](const auto& r) { return r.Connects == 2; }, std::chrono::seconds(10)));
}

TEST(WebSocketLink, FreeingTheLinkClosesIt) {
  TStreamDeckAppServer server;
  bool connected = false;
  auto link = std::make_unique<TWebSocket>(u"localhost", server.Port(), Application().Loop());
  link->SetOnConnect([&](TWebSocket*) { connected = true; });
  link->Connect();
  ASSERT_TRUE(PumpUntil([&] { return connected; }));
  link.reset();
  EXPECT_TRUE(server.WaitUntil([](const auto& r) { return r.Disconnects == 1; }, std::chrono::seconds(10)));
  // Handlers still queued for the freed link find it closed.
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}
