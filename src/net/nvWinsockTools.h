#pragma once
#include <cstdint>
#include <functional>
#include <string>

// INADDR_NONE of the platform, the "no address" value of ResolveHost.
constexpr uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// The four bytes of an IPv4 address in network byte order, first byte first ("127.0.0.1").
std::u16string IPToStr(uint32_t address);

// An IPv4 address (network byte order) from a dotted text or a host name. 0 on success; otherwise
// the resolver's error as a Windows Sockets number (11001 host not found, 11002 try again,
// 11003 no recovery, 11004 no data) and address INADDR_NONE. Thread-safe.
int32_t ResolveHost(const std::u16string& host, uint32_t& address);

// Tests replace the name look-up (not the dotted-address parse); an empty function restores it.
using TNameResolver = std::function<int32_t(const std::string& hostAnsi, uint32_t& address)>;
void SetNameResolverForTest(TNameResolver resolver);
