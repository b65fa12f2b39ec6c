// The plugin's start-up: log, launch values, host, main loop, shut-down.
#include <pthread.h>

#include <csignal>
#include <string>

#include <boost/asio/signal_set.hpp>

#include "Application.h"
#include "CommandLineOptions.h"
#include "Folders.h"
#include "TextCodec.h"
#include "UiStartup.h"
#include "luLog.h"
#include "luStreamdeckHost.h"
#include "nvLogFile.h"
#include "nvTools.h"
#include "nvVersionInfo.h"

THost* PluginHost = nullptr;

namespace {

// Empty when no data folder can be named: the log then writes nothing, rather than into
// whatever folder the process happened to start in.
std::u16string LogFolder() {
  std::u16string base = GetAppDataFolder();
  return base.empty() ? base : base + u"luStreamdeck/logs/";
}

// The whole command line as one text: program and arguments, quoted where a word needs it.
std::u16string CommandLineText(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (i > 0) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    for (char c : arg) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return Utf8ToUtf16(line);
}

}  // namespace

int main(int argc, char** argv) {
  TApplication& app = Application();
  // Ended from outside only: SIGTERM or SIGINT ends the loop so that shut-down runs. Taken first,
  // so that a signal early in start-up is not met by the default action; one that came before
  // this point, while a launcher held it blocked, is delivered once it is let in.
  boost::asio::signal_set signals(app.Loop(), SIGTERM, SIGINT);
  signals.async_wait([&app](const boost::system::error_code& ec, int) {
    if (!ec) app.Terminate();
  });
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);

  app.Initialize();
  app.MainFormOnTaskBar = true;
  app.ShowMainForm = false;
  // Writes to a link the peer has closed report an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  ForceDirectories(Utf16ToUtf8(LogFolder()));
  try {
    InitLogFile(LogFolder(), app.Title(), GetVersionString(u"v"), lrDaily, 31, 0, false);
  } catch (...) {
    // A log that cannot start (a registry value of the wrong type) must not stop the plugin.
  }
  LogInfo(u"luStreamdeck plugin Launching: " + CommandLineText(argc, argv));

  if (argc - 1 < 8) {
    LogInfo(u"Invalid launch parameters");
    CloseLogFile();
    return 0;
  }

  StreamDeckPort = DecimalStrToIntDef(Utf8ToUtf16(argv[2]), 0);
  PluginUUID = Utf8ToUtf16(argv[4]);
  RegisterEvent = Utf8ToUtf16(argv[6]);
  LaunchInfo = Utf8ToUtf16(argv[8]);

  PluginHost = new THost();
  // Hidden and never shown: nothing in the plugin opens a window, so no display is needed.
  UseX11Presenter();
  CreateMainForm();
  app.Run();

  // A live log window that is still open goes first: its hook must not outlive it or the log.
  FreeMainForm();
  DropX11Presenter();

  signals.cancel();
  delete PluginHost;
  PluginHost = nullptr;
  LogInfo(u"Shutting down...");
  CloseLogFile();

  PluginUUID.clear();
  RegisterEvent.clear();
  LaunchInfo.clear();
  return 0;
}
