/*
 * Turns IPv4 addresses into dotted text and resolves host text to an IPv4 address. ResolveHost
 * tries the dotted-address parse first. Only when that fails does it run a name look-up: either
 * the resolver installed by SetNameResolverForTest, or getaddrinfo limited to IPv4 stream results.
 * The installed resolver sits behind a mutex and is copied out under it, so the look-up runs
 * without holding the lock. getaddrinfo failures are turned into Windows Sockets numbers.
 */
#include "nvWinsockTools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "TextCodec.h"
#include "nvWinsock.h"

namespace {
std::mutex gResolverLock;
TNameResolver gResolver;

int32_t GetAddrInfoError(int rc) {
  switch (rc) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    // EAI_SYSTEM means the cause is in errno, which goes through the errno mapping.
    case EAI_SYSTEM: return WSAErrorFromErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

// getaddrinfo, unlike the old host-entry call, is safe on several threads at once.
int32_t LookUpName(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return GetAddrInfoError(rc);
  // The status stays at WSANO_DATA when getaddrinfo succeeds but returns no IPv4 entry that
  // carries an address.
  int32_t status = WSANO_DATA;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      status = 0;
      break;
    }
  }
  freeaddrinfo(result);
  return status;
}
}  // namespace

std::u16string IPToStr(uint32_t address) {
  // The bytes are read in memory order. Since the address is in network byte order, the first
  // octet comes first on any host.
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  std::u16string s;
  for (int i = 0; i < 4; ++i) {
    if (i) s += u'.';
    s += UIntToStr(b[i]);
  }
  return s;
}

int32_t ResolveHost(const std::u16string& host, uint32_t& address) {
  std::string ansi = Utf16ToAnsi(host);
  address = inet_addr(ansi.c_str());
  if (address != INADDR_NONE_VALUE) return 0;
  TNameResolver resolver;
  {
    std::lock_guard<std::mutex> g(gResolverLock);
    // The resolver is copied so that a slow look-up does not hold the lock, and so that a
    // concurrent SetNameResolverForTest cannot destroy the function while it runs.
    resolver = gResolver;
  }
  uint32_t found = INADDR_NONE_VALUE;
  int32_t status = resolver ? resolver(ansi, found) : LookUpName(ansi, found);
  // On failure the address is forced to INADDR_NONE, whatever the resolver wrote into found.
  address = status == 0 ? found : INADDR_NONE_VALUE;
  return status;
}

void SetNameResolverForTest(TNameResolver resolver) {
  std::lock_guard<std::mutex> g(gResolverLock);
  gResolver = std::move(resolver);
}
