/*
 * Keeps the process's single main loop, a Boost.Asio io_context reached through a pointer to a
 * private struct, together with the title taken from the executable path at Initialize. Run blocks
 * the calling thread and handles the posted work. Terminate may come from any thread: it sets an
 * atomic flag and then stops the context, so a Terminate that comes before Run or during it ends
 * Run. Application() hands out one function-local instance.
 */
#include "Application.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "DateTime.h"
#include "Folders.h"
#include "TextCodec.h"

struct TApplication::TLoop {
  // The hint 1 tells Asio that handlers run on a single thread, the one that calls Run.
  boost::asio::io_context Context{1};
};

TApplication::TApplication() : FLoop(new TLoop) {}

TApplication::~TApplication() { delete FLoop; }

void TApplication::Initialize() {
  LoadLocaleTimeSettings();
  FTitle = ApplicationTitleFromPath(ExecutablePath());
}

boost::asio::io_context& TApplication::Loop() { return FLoop->Context; }

void TApplication::Run() {
  auto& ctx = FLoop->Context;
  if (FTerminated.load()) return;
  auto guard = boost::asio::make_work_guard(ctx);
  // The work guard keeps run() from returning when the queue is empty. restart() clears the
  // stopped state that an earlier run or stop left behind; without it, run() would return at once.
  ctx.restart();
  // A Terminate from another thread between the test above and run() is seen through stop().
  if (FTerminated.load()) return;
  // A handler that raises ends itself, not the loop.
  for (;;) {
    try {
      // When a handler throws, the loop enters run() again and carries on with the work still
      // queued. It leaves only when run() returns, which happens after stop().
      ctx.run();
      return;
    } catch (...) {
    }
  }
}

void TApplication::Terminate() {
  FTerminated.store(true);
  FLoop->Context.stop();
}

TApplication& Application() {
  static TApplication app;
  return app;
}

// Example: "/usr/bin/MyApp.tar.gz" becomes "MyApp.tar.gz", is cut at the first dot to "MyApp", and
// gives "Myapp". A title of one character or none is returned unchanged.
std::u16string ApplicationTitleFromPath(const std::string& exePath) {
  std::string name = exePath;
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  std::u16string title = Utf8ToUtf16(name);
  if (title.size() <= 1) return title;
  return title.substr(0, 1) + LowerCaseText(std::u16string_view(title).substr(1));
}
