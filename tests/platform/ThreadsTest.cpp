/*
 * Tests the thread class, the event and the thread message queue. Worker blocks on its own event
 * until it is terminated. Its TerminateHook sets that event, so Terminate can wake a thread stuck
 * in an infinite wait, and its destructor terminates and waits, so a worker a test leaves running
 * is still joined. SelfFreeing counts its destructions in a global atomic, which shows that
 * FreeOnTerminate deletes the object once it has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "ThreadMessageQueue.h"
#include "Threads.h"
#include "WaitUntil.h"

namespace {
class Worker : public TThread {
 public:
  explicit Worker(bool raise) : TThread("worker"), FRaise(raise) {}
  ~Worker() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> Loops{0};
  TEvent Wake;

 protected:
  void Execute() override {
    // Throwing from Execute checks that an error escaping the thread body leaves the process
    // running and the thread finished.
    if (FRaise) throw std::runtime_error("boom");
    while (!Terminated()) {
      // This wait ends only by SetEvent, from TerminateHook or from a test.
      Wake.WaitFor(INFINITE);
      // Loops also counts the wake caused by Terminate before the loop sees Terminated.
      ++Loops;
    }
  }
  void TerminateHook() override { Wake.SetEvent(); }

 private:
  bool FRaise;
};
}  // namespace

TEST(Threads, TerminateWakesABlockedThreadAndErrorsStayInside) {
  Worker w(false);
  w.Start();
  w.Terminate();
  w.WaitFor();
  EXPECT_TRUE(w.Finished());
  Worker r(true);  // the raise must not end the process
  r.Start();
  r.WaitFor();
  EXPECT_TRUE(r.Finished());
}

TEST(Threads, AutoResetReleasesOneWaiterManualResetAll) {
  TEvent autoEv(false, false);
  EXPECT_EQ(autoEv.WaitFor(0), TWaitResult::wrTimeout);
  autoEv.SetEvent();
  EXPECT_EQ(autoEv.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoEv.WaitFor(0), TWaitResult::wrTimeout);
  TEvent manual(true, false);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(ThreadMessageQueue, PostFailsWhenNotOpenClosedOrFull) {
  TThreadMessageQueue q;
  EXPECT_FALSE(q.Post(1124));
  q.Open();
  // Fills the queue to MaxMessages, with WParam holding the index, so the next Post is refused as
  // full.
  for (size_t i = 0; i < TThreadMessageQueue::MaxMessages; ++i) ASSERT_TRUE(q.Post(1124, i));
  EXPECT_FALSE(q.Post(1124));
  TThreadMessage m;
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.WParam, 0u);
  // Taking one message frees a slot, so a post succeeds again and goes to the back.
  EXPECT_TRUE(q.Post(1126));
  // Close returns the messages still queued, oldest first; after it, both Post and Get fail.
  auto rest = q.Close();
  EXPECT_EQ(rest.size(), TThreadMessageQueue::MaxMessages);
  EXPECT_EQ(rest.back().Msg, 1126u);
  EXPECT_FALSE(q.Post(1124));
  EXPECT_FALSE(q.Get(m, 0));
}

TEST(ThreadMessageQueue, ProducersKeepTheirOrder) {
  TThreadMessageQueue q;
  q.Open();
  constexpr int kPer = 1000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&q, t] {
      for (int i = 0; i < kPer; ++i)
        while (!q.Post(static_cast<uint32_t>(t), static_cast<uintptr_t>(i))) std::this_thread::yield();
    });
  int next[4] = {0, 0, 0, 0};
  for (int got = 0; got < 4 * kPer; ++got) {
    TThreadMessage m;
    ASSERT_TRUE(q.Get(m, 10000));
    // Producers may interleave, but each one's messages must arrive in order, checked against
    // next[producer].
    ASSERT_EQ(m.WParam, static_cast<uintptr_t>(next[m.Msg]));
    ++next[m.Msg];
  }
  for (auto& p : producers) p.join();
}

namespace {
std::atomic<int> gSelfFreed{0};
class SelfFreeing : public TThread {
 public:
  ~SelfFreeing() override { ++gSelfFreed; }

 protected:
  void Execute() override {}
};
}  // namespace

TEST(Threads, FreeOnTerminateFreesTheObjectOnItsOwnThread) {
  auto* t = new SelfFreeing;
  t->SetFreeOnTerminate(true);
  t->Start();
  EXPECT_TRUE(WaitUntil([] { return gSelfFreed.load() != 0; }));
  EXPECT_EQ(gSelfFreed.load(), 1);
}

TEST(ThreadMessageQueue, GetAllTakesEverythingInOrder) {
  TThreadMessageQueue q;
  q.Open();
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(q.Post(i));
  std::deque<TThreadMessage> batch{{99, 0, 0}};  // whatever it held before is replaced
  ASSERT_TRUE(q.GetAll(batch, 0));
  ASSERT_EQ(batch.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(batch[i].Msg, i);
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_FALSE(q.GetAll(batch, 0));
  q.Close();
  EXPECT_FALSE(q.GetAll(batch));  // closed and empty: no wait
}

// A thread that cannot be made leaves its object as it was: not started, and a later Start runs.
TEST(Threads, AStartThatCannotMakeItsThreadRaisesAndALaterStartRuns) {
  Worker w(false);
  // Makes the thread layer fail to create the worker's thread, so Start throws std::system_error
  // and Started stays false.
  FailThreadsForTest("worker", 1);
  EXPECT_THROW(w.Start(), std::system_error);
  EXPECT_FALSE(w.Started());
  w.Start();
  EXPECT_TRUE(w.Started());
  w.Wake.SetEvent();
  // Loops reaching 1 shows that the thread from the second Start is running its loop.
  EXPECT_TRUE(WaitUntil([&] { return w.Loops.load() == 1; }));
}
