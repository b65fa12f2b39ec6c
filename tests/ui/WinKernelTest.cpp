/*
 * Tests the window kernel as forms and controls see it: timers on the virtual clock, messages
 * posted from other threads, composed painting, mouse routing with capture, hover and double
 * clicks, focus and dialog keys, alignment, closing and placing forms, and the kernel on a real
 * clock. A probe control records chosen messages as "name:MESSAGE detail" strings in a shared log.
 * Tests filter that log and compare it with expected sequences. Fixture-based tests run on the
 * fixture's loop with the virtual clock starting at 1000 ms, so tick times are exact. The last two
 * tests use the steady clock and the application's loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "UiKernelFixture.h"
#include "win/Controls.h"
#include "win/Forms.h"

namespace {

using Log = std::vector<std::string>;

// Gives short log names to the messages the probe records; an empty name means the message is not
// logged.
std::string MsgName(uint32_t m) {
  switch (m) {
    case WM_SETFOCUS: return "SETFOCUS";
    case WM_KILLFOCUS: return "KILLFOCUS";
    case WM_ERASEBKGND: return "ERASE";
    case WM_PAINT: return "PAINT";
    case WM_LBUTTONDOWN: return "LDOWN";
    case WM_LBUTTONDBLCLK: return "LDBL";
    case WM_LBUTTONUP: return "LUP";
    case WM_RBUTTONDOWN: return "RDOWN";
    case WM_RBUTTONUP: return "RUP";
    case WM_MOUSEMOVE: return "MOVE";
    case WM_NCLBUTTONDOWN: return "NCLDOWN";
    case WM_MOUSEWHEEL: return "WHEEL";
    case WM_TIMER: return "TIMER";
    case CM_DIALOGKEY: return "DIALOGKEY";
    case CM_DIALOGCHAR: return "DIALOGCHAR";
    case CM_FOCUSCHANGED: return "FOCUSCHANGED";
    case CM_MOUSEENTER: return "ENTER";
    case CM_MOUSELEAVE: return "LEAVE";
    default: return "";
  }
}

// A control that logs the messages named above as "name:MESSAGE[ detail]" and paints one colour.
class TProbe : public TCustomControl {
 public:
  TProbe(TWinControl* parent, const std::string& name, TRect bounds, TColor fill, Log* log)
      : Fill(fill), FLog(log) {
    Name = name;
    SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    SetParent(parent);
  }
  TColor Fill;
  // The answer to WM_GETDLGCODE. Its DLGC_WANT bits keep keys or characters out of the form's
  // dialog handling.
  LRESULT DlgCode = 0;
  // When set, the probe claims CM_DIALOGKEY, which ends the walk of the dialog key over the
  // controls.
  bool AnswerDialogKey = false;
  // Each WM_TIMER delivery as (virtual time, timer id).
  std::vector<std::pair<uint64_t, uintptr_t>> Timers;
  // When set, counts WM_USER arrivals; used to show that a deleted window receives none.
  int* Delivered = nullptr;
  // When off, mouse entries carry no coordinates, so the double-click checks compare names only.
  bool MouseDetail = true;

  void WndProc(TMessage& m) override {
    std::string n = MsgName(m.Msg);
    if (FLog && !n.empty()) {
      std::string e = Name + ":" + n;
      // Messages from WM_MOUSEMOVE through WM_MBUTTONDBLCLK add the client x,y taken from LParam.
      if (m.Msg >= WM_MOUSEMOVE && m.Msg <= WM_MBUTTONDBLCLK && MouseDetail)
        e += " " + std::to_string(LParamX(m.LParam)) + "," + std::to_string(LParamY(m.LParam));
      // The LParam of CM_FOCUSCHANGED is the control that now has the focus.
      if (m.Msg == CM_FOCUSCHANGED) e += " " + static_cast<TComponent*>(reinterpret_cast<TWinControl*>(m.LParam))->Name;
      // WParam is the hit-test code, so a press on a reserved vertical bar logs HTVSCROLL's value
      // 7.
      if (m.Msg == WM_NCLBUTTONDOWN) e += " " + std::to_string(m.WParam);
      // The turn, the keys held, and where the pointer is on the screen.
      if (m.Msg == WM_MOUSEWHEEL)
        e += " " + std::to_string(int16_t(uint16_t(m.WParam >> 16))) + " keys " + std::to_string(m.WParam & 0xFFFF) +
             " at " + std::to_string(LParamX(m.LParam)) + "," + std::to_string(LParamY(m.LParam));
      FLog->push_back(e);
    }
    if (m.Msg == WM_USER && Delivered) ++*Delivered;
    // The time is read from the kernel clock at delivery, so it is the exact virtual tick.
    if (m.Msg == WM_TIMER) Timers.push_back({UiKernel().Now(), m.WParam});
    if (m.Msg == WM_GETDLGCODE) {
      m.Result = DlgCode;
      // Returns before the base procedure so that the code stands as set.
      return;
    }
    if (m.Msg == CM_DIALOGKEY && AnswerDialogKey) {
      m.Result = 1;
      return;
    }
    TCustomControl::WndProc(m);
  }

 protected:
  // One flat colour over the client area makes the composition checkable pixel by pixel.
  void Paint() override { Canvas().FillRect(ClientRect(), Fill); }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    if (FLog) FLog->push_back(Name + ":KEYDOWN" + ((shift & ssAlt) ? " alt" : ""));
    TCustomControl::KeyDown(key, shift);
  }
  void KeyPress(char16_t& key) override {
    if (FLog) FLog->push_back(Name + ":CHAR");
    TCustomControl::KeyPress(key);
  }

 private:
  Log* FLog;
};

// Keeps the entries that contain a substring, in their order.
Log Only(const Log& log, const std::string& part) {
  Log out;
  for (const auto& e : log)
    if (e.find(part) != std::string::npos) out.push_back(e);
  return out;
}

// The default 0x0000FF is red, the same value the painting test calls Red.
std::unique_ptr<TForm> MakeForm(int w, int h, TColor color = 0x0000FF) {
  auto f = std::make_unique<TForm>();
  f->Name = "form";
  f->SetBounds(0, 0, w, h);
  f->SetColor(color);
  return f;
}

// ---------------------------------------------------------------------------------------------

TEST_F(UiKernelTest, TimersFireOnTheVirtualClockEachCountingFromItsLastTick) {
  auto form = MakeForm(50, 50);
  auto* p = new TProbe(form.get(), "a", Bounds(0, 0, 10, 10), 0, nullptr);
  HWND h = p->Handle();
  // A 300 ms timer that hands over to a 55 ms one, as an auto-repeat does.
  p->WindowProc = [p, h, old = p->WindowProc](TMessage& m) {
    old(m);
    if (m.Msg == WM_TIMER && m.WParam == 1) {
      UiKernel().KillTimer(h, 1);
      UiKernel().SetTimer(h, 2, 55);
    }
  };
  Kernel.SetTimer(h, 1, 300);
  Kernel.AdvanceBy(299);
  EXPECT_TRUE(p->Timers.empty());
  Kernel.AdvanceBy(200);
  using T = std::vector<std::pair<uint64_t, uintptr_t>>;
  // From 1000: nothing by 1299, timer 1 at 1300, then timer 2 every 55 ms at 1355, 1410 and 1465,
  // all before 1499.
  EXPECT_EQ(p->Timers, (T{{1300, 1}, {1355, 2}, {1410, 2}, {1465, 2}}));
  // Setting a running timer again restarts it.
  Kernel.SetTimer(h, 2, 100);
  Kernel.AdvanceBy(99);
  EXPECT_EQ(p->Timers.size(), 4u);
  Kernel.AdvanceBy(1);
  EXPECT_EQ(p->Timers.back(), (std::pair<uint64_t, uintptr_t>{1599, 2}));
  EXPECT_TRUE(Kernel.KillTimer(h, 2));
  // KillTimer reports whether a timer was running.
  EXPECT_FALSE(Kernel.KillTimer(h, 2));
  Kernel.AdvanceBy(1000);
  // Killed at 1599, so the next 1000 ms add nothing to the five ticks.
  EXPECT_EQ(p->Timers.size(), 5u);
  // A window's timers go with it.
  Kernel.SetTimer(h, 3, 10);
  delete p;
  EXPECT_FALSE(Kernel.TimerActive(h, 3));
  // The clock runs past timer 3's due time after its window is gone.
  Kernel.AdvanceBy(100);
}

TEST_F(UiKernelTest, TimerComponentRunsWhileEnabledAndStopsFromItsOwnHandler) {
  auto form = MakeForm(10, 10);
  auto* timer = new TTimer(form.get());
  std::vector<uint64_t> ticks;
  // Disabled before the interval is set, so nothing runs until SetEnabled(true).
  timer->SetEnabled(false);
  timer->SetInterval(20);
  timer->OnTimer = [&](TComponent* sender) {
    ticks.push_back(UiKernel().Now());
    if (ticks.size() == 3) static_cast<TTimer*>(sender)->SetEnabled(false);
  };
  Kernel.AdvanceBy(100);
  EXPECT_TRUE(ticks.empty());
  timer->SetEnabled(true);
  Kernel.AdvanceBy(15);
  timer->SetEnabled(true);  // no change: no restart
  Kernel.AdvanceBy(200);
  // Enabled at 1100. Re-enabling at 1115 does not restart the count, so ticks land at 1120, 1140
  // and 1160, and the third tick disables the timer.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1120, 1140, 1160}));
  // One shot, as a refresh timer is used: started, fires once, stopped by its handler.
  ticks.clear();
  timer->OnTimer = [&](TComponent* sender) {
    static_cast<TTimer*>(sender)->SetEnabled(false);
    ticks.push_back(UiKernel().Now());
  };
  timer->SetEnabled(true);
  Kernel.AdvanceBy(500);
  // Enabled at 1315, after the 200 ms advance, so it fires once at 1335.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1335}));
  form.reset();  // the owner frees the timer, and its kernel timer with it
  Kernel.AdvanceBy(100);
}

TEST_F(UiKernelTest, PostsFromOtherThreadsArriveInOrderOnTheLoopAndAGoneWindowGetsNothing) {
  auto form = MakeForm(10, 10);
  std::vector<std::pair<int, int>> got;
  std::vector<std::thread::id> threads;
  auto* p = new TProbe(form.get(), "a", Bounds(0, 0, 5, 5), 0, nullptr);
  HWND h = p->Handle();
  // Records the thread of each delivery to show that handlers run on the test's thread, not the
  // posters'.
  p->WindowProc = [&, old = p->WindowProc](TMessage& m) {
    if (m.Msg >= WM_USER + 1 && m.Msg <= WM_USER + 4) {
      got.push_back({int(m.Msg - WM_USER), int(m.WParam)});
      threads.push_back(std::this_thread::get_id());
    }
    old(m);
  };
  std::vector<std::thread> posters;
  for (int t = 1; t <= 4; ++t)
    posters.emplace_back([&, t] {
      // Each poster sends its own message number with a sequence from 0 to 249; order is checked
      // within each thread, not across threads.
      for (int i = 0; i < 250; ++i) UiKernel().PostMessage(h, WM_USER + t, WPARAM(i));
    });
  for (auto& t : posters) t.join();
  EXPECT_TRUE(got.empty());  // nothing runs before the loop does
  Kernel.ProcessMessages();
  ASSERT_EQ(got.size(), 1000u);
  int next[5] = {0, 0, 0, 0, 0};
  // next[t] is the value expected next from thread t; only indices 1 to 4 are used.
  for (auto [t, i] : got) EXPECT_EQ(i, next[t]++) << "thread " << t;
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());

  int delivered = 0;
  auto* q = new TProbe(form.get(), "b", Bounds(0, 0, 5, 5), 0, nullptr);
  q->Delivered = &delivered;
  HWND hq = q->Handle();
  // The message is posted first and the window deleted before the loop runs, so the queued message
  // must be dropped.
  std::thread([&] { UiKernel().PostMessage(hq, WM_USER); }).join();
  delete q;
  Kernel.ProcessMessages();
  EXPECT_EQ(delivered, 0);
}

TEST_F(UiKernelTest, PaintingComposesChildrenOverParentsWithinTheUpdateArea) {
  // TColor keeps red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
  constexpr TColor Red = 0x0000FF, Blue = 0xFF0000, Green = 0x00FF00, White = 0xFFFFFF, Black = 0;
  Log log;
  auto form = MakeForm(40, 30, Red);
  auto* a = new TProbe(form.get(), "a", Bounds(5, 5, 10, 10), Blue, &log);
  form->Show();
  Kernel.ProcessMessages();
  const TBitmap32& s = form->Surface();
  EXPECT_EQ(s.Pixel(0, 0), Red);
  EXPECT_EQ(s.Pixel(5, 5), Blue);
  // The 10 x 10 child at (5, 5) covers 5 to 14 both ways, so (15, 15) shows the form again.
  EXPECT_EQ(s.Pixel(14, 14), Blue);
  EXPECT_EQ(s.Pixel(15, 15), Red);
  // Not opaque: the paint's start erases first.
  EXPECT_EQ(Only(log, "a:"), (Log{"a:PAINT", "a:ERASE"}));

  // Without erase; only the invalid part changes, whatever the control draws.
  log.clear();
  a->Fill = Green;
  TRect corner = Rect(0, 0, 2, 2);
  // Only the child's 2 x 2 corner is invalid, which is form (5, 5) to (7, 7). So (6, 6) turns
  // green and (7, 7) stays blue, even though Paint fills the whole client area.
  a->InvalidateRect(&corner, false);
  Kernel.ProcessMessages();
  EXPECT_EQ(log, (Log{"a:PAINT"}));
  EXPECT_EQ(s.Pixel(6, 6), Green);
  EXPECT_EQ(s.Pixel(7, 7), Blue);

  // The parent's paint covers the child, so the child paints again on top.
  form->SetColor(White);
  Kernel.ProcessMessages();
  EXPECT_EQ(s.Pixel(0, 0), White);
  EXPECT_EQ(s.Pixel(10, 10), Green);

  // Repaint paints at once.
  a->Fill = Black;
  // Repaint draws at once, without ProcessMessages.
  a->Repaint();
  EXPECT_EQ(s.Pixel(10, 10), Black);

  // Hidden or moved: the parent shows again where the child was.
  a->SetBounds(20, 5, 10, 10);
  Kernel.ProcessMessages();
  EXPECT_EQ(s.Pixel(10, 10), White);
  EXPECT_EQ(s.Pixel(25, 10), Black);
  a->SetVisible(false);
  Kernel.ProcessMessages();
  EXPECT_EQ(s.Pixel(25, 10), White);

  // A hidden form paints nothing.
  a->SetVisible(true);
  // Hiding the form leaves its surface as it was, so showing the child again changes nothing
  // there.
  form->Hide();
  Kernel.ProcessMessages();
  EXPECT_EQ(s.Pixel(25, 10), White);
}

TEST_F(UiKernelTest, ParentBackgroundIsPaintedBehindAChildOnItsOwnCanvas) {
  auto form = MakeForm(40, 30, 0x123456);
  auto* a = new TProbe(form.get(), "a", Bounds(5, 7, 10, 10), 0, nullptr);
  form->Show();
  Kernel.ProcessMessages();
  TBitmap32 bmp(10, 10, 0xFFFFFF);
  TCanvas c(bmp);
  // The child's canvas has its origin at (3, 4). The parent's colour must still cover the whole
  // bitmap, and the origin must come back unchanged.
  c.SetViewportOrg(3, 4);
  DrawParentBackground(a, c);
  EXPECT_EQ(bmp.Pixel(0, 0), 0x123456u);
  EXPECT_EQ(bmp.Pixel(9, 9), 0x123456u);
  EXPECT_EQ(c.ViewportOrg(), (TPoint{3, 4}));
  TBitmap32 untouched(10, 10, 0xFFFFFF);
  TCanvas c2(untouched);
  DrawParentBackground(form.get(), c2);  // no parent: nothing
  EXPECT_EQ(untouched.Pixel(5, 5), 0xFFFFFFu);
}

class MouseRouting : public UiKernelTest {
 protected:
  void SetUp() override {
    UiKernelTest::SetUp();
    Form = MakeForm(100, 50);
    A = new TProbe(Form.get(), "a", Bounds(10, 10, 20, 10), 0, &L);
    // Only A captures the mouse on a left press; B is a plain probe 50 pixels to its right.
    A->SetControlStyle(A->ControlStyle() | csCaptureMouse);
    B = new TProbe(Form.get(), "b", Bounds(60, 10, 20, 10), 0, &L);
    Form->Show();
  }
  void TearDown() override {
    Form.reset();
    UiKernelTest::TearDown();
  }
  Log L;
  std::unique_ptr<TForm> Form;
  TProbe* A;
  TProbe* B;
};

// Keeps press, release, move and double-click entries; NCLDOWN and RDOWN entries also match.
Log MouseOnly(const Log& log) {
  Log out;
  for (const auto& e : log)
    if (e.find("DOWN") != std::string::npos || e.find("UP") != std::string::npos ||
        e.find("MOVE") != std::string::npos || e.find("DBL") != std::string::npos)
      out.push_back(e);
  return out;
}

TEST_F(MouseRouting, TheCapturingControlGetsEveryMouseMessageInItsOwnCoordinates) {
  // A press at form (15, 12) is A's client (5, 2), since A sits at (10, 10). While A holds the
  // capture, every move goes to A, even outside it: form (0, 0) arrives as (-10, -10).
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 15, 12);
  EXPECT_TRUE(A->MouseCapture());
  Kernel.MouseMove(*Form, 70, 15);
  Kernel.MouseMove(*Form, 0, 0);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 70, 15);
  EXPECT_FALSE(A->MouseCapture());
  // After the release, moves go to whatever control is under the pointer: here B, which sits at
  // (60, 10).
  Kernel.MouseMove(*Form, 71, 15);
  // A right press does not capture.
  Kernel.MouseDown(*Form, TMouseButton::mbRight, 15, 12);
  Kernel.MouseMove(*Form, 72, 15);
  Kernel.MouseUp(*Form, TMouseButton::mbRight, 72, 15);
  EXPECT_EQ(MouseOnly(L), (Log{"a:LDOWN 5,2", "a:MOVE 60,5", "a:MOVE -10,-10", "a:LUP 60,5", "b:MOVE 11,5",
                               "a:RDOWN 5,2", "b:MOVE 12,5", "b:RUP 12,5"}));
}

TEST_F(MouseRouting, ADisabledControlLeavesTheClickToItsParentButStillSeesTheHover) {
  // A disabled B still gets the enter notice on hover, but the press and release go to the form,
  // which the log does not record.
  B->SetEnabled(false);
  Kernel.MouseMove(*Form, 61, 11);
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 61, 11);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 61, 11);
  EXPECT_EQ(L, (Log{"b:ENTER"}));
}

TEST_F(MouseRouting, HoverEntersAndLeavesAsThePointerCrossesControlsAndLeavesTheForm) {
  Kernel.MouseMove(*Form, 15, 12);
  Kernel.MouseMove(*Form, 16, 12);
  Kernel.MouseMove(*Form, 70, 15);
  Kernel.MouseMove(*Form, 45, 15);  // the form itself
  Kernel.MouseMove(*Form, 70, 15);
  // Leaving the form gives B its leave, and the next move enters B again.
  Kernel.MouseLeave(*Form);
  Kernel.MouseMove(*Form, 70, 15);
  Log hover;
  for (const auto& e : L)
    if (e.find("ENTER") != std::string::npos || e.find("LEAVE") != std::string::npos) hover.push_back(e);
  EXPECT_EQ(hover, (Log{"a:ENTER", "a:LEAVE", "b:ENTER", "b:LEAVE", "b:ENTER", "b:LEAVE", "b:ENTER"}));
  // A window that goes away is forgotten: the next move enters the other one without a leave.
  delete B;
  L.clear();
  // The deleted B gets no leave: the move goes straight to A's enter and move.
  Kernel.MouseMove(*Form, 15, 12);
  EXPECT_EQ(L, (Log{"a:ENTER", "a:MOVE 5,2"}));
}

TEST_F(MouseRouting, ASecondPressSoonAndCloseEnoughIsADoubleClick) {
  A->MouseDetail = false;
  struct Step {
    uint64_t wait;
    int x;
    std::string want;
  } steps[] = {
      {0, 15, "a:LDOWN"},  {100, 15, "a:LDBL"},  {100, 15, "a:LDOWN"},  // a third press starts again
      {600, 15, "a:LDOWN"}, {100, 19, "a:LDOWN"},                         // too late, too far
  };
  // Each step waits, then presses and releases at x. A second press after 100 ms at the same place
  // is a double click, and a third press starts over. A press 600 ms later, or 4 pixels away, is a
  // plain press.
  for (const auto& st : steps) {
    Kernel.AdvanceBy(st.wait);
    L.clear();
    Kernel.MouseDown(*Form, TMouseButton::mbLeft, st.x, 12);
    Kernel.MouseUp(*Form, TMouseButton::mbLeft, st.x, 12);
    EXPECT_EQ(MouseOnly(L).front(), st.want) << "after " << st.wait;
  }
  // Without csDoubleClicks, a quick second press stays a plain press.
  A->SetControlStyle(A->ControlStyle() & ~csDoubleClicks);
  L.clear();
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 15, 12);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 15, 12);
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 15, 12);
  EXPECT_EQ(MouseOnly(L), (Log{"a:LDOWN", "a:LUP", "a:LDOWN"}));
}

TEST_F(MouseRouting, TheWheelGoesToTheFocusedControlElseToTheOneUnderThePointer) {
  // With the form at screen x 100, screen x is form x plus 100, which is why the log shows 165 and
  // 115.
  Form->SetLeft(100);  // screen coordinates differ from the form's
  ASSERT_EQ(Kernel.GetFocus(), 0u);
  // No control has the focus, so the wheel goes to B under the pointer at form (65, 12).
  Kernel.MouseWheel(*Form, -120, 65, 12);
  A->SetFocus();
  // With A focused, the wheel goes to A whatever is under the pointer, and the held keys arrive in
  // the low word.
  Kernel.SetShiftState(ssCtrl);
  Kernel.MouseWheel(*Form, 120, 65, 12);
  Kernel.SetShiftState(0);
  // Focus on another form: the pointer decides again.
  auto other = MakeForm(40, 40);
  TProbe* c = new TProbe(other.get(), "c", Bounds(0, 0, 10, 10), 0, &L);
  other->Show();
  c->SetFocus();
  // The focus is on another form's control, so the pointer picks A.
  Kernel.MouseWheel(*Form, -240, 15, 12);
  EXPECT_EQ(Only(L, "WHEEL"), (Log{"b:WHEEL -120 keys 0 at 165,12", "a:WHEEL 120 keys " + std::to_string(ssCtrl) + " at 165,12",
                                   "a:WHEEL -240 keys 0 at 115,12"}));
}

TEST_F(MouseRouting, AReplacedWindowProcedureCanReserveAFrameThatGetsNonClientInput) {
  // As a scroll-bar skin does: a 6-pixel strip on the right answers as a vertical bar.
  auto old = A->WindowProc;
  A->WindowProc = [old, this](TMessage& m) {
    // Lets the default compute the client rectangle, then takes 6 pixels off its right side for
    // the strip.
    if (m.Msg == WM_NCCALCSIZE) {
      old(m);
      reinterpret_cast<TRect*>(m.LParam)->Right -= 6;
      return;
    }
    if (m.Msg == WM_NCHITTEST) {
      // LParam holds screen coordinates; a point at or past the client width lies in the strip.
      TPoint p = A->ScreenToClient({LParamX(m.LParam), LParamY(m.LParam)});
      if (p.X >= A->ClientWidth()) {
        m.Result = HTVSCROLL;
        return;
      }
    }
    old(m);
  };
  // The frame is recomputed only on request; this call drops the client width from 20 to 14.
  A->RecalcFrame();
  EXPECT_EQ(A->ClientWidth(), 14);
  EXPECT_EQ(A->Width(), 20);
  // Form x 26 is A's x 16, inside the strip, so it is a non-client press; form x 12 is client x 2.
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 26, 12);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 26, 12);
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 12, 12);
  Log nc = Only(L, "NCLDOWN");
  EXPECT_EQ(nc, (Log{"a:NCLDOWN 7"}));
  EXPECT_EQ(Only(L, "a:LDOWN"), (Log{"a:LDOWN 2,2"}));
  // Window properties live with the handle.
  HWND h = A->Handle();
  Kernel.SetProp(h, "skin", 42);
  EXPECT_EQ(Kernel.GetProp(h, "skin"), 42u);
  EXPECT_EQ(Kernel.RemoveProp(h, "skin"), 42u);
  EXPECT_EQ(Kernel.GetProp(h, "skin"), 0u);
  Kernel.SetProp(h, "skin", 7);
  A->WindowProc = old;
  A->RecreateWnd();
  // Recreating the window gives a new handle. The old handle's properties are gone, and with the
  // default procedure back, the strip is gone too.
  EXPECT_NE(A->Handle(), h);
  EXPECT_EQ(Kernel.GetProp(h, "skin"), 0u);
  EXPECT_EQ(A->ClientWidth(), 20);
}

class FocusAndKeys : public UiKernelTest {
 protected:
  void SetUp() override {
    UiKernelTest::SetUp();
    Form = MakeForm(200, 50);
    A = new TProbe(Form.get(), "a", Bounds(0, 0, 10, 10), 0, &L);
    B = new TProbe(Form.get(), "b", Bounds(20, 0, 10, 10), 0, &L);
    C = new TProbe(Form.get(), "c", Bounds(40, 0, 10, 10), 0, &L);
    P = new TProbe(Form.get(), "p", Bounds(60, 0, 50, 50), 0, &L);
    D = new TProbe(P, "d", Bounds(0, 0, 10, 10), 0, &L);
    // The tab order follows creation: A, B, C, then D inside P. C is disabled, and P is not made a
    // tab stop here.
    for (TProbe* x : {A, B, C, D}) x->SetTabStop(true);
    C->SetEnabled(false);
    Form->Show();
    // Clears what Show logged, so each test starts from the focus the form opened with.
    L.clear();
  }
  void TearDown() override {
    Form.reset();
    UiKernelTest::TearDown();
  }
  Log L;
  std::unique_ptr<TForm> Form;
  TProbe *A, *B, *C, *P, *D;
};

TEST_F(FocusAndKeys, OpeningAFormFocusesItsActiveControlOrElseItsFirstTabStop) {
  EXPECT_TRUE(A->Focused()) << "the fixture's form opened with its first tab stop focused";
  // On a form of x, y and z, with z inside a box: which of them a setup leaves focused on opening.
  struct Case {
    const char* what;
    std::function<void(TForm&, TProbe*, TProbe*, TProbe*)> setup;
    std::string want;  // "" for none
  } cases[] = {
      {"the first tab stop", [](TForm&, TProbe*, TProbe*, TProbe*) {}, "x"},
      {"skips what has no tab stop or cannot take the focus",
       [](TForm&, TProbe* x, TProbe* y, TProbe*) {
         x->SetTabStop(false);
         y->SetEnabled(false);
       },
       "z"},
      {"the active control first", [](TForm& f, TProbe*, TProbe*, TProbe* z) { f.SetActiveControl(z); }, "z"},
      {"an active control that cannot take the focus gives way",
       [](TForm& f, TProbe*, TProbe* y, TProbe*) {
         f.SetActiveControl(y);
         y->SetVisible(false);
       },
       "x"},
      {"no tab stop: no focus",
       [](TForm&, TProbe* x, TProbe* y, TProbe* z) {
         for (TProbe* p : {x, y, z}) p->SetTabStop(false);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the focus left by the previous case's form before the next form opens.
    Kernel.SetFocus(0);
    auto form = MakeForm(100, 50);
    TProbe* x = new TProbe(form.get(), "x", Bounds(0, 0, 10, 10), 0, nullptr);
    TProbe* y = new TProbe(form.get(), "y", Bounds(20, 0, 10, 10), 0, nullptr);
    TProbe* box = new TProbe(form.get(), "box", Bounds(40, 0, 30, 30), 0, nullptr);
    TProbe* z = new TProbe(box, "z", Bounds(0, 0, 10, 10), 0, nullptr);
    for (TProbe* p : {x, y, z}) p->SetTabStop(true);
    c.setup(*form, x, y, z);
    form->Show();
    // FindControl maps the focused handle back to its control, or null when nothing has the focus.
    TWinControl* focused = FindControl(Kernel.GetFocus());
    EXPECT_EQ(focused ? focused->Name : "", c.want);
  }
}

TEST_F(FocusAndKeys, FocusMovesWithKillAndSetFocusAndEveryControlHearsWhoHasIt) {
  Kernel.SetFocus(0);
  L.clear();
  A->SetFocus();
  // After SETFOCUS, every control on the form hears the new focus, in creation order with P's
  // child D after P.
  EXPECT_EQ(L, (Log{"a:SETFOCUS", "a:FOCUSCHANGED a", "b:FOCUSCHANGED a", "c:FOCUSCHANGED a", "p:FOCUSCHANGED a",
                    "d:FOCUSCHANGED a"}));
  EXPECT_EQ(Form->ActiveControl(), A);
  L.clear();
  B->SetFocus();
  // KILLFOCUS on the old control comes before SETFOCUS on the new one, then the broadcast follows.
  EXPECT_EQ(Only(L, "FOCUS"), (Log{"a:KILLFOCUS", "b:SETFOCUS", "a:FOCUSCHANGED b", "b:FOCUSCHANGED b",
                                   "c:FOCUSCHANGED b", "p:FOCUSCHANGED b", "d:FOCUSCHANGED b"}));
  // Disabled or hidden controls take no focus.
  L.clear();
  C->SetFocus();
  D->SetVisible(false);
  D->SetFocus();
  EXPECT_TRUE(L.empty());
  EXPECT_TRUE(B->Focused());
  // Disabling the focused control takes the focus away.
  B->SetEnabled(false);
  EXPECT_EQ(Kernel.GetFocus(), 0u);
}

TEST_F(FocusAndKeys, TabWalksTheTabStopsInOrderAndAControlThatWantsTabsKeepsIt) {
  struct Step {
    TShiftState shift;
    TProbe* want;
  };
  A->SetFocus();
  // Tab skips the disabled C and steps into P to reach D, then wraps from D to A; Shift reverses
  // the order.
  for (const Step& st : {Step{0, B}, Step{0, D}, Step{0, A}, Step{ssShift, D}, Step{ssShift, B}}) {
    Kernel.SetShiftState(st.shift);
    Kernel.KeyDown(VK_TAB);
    EXPECT_TRUE(st.want->Focused()) << st.want->Name;
  }
  Kernel.SetShiftState(0);
  // With DLGC_WANTTAB, the focused control gets Tab as a key and keeps the focus.
  B->DlgCode = DLGC_WANTTAB;
  L.clear();
  Kernel.KeyDown(VK_TAB);
  EXPECT_TRUE(B->Focused());
  EXPECT_EQ(Only(L, "KEYDOWN"), (Log{"b:KEYDOWN"}));
}

TEST_F(FocusAndKeys, DialogKeysAndCharactersGoToTheFormUnlessTheFocusedControlWantsThem) {
  struct Case {
    const char* what;
    uint16_t key;  // 0: a character
    char16_t ch;
    TShiftState shift;
    LRESULT dlgCode;
    bool bAnswers;
    Log want;
  } cases[] = {
      {"enter, nobody answers", VK_RETURN, 0, 0, 0, false,
       {"a:DIALOGKEY", "b:DIALOGKEY", "c:DIALOGKEY", "p:DIALOGKEY", "d:DIALOGKEY", "a:KEYDOWN"}},
      {"escape, b answers", VK_ESCAPE, 0, 0, 0, true, {"a:DIALOGKEY", "b:DIALOGKEY"}},
      {"enter wanted", VK_RETURN, 0, 0, DLGC_WANTALLKEYS, true, {"a:KEYDOWN"}},
      {"space", VK_SPACE, 0, 0, 0, true, {"a:KEYDOWN"}},
      {"alt+space", VK_SPACE, 0, ssAlt, 0, true, {"a:KEYDOWN alt"}},
      {"character", 0, u'x', 0, 0, false,
       {"a:DIALOGCHAR", "b:DIALOGCHAR", "c:DIALOGCHAR", "p:DIALOGCHAR", "d:DIALOGCHAR", "a:CHAR"}},
      {"character wanted", 0, u'x', 0, DLGC_WANTCHARS, false, {"a:CHAR"}},
  };
  A->SetFocus();
  // A dialog key is offered to every control in turn as CM_DIALOGKEY, disabled C included. If
  // nobody claims it, it reaches the focused control as a key; a claim stops the walk.
  // DLGC_WANTALLKEYS skips the walk, and Space, with or without Alt, goes straight to the control.
  // Characters take the same path through CM_DIALOGCHAR unless DLGC_WANTCHARS is set.
  for (const auto& c : cases) {
    A->DlgCode = c.dlgCode;
    B->AnswerDialogKey = c.bAnswers;
    Kernel.SetShiftState(c.shift);
    L.clear();
    if (c.key)
      Kernel.KeyDown(c.key);
    else
      Kernel.Char(c.ch);
    EXPECT_EQ(L, c.want) << c.what;
  }
}

// A container whose aligned children keep off a 1-pixel border, as a bevelled panel's do.
class TInsetBox : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;

 protected:
  // Shrinks the area given to aligned children by one pixel on every side.
  void AdjustClientRect(TRect& r) override { r = Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1); }
};

TEST_F(UiKernelTest, AlignmentLaysChildrenOutByKindInTheirOrderWithMargins) {
  auto form = MakeForm(200, 100);
  auto at = [&](TAlign a, int w, int h, bool margins = false) {
    auto* c = new TProbe(form.get(), "x", Bounds(0, 0, w, h), 0, nullptr);
    c->SetAlignWithMargins(margins);
    c->SetAlign(a);
    return c;
  };
  auto* top = at(TAlign::alTop, 5, 10);
  auto* bottom = at(TAlign::alBottom, 5, 20);
  auto* left = at(TAlign::alLeft, 30, 5);
  auto* right = at(TAlign::alRight, 40, 5);
  auto* client = at(TAlign::alClient, 5, 5, true);  // default margins of 3
  struct Want {
    TWinControl* c;
    TRect r;
  };
  auto check = [](std::initializer_list<Want> wants) {
    for (const auto& w : wants) EXPECT_EQ(w.c->BoundsRect(), w.r);
  };
  // Top and bottom children span the full width first; left and right take the height between
  // them; the client child fills the rest less its 3-pixel margins. Across that is 30 + 3 = 33 to
  // 160 - 3 = 157, and down it is 10 + 3 = 13 to 80 - 3 = 77.
  check({{top, Rect(0, 0, 200, 10)},
         {bottom, Rect(0, 80, 200, 100)},
         {left, Rect(0, 10, 30, 80)},
         {right, Rect(160, 10, 200, 80)},
         {client, Rect(33, 13, 157, 77)}});
  // Resizing the form lays out its aligned children again right away.
  form->SetBounds(0, 0, 300, 120);
  check({{top, Rect(0, 0, 300, 10)},
         {bottom, Rect(0, 100, 300, 120)},
         {right, Rect(260, 10, 300, 100)},
         {client, Rect(33, 13, 257, 97)}});
  right->SetVisible(false);
  // Hiding the right child gives its room to the client child, out to 300 - 3 = 297.
  EXPECT_EQ(client->BoundsRect(), Rect(33, 13, 297, 97));
}

TEST_F(UiKernelTest, AResizeHandlerThatSizesAnAlignedChildGetsTheLayoutItAskedFor) {
  // The bottom bar of a log window: a right-aligned button three quarters of the bar's width and
  // a client-aligned one with a 1-pixel right margin, inside the bar's 1-pixel border.
  auto form = MakeForm(638, 431);
  auto* bar = new TInsetBox(form.get());
  bar->SetBounds(0, 0, 185, 27);
  bar->SetParent(form.get());
  auto* pause = new TProbe(bar, "pause", Bounds(0, 0, 76, 24), 0, nullptr);
  pause->SetAlign(TAlign::alRight);
  auto* clear = new TProbe(bar, "clear", Bounds(0, 0, 76, 24), 0, nullptr);
  clear->SetMargins({0, 0, 1, 0});
  clear->SetAlignWithMargins(true);
  clear->SetAlign(TAlign::alClient);
  // The handler resizes the right-aligned button while the bar's own layout is running.
  bar->OnResize = [&](TComponent*) { pause->SetWidth(bar->Width() * 3 / 4); };
  bar->SetAlign(TAlign::alBottom);
  EXPECT_EQ(bar->BoundsRect(), Rect(0, 404, 638, 431));
  // The bar takes the form's bottom 27 rows across all 638 pixels; its border leaves 1 to 637 for
  // children. Pause is 638 * 3 / 4 = 478 wide at the right, from 159 to 637. Clear fills from 1 to
  // 158, less its 1-pixel right margin, so it is 157 wide.
  EXPECT_EQ(clear->BoundsRect(), Bounds(1, 1, 157, 25));
  EXPECT_EQ(pause->BoundsRect(), Bounds(159, 1, 478, 25));
}

class TCountingForm : public TForm {
 public:
  explicit TCountingForm(bool* freed) : FFreed(freed) {}
  // Sets the caller's flag, so the test can tell the form was freed without touching it.
  ~TCountingForm() override { *FFreed = true; }
  int Users = 0;
  void WndProc(TMessage& m) override {
    // Counts WM_USER deliveries.
    if (m.Msg == WM_USER) ++Users;
    TForm::WndProc(m);
  }

 private:
  bool* FFreed;
};

TEST_F(UiKernelTest, CloseDoesWhatTheCloseActionSays) {
  struct Case {
    TCloseAction action;
    bool visible, freed;
  } cases[] = {{TCloseAction::caHide, false, false},
               {TCloseAction::caNone, true, false},
               {TCloseAction::caMinimize, false, false},
               {TCloseAction::caFree, false, true}};
  for (const auto& c : cases) {
    bool freed = false;
    auto* f = new TCountingForm(&freed);
    f->OnClose = [&](TComponent*, TCloseAction& a) { a = c.action; };
    f->Show();
    HWND h = f->Handle();
    // OnClose picks the action. With caFree the form is gone once the queue has run, and its
    // handle no longer maps to a control.
    f->Close();
    // A message posted after the close reaches a form that stays, never a freed one.
    Kernel.PostMessage(h, WM_USER);
    Kernel.ProcessMessages();
    EXPECT_EQ(freed, c.freed) << int(c.action);
    if (freed) {
      EXPECT_EQ(Kernel.FindControl(h), nullptr);
      continue;
    }
    EXPECT_EQ(f->Visible(), c.visible) << int(c.action);
    // Each kept form received the one WM_USER posted after the close.
    EXPECT_EQ(f->Users, 1);
    // The test frees the kept forms itself.
    delete f;
  }
}

TEST_F(UiKernelTest, FormsAreCentredOnTheScreenOrTheirMainFormAndCarryTheirWindowHints) {
  auto main = MakeForm(303, 296);
  Kernel.SetMainForm(main.get());
  main->SetBounds(100, 50, 300, 200);
  struct Case {
    TPosition pos;
    bool mainShown;
    TPoint want;
  } cases[] = {
      {TPosition::poScreenCenter, false, {193, 168}},
      {TPosition::poMainFormCenter, false, {193, 168}},  // a hidden main form has no place to centre on
      {TPosition::poMainFormCenter, true, {-69, -65}},
      {TPosition::poDesigned, true, {7, 9}},
  };
  // Centred on the screen, the 638 x 431 form lands at (193, 168). Centred on the shown 300 x 200
  // main form at (100, 50), it lands at 100 + (300 - 638) / 2 = -69 and 50 + (200 - 431) / 2 =
  // -65, with the division rounding toward zero. poDesigned keeps (7, 9).
  for (const auto& c : cases) {
    main->SetVisible(c.mainShown);
    TForm f;
    f.SetBounds(7, 9, 638, 431);
    f.Position = c.pos;
    f.Show();
    EXPECT_EQ((TPoint{f.Left(), f.Top()}), c.want) << int(c.pos);
    // Only the first show places the form.
    f.Hide();
    f.SetBounds(1, 2, 638, 431);
    f.Show();
    EXPECT_EQ((TPoint{f.Left(), f.Top()}), (TPoint{1, 2}));
  }
  TForm tool;
  // A sizeable tool-window border and the stay-on-top style read back as all three flags; the main
  // form has neither of the first two.
  tool.BorderStyle = TFormBorderStyle::bsSizeToolWin;
  tool.FormStyle = TFormStyle::fsStayOnTop;
  EXPECT_TRUE(tool.ToolWindow());
  EXPECT_TRUE(tool.StayOnTop());
  EXPECT_TRUE(tool.Sizeable());
  EXPECT_FALSE(main->ToolWindow() || main->StayOnTop());
  tool.SetModalResult(mrCancel);
  EXPECT_EQ(tool.ModalResult(), mrCancel);
}

}  // namespace

namespace {

// The clock of a running plugin: timers on the loop's own steady timer.
TEST(UiKernelRealClock, TimersFireFromTheRunningLoopUntilKilled) {
  boost::asio::io_context loop;
  TUiKernel kernel(loop);
  SetUiKernel(&kernel);
  std::vector<uint64_t> ticks;
  uintptr_t id = 0;
  // Read before the timer is set: its due times count from the moment it was set.
  const uint64_t start = kernel.Now();
  // Due times fall 5 ms apart from the moment the timer is set, and the callback kills its own
  // timer on the third tick.
  id = kernel.SetCallbackTimer(5, [&] {
    ticks.push_back(kernel.Now());
    if (ticks.size() == 3) kernel.KillCallbackTimer(id);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Runs one handler at a time until there are three ticks or the ten-second deadline passes.
  while (ticks.size() < 3 && std::chrono::steady_clock::now() < deadline)
    loop.run_one_until(deadline);
  ASSERT_EQ(ticks.size(), 3u);
  // Each tick comes no earlier than its due time: start + 5, + 10 and + 15.
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_GE(ticks[i], start + 5 * (i + 1));
  // Killed: the loop has nothing left to wait for.
  loop.restart();
  // The loop is restarted so that poll can run again; poll runs nothing, and no tick is added.
  EXPECT_EQ(loop.poll(), 0u);
  EXPECT_EQ(ticks.size(), 3u);
  SetUiKernel(nullptr);
}

TEST(UiKernelRealClock, TheProcessKernelRunsOnTheApplicationsLoop) {
  // With no kernel set, UiKernel() gives the process's own kernel, whose posts go to the
  // application's loop.
  SetUiKernel(nullptr);
  bool ran = false;
  std::thread([&] { UiKernel().Post([&] { ran = true; }); }).join();
  // The work was posted from another thread and runs only when the application's loop is polled.
  EXPECT_FALSE(ran);
  Application().Loop().restart();
  Application().Loop().poll();
  EXPECT_TRUE(ran);
}

}  // namespace
