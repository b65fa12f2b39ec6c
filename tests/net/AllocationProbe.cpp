/*
 * Replaces the global operator new. While a TAllocationProbe is active on a thread, every
 * allocation on that thread is counted in thread-local state, and the failAt-th one throws. Any
 * request that is not failed goes on to the next operator new found through dlsym. TPause nests
 * through a counter.
 */
#include "AllocationProbe.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
struct TProbeState {
  bool Active = false;
  int Paused = 0;
  int Count = 0;
  int FailAt = 0;
  bool Failed = false;
};
// Being thread_local, the probe ignores allocations made by other threads.
thread_local TProbeState tProbe;

using TNew = void* (*)(std::size_t);

// The operator new that this program's replaces: the C++ runtime's, or a sanitizer's, whose
// operator delete frees what it gives.
TNew ReplacedNew() {
  static const TNew next = [] {
    auto found = reinterpret_cast<TNew>(::dlsym(RTLD_NEXT, "_Znwm"));
    if (!found) {
      std::fputs("AllocationProbe: no operator new to hand on to\n", stderr);
      std::abort();
    }
    return found;
  }();
  return next;
}
}  // namespace

void* operator new(std::size_t size) {
  TProbeState& p = tProbe;
  // With FailAt 0, the pre-incremented Count is at least 1 and never equals 0, so nothing fails.
  if (p.Active && p.Paused == 0 && ++p.Count == p.FailAt) {
    p.Failed = true;
    throw std::bad_alloc();
  }
  return ReplacedNew()(size);
}

TAllocationProbe::TAllocationProbe(int failAt) { tProbe = TProbeState{true, 0, 0, failAt, false}; }

TAllocationProbe::~TAllocationProbe() { tProbe = TProbeState{}; }

int TAllocationProbe::Count() const { return tProbe.Count; }

bool TAllocationProbe::Failed() const { return tProbe.Failed; }

TAllocationProbe::TPause::TPause() { ++tProbe.Paused; }

TAllocationProbe::TPause::~TPause() { --tProbe.Paused; }
