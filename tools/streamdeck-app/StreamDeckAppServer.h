#pragma once
// The Stream Deck application's side of the plugin link: a WebSocket server on 127.0.0.1 that
// takes the plugin's connection, records every text it receives and sends texts to it. It runs
// on a thread of its own; every public operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStreamDeckAppServer {
 public:
  enum class TEventKind { Connected, Message, Disconnected };
  struct TEvent {
    TEventKind Kind;
    std::string Text;  // the message, or the close reason
  };
  using TEventHandler = std::function<void(const TEvent&)>;

  // What the server has seen so far.
  struct TRecord {
    std::vector<std::string> Messages;  // every text received, in order
    int Connects = 0;
    int Disconnects = 0;
    bool Linked = false;
  };

  // Listens on 127.0.0.1:port (0: a free port). The handler runs on the server's thread.
  explicit TStreamDeckAppServer(uint16_t port = 0, TEventHandler onEvent = {});
  // Takes over a TCP socket that already listens, so its port never stands free in between.
  struct TListeningSocket {
    int Fd;
  };
  explicit TStreamDeckAppServer(TListeningSocket socket, TEventHandler onEvent = {});
  ~TStreamDeckAppServer();
  TStreamDeckAppServer(const TStreamDeckAppServer&) = delete;
  TStreamDeckAppServer& operator=(const TStreamDeckAppServer&) = delete;

  uint16_t Port() const;

  // Sends one text message (any bytes) to the plugin; false when no plugin is linked.
  bool Send(const std::string& text);
  // Ends the plugin's link with a close frame ("going away"); the plugin is expected to return.
  void DropLink();

  TRecord Record() const;
  // Waits until pred holds for the record; false when the time-out passed first.
  bool WaitUntil(const std::function<bool(const TRecord&)>& pred, std::chrono::milliseconds timeout) const;

 private:
  struct TImpl;
  void Run();
  std::unique_ptr<TImpl> FImpl;
};
