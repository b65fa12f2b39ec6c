// The Stream Deck link on its own: first attempt failing, retry, events in arrival order,
// sends dropped while the link is down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "Application.h"
#include "CoreTestSupport.h"
#include "StreamDeckAppServer.h"
#include "TextCodec.h"
#include "WebSocket.h"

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
  EXPECT_EQ(server.Record().Connects, 2);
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
