// The device stand-ins themselves, as the connection tests and the lumora-device tool use them.

#include <gtest/gtest.h>

#include <cerrno>

#include "DeviceRecorder.h"
#include "net/TestPeer.h"

namespace {
using TKind = TKestoTalkRecorder::TKind;
}  // namespace

// While the device refuses, its port stays its own: a connect is refused rather than taken by a
// listener that another test opened on the port meanwhile, and accepting again listens on it.
TEST(DeviceStandIn, ARefusingDeviceKeepsItsPortAndAcceptsOnItAgain) {
  for (bool startRefusing : {true, false}) {
    SCOPED_TRACE(startRefusing ? "refusing from the start" : "told to refuse");
    TKestoTalkRecorder dev;
    ASSERT_TRUE(dev.Start(startRefusing));
    const uint16_t port = dev.Port();
    ASSERT_NE(port, 0);
    if (!startRefusing) dev.Device().Refuse();
    ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Refusing) == 1; }));
    EXPECT_EQ(ConnectError(port), ECONNREFUSED);
    EXPECT_FALSE(Bindable(port));

    dev.Device().Accept();
    ASSERT_TRUE(WaitUntil([&] { return dev.Count(TKind::Accepting) == 1; }));
    EXPECT_EQ(ConnectError(port), 0);
    EXPECT_TRUE(WaitUntil([&] { return dev.Count(TKind::Connected) == 1; }));
  }
}
