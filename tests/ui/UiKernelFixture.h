#pragma once
// A window kernel of the test's own, on a loop of its own with a virtual clock, in place of the
// process's one while the test runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "win/UiKernel.h"

class UiKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kernel.UseVirtualClock(1000);
    SetUiKernel(&Kernel);
  }
  void TearDown() override {
    Kernel.ProcessMessages();
    SetUiKernel(nullptr);
  }

  boost::asio::io_context Loop;
  TUiKernel Kernel{Loop};
};
