#pragma once
// Bounded waits for the tests of every folder: no test sleeps on a guess, and none hangs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Polls cond until it holds or the time-out passes; the result is cond's last value.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs work on a thread of its own and tells whether it returned within the limit. A call that
// hangs is left behind on its thread (the test has failed by then), so work owns what it uses.
template <class F>
bool FinishesWithin(std::chrono::milliseconds limit, F&& work) {
  struct TDone {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
  };
  auto done = std::make_shared<TDone>();
  std::thread t([done, w = std::forward<F>(work)]() mutable {
    w();
    std::lock_guard<std::mutex> g(done->Lock);
    done->Done = true;
    done->Cond.notify_all();
  });
  bool finished;
  {
    std::unique_lock<std::mutex> l(done->Lock);
    finished = done->Cond.wait_for(l, limit, [&] { return done->Done; });
  }
  if (finished)
    t.join();
  else
    t.detach();
  return finished;
}
