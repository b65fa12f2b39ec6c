/*
 * Translates errno values into Windows Sockets error numbers, so the socket layer reports failures
 * in a single numbering. It also keeps a start-up count that WinsockStartup and WinsockCleanup
 * raise and lower. A namespace-scope object takes one start-up during static initialization and
 * gives it back during static destruction, so the count stays at one or more while the program
 * runs. Start-up does nothing else and returns 0.
 */
#include "nvWinsock.h"

#include <atomic>
#include <cerrno>

int32_t WSAErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A closed or invalid descriptor is reported as "not a socket", the same as ENOTSOCK.
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK has the same value here
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A send to a peer that reset the link fails with EPIPE here, with 10054 on Windows.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Any other errno passes through, offset by the base, so the errno can still be recovered by
    // subtracting it. For example, errno 2 comes out as 20002.
    default: return WSAUnmappedErrnoBase + err;
  }
}

// This must be called right after the failing call, because any later library call may overwrite
// errno.
int32_t WSAGetLastError() { return WSAErrorFromErrno(errno); }

namespace {
// The count is atomic, so start-ups and clean-ups on several threads do not lose updates.
std::atomic<int32_t> gStartupCount{0};

// Static construction here takes one start-up for the whole program. Static destruction gives it
// back.
struct TWinsockUnit {
  TWinsockUnit() { WinsockStartup(); }
  ~TWinsockUnit() { WinsockCleanup(); }
} gWinsockUnit;
}  // namespace

int32_t WinsockStartup() {
  gStartupCount.fetch_add(1);
  return 0;
}

void WinsockCleanup() { gStartupCount.fetch_sub(1); }
