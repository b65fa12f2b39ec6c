#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout };

// Auto-reset (one waiter released, then reset) or manual-reset event.
class TEvent {
 public:
  explicit TEvent(bool manualReset = false, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
};

// Raises std::system_error, as making a std::thread does when the system has no room for another
// thread, while a test has asked for that to happen to threads of this name.
void CheckThreadCanBeMade(const std::string& name);
// The next count threads of that name (a TThread's name, or "socket events") cannot be made.
void FailThreadsForTest(const std::string& name, int count);

// A thread object: Execute runs on its own thread, under a catch-all, so nothing escapes.
// Derived classes stop their thread in their own destructor (Terminate, then WaitFor): the base
// destructor only joins, since the derived part is gone by then.
class TThread {
 public:
  explicit TThread(std::string name = {});
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Raises std::system_error when no thread can be made; the object is then as before, and a
  // later Start may try again.
  void Start();
  // Sets the terminate request and calls TerminateHook so blocking waits can end.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Waits until Execute has returned; a no-op when the thread never started or from itself.
  void WaitFor();
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThreadId.load(); }
  const std::string& Name() const { return FName; }
  // The thread frees its object when Execute has returned; set it before Start, and touch the
  // object no more after that.
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }

  // Lowers the calling thread's priority one step ("below normal"); failure is ignored.
  static void LowerCurrentThreadPriority();
  // Names the calling thread (the platform keeps 15 characters).
  static void NameCurrentThread(const std::string& name);

 protected:
  virtual void Execute() = 0;
  virtual void TerminateHook() {}

 private:
  void Run();
  std::string FName;
  std::thread FThread;
  std::mutex FJoinLock;
  std::atomic<std::thread::id> FThreadId{};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  bool FFreeOnTerminate = false;
};
