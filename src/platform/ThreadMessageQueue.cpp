/*
 * A mutex-guarded FIFO of fixed-size messages that a receiving thread opens, reads and closes,
 * while other threads post into it. Post, Close and the waits share FLock and FCond; Post wakes
 * one waiter and Close wakes all of them.
 */
#include "ThreadMessageQueue.h"

#include <chrono>

void TThreadMessageQueue::Open() {
  std::lock_guard<std::mutex> g(FLock);
  FOpen = true;
}

std::deque<TThreadMessage> TThreadMessageQueue::Close() {
  std::deque<TThreadMessage> rest;
  {
    std::lock_guard<std::mutex> g(FLock);
    FOpen = false;
    // Swapping leaves the queue empty, so woken waiters return false.
    rest.swap(FItems);
  }
  FCond.notify_all();
  return rest;
}

bool TThreadMessageQueue::IsOpen() const {
  std::lock_guard<std::mutex> g(FLock);
  return FOpen;
}

bool TThreadMessageQueue::Post(const TThreadMessage& msg) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FOpen || FItems.size() >= MaxMessages) return false;
    FItems.push_back(msg);
  }
  // Notified after the lock is released, so the woken receiver does not block on FLock at once.
  FCond.notify_one();
  return true;
}

bool TThreadMessageQueue::WaitForItems(std::unique_lock<std::mutex>& l, uint32_t timeoutMs) {
  auto ready = [this] { return !FItems.empty() || !FOpen; };
  if (timeoutMs == INFINITE)
    FCond.wait(l, ready);
  else
    FCond.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
  // A message that arrives just as the wait times out is still taken.
  return !FItems.empty();
}

bool TThreadMessageQueue::Get(TThreadMessage& msg, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FLock);
  if (!WaitForItems(l, timeoutMs)) return false;
  msg = FItems.front();
  FItems.pop_front();
  return true;
}

bool TThreadMessageQueue::GetAll(std::deque<TThreadMessage>& msgs, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FLock);
  if (!WaitForItems(l, timeoutMs)) return false;
  // Whatever msgs held before is discarded.
  msgs.clear();
  msgs.swap(FItems);
  return true;
}

// Takes the front message like Get, but never waits.
bool TThreadMessageQueue::Peek(TThreadMessage& msg) {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.empty()) return false;
  msg = FItems.front();
  FItems.pop_front();
  return true;
}

size_t TThreadMessageQueue::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.size();
}
