#pragma once
#include <cstdint>

// The socket layer keeps the Windows Sockets error numbers: the engines' tools, the log lines and
// the callers all speak them. errno values are mapped once, here.
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEALREADY = 10037;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEDESTADDRREQ = 10039;
constexpr int32_t WSAEMSGSIZE = 10040;
constexpr int32_t WSAEPROTOTYPE = 10041;
constexpr int32_t WSAENOPROTOOPT = 10042;
constexpr int32_t WSAEPROTONOSUPPORT = 10043;
constexpr int32_t WSAEOPNOTSUPP = 10045;
constexpr int32_t WSAEAFNOSUPPORT = 10047;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAEADDRNOTAVAIL = 10049;
constexpr int32_t WSAENETDOWN = 10050;
constexpr int32_t WSAENETUNREACH = 10051;
constexpr int32_t WSAENETRESET = 10052;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOBUFS = 10055;
constexpr int32_t WSAEISCONN = 10056;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAESHUTDOWN = 10058;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTDOWN = 10064;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;

// The socket events that SetAsync posts, and the lParam of their message: the event in the low
// word, the error of the event (0 for none) in the high word.
constexpr int32_t FD_READ = 0x01;
constexpr int32_t FD_WRITE = 0x02;
constexpr int32_t FD_ACCEPT = 0x08;
constexpr int32_t FD_CONNECT = 0x10;
constexpr int32_t FD_CLOSE = 0x20;

constexpr intptr_t WSAMakeSelectReply(int32_t event, int32_t error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error) & 0xFFFFu) << 16 | (static_cast<uint32_t>(event) & 0xFFFFu));
}
constexpr int32_t WSAGetSelectEvent(intptr_t lParam) { return static_cast<int32_t>(lParam & 0xFFFF); }
constexpr int32_t WSAGetSelectError(intptr_t lParam) { return static_cast<int32_t>((lParam >> 16) & 0xFFFF); }

// errno values without a Windows Sockets counterpart come out as this base plus errno.
constexpr int32_t WSAUnmappedErrnoBase = 20000;

int32_t WSAErrorFromErrno(int err);
// WSAErrorFromErrno of the calling thread's errno.
int32_t WSAGetLastError();

// Reference-counted start-up of the socket layer. There is nothing to start on this platform;
// the count is kept so that start-up and clean-up pair as they do elsewhere. Returns 0.
int32_t WinsockStartup();
void WinsockCleanup();
