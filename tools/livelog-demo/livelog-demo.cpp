// Shows the live log window on the X display: starts a log in a temporary folder, creates the
// hidden main form, executes its "Live Log..." action and feeds the log lines. Not the plugin.
//
//   livelog-demo                      a line every 250 ms until the window is closed
//   livelog-demo --lines 400          400 lines at once, then quiet
//   livelog-demo --lines 400 --ready out.bmp
//                                     once the window shows every line: writes the window's
//                                     off-screen picture to out.bmp and prints "READY <window id>"
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Application.h"
#include "TextCodec.h"
#include "Unit10.h"
#include "gdi/BmpCodec.h"
#include "luLiveLog.h"
#include "nvLogFile.h"
#include "present/X11Presenter.h"
#include "win/UiKernel.h"

namespace {

std::u16string Line(int n) {
  static const char* const kWhat[] = {"KestoTalk command sent to device", "Remote Sequencer packet queued",
                                      "Key pressed on the Stream Deck", "Device link up again"};
  return Utf8ToUtf16("Demo line " + std::to_string(n) + ": " + kWhat[n % 4]);
}

}  // namespace

int main(int argc, char** argv) {
  int lines = -1;
  std::string ready;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lines" && i + 1 < argc)
      lines = std::atoi(argv[++i]);
    else if (a == "--ready" && i + 1 < argc)
      ready = argv[++i];
    else {
      std::fprintf(stderr, "usage: livelog-demo [--lines N] [--ready picture.bmp]\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "livelog-demo: no DISPLAY to show the window on\n");
    return 1;
  }
  char tmpl[] = "/tmp/livelog-demo.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  std::filesystem::create_directories(root + "/logs");

  TApplication& app = Application();
  app.Initialize();
  InitLogFile(Utf8ToUtf16(root + "/logs/"), u"livelog-demo", u"v1", lrDaily, 31, 0, false);
  TX11Presenter presenter(UiKernel());
  UiKernel().SetPresenter(&presenter);
  boost::asio::signal_set signals(app.Loop(), SIGTERM, SIGINT);
  signals.async_wait([&app](const boost::system::error_code& ec, int) {
    if (!ec) app.Terminate();
  });

  CreateMainForm()->actionLiveLog->Execute();
  if (!presenter.Connected()) {
    std::fprintf(stderr, "livelog-demo: cannot show windows on the display (none, or a visual it cannot serve)\n");
    FreeMainForm();
    CloseLogFile();
    std::filesystem::remove_all(root);
    return 1;
  }
  if (lines >= 0)
    for (int i = 1; i <= lines; ++i) LogMessage(Line(i));

  int fed = lines >= 0 ? lines : 0;
  bool announced = false;
  TTimer tick;
  tick.SetInterval(lines >= 0 ? 20 : 250);
  tick.OnTimer = [&](TComponent*) {
    TfrmLiveLog* w = LiveLogWindow;
    if (!w) {
      app.Terminate();  // closed by the user
      return;
    }
    if (lines < 0) {
      LogMessage(Line(++fed));
      return;
    }
    if (announced || ready.empty()) return;
    // Ready once every fed line has reached the list and the list shows it.
    const size_t want = std::min<size_t>(size_t(fed), luLiveLog::MaxLiveLogRows);
    TDateTime t;
    std::u16string last;
    if (w->RowCount() != want || (want > 0 && (!w->RowAt(want - 1, t, last) || !last.ends_with(Line(fed)))) ||
        w->LogTree->RootNodeCount() != want || w->UpdateTimer->Enabled() || !presenter.Mapped(*w))
      return;
    UiKernel().UpdateAll();
    presenter.FormPainted(*w, Rect(0, 0, w->ClientWidth(), w->ClientHeight()));
    presenter.Sync();
    if (!SaveBmpFile(w->Surface(), ready)) std::fprintf(stderr, "livelog-demo: cannot write %s\n", ready.c_str());
    std::printf("READY %lu\n", presenter.WindowOf(*w));
    std::fflush(stdout);
    announced = true;
  };
  app.Run();

  signals.cancel();
  FreeMainForm();
  UiKernel().SetPresenter(nullptr);
  CloseLogFile();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
