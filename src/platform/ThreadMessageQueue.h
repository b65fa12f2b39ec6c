#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "Threads.h"

struct TThreadMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
};

// A thread's message queue. Posting fails until the receiving thread opens it, after it closes
// it, and while it holds MaxMessages entries; a poster whose post fails still owns what it sent.
class TThreadMessageQueue {
 public:
  static constexpr size_t MaxMessages = 10000;

  void Open();
  // Posting fails from now on; returns the messages still queued, for the owner to free.
  std::deque<TThreadMessage> Close();
  bool IsOpen() const;
  bool Post(const TThreadMessage& msg);
  bool Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) { return Post({msg, wParam, lParam}); }
  // Waits for a message; false on time-out, or when the queue is closed and empty.
  bool Get(TThreadMessage& msg, uint32_t timeoutMs = INFINITE);
  // Waits like Get, then takes every queued message at once (in order), so a busy receiver
  // takes the lock once per batch rather than once per message.
  bool GetAll(std::deque<TThreadMessage>& msgs, uint32_t timeoutMs = INFINITE);
  bool Peek(TThreadMessage& msg);
  size_t Count() const;

 private:
  // Waits under the held lock until a message is queued or the queue closes; true with messages.
  bool WaitForItems(std::unique_lock<std::mutex>& l, uint32_t timeoutMs);
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TThreadMessage> FItems;
  bool FOpen = false;
};
