#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Streams.h"
#include "nvWinsock.h"

// A shared pointer that several threads read and replace. The lock covers only the copy or swap
// of the pointer, so a reader and a writer of one socket never sleep on each other.
template <class T>
class TSharedSlot {
 public:
  std::shared_ptr<T> load() const {
    TGuard g(FLock);
    return FPtr;
  }
  void store(std::shared_ptr<T> p) { exchange(std::move(p)); }
  // The old value is released by the caller, outside the lock.
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    TGuard g(FLock);
    FPtr.swap(p);
    return p;
  }
  // Replaces the pointer only while it is still expected; the value it held goes with the caller.
  bool compare_exchange(const std::shared_ptr<T>& expected, std::shared_ptr<T> p) {
    {
      TGuard g(FLock);
      if (FPtr != expected) return false;
      FPtr.swap(p);
    }
    return true;
  }

 private:
  struct TSpin {
    std::atomic<bool> Held{false};
    void lock() {
      for (int i = 0; Held.exchange(true, std::memory_order_acquire); ++i)
        if (i >= 64) std::this_thread::yield();
    }
    void unlock() { Held.store(false, std::memory_order_release); }
  };
  struct TGuard {
    explicit TGuard(TSpin& s) : S(s) { S.lock(); }
    ~TGuard() { S.unlock(); }
    TSpin& S;
  };
  mutable TSpin FLock;
  std::shared_ptr<T> FPtr;
};

using TSocketHandle = int;
constexpr TSocketHandle INVALID_SOCKET = -1;

// Progress of a stream send: the stream and the byte count just read from it.
using TStreamEvent = std::function<void(TStream& stream, int32_t count)>;

// One blocking IPv4 socket, stream or datagram. Nothing raises: results are Booleans or counts,
// and the Windows Sockets error number stays in LastError.
//
// One thread waits and reads, the owner serialises writes, and Close may come from any thread:
// it shuts the descriptor down at once, which wakes a blocked wait, read, write or connect, while
// the descriptor itself is closed only when the last operation using it has returned, so its
// number can never be reused under a running call.
class TdsSocket {
 public:
  TdsSocket();
  // Takes an existing connected handle.
  explicit TdsSocket(TSocketHandle handle);
  // An accepted connection: peer from the address, local end read from the handle.
  TdsSocket(TSocketHandle handle, const sockaddr_in& peer);
  explicit TdsSocket(bool udp);
  ~TdsSocket();
  TdsSocket(const TdsSocket&) = delete;
  TdsSocket& operator=(const TdsSocket&) = delete;

  bool CreateSocket();
  bool Bind();
  bool Listen();
  bool Connect();
  bool ConnectTo(uint32_t address, uint16_t port);
  std::unique_ptr<TdsSocket> AcceptSocket();
  uint32_t PendingDataSize();
  int32_t Read(void* buffer, int32_t size);
  bool ReadStr(std::string& s);
  bool ReadLN(std::string& s);
  int32_t ReadStream(TStream& stream);
  int32_t ReadFrom(void* buffer, int32_t size, uint32_t& address, uint16_t& port);
  int32_t Write(const void* buffer, int32_t size);
  bool WriteAll(const void* buffer, int32_t size);
  bool WriteStr(const std::string& s);
  bool WriteLN(const std::string& s);
  bool WriteStream(TStream& stream);
  bool WriteTo(uint32_t address, uint16_t port, const void* data, int32_t size);
  void InitWaitFor() {}
  void DeInitWaitFor() {}
  // 0 time-out, 1 readable (a closed peer counts), 2 failure; both arguments negative: no limit.
  int32_t WaitForData(int32_t seconds, int32_t microseconds);
  // Binds the events named by the flags (FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT, FD_CLOSE) to a
  // window message: each is posted as msg to wnd, with the handle as wParam and
  // WSAMakeSelectReply(event, error) as lParam. FD_READ comes again only after a read, FD_ACCEPT
  // after an accept, FD_WRITE after a write that would have blocked; FD_CONNECT once a connect
  // has ended, FD_CLOSE once the peer has ended the link and what it sent has been read. A new
  // call replaces the binding (also one made at the same moment on another thread), no flags end
  // it, and so does Close (which posts nothing itself).
  // Once any of these has returned, the old binding posts nothing more, whichever thread is still
  // reading, accepting or connecting; a post already made stays queued. A binding that a call still
  // under way on another thread has taken out of its place may post until that call returns, also
  // after a Close or an unbinding made meanwhile has returned (FD_CLOSE for the shut-down of such a
  // Close among them). A Close inside a post cannot wait for that post: the next Close, binding or
  // destructor from outside it waits for it (a connect whose post closed ends the watcher itself).
  // No binding can be made inside a post (a poster only queues). A poster that raises loses that
  // one post: the exception goes no further and the binding goes on.
  // A binding on a connected stream socket watches the link whatever error was recorded before,
  // also when the connect ends on another thread while the binding is made.
  // A connect's end is heard once at most: by the binding live when it ends or, when none is (a
  // call under way, a Close or an unbinding has stopped it), by the binding of a call that was
  // under way then (its FD_CONNECT comes first, before the binding is replaced or unbound); with
  // neither, by nobody. A call begun after the end (once ConnectTo has returned, say) does not hear
  // of it: its binding watches the link, and FD_WRITE tells that the link is up. A call whose
  // watcher cannot start tells nothing of the connects left for it, and neither does a binding that
  // a Close or an unbinding made inside a post ends before it has posted them. ConnectTo keeps a
  // connect's end for a call under way only when it has the memory to: without it, no binding hears
  // of that connect, and ConnectTo still returns the connect's own outcome.
  // Each binding hears its connects in the order they ended (the owner makes its connects one
  // after another, as its writes). Binding calls that overlap on two threads keep no order
  // between the posts of their two bindings (a connect left for one call may be told after a
  // later one that the other call's binding heard), and which of the two ends up in place is not
  // fixed either.
  // A connect refused because the socket is already connected (10056) changes nothing else: the
  // link, its remote end and its binding stay as they were, and no FD_CONNECT is posted for it.
  // The socket's blocking mode stays as it is. Fails (error recorded) without a handle (after
  // waiting, as Close does, for a post that closed the socket); for other flags, or without a
  // window or a poster to reach it, leaving the older binding as it is; or when the watcher can
  // have no descriptor to wake it, or (10055) no thread or no memory, having ended the older
  // binding (which first told what was left for it), binding nothing and keeping nothing for
  // itself. A call that finds the socket closed once its binding is in place succeeds; its binding
  // tells what was left for it and ends.
  bool SetAsync(uint32_t wnd, uint32_t msg, int32_t events);
  void ClearLineBuffer() { FLineBuffer.clear(); }
  bool SetKeepAlive(bool on);
  void Close();
  bool SetBlocking(bool blocking);

  uint32_t Address() const { return FAddress; }
  void SetAddress(uint32_t a) { FAddress = a; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t p) { FPort = p; }
  // The local port the handle is bound to (a connected socket's own end); 0 without a handle.
  uint16_t LocalPort() const;
  uint32_t RemoteAddress() const { return FRemoteAddress; }
  uint16_t RemotePort() const { return FRemotePort; }
  bool Connected() const;
  int32_t LastError() const { return FLastError.load(); }
  void SetLastError(int32_t e) { FLastError = e; }
  bool Error() const { return LastError() != 0; }
  TSocketHandle Socket() const;
  void SetSocket(TSocketHandle handle);
  bool ClosedGracefully() const { return FGraceClose.load(); }
  bool UDP() const { return FUDP; }
  void SetUDP(bool udp) { FUDP = udp; }
  bool HasLine() const { return FLineBuffer.find("\r\n") != std::string::npos; }
  bool LowLatencyOverBandWidth() const { return FLowLatency; }
  void SetLowLatencyOverBandWidth(bool v) { FLowLatency = v; }
  const TStreamEvent& OnStreamProgress() const { return FOnStreamProgress; }
  void SetOnStreamProgress(TStreamEvent e) { FOnStreamProgress = std::move(e); }
  int64_t BytesWritten() const { return FBytesWritten; }
  void SetBytesWritten(int64_t v) { FBytesWritten = v; }
  int32_t SendPacketSize() const { return FSendPacketSize; }
  void SetSendPacketSize(int32_t v) { FSendPacketSize = v; }
  int32_t TTL() const { return FTTL; }
  void SetTTL(int32_t ttl);
  bool Broadcast() const { return FBroadcast; }
  void SetBroadcast(bool v) { FBroadcast = v; }
  bool ReuseAddress() const { return FReuseAddress; }
  void SetReuseAddress(bool v) { FReuseAddress = v; }

  // How long a connect may take before it gives up (10060), as Windows does by default.
  static constexpr uint32_t DefaultConnectTimeoutMs = 21000;
  static void SetConnectTimeoutForTest(uint32_t ms);
  // Runs inside SetAsync on the binding thread, once the new watcher is made and before its thread
  // is made and it takes its slot, so that a test can hold a binding there while another thread
  // connects.
  static void SetBindingHookForTest(void (*hook)());

 private:
  // The open descriptor, shared by every operation that is using it; the last one to let go
  // closes it.
  struct THandle {
    explicit THandle(TSocketHandle h) : Fd(h) {}
    ~THandle();
    const TSocketHandle Fd;
  };
  using THandleRef = std::shared_ptr<THandle>;

  // The watcher of a SetAsync binding.
  class TAsyncSelect;
  // Tells the watcher, if any, that the event may come again or that the socket's state changed.
  void AsyncRearm(int32_t event);
  // Stops the watcher in the slot, if any. tellLeft: the connects left for it and not yet posted
  // go out first; else they go with it.
  void StopAsync(bool tellLeft);
  // A connect that ended while no binding was live and a binding call was under way.
  struct TUnheardConnect {
    int32_t Error;
    uint64_t EndedAt;  // the number of binding calls begun by then
  };
  // Ends the binding call with that ticket: a takes the connects left for this call and the slot
  // (what it replaced is returned); none means the call failed. Needs no memory, so cannot fail.
  std::shared_ptr<TAsyncSelect> EndBinding(uint64_t ticket, std::shared_ptr<TAsyncSelect> a);
  // Tells the live binding that a connect has ended, or leaves it for the binding calls under way.
  void DeliverConnect(int32_t error);
  // Stops that watcher and takes it out of its slot, where it still is; tellLeft as for
  // StopAsync.
  void RetireAsync(const std::shared_ptr<TAsyncSelect>& a, bool tellLeft);

  THandleRef Handle() const;
  void Adopt(TSocketHandle handle);
  void RecordError(int32_t error = 0);
  // The peer is gone: 10054, the socket closed.
  void PeerGone(bool graceful);
  bool SendAll(const THandleRef& h, const void* buffer, int32_t size);
  void ReadLocalAddress(const THandleRef& h);

  // Read by every operation without a lock, so a reader and a writer never wait for each other.
  TSharedSlot<THandle> FSocket;
  bool FUDP = false;
  std::atomic<int32_t> FLastError{0};
  uint32_t FAddress = 0;
  uint32_t FRemoteAddress = 0;
  uint16_t FPort = 0;
  uint16_t FRemotePort = 0;
  std::string FLineBuffer;
  std::atomic<bool> FGraceClose{false};
  std::atomic<bool> FConnected{false};
  bool FLowLatency = false;
  TStreamEvent FOnStreamProgress;
  int64_t FBytesWritten = 0;
  int32_t FSendPacketSize = 65536;
  int32_t FTTL = 0;
  bool FBroadcast = false;
  bool FReuseAddress = false;
  TSharedSlot<TAsyncSelect> FAsync;
  std::atomic<bool> FAsyncOn{false};  // ever bound: spares the reads of other sockets a look at FAsync
  // Who hears a connect's end, the live binding or one that is replacing it, is settled under it.
  std::mutex FConnectLock;
  int32_t FBindingsUnderWay = 0;
  uint64_t FBindingsBegun = 0;  // each binding call's ticket
  std::list<TUnheardConnect> FUnheardConnects;  // in the order they ended
};
