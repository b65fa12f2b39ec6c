#include "Ticks.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t> gTickOffset{0};
}

uint32_t GetTickCount() {
  timespec ts{};
  // Counts on while the machine sleeps, so the age of a command queued before a suspend is
  // its true age.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + gTickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTest(uint32_t offset) { gTickOffset.store(offset, std::memory_order_relaxed); }
