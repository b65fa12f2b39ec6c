#pragma once
// The WebSocket link to the Stream Deck application: a client on the main loop that keeps
// reconnecting while the link is down and hands its events to the main thread in arrival order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

class TWebSocket;
using TNotifyEvent = std::function<void(TWebSocket* sender)>;
using TOnMessage = std::function<void(const std::u16string& Msg)>;

class TWebSocket {
 public:
  // The link's retry pause while it is down.
  static constexpr uint32_t WatchDogIntervalMs = 1000;
  // How long an opening or closing handshake may take before the link is dropped.
  static constexpr uint32_t HandshakeTimeoutMs = 5000;
  static void SetHandshakeTimeoutForTest(uint32_t ms);  // 0 restores the default

  // Does not connect. The loop defaults to the application's main loop.
  TWebSocket(const std::u16string& host, int32_t port);
  TWebSocket(const std::u16string& host, int32_t port, boost::asio::io_context& loop);
  virtual ~TWebSocket();
  TWebSocket(const TWebSocket&) = delete;
  TWebSocket& operator=(const TWebSocket&) = delete;

  // Starts connecting in the background; returns at once.
  void Connect();
  // One text message; dropped while there is no link.
  void SendMessage(const std::u16string& Msg);

  void SetOnConnect(TNotifyEvent handler) { FOnConnect = std::move(handler); }
  void SetOnMsg(TOnMessage handler) { FOnMsg = std::move(handler); }

 private:
  struct TClient;
  void ClientConnected();
  void ClientMessage(const std::string& text);
  void ClientDisconnected(uint16_t closeCode);

  std::shared_ptr<TClient> FClient;
  TNotifyEvent FOnConnect;
  TOnMessage FOnMsg;
};
