#include "TestPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 so a passed deadline makes poll return at once; a negative timeout would make it
// wait with no limit.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in Address(uint32_t host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // host and port arrive in host order and are converted here, so callers pass INADDR_LOOPBACK as
  // it is.
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  return a;
}

// A TCP socket bound to 127.0.0.1 on a port the system picks.
int BindLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a = Address(INADDR_LOOPBACK, 0);
  socklen_t len = sizeof a;
  // getsockname reads back the port the system chose for port 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = ntohs(a.sin_port);
  return fd;
}

int Listen(int backlog, uint16_t& port) {
  int fd = BindLoopback(port);
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("listen");
  }
  return fd;
}

int ConnectRaw(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(INADDR_LOOPBACK, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}
}  // namespace

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

TTestPeer::TTestPeer(int receiveBuffer) {
  FListener = Listen(16, FPort);
  if (receiveBuffer > 0)  // inherited by accepted connections; must be set before the handshake
    ::setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

TTestPeer::~TTestPeer() {
  if (FConn >= 0) ::close(FConn);
  StopListening();
}

bool TTestPeer::Accept(int timeoutMs) {
  // Any earlier connection is closed first, so the peer holds at most one.
  if (FConn >= 0) ::close(FConn);
  FConn = -1;
  pollfd p{FListener, POLLIN, 0};
  // Waiting with a limit makes a connection that never arrives return false instead of hanging in
  // accept.
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  FConn = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  return FConn >= 0;
}

bool TTestPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = ::send(FConn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string TTestPeer::Read(size_t count, int timeoutMs) {
  std::string out;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  while (out.size() < count) {
    pollfd p{FConn, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
    // Asks only for the bytes still missing, so anything past count stays queued for a later read.
    ssize_t n = ::recv(FConn, buf, std::min(sizeof buf, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// closed is set only when recv returns 0 or an error; a timeout returns what arrived with closed
// false.
std::string TTestPeer::ReadToEnd(bool& closed, int timeoutMs) {
  std::string out;
  closed = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    pollfd p{FConn, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
    ssize_t n = ::recv(FConn, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void TTestPeer::CloseConnection() {
  if (FConn >= 0) ::close(FConn);
  FConn = -1;
}

void TTestPeer::ResetConnection() {
  if (FConn < 0) return;
  // A linger time of zero makes close send a reset instead of an orderly end.
  linger l{1, 0};
  ::setsockopt(FConn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(FConn);
  FConn = -1;
}

void TTestPeer::StopListening() {
  if (FListener >= 0) ::close(FListener);
  FListener = -1;
}

// Bound but never listening, so connects to FPort are refused while the object lives; the
// destructor frees the port.
TRefusedPort::TRefusedPort() { FHolder = BindLoopback(FPort); }

TRefusedPort::~TRefusedPort() { ::close(FHolder); }

// Returns the errno of a connect to the loopback port, or 0 when it succeeds.
int ConnectError(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in a = Address(INADDR_LOOPBACK, port);
  int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

bool Bindable(uint16_t port) {
  for (uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a = Address(address, port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return true;
  }
  return false;
}

THangingPeer::THangingPeer() {
  FListener = Listen(0, FPort);
  // The one connection the queue holds; it is never accepted, so later handshakes get no answer.
  FFiller = ConnectRaw(FPort);
}

THangingPeer::~THangingPeer() {
  ::close(FFiller);
  ::close(FListener);
}

// Returns the connecting and accepted ends of one loopback TCP connection; the listener is closed
// after the accept, and the caller owns both descriptors.
std::pair<int, int> RawConnectedPair() {
  uint16_t port;
  int l = Listen(1, port);
  int c = ConnectRaw(port);
  int a = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  return {c, a};
}

// Collects the ids of this process's threads whose comm name equals name, skipping the dot entries
// of the task directory.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
  std::vector<pid_t> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string own;
      if (std::getline(comm, own) && own == name) ids.push_back(static_cast<pid_t>(std::stol(e->d_name)));
    }
    ::closedir(d);
  }
  return ids;
}
