// The live log window and the main form: the 300-row list, the refresh coalesced by the 20 ms
// timer, Pause/Resume/Clear on the real log writer, one window at most, closing and reopening,
// the time format, the panel's layout rule, the list's paint, and the lock order under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../logging/LogTestSupport.h"
#include "Unit10.h"
#include "UiKernelFixture.h"
#include "luLiveLog.h"
#include "present/X11Presenter.h"

using namespace luLiveLog;

namespace {

// Polls the condition until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::u16string> Texts(TfrmLiveLog& w) {
  std::vector<std::u16string> out;
  TDateTime t;
  std::u16string s;
  for (size_t i = 0; w.RowAt(i, t, s); ++i) out.push_back(s);
  return out;
}

// The texts the list shows in column 1, asked of it as it paints them.
std::u16string CellText(TfrmLiveLog& w, uint32_t node, int column) {
  std::u16string s;
  w.LogTreeGetText(w.LogTree, node, column, s);
  return s;
}

// A window kernel on a virtual clock and a real log writer in a private folder.
class LiveLogTest : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    Kernel.UseVirtualClock(1000);
    SetUiKernel(&Kernel);
  }
  void TearDown() override {
    FreeMainForm();
    Kernel.ProcessMessages();
    SetUiKernel(nullptr);
    LogFixture::TearDown();
  }
  void StartLog() {
    ASSERT_TRUE(InitLogFile(Utf8ToUtf16(LogFolder), u"lustreamdeck", u"v1", lrDaily, 31, 0, false));
  }
  static void Log(const std::string& text) { LogMessage(Utf8ToUtf16(text), ilEmergency, 0xFFFFFFFF); }
  // True once the day's file holds text: the writer has handled everything queued before it.
  bool FileHas(const std::string& text) {
    return WaitFor([&] {
      for (const auto& e : std::filesystem::directory_iterator(LogFolder))
        if (logtest::ReadBytes(e.path().string()).find(text) != std::string::npos) return true;
      return false;
    });
  }
  TfrmLiveLog& Open() {
    CreateMainForm()->actionLiveLog->Execute();
    return *LiveLogWindow;
  }

  boost::asio::io_context Loop;
  TUiKernel Kernel{Loop};
};

}  // namespace

TEST_F(LiveLogTest, TheListKeepsTheNewest300Rows) {
  for (size_t n : {1, 299, 300, 301, 650}) {
    SCOPED_TRACE(n);
    TfrmLiveLog w;
    for (size_t i = 0; i < n; ++i)
      w.AddLogItem(std::make_unique<luLiveLog::TLogObject>(double(i), u"m" + Utf8ToUtf16(std::to_string(i))));
    auto texts = Texts(w);
    size_t kept = std::min<size_t>(n, 300);
    ASSERT_EQ(texts.size(), kept);
    EXPECT_EQ(texts.front(), u"m" + Utf8ToUtf16(std::to_string(n - kept)));
    EXPECT_EQ(texts.back(), u"m" + Utf8ToUtf16(std::to_string(n - 1)));
    TDateTime t = -1;
    std::u16string s;
    ASSERT_TRUE(w.RowAt(0, t, s));
    EXPECT_EQ(t, double(n - kept));
  }
}

TEST_F(LiveLogTest, FiftyHookCallsFromAnotherThreadGiveOneRefreshShowingAll) {
  TfrmLiveLog& w = Open();
  Kernel.AdvanceBy(100);
  const int before = w.RefreshCount();
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) w.DoLogEvent(45000.0 + i, u"burst " + Utf8ToUtf16(std::to_string(i)));
  });
  writer.join();
  Kernel.ProcessMessages();
  EXPECT_EQ(w.LogTree->RootNodeCount(), 0u) << "the list is brought up to date by the timer only";
  Kernel.AdvanceBy(19);
  EXPECT_EQ(w.RefreshCount(), before);
  // A request while the timer runs does not move it.
  w.DoLogEvent(45100.0, u"late");
  Kernel.ProcessMessages();
  Kernel.AdvanceBy(1);
  EXPECT_EQ(w.RefreshCount(), before + 1);
  EXPECT_EQ(w.LogTree->RootNodeCount(), 51u);
  EXPECT_EQ(CellText(w, 49, 1), u"burst 49");
  EXPECT_EQ(CellText(w, 50, 1), u"late");
  Kernel.AdvanceBy(100);
  EXPECT_EQ(w.RefreshCount(), before + 1) << "no request, no refresh";
  // A call after the refresh arms a new one.
  w.DoLogEvent(45200.0, u"next");
  Kernel.AdvanceBy(20);
  EXPECT_EQ(w.RefreshCount(), before + 2);
  EXPECT_EQ(w.LogTree->RootNodeCount(), 52u);
}

TEST_F(LiveLogTest, NoRowIsLostAfterBurstsFromTheRealWriter) {
  StartLog();
  TfrmLiveLog& w = Open();
  int total = 0;
  for (int burst : {1, 37, 120, 400, 3}) {
    for (int i = 0; i < burst; ++i) Log("row " + std::to_string(total++));
    const std::u16string last = u" row " + Utf8ToUtf16(std::to_string(total - 1));
    ASSERT_TRUE(WaitFor([&] {
      auto texts = Texts(w);
      return texts.size() == std::min<size_t>(size_t(total), 300) && texts.back().ends_with(last);
    }));
    // Let the refreshes run until the list is quiet.
    for (int k = 0; k < 5; ++k) Kernel.AdvanceBy(25);
    EXPECT_EQ(w.LogTree->RootNodeCount(), std::min<uint32_t>(uint32_t(total), 300u));
    EXPECT_TRUE(CellText(w, w.LogTree->RootNodeCount() - 1, 1).ends_with(last));
  }
}

TEST_F(LiveLogTest, PauseResumeAndClear) {
  StartLog();
  TfrmLiveLog& w = Open();
  EXPECT_EQ(w.btnPause->Caption(), u"Pause");
  Log("before");
  ASSERT_TRUE(WaitFor([&] { return w.RowCount() == 1; }));

  w.btnPause->Click();
  EXPECT_EQ(w.btnPause->Caption(), u"Resume");
  EXPECT_FALSE(GetLogFile()->OnLog());
  for (int i = 0; i < 10; ++i) LogMessage(u"paused " + Utf8ToUtf16(std::to_string(i)));
  ASSERT_TRUE(FileHas("paused 9"));

  // Clear while paused: empty, and still paused.
  w.btnClear->Click();
  EXPECT_EQ(w.RowCount(), 0u);
  EXPECT_EQ(w.LogTree->RootNodeCount(), 0u);
  EXPECT_EQ(w.btnPause->Caption(), u"Resume");
  EXPECT_FALSE(GetLogFile()->OnLog());

  w.btnPause->Click();
  EXPECT_EQ(w.btnPause->Caption(), u"Pause");
  EXPECT_TRUE(GetLogFile()->OnLog());
  Log("after");
  ASSERT_TRUE(WaitFor([&] { return w.RowCount() == 1; }));
  Kernel.AdvanceBy(20);
  auto texts = Texts(w);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(u"after"), std::u16string::npos) << "none of the paused messages shows";
}

TEST_F(LiveLogTest, OneWindowAtMostAndReopeningGivesANewHookedOne) {
  StartLog();
  TfrmLiveLog& first = Open();
  EXPECT_TRUE(first.Visible());
  EXPECT_TRUE(first.StayOnTop());
  EXPECT_TRUE(first.ToolWindow());
  EXPECT_EQ(first.Caption(), u"Lumora Live Log");
  first.btnPause->Click();
  Open();
  EXPECT_EQ(LiveLogWindow, &first) << "no second window";
  EXPECT_EQ(first.btnPause->Caption(), u"Resume") << "the pause state stays";
  EXPECT_FALSE(GetLogFile()->OnLog());
  first.btnPause->Click();
  Log("kept");
  ASSERT_TRUE(WaitFor([&] { return first.RowCount() == 1; }));

  first.Close();
  Kernel.ProcessMessages();
  EXPECT_EQ(LiveLogWindow, nullptr);
  EXPECT_FALSE(GetLogFile()->OnLog()) << "closing removes the hook";

  TfrmLiveLog& second = Open();
  EXPECT_EQ(second.RowCount(), 0u);
  EXPECT_EQ(second.btnPause->Caption(), u"Pause");
  EXPECT_TRUE(GetLogFile()->OnLog());
}

// The window is freed as its close action frees it, by its own destruction and nothing that
// writes the global; the request still queued must not reach the freed window (the sanitizer run
// catches a use after free).
TEST_F(LiveLogTest, ARefreshRequestPostedBeforeTheWindowGoesIsDropped) {
  TfrmLiveLog& w = Open();
  const HWND handle = w.Handle();
  w.DoLogEvent(45000.0, u"last words");
  delete &w;
  EXPECT_EQ(LiveLogWindow, nullptr) << "destroying the window clears the global";
  EXPECT_EQ(Kernel.FindControl(handle), nullptr);
  Kernel.ProcessMessages();
  Kernel.AdvanceBy(100);
}

TEST_F(LiveLogTest, ShutDownFreesTheWindowAndItsHookWithoutALog) {
  StartLog();
  const HWND handle = Open().Handle();
  const HWND mainHandle = MainForm->Handle();
  FreeMainForm();
  EXPECT_EQ(Kernel.FindControl(handle), nullptr) << "the window is freed, not only forgotten";
  EXPECT_EQ(Kernel.FindControl(mainHandle), nullptr);
  EXPECT_FALSE(GetLogFile()->OnLog());
  // Without a log the window's handlers skip the log.
  CloseLogFile();
  TfrmLiveLog& w = Open();
  w.btnPause->Click();
  w.btnClear->Click();
  EXPECT_EQ(w.btnPause->Caption(), u"Pause");
  CloseLiveLog();
}

TEST_F(LiveLogTest, TheTimeStampShowsAsTheLogFileWritesIt) {
  const TDateTime stamp = EncodeDateTime(2026, 12, 10, 6, 49, 32, 123);
  struct Case {
    char16_t sep;
    std::u16string text;
  };
  for (const Case& c : {Case{u':', u"10-12-26 06:49:32.123"}, Case{u'.', u"10-12-26 06.49.32.123"}}) {
    SetTimeSeparator(c.sep);
    EXPECT_EQ(FormatLiveLogTime(stamp), c.text);
    TfrmLiveLog w;
    w.AddLogItem(std::make_unique<luLiveLog::TLogObject>(stamp, u"[INFO] text"));
    EXPECT_EQ(CellText(w, 0, 0), c.text);
    EXPECT_EQ(CellText(w, 0, 1), u"[INFO] text");
    std::u16string untouched = u"as passed";
    w.LogTreeGetText(w.LogTree, 0, 2, untouched);
    EXPECT_EQ(untouched, u"as passed");
    w.LogTreeGetText(w.LogTree, 5, 1, untouched);
    EXPECT_EQ(untouched, u"as passed") << "a row that is gone gives nothing";
  }
  SetTimeSeparator(u':');
}

TEST_F(LiveLogTest, ThePanelGivesPauseThreeQuartersOfItsWidth) {
  struct Case {
    int formWidth, pauseLeft, pauseWidth, clearWidth;
  };
  for (const Case& c : {Case{638, 159, 478, 157}, Case{400, 99, 300, 97}, Case{101, 25, 75, 23}}) {
    SCOPED_TRACE(c.formWidth);
    TfrmLiveLog w;
    w.SetClientSize(c.formWidth, 431);
    EXPECT_EQ(w.nvPanel1->Width(), c.formWidth);
    EXPECT_EQ(w.nvPanel1->Height(), 27);
    EXPECT_EQ(w.nvPanel1->Top(), 404);
    EXPECT_EQ(w.btnPause->Width(), c.pauseWidth);
    EXPECT_EQ(w.btnPause->Left(), c.pauseLeft);
    EXPECT_EQ(w.btnClear->Left(), 1);
    EXPECT_EQ(w.btnClear->Width(), c.clearWidth);
    EXPECT_EQ(w.btnPause->Height(), 25);
    EXPECT_EQ(w.btnClear->Height(), 25);
    EXPECT_EQ(w.LogTree->BoundsRect(), Rect(0, 0, c.formWidth, 404));
  }
}

TEST_F(LiveLogTest, TheViewFollowsTheNewestRowOnlyWhileAtTheEnd) {
  TfrmLiveLog& w = Open();
  TVirtualStringTree& t = *w.LogTree;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) w.DoLogEvent(45000.0, u"r");
    Kernel.ProcessMessages();
    Kernel.AdvanceBy(20);
  };
  add(5);
  EXPECT_EQ(t.OffsetY(), 0);
  // The rows overflow the view: a list that never left its end keeps following.
  add(40);
  EXPECT_EQ(t.OffsetY(), t.ClientHeight() - 45 * 18);
  add(3);
  EXPECT_EQ(t.OffsetY(), t.ClientHeight() - 48 * 18);
  // The user scrolls up a line: new rows leave the view where it is.
  t.Perform(WM_VSCROLL, SB_LINEUP);
  const int kept = t.OffsetY();
  EXPECT_EQ(kept, t.ClientHeight() - 48 * 18 + 18);
  add(4);
  EXPECT_EQ(t.OffsetY(), kept);
  // Back at the end it follows again; executing the action scrolls to the end too.
  t.Perform(WM_VSCROLL, SB_BOTTOM);
  add(1);
  EXPECT_EQ(t.OffsetY(), t.ClientHeight() - 53 * 18);
  t.Perform(WM_VSCROLL, SB_TOP);
  Open();
  EXPECT_EQ(t.OffsetY(), t.ClientHeight() - 53 * 18);
}

TEST_F(LiveLogTest, TheListPaintsRowsHeaderAndBackgroundInItsColours) {
  TfrmLiveLog& w = Open();
  w.DoLogEvent(45000.0, u"one");
  w.DoLogEvent(45000.0, u"two");
  Kernel.ProcessMessages();
  Kernel.AdvanceBy(20);
  Kernel.ProcessMessages();
  const TBitmap32& s = w.Surface();
  // Edge 1 pixel, header 19: row 0 covers y 20..37, its grid line y 37.
  EXPECT_EQ(s.Pixel(0, 100), ColorToRGB(clBtnShadow));
  EXPECT_EQ(s.Pixel(600, 25), 0xC2C2C2u);
  EXPECT_EQ(s.Pixel(600, 37), 0xD6D6D6u);
  EXPECT_EQ(s.Pixel(600, 43), 0xC2C2C2u);
  EXPECT_EQ(s.Pixel(600, 60), 0xA6A6A6u) << "below the last row";
  // Header: the column separators and the gradient tail with its bottom line.
  EXPECT_EQ(s.Pixel(1 + 129, 10), 0x7A7A7Au);
  EXPECT_EQ(s.Pixel(1 + 570, 10), 0x7A7A7Au);
  EXPECT_EQ(s.Pixel(600, 1), 0xC1C1C1u);
  EXPECT_EQ(s.Pixel(600, 19), 0x7A7A7Au);
  // Text in the first row: something darker than the row colour inside column 1.
  bool ink = false;
  for (int x = 135; x < 200 && !ink; ++x)
    for (int y = 21; y < 36; ++y) ink = ink || (s.Pixel(x, y) & 0xFF) < 0x80;
  EXPECT_TRUE(ink);
  // The list publishes its scroll state for the bars.
  TScrollInfo si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(Kernel.GetScrollInfo(w.LogTree->Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 2 * 18 - 1);
  EXPECT_EQ(si.nPage, 36u) << "the view's height, clamped to the range";
  EXPECT_EQ(si.nPos, 0);
  // The skinned bars sit on the list's frame.
  EXPECT_TRUE(w.nvScrollBar1->Installed());
  EXPECT_EQ(w.nvScrollBar1->Target(), w.LogTree);
  EXPECT_EQ(TnvScrollBar::GetScrollBarProp(w.LogTree->Handle()), w.nvScrollBar1);
}

TEST_F(LiveLogTest, DraggingTheMessageHeaderOntoTheTimeStampMovesItsColumnFirst) {
  TfrmLiveLog& w = Open();
  // An empty message: the only ink in the row is the time stamp.
  w.DoLogEvent(45000.0, u"");
  Kernel.AdvanceBy(20);
  Kernel.ProcessMessages();
  const TBitmap32& s = w.Surface();
  auto inkIn = [&](int from, int to) {
    for (int x = from; x < to; ++x)
      for (int y = 21; y < 36; ++y)
        if ((s.Pixel(x, y) & 0xFF) < 0x80) return true;
    return false;
  };
  // The separators drawn by the window: x 130 after "Time Stamp", 571 after "Log Message".
  ASSERT_EQ(s.Pixel(130, 10), 0x7A7A7Au);
  ASSERT_TRUE(inkIn(1, 131));
  Kernel.MouseDown(w, TMouseButton::mbLeft, 300, 10);
  Kernel.MouseMove(w, 60, 10);
  Kernel.MouseUp(w, TMouseButton::mbLeft, 60, 10);
  Kernel.ProcessMessages();
  EXPECT_EQ(Kernel.GetCapture(), 0u);
  // "Log Message" now spans x 1..441, "Time Stamp" 442..571, and the time stamps went along.
  EXPECT_NE(s.Pixel(130, 10), 0x7A7A7Au);
  EXPECT_EQ(s.Pixel(441, 10), 0x7A7A7Au);
  EXPECT_EQ(s.Pixel(571, 10), 0x7A7A7Au);
  EXPECT_FALSE(inkIn(1, 442));
  EXPECT_TRUE(inkIn(442, 572));
}

TEST_F(LiveLogTest, TheMainFormIsHiddenAndItsActionUnbound) {
  TMainForm* f = CreateMainForm();
  EXPECT_EQ(CreateMainForm(), f);
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->Caption(), u"Lumora Streamdeck Plugin");
  EXPECT_EQ(f->ClientWidth(), 303);
  EXPECT_EQ(f->ClientHeight(), 296);
  EXPECT_EQ(f->actionLiveLog->Caption, u"Live Log...");
  EXPECT_TRUE(f->actionLiveLog->ShortCut.empty());
  ASSERT_EQ(f->PopupMenu1->Items.size(), 1u);
  EXPECT_EQ(f->PopupMenu1->Items[0], f->LiveLog1);
  EXPECT_EQ(f->LiveLog1->Caption(), u"Live Log...");
  EXPECT_EQ(f->ActionManager1->Style, u"Platform Default");
  EXPECT_EQ(LiveLogWindow, nullptr) << "nothing opens the window by itself";
  f->LiveLog1->Click();
  ASSERT_NE(LiveLogWindow, nullptr);
  EXPECT_EQ(LiveLogWindow->ClientWidth(), 638);
  EXPECT_EQ(LiveLogWindow->ClientHeight(), 431);
}

// The writer floods while the main thread pauses, clears, closes and reopens; a lock taken in the
// wrong order would deadlock, and the watchdog ends the run instead of hanging CI.
TEST_F(LiveLogTest, LockOrderHoldsUnderAFloodingWriter) {
  StartLog();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(120), [&] { return done; })) {
      fprintf(stderr, "live log stress did not finish: lock order broken\n");
      std::abort();
    }
  });
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    int i = 0;
    while (!stop.load()) LogMessage(u"flood " + Utf8ToUtf16(std::to_string(i++)), ilEmergency, 0xFFFFFFFF);
  });
  for (int round = 0; round < 150; ++round) {
    TfrmLiveLog& w = Open();
    switch (round % 5) {
      case 0: w.btnPause->Click(); break;
      case 1: w.btnClear->Click(); break;
      case 2: w.Close(); break;
      case 3: CloseLiveLog(); break;
      default: w.btnPause->Click(); w.btnPause->Click(); break;
    }
    Kernel.AdvanceBy(7);
    if (LiveLogWindow) {
      EXPECT_LE(LiveLogWindow->RowCount(), 300u);
    }
  }
  stop = true;
  flood.join();
  FreeMainForm();
  Kernel.ProcessMessages();
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(GetLogFile()->OnLog());
}

// The presenter opens the display only when a form is shown, and without one forms stay off
// screen: the hidden main form alone never connects, and with DISPLAY unset the window still
// works and paints.
TEST_F(LiveLogTest, NoDisplayIsOpenedUntilAFormIsShownAndNoneIsNeeded) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":4711", 1);
  {
    TX11Presenter presenter(Kernel);
    Kernel.SetPresenter(&presenter);
    CreateMainForm();
    Kernel.ProcessMessages();
    EXPECT_FALSE(presenter.Connected());
    FreeMainForm();
    Kernel.SetPresenter(nullptr);
  }
  unsetenv("DISPLAY");
  {
    TX11Presenter presenter(Kernel);
    Kernel.SetPresenter(&presenter);
    TfrmLiveLog& w = Open();
    w.DoLogEvent(45000.0, u"off screen");
    Kernel.AdvanceBy(20);
    Kernel.ProcessMessages();
    EXPECT_FALSE(presenter.Connected());
    EXPECT_EQ(presenter.WindowOf(w), 0u);
    EXPECT_EQ(w.Surface().Pixel(600, 25), 0xC2C2C2u);
    FreeMainForm();
    Kernel.SetPresenter(nullptr);
  }
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}
