#include <gtest/gtest.h>

#include <cerrno>

#include "TestPeer.h"

// A refused port stays refused while it is held, and meanwhile nobody can bind it: a port only
// looked up and let go can be taken by a test running beside this one, whose listener would then
// take the connect that was meant to be refused.
TEST(RefusedPort, IsRefusedAndCannotBeBoundWhileHeld) {
  const TRefusedPort held;
  ASSERT_NE(held.Port(), 0);
  EXPECT_EQ(ConnectError(held.Port()), ECONNREFUSED);
  EXPECT_FALSE(Bindable(held.Port()));
}
