// Arbitrary bytes as one text received from the Stream Deck application, through the host's
// parse and dispatch, handlers and title answers included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "CommandLineOptions.h"
#include "TextCodec.h"
#include "luStreamdeckHost.h"

namespace {

// The action registry keeps every context it has seen; a fresh host now and then keeps the
// fuzzer's memory bounded.
constexpr int RunsPerHost = 5000;

THost& Host() {
  // The loop never runs: the link stays down and what the handlers send is dropped.
  static boost::asio::io_context loop;
  static std::unique_ptr<THost> host;
  static int runs = 0;
  if (!host || ++runs == RunsPerHost) {
    runs = 0;
    host.reset();
    // No device connections: their threads are not what this target looks at.
    host = std::make_unique<THost>(
        loop, [](TConnectionType, const TConnectionTimings&) { return std::unique_ptr<TBaseConnection>(); },
        TConnectionTimings());
  }
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Host().WebSocketMessage(Utf8ToUtf16(bytes));
  return 0;
}
