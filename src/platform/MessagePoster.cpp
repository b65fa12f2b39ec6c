#include "MessagePoster.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {
std::mutex gLock;
std::vector<std::pair<const void*, TMessagePoster>> gPosters;  // the newest last
}  // namespace

void InstallMessagePoster(const void* owner, TMessagePoster poster) {
  std::lock_guard<std::mutex> g(gLock);
  gPosters.emplace_back(owner, std::move(poster));
}

void RemoveMessagePoster(const void* owner) {
  std::lock_guard<std::mutex> g(gLock);
  std::erase_if(gPosters, [owner](const auto& p) { return p.first == owner; });
}

bool HasMessagePoster() {
  std::lock_guard<std::mutex> g(gLock);
  return !gPosters.empty();
}

bool PostWindowMessage(uint32_t wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Posted under the lock, so that no owner is posted to once its removal has returned.
  std::lock_guard<std::mutex> g(gLock);
  if (gPosters.empty()) return false;
  gPosters.back().second(wnd, msg, wParam, lParam);
  return true;
}
