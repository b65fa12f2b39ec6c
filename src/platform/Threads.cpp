#include "Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <system_error>

namespace {
std::mutex gFailLock;
std::map<std::string, int> gFailing;  // guarded by gFailLock
std::atomic<bool> gAnyFailing{false};
}  // namespace

void CheckThreadCanBeMade(const std::string& name) {
  if (!gAnyFailing.load()) return;
  std::lock_guard<std::mutex> g(gFailLock);
  auto it = gFailing.find(name);
  if (it == gFailing.end()) return;
  if (--it->second <= 0) gFailing.erase(it);
  gAnyFailing = !gFailing.empty();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread " + name);
}

void FailThreadsForTest(const std::string& name, int count) {
  std::lock_guard<std::mutex> g(gFailLock);
  if (count > 0)
    gFailing[name] = count;
  else
    gFailing.erase(name);
  gAnyFailing = !gFailing.empty();
}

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
  try {
    CheckThreadCanBeMade(FName);
    FThread = std::thread([this] { Run(); });
  } catch (...) {
    // Not marked as started: nothing runs, so a later Start must be able to try again.
    FStarted = false;
    throw;
  }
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
