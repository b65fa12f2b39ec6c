// The tick counter is the age clock of queued commands: it must keep counting while the machine
// is suspended, so it follows the boot-time clock rather than the monotonic one. A time
// namespace whose boot-time clock runs a day ahead of the monotonic one tells the two apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "Ticks.h"

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif

namespace {

constexpr int kNoTimeNamespace = 77;
constexpr int64_t kAheadMs = 86400000;

uint32_t ClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Runs in a forked child (one thread): enters a user and time namespace with the boot-time
// clock a day ahead, then checks the tick counter in a grandchild, the first process that
// lives in the new time namespace.
[[noreturn]] void CheckInShiftedNamespace() {
  if (unshare(CLONE_NEWUSER | CLONE_NEWTIME) != 0) _exit(kNoTimeNamespace);
  int fd = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
  if (fd < 0) _exit(kNoTimeNamespace);
  const char offsets[] = "boottime 86400 0\n";
  const bool written = write(fd, offsets, sizeof offsets - 1) == static_cast<ssize_t>(sizeof offsets - 1);
  close(fd);
  if (!written) _exit(kNoTimeNamespace);
  pid_t inner = fork();
  if (inner < 0) _exit(kNoTimeNamespace);
  if (inner == 0) {
    const uint32_t monotonic = ClockMs(CLOCK_MONOTONIC);
    const uint32_t tick = GetTickCount();
    const int64_t ahead = static_cast<int32_t>(tick - monotonic);
    // 0: the counter includes the day the boot-time clock is ahead; 1: it stopped with the
    // monotonic clock.
    _exit(ahead > kAheadMs - 5000 && ahead < kAheadMs + 5000 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) _exit(2);
  _exit(WEXITSTATUS(status));
}

}  // namespace

TEST(TickCount, KeepsCountingWhatTheMachineSpentSuspended) {
  SetTickOffsetForTest(0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) CheckInShiftedNamespace();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoTimeNamespace) GTEST_SKIP() << "time namespaces are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the tick counter does not include suspended time";
}

TEST(TickCount, CountsMillisecondsAndAddsTheTestOffset) {
  SetTickOffsetForTest(0);
  const uint32_t before = ClockMs(CLOCK_BOOTTIME);
  const uint32_t tick = GetTickCount();
  const uint32_t after = ClockMs(CLOCK_BOOTTIME);
  EXPECT_LE(tick - before, after - before);
  SetTickOffsetForTest(0xFFFFFF00u);
  const uint32_t shifted = GetTickCount();
  SetTickOffsetForTest(0);
  EXPECT_LE(static_cast<uint32_t>(shifted - 0xFFFFFF00u - tick), 10000u);
}
