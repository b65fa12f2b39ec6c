#include "nvSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "MessagePoster.h"
#include "TextCodec.h"
#include "Threads.h"
#include "nvStringTools.h"

namespace {
std::atomic<uint32_t> gConnectTimeoutMs{TdsSocket::DefaultConnectTimeoutMs};
std::atomic<void (*)()> gBindingHook{nullptr};
// Socket-event posts this thread is inside: no other post can be made from there.
thread_local int tPosting = 0;

constexpr int32_t kReadStrChunk = 4096;
constexpr size_t kLineLimit = 10240;
constexpr int32_t kStreamChunk = 65536;

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

void SetOption(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

// Milliseconds left until the deadline, for poll; -1 without one.
int MsLeft(bool limited, std::chrono::steady_clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}
}  // namespace

TdsSocket::THandle::~THandle() { ::close(Fd); }

// ---------------------------------------------------------------------------------------------
// The watcher of a SetAsync binding: a thread that polls the descriptor for the events still
// armed and posts each one it sees. It holds the descriptor open, never the socket object.
//
// A read, accept or connect on another thread may hold a reference to it past Close, so its end
// does not wait for the last reference: Stop closes the gate that every post passes, waits for a
// post in progress, and joins the thread. The thread holds a reference of its own, so a Close
// made inside one of its posts can drop every other one without freeing it under its feet.

class TdsSocket::TAsyncSelect : public std::enable_shared_from_this<TAsyncSelect> {
 public:
  // linked: a connected stream socket, or a datagram socket.
  TAsyncSelect(THandleRef handle, uint32_t wnd, uint32_t msg, int32_t events, bool udp, bool linked)
      : FHandle(std::move(handle)),
        FWnd(wnd),
        FMsg(msg),
        FEvents(events),
        FUDP(udp),
        FArmed(events & (FD_READ | FD_WRITE | FD_ACCEPT)),
        FLinked(linked),
        FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TAsyncSelect() {
    // Runs once the thread has let go of its reference: it has ended, or is ending here.
    if (FThread.joinable()) {
      if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();
      else
        FThread.join();
    }
    if (FWake >= 0) ::close(FWake);
  }
  TAsyncSelect(const TAsyncSelect&) = delete;
  TAsyncSelect& operator=(const TAsyncSelect&) = delete;

  bool CanStart() const { return FWake >= 0; }
  // Makes its thread, which watches and posts nothing until Run (a Stop ends it as it waits).
  // Called before anyone else can reach the watcher. Raises when no thread can be made.
  void Start() {
    std::lock_guard<std::mutex> g(FJoinLock);
    CheckThreadCanBeMade("socket events");
    FThread = std::thread([self = shared_from_this()] {
      TThread::NameCurrentThread("socket events");
      try {
        self->Execute();
      } catch (...) {
        // A thread body never lets an error out.
      }
    });
  }

  // True when this returns with the thread ended and nothing more to post. From inside a post of
  // its own it can neither wait for that post nor join: the gate is closed, the result is false,
  // and a later Stop from outside the post waits for the post to end and joins. tellLeft: the
  // connects left for it that it has not posted yet go out first; else they are dropped.
  bool Stop(bool tellLeft) {
    if (FPosting.load() == std::this_thread::get_id()) {
      FStopped = true;
      Wake();
      return false;
    }
    {
      std::lock_guard<std::mutex> g(FPostLock);
      // Inside a post (a Close made there) no post can be made: what was left goes with it.
      if (tellLeft && tPosting == 0) PostLeftInGate();
      FStopped = true;
    }
    Wake();  // after the flag: a wake-up before it could send the thread back to sleep for good
    std::lock_guard<std::mutex> g(FJoinLock);
    if (FThread.joinable()) FThread.join();
    return true;
  }
  bool Stopped() const { return FStopped.load(); }
  void Run() {
    FRun = true;
    Wake();
  }

  void Rearm(int32_t event) {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (!(FEvents & event) || (FArmed & event)) return;
      FArmed |= event;
    }
    Wake();
  }
  // A connect has ended: FD_CONNECT with its error; a connected link is watched from now on.
  // False when the watcher was stopped first: then it has not heard of the connect at all.
  bool ConnectEnded(int32_t error) {
    {
      std::lock_guard<std::mutex> g(FPostLock);
      if (FStopped.load()) return false;
      // Those ended first, though its thread may not have started yet to post them.
      PostLeftInGate();
      PostConnectInGate(error);
    }
    if (error == 0)
      Linked();
    else
      Wake();
    return true;
  }
  // Connects that ended before it held its slot, given before anyone else can reach it: its
  // thread posts them before anything else, unless a Stop tells them first.
  void Leave(std::list<TUnheardConnect> left) { FLeft = std::move(left); }
  // The link is up: watched from now on.
  void Linked() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FLinked = true;
    }
    Wake();
  }
  void Wake() {
    uint64_t one = 1;
    (void)!::write(FWake, &one, sizeof one);
  }

 private:
  void Execute();
  // The gate closed is also the thread's signal to end.
  bool Terminated() const { return FStopped.load(); }
  // The gate: Stop takes the same lock, so a post either ends before Stop returns or never starts.
  // A post that fails (queueing can run out of memory) is lost like any message that cannot be
  // queued; the socket goes on, and the mark of the post in progress goes however it ends.
  void Post(int32_t event, int32_t error) noexcept {
    std::lock_guard<std::mutex> g(FPostLock);
    if (!FStopped.load()) PostInGate(event, error);
  }
  // With the gate held: the connects left for it, once.
  void PostLeftInGate() noexcept {
    const std::list<TUnheardConnect> left = std::move(FLeft);
    FLeft.clear();
    for (const TUnheardConnect& c : left) PostConnectInGate(c.Error);
  }
  // With the gate held: FD_CONNECT, when it is asked for and the gate is still open.
  void PostConnectInGate(int32_t error) noexcept {
    if ((FEvents & FD_CONNECT) && !FStopped.load()) PostInGate(FD_CONNECT, error);
  }
  // With the gate held and open.
  void PostInGate(int32_t event, int32_t error) noexcept {
    FPosting = std::this_thread::get_id();
    ++tPosting;
    try {
      PostWindowMessage(FWnd, FMsg, static_cast<uintptr_t>(FHandle->Fd), WSAMakeSelectReply(event, error));
    } catch (...) {
    }
    --tPosting;
    FPosting = std::thread::id();
  }
  // Posts the event when it is asked for; READ, WRITE and ACCEPT then wait to be armed again.
  void Fire(int32_t event, int32_t error) {
    if (!(FEvents & event)) return;
    {
      std::lock_guard<std::mutex> g(FLock);
      FArmed &= ~event;
    }
    Post(event, error);
  }
  void State(int32_t& armed, bool& linked) {
    std::lock_guard<std::mutex> g(FLock);
    armed = FArmed;
    linked = FLinked;
  }

  const THandleRef FHandle;
  const uint32_t FWnd;
  const uint32_t FMsg;
  const int32_t FEvents;
  const bool FUDP;
  std::mutex FLock;
  int32_t FArmed;
  bool FLinked;
  const int FWake;
  std::mutex FPostLock;
  std::list<TUnheardConnect> FLeft;  // under the gate once shared
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FRun{false};
  std::atomic<std::thread::id> FPosting{};  // the thread inside a post, if any
  std::mutex FJoinLock;
  std::thread FThread;
};

void TdsSocket::TAsyncSelect::Execute() {
  const int fd = FHandle->Fd;
  auto flag = [fd](int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    return ::getsockopt(fd, level, name, &v, &len) == 0 ? v : 0;
  };
  // A stream socket is watched for its link once connected, and for connections once it listens;
  // before either, only a wake-up (the end of a connect, a listen) can change anything.
  bool ended = false;  // the peer has ended the link; what it sent may still wait to be read
  bool closed = false;  // FD_CLOSE is out: nothing more to watch
  // Made before its call put it in its slot: it waits there to be let run. The wake-ups it takes
  // meanwhile lose nothing, since each turn below reads the state afresh.
  while (!FRun.load() && !Terminated()) {
    pollfd w{FWake, POLLIN, 0};
    if (::poll(&w, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    uint64_t n;
    (void)!::read(FWake, &n, sizeof n);
  }
  {
    std::lock_guard<std::mutex> g(FPostLock);
    if (!FStopped.load()) PostLeftInGate();
  }
  while (!Terminated()) {
    int32_t armed;
    bool linked;
    State(armed, linked);
    const bool listening = !FUDP && flag(SOL_SOCKET, SO_ACCEPTCONN) != 0;
    short want = 0;
    if (listening) {
      if (armed & FD_ACCEPT) want = POLLIN;
    } else if (linked && !closed) {
      if (armed & FD_READ) want |= POLLIN;
      if ((armed & FD_WRITE) && !ended) want |= POLLOUT;
      if (!FUDP && !ended) want |= POLLRDHUP;
    }
    // A hang-up is reported whatever is asked for: a socket with nothing to watch stays out.
    pollfd p[2] = {{FWake, POLLIN, 0}, {fd, want, 0}};
    if (::poll(p, want ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) {
      uint64_t n;
      (void)!::read(FWake, &n, sizeof n);
    }
    const short rev = want ? p[1].revents : 0;
    if (Terminated() || rev == 0) continue;
    if (rev & POLLNVAL) return;
    if (listening) {
      if (rev & POLLIN) Fire(FD_ACCEPT, 0);
      continue;
    }
    if (FUDP) {
      // The error of an earlier datagram; reading it clears it.
      if (rev & POLLERR) flag(SOL_SOCKET, SO_ERROR);
      if (rev & POLLIN) Fire(FD_READ, 0);
      if (rev & POLLOUT) Fire(FD_WRITE, 0);
      continue;
    }
    if (rev & (POLLRDHUP | POLLHUP | POLLERR)) ended = true;
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
    if (ended && !(pending > 0 && (FEvents & FD_READ))) {
      closed = true;
      if (FEvents & FD_CLOSE) Post(FD_CLOSE, WSAErrorFromErrno(flag(SOL_SOCKET, SO_ERROR)));
      continue;
    }
    if ((rev & POLLIN) && pending > 0) Fire(FD_READ, 0);
    if (rev & POLLOUT) Fire(FD_WRITE, 0);
  }
}

TdsSocket::TdsSocket() = default;

TdsSocket::TdsSocket(TSocketHandle handle) { Adopt(handle); }

TdsSocket::TdsSocket(TSocketHandle handle, const sockaddr_in& peer) {
  Adopt(handle);
  FRemoteAddress = peer.sin_addr.s_addr;
  FRemotePort = ntohs(peer.sin_port);
  ReadLocalAddress(Handle());
}

TdsSocket::TdsSocket(bool udp) : FUDP(udp) {}

TdsSocket::~TdsSocket() {
  Close();
  DeInitWaitFor();
}

void TdsSocket::SetConnectTimeoutForTest(uint32_t ms) { gConnectTimeoutMs = ms; }

void TdsSocket::SetBindingHookForTest(void (*hook)()) { gBindingHook = hook; }

TdsSocket::THandleRef TdsSocket::Handle() const { return FSocket.load(); }

void TdsSocket::Adopt(TSocketHandle handle) {
  FSocket.store(handle >= 0 ? std::make_shared<THandle>(handle) : nullptr);
  FConnected = handle >= 0;
}

TSocketHandle TdsSocket::Socket() const {
  auto h = Handle();
  return h ? h->Fd : INVALID_SOCKET;
}

void TdsSocket::SetSocket(TSocketHandle handle) {
  Close();
  FLastError = 0;
  FLineBuffer.clear();
  Adopt(handle);
}

uint16_t TdsSocket::LocalPort() const {
  auto h = Handle();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (!h || ::getsockname(h->Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool TdsSocket::Connected() const { return FConnected.load() && FLastError.load() == 0; }

void TdsSocket::RecordError(int32_t error) { FLastError = error ? error : WSAGetLastError(); }

void TdsSocket::PeerGone(bool graceful) {
  if (graceful) FGraceClose = true;
  FLastError = WSAECONNRESET;
  Close();
}

void TdsSocket::Close() {
  THandleRef h = FSocket.exchange(nullptr);
  // Before the shut-down, so that our own closing posts nothing; after the handle is out, so
  // that a binding made meanwhile on another thread sees it gone and ends itself. What was left
  // for the watcher and not yet posted goes out first: those connects ended before this Close.
  StopAsync(true);
  FConnected = false;
  // Shutting down wakes every thread blocked on the descriptor (closing alone would not); the
  // descriptor closes when the last of them lets go of it. The peer still sees an orderly end.
  if (h) ::shutdown(h->Fd, SHUT_RDWR);
}

bool TdsSocket::CreateSocket() {
  Close();
  FLastError = 0;
  FLineBuffer.clear();
  int fd = FUDP ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    RecordError();
    return false;
  }
  if (FUDP) {
    if (FBroadcast) SetOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
    if (FReuseAddress) SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  } else if (FLowLatency) {
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  FSocket.store(std::make_shared<THandle>(fd));
  return !Error();
}

void TdsSocket::ReadLocalAddress(const THandleRef& h) {
  FPort = 0;
  FAddress = INADDR_NONE;
  if (!h) {
    RecordError(WSAENOTSOCK);
    return;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(h->Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    RecordError();
    return;
  }
  FAddress = a.sin_addr.s_addr;
  FPort = ntohs(a.sin_port);
}

bool TdsSocket::Bind() {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return false;
  }
  sockaddr_in a = MakeAddress(FAddress, FPort);
  if (::bind(h->Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    RecordError();
    return false;
  }
  ReadLocalAddress(h);
  return !Error();
}

bool TdsSocket::Listen() {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return false;
  }
  if (::listen(h->Fd, 5) != 0) {
    RecordError();
    return false;
  }
  AsyncRearm(0);
  return true;
}

bool TdsSocket::Connect() { return ConnectTo(FAddress, FPort); }

bool TdsSocket::ConnectTo(uint32_t address, uint16_t port) {
  auto h = Handle();
  // Connected already: refused at once, as Windows does (this platform would take the connect
  // for the end of the one that made the link, whatever the address). The link stays as it is,
  // its remote end included, and so does its binding, which heard of the connect that made it.
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  if (h && !FUDP && ::getpeername(h->Fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
    RecordError(WSAEISCONN);
    return false;
  }
  FRemoteAddress = address;
  FRemotePort = port;
  FLastError = 0;
  // The outcome is this call's own: an error that another thread records meanwhile (a binding
  // that fails) must not turn a connect that succeeded into a failed one.
  int32_t error = 0;
  if (!h) {
    error = WSAENOTSOCK;
  } else {
    int fd = h->Fd;
    // Connect without blocking and wait for the outcome: the wait has the Windows limit, not the
    // two minutes of this platform, and a Close from another thread ends it at once.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in a = MakeAddress(address, port);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
      error = WSAGetLastError();
    } else if (rc != 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gConnectTimeoutMs.load());
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, MsLeft(true, deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = WSAGetLastError();
        } else if (n == 0) {
          error = WSAETIMEDOUT;
        } else {
          int err = 0;
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          if (err) error = WSAErrorFromErrno(err);
        }
        break;
      }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A Close during the connect may have come after the connection was made; Close clears the
    // handle before the flag, so one of the two always sees the other.
    if (error == 0) {
      FConnected = true;
      if (Handle() != h) error = WSAENOTSOCK;
    }
  }
  if (error != 0) {
    FConnected = false;
    RecordError(error);
  } else if (!FUDP) {
    SetKeepAlive(true);
  }
  if (FAsyncOn.load()) DeliverConnect(error);
  // Closed meanwhile (also inside that post), it is not connected.
  return error == 0 && FConnected.load();
}

std::unique_ptr<TdsSocket> TdsSocket::AcceptSocket() {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return nullptr;
  }
  sockaddr_in peer{};
  int fd;
  do {
    socklen_t len = sizeof peer;
    fd = ::accept4(h->Fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  AsyncRearm(FD_ACCEPT);
  if (fd < 0) {
    RecordError(WSAErrorFromErrno(err));
    return nullptr;
  }
  auto s = std::make_unique<TdsSocket>(fd, peer);
  s->SetKeepAlive(true);
  return s;
}

uint32_t TdsSocket::PendingDataSize() {
  auto h = Handle();
  int n = 0;
  if (!h) {
    RecordError(WSAENOTSOCK);
    return 0;
  }
  if (::ioctl(h->Fd, FIONREAD, &n) != 0) {
    RecordError();
    return 0;
  }
  return static_cast<uint32_t>(n);
}

int32_t TdsSocket::Read(void* buffer, int32_t size) {
  // A read of nothing would block until data came and then report a closed peer.
  if (size <= 0) return 0;
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(h->Fd, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  AsyncRearm(FD_READ);
  if (n < 0) {
    RecordError(WSAErrorFromErrno(err));
    return -1;
  }
  // An empty datagram is no end of a link, and neither is our own Close waking a blocked read:
  // Close takes the handle out before it shuts it down, so the slot tells the two apart.
  if (n == 0 && !FUDP && Handle() == h) PeerGone(true);
  return static_cast<int32_t>(n);
}

bool TdsSocket::ReadStr(std::string& s) {
  char buf[kReadStrChunk];
  int32_t n = Read(buf, kReadStrChunk);
  if (n > 0) s.append(buf, static_cast<size_t>(n));
  if (Error()) return false;
  return s.size() < kLineLimit;
}

bool TdsSocket::ReadLN(std::string& s) {
  s.clear();
  FLineBuffer.clear();
  bool ok;
  do {
    char c;
    int32_t n = Read(&c, 1);
    if (n > 0) FLineBuffer.push_back(c);
    ok = !Error() && n > 0 && FLineBuffer.size() <= kLineLimit;
  } while (ok && !HasLine());
  std::u16string text = AnsiToUtf16(FLineBuffer);
  s = Utf16ToAnsi(FetchUntil(text, u"\r\n", 0));
  FLineBuffer = Utf16ToAnsi(text);
  return ok;
}

int32_t TdsSocket::ReadStream(TStream& stream) {
  stream.Seek(0, TSeekOrigin::soEnd);
  std::vector<uint8_t> buf(kStreamChunk);
  int32_t n = Read(buf.data(), kStreamChunk);
  if (n <= 0) return 0;
  stream.Write(buf.data(), n);
  return n;
}

int32_t TdsSocket::ReadFrom(void* buffer, int32_t size, uint32_t& address, uint16_t& port) {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return -1;
  }
  sockaddr_in from{};
  ssize_t n;
  do {
    socklen_t len = sizeof from;
    n = ::recvfrom(h->Fd, buffer, static_cast<size_t>(std::max<int32_t>(size, 0)), 0,
                   reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  AsyncRearm(FD_READ);
  if (n < 0) {
    RecordError(WSAErrorFromErrno(err));
    return -1;
  }
  address = from.sin_addr.s_addr;
  port = ntohs(from.sin_port);
  return static_cast<int32_t>(n);
}

int32_t TdsSocket::Write(const void* buffer, int32_t size) {
  if (size <= 0) return 0;
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return -1;
  }
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL a write to a reset peer would end the process.
    n = ::send(h->Fd, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    if (err == EAGAIN) AsyncRearm(FD_WRITE);
    RecordError(WSAErrorFromErrno(err));
    return -1;
  }
  if (n == 0) PeerGone(false);
  return static_cast<int32_t>(n);
}

bool TdsSocket::WriteAll(const void* buffer, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t sent = 0;
  while (sent < size && !Error()) {
    int32_t n = Write(p + sent, size - sent);
    if (n > 0) sent += n;
  }
  return !Error();
}

bool TdsSocket::WriteStr(const std::string& s) {
  if (Error()) return false;
  return WriteAll(s.data(), static_cast<int32_t>(s.size()));
}

bool TdsSocket::WriteLN(const std::string& s) {
  if (Error()) return false;
  // One buffer, so the line leaves in one send.
  std::string line = s + "\r\n";
  return WriteAll(line.data(), static_cast<int32_t>(line.size()));
}

bool TdsSocket::WriteStream(TStream& stream) {
  int64_t total = stream.Size();
  int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FSendPacketSize, total));
  std::vector<uint8_t> buf(static_cast<size_t>(std::max<int32_t>(chunk, 0)));
  int32_t n = chunk > 0 ? stream.Read(buf.data(), chunk) : 0;
  if (FOnStreamProgress) FOnStreamProgress(stream, n);
  while (n > 0 && !Error()) {
    WriteAll(buf.data(), n);
    n = stream.Read(buf.data(), chunk);
    if (FOnStreamProgress) FOnStreamProgress(stream, n);
  }
  return !Error();
}

bool TdsSocket::WriteTo(uint32_t address, uint16_t port, const void* data, int32_t size) {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return false;
  }
  sockaddr_in a = MakeAddress(address, port);
  ssize_t n;
  do {
    n = ::sendto(h->Fd, data, static_cast<size_t>(std::max<int32_t>(size, 0)), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    if (err == EAGAIN) AsyncRearm(FD_WRITE);
    RecordError(WSAErrorFromErrno(err));
    return false;
  }
  return true;
}

int32_t TdsSocket::WaitForData(int32_t seconds, int32_t microseconds) {
  auto h = Handle();
  if (!h) return 2;
  const bool limited = seconds >= 0 || microseconds >= 0;
  const int64_t ms = std::max<int64_t>(0, int64_t{seconds} * 1000 + (int64_t{microseconds} + 999) / 1000);
  const auto deadline = limited ? std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)
                                : std::chrono::steady_clock::time_point{};
  int timeout = limited ? static_cast<int>(std::min<int64_t>(ms, INT32_MAX)) : -1;
  for (;;) {
    // Ordinary data only: an urgent byte would wake the wait for a read that returns nothing.
    pollfd p{h->Fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) {
      timeout = MsLeft(limited, deadline);  // only what is left of the time
      continue;
    }
    if (n < 0) return 2;
    if (n == 0) return 0;
    if (p.revents & POLLNVAL) return 2;
    return 1;  // readable, or hung up / failed: the read that follows tells which
  }
}

bool TdsSocket::SetAsync(uint32_t wnd, uint32_t msg, int32_t events) {
  auto h = Handle();
  if (!h) {
    // A Close made inside a post left its watcher in the slot: as Close does, wait for that post.
    StopAsync(false);
    RecordError(WSAENOTSOCK);
    return false;
  }
  constexpr int32_t known = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  if ((events & ~known) != 0 || (events != 0 && (wnd == 0 || !HasMessagePoster()))) {
    RecordError(WSAEINVAL);
    return false;
  }
  // The older binding tells what was left for it before it ends: those connects ended before
  // this call began.
  if (events == 0) {
    StopAsync(true);
    return true;
  }
  // Under way from before the older binding stops until the new one holds the slot: a connect
  // that ends meanwhile finds no live binding to tell and is left for this call.
  FAsyncOn = true;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> g(FConnectLock);
    ++FBindingsUnderWay;
    ticket = ++FBindingsBegun;
  }
  StopAsync(true);
  // Everything that can fail comes before the watcher takes the slot: nobody has heard of it yet,
  // so a call that fails only ends its count.
  auto fail = [&](int32_t error) {
    EndBinding(ticket, nullptr);
    RecordError(error);
    return false;
  };
  std::shared_ptr<TAsyncSelect> a;
  try {
    // The flag, not Connected(): an error recorded on a link that is up (a read that would block)
    // does not end it.
    a = std::make_shared<TAsyncSelect>(h, wnd, msg, events, FUDP, FUDP || FConnected.load());
  } catch (const std::bad_alloc&) {
    return fail(WSAENOBUFS);
  }
  if (!a->CanStart()) return fail(WSAGetLastError());
  if (auto hook = gBindingHook.load()) hook();
  try {
    a->Start();
  } catch (...) {
    return fail(WSAENOBUFS);
  }
  // In its slot before it runs: a Close from another thread from now on stops it, and one that
  // came before has taken the handle out, which the check below sees: it then tells what was left
  // for it, as that Close would have a moment later. Whatever it replaces there (a binding made
  // meanwhile on another thread) is stopped here, or nobody would stop it.
  if (auto replaced = EndBinding(ticket, a)) replaced->Stop(true);
  if (Handle() != h) {
    RetireAsync(a, true);
    return true;
  }
  // A connect that ended on another thread before the slot was ours told another watcher, or
  // this one; ConnectTo sets the flag before it looks at the slot, so one of the two sees the
  // other.
  if (!FUDP && FConnected.load()) a->Linked();
  a->Run();
  return true;
}

std::shared_ptr<TdsSocket::TAsyncSelect> TdsSocket::EndBinding(uint64_t ticket, std::shared_ptr<TAsyncSelect> a) {
  std::lock_guard<std::mutex> g(FConnectLock);
  --FBindingsUnderWay;
  if (a) {
    // Only what ended once this call was under way: a call begun later is made after the end.
    // Moved node by node, in the order they ended: handing them over takes no memory.
    std::list<TUnheardConnect> left;
    for (auto c = FUnheardConnects.begin(); c != FUnheardConnects.end();) {
      const auto next = std::next(c);
      if (c->EndedAt >= ticket) left.splice(left.end(), FUnheardConnects, c);
      c = next;
    }
    a->Leave(std::move(left));
  }
  // What a failed call leaves goes to another call that was under way with it, or to none.
  if (FBindingsUnderWay == 0) FUnheardConnects.clear();
  return a ? FAsync.exchange(std::move(a)) : nullptr;
}

void TdsSocket::DeliverConnect(int32_t error) {
  for (;;) {
    std::shared_ptr<TAsyncSelect> a;
    {
      std::lock_guard<std::mutex> g(FConnectLock);
      a = FAsync.load();
      if (!a || a->Stopped()) {
        // No live binding: a call under way now hears it once its watcher holds the slot; with
        // none, nobody does, and nobody does either when there is no memory to keep it.
        if (FBindingsUnderWay > 0) {
          try {
            FUnheardConnects.push_back({error, FBindingsBegun});
          } catch (const std::bad_alloc&) {
          }
        }
        return;
      }
    }
    if (a->ConnectEnded(error)) {
      // A Close made inside that post could not end the watcher; out of the post, this can.
      if (a->Stopped()) RetireAsync(a, false);
      return;
    }
    // Stopped before its gate let the post through, by a Close, an unbinding or a binding that
    // replaces it: the slot tells which.
  }
}

void TdsSocket::AsyncRearm(int32_t event) {
  if (!FAsyncOn.load()) return;
  if (auto a = FAsync.load()) {
    if (event)
      a->Rearm(event);
    else
      a->Wake();
  }
}

void TdsSocket::StopAsync(bool tellLeft) {
  // Left in its slot until it has stopped, so that a second closer stops it too (which waits for
  // the first one's stop) instead of returning while it may still post.
  if (auto a = FAsync.load()) RetireAsync(a, tellLeft);
}

void TdsSocket::RetireAsync(const std::shared_ptr<TAsyncSelect>& a, bool tellLeft) {
  // From inside its own post it stays in its slot, so that the next closer from outside the post
  // (a Close, a new binding, the destructor) waits for that post and ends the thread. A newer
  // binding that took the slot meanwhile stays; it stopped this one on its way in.
  if (a->Stop(tellLeft)) FAsync.compare_exchange(a, nullptr);
}

bool TdsSocket::SetKeepAlive(bool on) {
  auto h = Handle();
  if (!h) return false;
  int flag = on ? 1 : 0;
  bool ok = ::setsockopt(h->Fd, SOL_SOCKET, SO_KEEPALIVE, &flag, sizeof flag) == 0;
  if (on) {
    // 15 minutes of silence, then probes 1 s apart (the shortest this platform has), 10 of them.
    int idle = 900, interval = 1, count = 10;
    ok = ::setsockopt(h->Fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = ::setsockopt(h->Fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(h->Fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
  }
  return ok;
}

bool TdsSocket::SetBlocking(bool blocking) {
  auto h = Handle();
  if (!h) {
    RecordError(WSAENOTSOCK);
    return false;
  }
  int arg = blocking ? 0 : 65535;
  if (::ioctl(h->Fd, FIONBIO, &arg) != 0) RecordError();
  return !Error();
}

void TdsSocket::SetTTL(int32_t ttl) {
  FTTL = ttl;
  if (auto h = Handle()) SetOption(h->Fd, IPPROTO_IP, IP_TTL, ttl);
}
