#pragma once
// Allocations through operator new on the calling thread, counted and, when asked, failed: this
// test program replaces operator new with one that looks here first and then hands the request on
// to the allocator it replaced (the sanitizers' own, in their builds).

// Counts the allocations that this thread makes while it lives; the failAt-th of them (from 1)
// raises std::bad_alloc instead, and so does none when failAt is 0. One per thread at a time.
class TAllocationProbe {
 public:
  explicit TAllocationProbe(int failAt = 0);
  ~TAllocationProbe();
  TAllocationProbe(const TAllocationProbe&) = delete;
  TAllocationProbe& operator=(const TAllocationProbe&) = delete;

  int Count() const;  // the allocations tried so far, the failed one included
  bool Failed() const;  // the failAt-th allocation came, and raised

  // While one lives, this thread's allocations are neither counted nor failed: a test's own work
  // inside the call it probes (a hook that starts a thread, say).
  class TPause {
   public:
    TPause();
    ~TPause();
    TPause(const TPause&) = delete;
    TPause& operator=(const TPause&) = delete;
  };
};
