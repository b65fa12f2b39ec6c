#include "Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FLock);
  auto ready = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCond.wait(l, ready);
  } else if (!FCond.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

TThread::TThread(std::string name) : FName(std::move(name)) {}

TThread::~TThread() {
  FTerminated = true;
  // Freed by its own thread (FreeOnTerminate): it cannot join itself, so it lets the thread run out.
  if (std::this_thread::get_id() == FThreadId.load()) {
    std::lock_guard<std::mutex> g(FJoinLock);
    if (FThread.joinable()) FThread.detach();
    return;
  }
  WaitFor();
}

void TThread::Start() {
  if (FStarted.exchange(true)) return;
  // Held until FThread is assigned, so the new thread never sees it half-written.
  std::lock_guard<std::mutex> g(FJoinLock);
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  FThreadId = std::this_thread::get_id();
  if (!FName.empty()) NameCurrentThread(FName);
  try {
    Execute();
  } catch (...) {
    // A thread body never lets an error out: the process must not end because of it.
  }
  FFinished = true;
  // Nothing of the object is touched after this.
  if (FFreeOnTerminate) delete this;
}

void TThread::Terminate() {
  FTerminated = true;
  TerminateHook();
}

void TThread::WaitFor() {
  if (std::this_thread::get_id() == FThreadId.load()) return;
  std::lock_guard<std::mutex> g(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

void TThread::LowerCurrentThreadPriority() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 1);
}

void TThread::NameCurrentThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
