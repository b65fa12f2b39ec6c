#pragma once
#include <cstdint>
#include <functional>

// Posting a window message from any thread, for the layers below the user interface: the window
// kernel installs the poster that delivers to its windows, and a lower layer posts through it
// without knowing the kernel. A poster only queues the message; it never delivers it in the call.
using TMessagePoster = std::function<void(uint32_t wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

// The owner's poster takes the posts until the owner removes it; removing the newest gives them
// back to the one installed before it. A removal waits for a post in progress.
void InstallMessagePoster(const void* owner, TMessagePoster poster);
void RemoveMessagePoster(const void* owner);
bool HasMessagePoster();
// False when no poster is installed.
bool PostWindowMessage(uint32_t wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
