/*
 * Runs a WebSocket server for one client link on a single io_context thread that Run starts.
 * Current, each session's queue and its flags are touched only on that thread, and the public
 * methods post their work onto it. The TRecord counters and messages are shared with other threads
 * under Lock, and Changed wakes WaitUntil callers. Control goes from Accept to Accepted, then
 * through the Read loop until Ended. Outgoing texts queue per session and are written one at a
 * time. The destructor posts the shutdown and then joins the thread.
 */
#include "StreamDeckAppServer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Per-link state. Open goes false as soon as a close starts or the link ends, so Write stops
// queuing texts. Dropped lets Ended tell a close started here apart from one the peer started.
struct TSession {
  explicit TSession(tcp::socket socket) : Stream(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> Stream;
  beast::flat_buffer Buffer;
  std::deque<std::string> Outgoing;
  bool Writing = false;
  bool Open = false;
  bool Dropped = false;  // the application closed it
};

}  // namespace

struct TStreamDeckAppServer::TImpl {
  // A concurrency hint of 1 matches the single thread that runs the context.
  asio::io_context Context{1};
  // Keeps Context.run() from returning while no handler is pending; only the Context.stop() posted
  // by the destructor ends the thread.
  asio::executor_work_guard<asio::io_context::executor_type> Work{Context.get_executor()};
  tcp::acceptor Acceptor{Context};
  std::shared_ptr<TSession> Current;  // the plugin's link; server thread only
  TEventHandler OnEvent;
  uint16_t Port = 0;
  std::thread Thread;

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  TRecord Rec;

  void Notify(const TEvent& event) {
    if (OnEvent) OnEvent(event);
  }

  void Accept() {
    // After a failed accept the loop re-arms, so listening goes on; it stops only when the
    // acceptor was closed or the operation aborted.
    Acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec != asio::error::operation_aborted && Acceptor.is_open()) Accept();
        return;
      }
      auto session = std::make_shared<TSession>(std::move(socket));
      // Beast's suggested server settings apply handshake and idle time-outs to the link.
      session->Stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      session->Stream.async_accept([this, session](const beast::error_code& ec2) { Accepted(session, ec2); });
      // Re-arms at once, so a second client can connect while this handshake is still running.
      Accept();
    });
  }

  void Accepted(const std::shared_ptr<TSession>& session, const beast::error_code& ec) {
    // A failed handshake leaves no trace: no counter changes and no event.
    if (ec) return;
    // One plugin at a time: a new link replaces the one before.
    if (Current) CloseSession(Current, websocket::close_code::going_away);
    // The replaced session's Ended later finds session != Current and returns, so replacing a link
    // adds no Disconnect and leaves Linked true.
    Current = session;
    session->Open = true;
    // Every frame this session writes is sent as text.
    session->Stream.text(true);
    {
      std::lock_guard<std::mutex> g(Lock);
      ++Rec.Connects;
      Rec.Linked = true;
    }
    // Notifies after the lock is released, so woken waiters can take it at once.
    Changed.notify_all();
    Notify({TEventKind::Connected, {}});
    Read(session);
  }

  void Read(const std::shared_ptr<TSession>& session) {
    // Each completed message re-arms the read. Any error goes to Ended, which is the only way this
    // loop ends.
    session->Stream.async_read(session->Buffer, [this, session](const beast::error_code& ec, std::size_t) {
      if (ec) {
        Ended(session, ec);
        return;
      }
      std::string text = beast::buffers_to_string(session->Buffer.data());
      // Empties the buffer so the next message starts from nothing.
      session->Buffer.consume(session->Buffer.size());
      // Binary messages are read but are neither recorded nor reported.
      if (session->Stream.got_text()) {
        {
          std::lock_guard<std::mutex> g(Lock);
          Rec.Messages.push_back(text);
        }
        Changed.notify_all();
        Notify({TEventKind::Message, text});
      }
      Read(session);
    });
  }

  void Ended(const std::shared_ptr<TSession>& session, const beast::error_code& ec) {
    session->Open = false;
    if (session != Current) return;
    Current.reset();
    {
      std::lock_guard<std::mutex> g(Lock);
      ++Rec.Disconnects;
      Rec.Linked = false;
    }
    Changed.notify_all();
    std::string reason;
    if (session->Dropped)
      reason = "dropped by the application";
    else if (ec == websocket::error::closed)
      reason = "closed by the plugin, code " + std::to_string(session->Stream.reason().code);
    else
      reason = ec.message();
    Notify({TEventKind::Disconnected, reason});
  }

  void CloseSession(const std::shared_ptr<TSession>& session, websocket::close_code code) {
    // Closing twice does nothing. The first call marks the session Dropped, even when a new link
    // is replacing it.
    if (!session->Open) return;
    session->Open = false;
    session->Dropped = true;
    // The lambda holds a session reference, which keeps the stream alive until the close
    // completes.
    session->Stream.async_close(code, [session](const beast::error_code&) {});
  }

  void Write(const std::shared_ptr<TSession>& session, std::string text) {
    // Once a close has started, texts are discarded, even though Send has already returned true.
    if (!session->Open) return;
    session->Outgoing.push_back(std::move(text));
    // Starts writing only when no write is in flight, so there is never more than one async_write
    // at a time on the stream.
    if (!session->Writing) WriteNext(session);
  }

  void WriteNext(const std::shared_ptr<TSession>& session) {
    session->Writing = true;
    session->Stream.async_write(asio::buffer(session->Outgoing.front()),
                                [this, session](const beast::error_code& ec, std::size_t) {
                                  session->Writing = false;
                                  if (ec) {
                                    // After a write error, queued texts are discarded. Writing is
                                    // false again, so a later Write would start a new chain.
                                    session->Outgoing.clear();
                                    return;
                                  }
                                  session->Outgoing.pop_front();
                                  // Stops draining the queue once a close has started.
                                  if (!session->Outgoing.empty() && session->Open) WriteNext(session);
                                });
  }
};

TStreamDeckAppServer::TStreamDeckAppServer(uint16_t port, TEventHandler onEvent) : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnEvent = std::move(onEvent);
  // Listens on loopback only. Port 0 lets the system choose a port, which Run reads back.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  FImpl->Acceptor.open(endpoint.protocol());
  // Lets a restarted server bind the port while earlier connections on it are still in TIME_WAIT.
  FImpl->Acceptor.set_option(asio::socket_base::reuse_address(true));
  FImpl->Acceptor.bind(endpoint);
  FImpl->Acceptor.listen();
  Run();
}

TStreamDeckAppServer::TStreamDeckAppServer(TListeningSocket socket, TEventHandler onEvent)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnEvent = std::move(onEvent);
  // The acceptor takes the descriptor over, so closing the acceptor closes it.
  FImpl->Acceptor.assign(tcp::v4(), socket.Fd);
  Run();
}

void TStreamDeckAppServer::Run() {
  // Port is cached before the thread starts, so Port() can read it without locking.
  FImpl->Port = FImpl->Acceptor.local_endpoint().port();
  FImpl->Accept();
  // A raw pointer is enough because the destructor joins this thread before FImpl is freed.
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Context.run(); });
}

TStreamDeckAppServer::~TStreamDeckAppServer() {
  // Shutdown runs on the server thread because only that thread may touch the acceptor and
  // Current. Closing the socket aborts pending reads, and stop() leaves any remaining handlers
  // unrun.
  asio::post(FImpl->Context, [impl = FImpl.get()] {
    beast::error_code ignored;
    impl->Acceptor.close(ignored);
    if (impl->Current) beast::get_lowest_layer(impl->Current->Stream).socket().close(ignored);
    impl->Current.reset();
    impl->Context.stop();
  });
  FImpl->Thread.join();
}

uint16_t TStreamDeckAppServer::Port() const { return FImpl->Port; }

bool TStreamDeckAppServer::Send(const std::string& text) {
  // Linked is read under the lock, but the link can still end before the posted work runs. The
  // text is then dropped even though true was returned.
  if (!Record().Linked) return false;
  asio::post(FImpl->Context, [impl = FImpl.get(), text] {
    if (impl->Current) impl->Write(impl->Current, text);
  });
  return true;
}

void TStreamDeckAppServer::DropLink() {
  asio::post(FImpl->Context, [impl = FImpl.get()] {
    if (impl->Current) impl->CloseSession(impl->Current, websocket::close_code::going_away);
  });
}

// Returns a copy, so the caller can inspect it without holding Lock.
TStreamDeckAppServer::TRecord TStreamDeckAppServer::Record() const {
  std::lock_guard<std::mutex> g(FImpl->Lock);
  return FImpl->Rec;
}

bool TStreamDeckAppServer::WaitUntil(const std::function<bool(const TRecord&)>& pred,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(FImpl->Lock);
  // pred is tested before waiting and after each wake-up, so this returns true at once when pred
  // already holds. pred runs with Lock held, so calling Record from it would deadlock on the
  // non-recursive mutex.
  return FImpl->Changed.wait_for(g, timeout, [&] { return pred(FImpl->Rec); });
}
