#pragma once
#include <atomic>
#include <string>

namespace boost::asio {
class io_context;
}

// The application object: the main thread's message loop (one Boost.Asio io_context for the
// process) and the title derived from the executable's file name.
class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  bool MainFormOnTaskBar = false;
  bool ShowMainForm = true;

  // Takes the user's time conventions from the environment; derives Title from the running
  // executable.
  void Initialize();
  const std::u16string& Title() const { return FTitle; }

  // The main loop. Work posted to it runs on the thread that calls Run.
  boost::asio::io_context& Loop();
  // Runs the loop until Terminate; it never ends by running out of work.
  void Run();
  // Ends Run; any thread, also before Run has started.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

 private:
  struct TLoop;
  TLoop* FLoop;
  std::u16string FTitle;
  std::atomic<bool> FTerminated{false};
};

TApplication& Application();

// The file name without folder, cut before its first full stop, its first character kept and
// every other one in lower case ("/opt/x/luStreamdeck.bin" gives "lustreamdeck").
std::u16string ApplicationTitleFromPath(const std::string& exePath);
