#include "WebSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Application.h"
#include "TextCodec.h"
#include "luLog.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Close code reported when the link ended without a close frame from the peer.
constexpr uint16_t CloseAbnormal = 1006;
constexpr auto ConnectTimeout = std::chrono::seconds(10);
// How often an open link looks whether a close handshake has begun.
constexpr uint32_t CloseCheckMs = 250;

std::atomic<uint32_t> gHandshakeTimeoutMs{TWebSocket::HandshakeTimeoutMs};

// One attempt's stream and read buffer; pending operations keep it alive.
struct TLink {
  explicit TLink(asio::io_context& ctx) : Stream(ctx) {}
  websocket::stream<beast::tcp_stream> Stream;
  beast::flat_buffer Buffer;
};

}  // namespace

// The client component: connects, reads, writes and retries on the loop's thread. The wrapper
// detaches from it on destruction; handlers still queued then find it closed and do nothing.
struct TWebSocket::TClient : std::enable_shared_from_this<TWebSocket::TClient> {
  TClient(asio::io_context& ctx, std::string host, int32_t port)
      : Context(ctx), Host(std::move(host)), Port(port), Resolver(ctx), RetryTimer(ctx), GuardTimer(ctx) {}

  asio::io_context& Context;
  const std::string Host;
  const int32_t Port;
  tcp::resolver Resolver;
  asio::steady_timer RetryTimer;
  // Bounds the opening and the closing handshake: a peer that answers neither must not hold
  // the link (and its retries) for good.
  asio::steady_timer GuardTimer;
  uint64_t GuardArm = 0;  // one per arming; a handler already queued for an older one does nothing
  std::shared_ptr<TLink> Link;
  uint64_t Generation = 0;  // one per attempt; handlers of older attempts do nothing
  bool Started = false;
  bool Open = false;
  bool Closed = false;
  bool Writing = false;
  std::deque<std::string> Outgoing;

  std::function<void()> OnConnect;
  std::function<void(const std::string&)> OnMessage;
  std::function<void(uint16_t)> OnDisconnect;

  void Start() {
    if (Started || Closed) return;
    Started = true;
    Attempt();
  }

  void Attempt() {
    if (Closed) return;
    uint64_t gen = ++Generation;
    Link.reset();
    Open = false;
    Writing = false;
    Outgoing.clear();
    if (Port < 0 || Port > 65535) {
      ScheduleRetry(gen);
      return;
    }
    Resolver.async_resolve(Host, std::to_string(Port),
                           [self = shared_from_this(), gen](const beast::error_code& ec,
                                                            const tcp::resolver::results_type& results) {
                             self->Resolved(gen, ec, results);
                           });
  }

  void Resolved(uint64_t gen, const beast::error_code& ec, const tcp::resolver::results_type& results) {
    if (Closed || gen != Generation) return;
    if (ec || results.empty()) {
      ScheduleRetry(gen);
      return;
    }
    // Hosts may listen on 127.0.0.1 only: IPv4 addresses first, each tried in turn.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    std::stable_partition(endpoints.begin(), endpoints.end(),
                          [](const tcp::endpoint& e) { return e.address().is_v4(); });
    auto link = std::make_shared<TLink>(Context);
    Link = link;
    beast::get_lowest_layer(link->Stream).expires_after(ConnectTimeout);
    beast::get_lowest_layer(link->Stream)
        .async_connect(endpoints, [self = shared_from_this(), gen, link](const beast::error_code& ec2,
                                                                         const tcp::endpoint&) {
          self->Connected(gen, link, ec2);
        });
  }

  void Connected(uint64_t gen, const std::shared_ptr<TLink>& link, const beast::error_code& ec) {
    if (Closed || gen != Generation) return;
    if (ec) {
      ScheduleRetry(gen);
      return;
    }
    beast::get_lowest_layer(link->Stream).expires_never();
    link->Stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    DropAfterHandshakeTimeout(gen);
    link->Stream.async_handshake(Host + ":" + std::to_string(Port), "/",
                                 [self = shared_from_this(), gen, link](const beast::error_code& ec2) {
                                   self->HandshakeDone(gen, link, ec2);
                                 });
  }

  void HandshakeDone(uint64_t gen, const std::shared_ptr<TLink>& link, const beast::error_code& ec) {
    if (Closed || gen != Generation) return;
    if (ec) {
      ScheduleRetry(gen);
      return;
    }
    Open = true;
    DisarmGuard();
    link->Stream.text(true);
    WatchForClosing(gen, link);
    Read(gen, link);
    if (OnConnect) OnConnect();
  }

  void Read(uint64_t gen, const std::shared_ptr<TLink>& link) {
    link->Stream.async_read(link->Buffer, [self = shared_from_this(), gen, link](const beast::error_code& ec,
                                                                                 std::size_t) {
      self->ReadDone(gen, link, ec);
    });
  }

  void ReadDone(uint64_t gen, const std::shared_ptr<TLink>& link, const beast::error_code& ec) {
    if (Closed || gen != Generation) return;
    if (ec) {
      // The peer's code when it sent a close frame, also when it then never ended the link.
      uint16_t code = CloseAbnormal;
      const auto& reason = link->Stream.reason();
      if (ec == websocket::error::closed || reason.code != websocket::close_code::none)
        code = static_cast<uint16_t>(reason.code);
      ScheduleRetry(gen);
      if (OnDisconnect) OnDisconnect(code);
      return;
    }
    bool text = link->Stream.got_text();
    std::string data = beast::buffers_to_string(link->Buffer.data());
    link->Buffer.consume(link->Buffer.size());
    // Read on before handing the text over, so a handler that closes the link finds it closed.
    Read(gen, link);
    if (text && OnMessage) OnMessage(data);
  }

  void Send(std::string text) {
    if (Closed || !Open || !Link) return;
    Outgoing.push_back(std::move(text));
    if (!Writing) WriteNext(Generation, Link);
  }

  void WriteNext(uint64_t gen, const std::shared_ptr<TLink>& link) {
    Writing = true;
    link->Stream.async_write(asio::buffer(Outgoing.front()), [self = shared_from_this(), gen, link](
                                                                 const beast::error_code& ec, std::size_t) {
      self->WriteDone(gen, link, ec);
    });
  }

  void WriteDone(uint64_t gen, const std::shared_ptr<TLink>& link, const beast::error_code& ec) {
    if (Closed || gen != Generation) return;
    Writing = false;
    if (ec) {
      // The read side sees the broken link and reports the disconnect.
      Outgoing.clear();
      beast::error_code ignored;
      beast::get_lowest_layer(link->Stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    Outgoing.pop_front();
    if (!Outgoing.empty()) WriteNext(gen, link);
  }

  // The link goes once the handshake under way has not ended within the bound.
  void DropAfterHandshakeTimeout(uint64_t gen) {
    const uint64_t arm = ++GuardArm;
    GuardTimer.expires_after(std::chrono::milliseconds(gHandshakeTimeoutMs.load()));
    GuardTimer.async_wait([self = shared_from_this(), gen, arm](const beast::error_code& ec) {
      if (ec || self->Closed || gen != self->Generation || arm != self->GuardArm) return;
      // The pending handshake or read then ends with an error and takes the usual way.
      self->CloseLink();
    });
  }

  // The stream begins a close handshake by itself (the peer's close frame, or a protocol error
  // on our side) and then waits for the peer: from then on the handshake bound applies.
  void WatchForClosing(uint64_t gen, const std::shared_ptr<TLink>& link) {
    const uint64_t arm = ++GuardArm;
    GuardTimer.expires_after(std::chrono::milliseconds(std::min(CloseCheckMs, gHandshakeTimeoutMs.load())));
    GuardTimer.async_wait([self = shared_from_this(), gen, arm, link](const beast::error_code& ec) {
      if (ec || self->Closed || gen != self->Generation || arm != self->GuardArm) return;
      if (link->Stream.is_open())
        self->WatchForClosing(gen, link);
      else
        self->DropAfterHandshakeTimeout(gen);
    });
  }

  void DisarmGuard() {
    ++GuardArm;
    GuardTimer.cancel();
  }

  void ScheduleRetry(uint64_t gen) {
    if (Closed || gen != Generation) return;
    DisarmGuard();
    Open = false;
    Writing = false;
    Outgoing.clear();
    CloseLink();
    RetryTimer.expires_after(std::chrono::milliseconds(WatchDogIntervalMs));
    RetryTimer.async_wait([self = shared_from_this(), gen](const beast::error_code& ec) {
      if (ec || self->Closed || gen != self->Generation) return;
      self->Attempt();
    });
  }

  void CloseLink() {
    if (!Link) return;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(Link->Stream).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Runs on the loop's thread, or while the loop is not running.
  void Close() {
    Closed = true;
    OnConnect = nullptr;
    OnMessage = nullptr;
    OnDisconnect = nullptr;
    RetryTimer.cancel();
    DisarmGuard();
    Resolver.cancel();
    CloseLink();
    Link.reset();
    Outgoing.clear();
  }
};

void TWebSocket::SetHandshakeTimeoutForTest(uint32_t ms) { gHandshakeTimeoutMs = ms ? ms : HandshakeTimeoutMs; }

TWebSocket::TWebSocket(const std::u16string& host, int32_t port)
    : TWebSocket(host, port, Application().Loop()) {}

TWebSocket::TWebSocket(const std::u16string& host, int32_t port, asio::io_context& loop)
    : FClient(std::make_shared<TClient>(loop, Utf16ToUtf8(host), port)) {
  FClient->OnConnect = [this] { ClientConnected(); };
  FClient->OnMessage = [this](const std::string& text) { ClientMessage(text); };
  FClient->OnDisconnect = [this](uint16_t code) { ClientDisconnected(code); };
}

TWebSocket::~TWebSocket() {
  // Closing the link at shut-down is no disconnect worth a log line.
  FClient->OnDisconnect = nullptr;
  FClient->Close();
}

void TWebSocket::Connect() { FClient->Start(); }

void TWebSocket::SendMessage(const std::u16string& Msg) { FClient->Send(Utf16ToUtf8(Msg)); }

void TWebSocket::ClientConnected() {
  LogInfo(u"Connected to ");
  if (FOnConnect) FOnConnect(this);
}

void TWebSocket::ClientMessage(const std::string& text) {
  std::u16string msg = Utf8ToUtf16(text);
  LogInfo(u"Got message: " + msg);
  if (FOnMsg) FOnMsg(msg);
}

void TWebSocket::ClientDisconnected(uint16_t closeCode) { LogInfo(u"Disconnected " + IntToStr(closeCode)); }
