/*
 * Routes window messages to controls by handle, runs window and callback timers on a boost::asio
 * io_context against either the steady clock or a virtual clock moved by AdvanceBy, and turns
 * form-level mouse and key input into messages while tracking focus, capture and hover. FWindows
 * maps each handle to its control, and ReleaseHandle clears every per-handle table (props, scroll
 * state, pending frames, window timers) in one place. Painting is deferred: InvalidateFrame or
 * SchedulePaint posts a single UpdateAll, which walks the showing forms, and PaintControl sends
 * WM_NCPAINT, WM_PAINT and then recurses into children. A WM_PAINT handler's BeginPaint and
 * EndPaint draw into a private bitmap that is copied back onto the form's surface, and the
 * presenter is told which rectangle changed. UiKernel() returns the kernel given to SetUiKernel,
 * or else a static kernel bound to the application's loop.
 */
#include "win/UiKernel.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>

#include "Application.h"
#include "MessagePoster.h"
#include "gdi/Canvas.h"
#include "win/Controls.h"
#include "win/Forms.h"

// One steady_timer serves every kernel timer and is always aimed at the earliest Due. Start is the
// zero point of Now() in real mode, so a Due in milliseconds maps back to Start plus that many
// milliseconds.
struct TUiKernel::RealTimer {
  explicit RealTimer(boost::asio::io_context& loop) : Timer(loop) {}
  boost::asio::steady_timer Timer;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

// One paint in progress: the control's client area as a bitmap of its own, so that the control's
// device coordinates are its client coordinates and nothing it draws can reach past the area it
// was asked to paint.
struct TUiKernel::PaintTarget {
  TWinControl* Control = nullptr;
  TForm* Form = nullptr;
  TPoint Origin{};  // the client area's top-left corner on the form's surface
  TRect Clip{};     // client coordinates: the update area within what is visible
  // Sized to the control's client area; BeginPaint seeds it from the form's surface and EndPaint
  // copies only Clip back.
  TBitmap32 Bitmap;
  // Handed out as ps.Canvas; EndPaint finds this target by matching this pointer together with
  // Control.
  std::unique_ptr<TCanvas> Canvas;
};

// A window device context: a canvas on the form's surface whose logical origin is the window's
// top-left corner; a window that is on no form draws on a scratch bitmap nobody shows.
struct TUiKernel::WindowDC {
  HWND Wnd = 0;
  TForm* Form = nullptr;
  TRect Area{};  // on the form's surface
  // Used only when the window has no form; it is sized to the window and nothing ever copies it
  // anywhere.
  TBitmap32 Scratch;
  // Returned by GetWindowDC; ReleaseDC finds the entry by this pointer together with Wnd.
  std::unique_ptr<TCanvas> Canvas;
};

namespace {
// When set through SetUiKernel, UiKernel() returns this kernel instead of the static one.
TUiKernel* GTestKernel = nullptr;

// The control's client area on its form's surface, and the part of it that the parents leave
// visible (client coordinates).
bool PlaceOnForm(TWinControl& c, TForm*& form, TPoint& origin, TRect& visible) {
  origin = {0, 0};
  visible = c.ClientRect();
  TWinControl* w = &c;
  while (w->Parent()) {
    TWinControl* p = w->Parent();
    TPoint off = w->ClientOffset();
    int dx = w->Left() + off.X;
    int dy = w->Top() + off.Y;
    origin.X += dx;
    origin.Y += dy;
    // p's client area in c's client coordinates
    TRect pc = p->ClientRect();
    // At this point origin is c's client corner in p's client coordinates, so shifting p's client
    // rect by -origin expresses it in c's client coordinates.
    pc.Offset(-origin.X, -origin.Y);
    visible = IntersectRect(visible, pc);
    w = p;
  }
  form = dynamic_cast<TForm*>(w);
  return form != nullptr;
}
}  // namespace

// The real timer is bound to the same loop, so its waits complete only while Poll or the
// application runs that loop.
TUiKernel::TUiKernel(boost::asio::io_context& loop) : FLoop(loop), FRealTimer(std::make_unique<RealTimer>(loop)) {
  // The layers below post to windows through the platform; the newest kernel delivers them.
  InstallMessagePoster(this, [this](HWND wnd, uint32_t msg, WPARAM w, LPARAM l) { PostMessage(wnd, msg, w, l); });
}

// The poster is removed first so nothing more is routed to this kernel. Cancelling completes any
// pending wait with an error, and the ArmRealTimer handler ignores that.
TUiKernel::~TUiKernel() {
  RemoveMessagePoster(this);
  FRealTimer->Timer.cancel();
}

// After this call ArmRealTimer returns at once, so timers fire only from AdvanceBy. Timers set
// before the switch keep Due values counted on the real clock.
void TUiKernel::UseVirtualClock(uint64_t startMs) {
  FVirtual = true;
  FVirtualNow = startMs;
  FRealTimer->Timer.cancel();
}

// In real mode this is the number of milliseconds since the RealTimer was constructed.
uint64_t TUiKernel::Now() const {
  if (FVirtual) return FVirtualNow;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        FRealTimer->Start)
                      .count());
}

void TUiKernel::Poll() {
  // A handler that raises ends itself, not the loop.
  for (;;) {
    try {
      // A loop that has run out of work stays stopped, and poll on a stopped loop runs nothing, so
      // it must be restarted first.
      if (FLoop.stopped()) FLoop.restart();
      FLoop.poll();
      return;
    } catch (...) {
    }
  }
}

void TUiKernel::ProcessMessages() { Poll(); }

// The first Poll lets posted work set its timers before time moves. Example: a 30 ms timer at time
// 0 with AdvanceBy(100) fires at 30, 60 and 90, leaving the clock at 100 and Due at 120. The last
// Poll runs whatever those timers posted.
void TUiKernel::AdvanceBy(uint64_t ms) {
  Poll();
  uint64_t target = FVirtualNow + ms;
  RunDueTimers(target);
  FVirtualNow = target;
  Poll();
}

// The work runs on a later Poll or loop run, never inside this call.
void TUiKernel::Post(std::function<void()> work) { boost::asio::post(FLoop, std::move(work)); }

void TUiKernel::PostMessage(HWND wnd, uint32_t msg, WPARAM w, LPARAM l) {
  // Handles are never reused, so a window destroyed before delivery simply is not found.
  boost::asio::post(FLoop, [this, wnd, msg, w, l] {
    if (FindControl(wnd)) SendMessage(wnd, msg, w, l);
  });
}

// Synchronous. The answer is 0 for handle 0 or an unknown handle, because FindControl returns null
// for both.
LRESULT TUiKernel::SendMessage(HWND wnd, uint32_t msg, WPARAM w, LPARAM l) {
  TWinControl* c = FindControl(wnd);
  if (!c) return 0;
  return c->Perform(msg, w, l);
}

// Setting the same (wnd, id) again replaces the old timer with a new Seq, so its countdown
// restarts. Callback timers are skipped here even when their Id is equal.
void TUiKernel::SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs) {
  for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
    if (it->second.Wnd == wnd && it->second.Id == id && !it->second.Callback) {
      FTimers.erase(it);
      break;
    }
  }
  Timer t;
  t.Wnd = wnd;
  t.Id = id;
  // An interval of 0 becomes 1 ms. This keeps RunDueTimers from firing the same timer over and
  // over at one instant.
  t.Interval = std::max<uint32_t>(intervalMs, 1);
  t.Due = Now() + t.Interval;
  t.Seq = ++FTimerSeq;
  FTimers.emplace(t.Seq, std::move(t));
  ArmRealTimer();
}

// Returns false when no window timer matches. Re-arming moves the real timer on to the next
// earliest Due.
bool TUiKernel::KillTimer(HWND wnd, uintptr_t id) {
  for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
    if (it->second.Wnd == wnd && it->second.Id == id && !it->second.Callback) {
      FTimers.erase(it);
      ArmRealTimer();
      return true;
    }
  }
  return false;
}

// Unlike KillTimer, this check does not skip callback timers.
bool TUiKernel::TimerActive(HWND wnd, uintptr_t id) const {
  for (const auto& [seq, t] : FTimers)
    if (t.Wnd == wnd && t.Id == id) return true;
  return false;
}

// Ids come from a counter kept apart from window timer ids, and the timer is tied to no window, so
// ReleaseHandle leaves it alone.
uintptr_t TUiKernel::SetCallbackTimer(uint32_t intervalMs, std::function<void()> onTimer) {
  Timer t;
  t.Id = ++FNextCallbackId;
  t.Interval = std::max<uint32_t>(intervalMs, 1);
  t.Due = Now() + t.Interval;
  t.Seq = ++FTimerSeq;
  t.Callback = std::move(onTimer);
  uintptr_t id = t.Id;
  FTimers.emplace(t.Seq, std::move(t));
  ArmRealTimer();
  return id;
}

void TUiKernel::KillCallbackTimer(uintptr_t id) {
  for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
    if (it->second.Callback && it->second.Id == id) {
      FTimers.erase(it);
      ArmRealTimer();
      return;
    }
  }
}

// Real mode only. Setting a new expiry aborts any pending wait, and that handler sees an error and
// returns, so only one wait is ever live. When the timer fires, everything due by now runs and the
// timer is aimed again.
void TUiKernel::ArmRealTimer() {
  if (FVirtual) return;
  auto& rt = *FRealTimer;
  if (FTimers.empty()) {
    rt.Timer.cancel();
    return;
  }
  // Starts at the largest value so that the min over a non-empty set is a real Due.
  uint64_t due = UINT64_MAX;
  for (const auto& [seq, t] : FTimers) due = std::min(due, t.Due);
  rt.Timer.expires_at(rt.Start + std::chrono::milliseconds(due));
  rt.Timer.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    RunDueTimers(Now());
    ArmRealTimer();
  });
}

// Each pass searches again for the earliest due timer instead of walking an iterator, because a
// handler may add, kill or reschedule timers. Since Due is moved to Now() plus an interval of at
// least 1 ms, a timer that has fired is no longer due by upTo, and the loop ends.
void TUiKernel::RunDueTimers(uint64_t upTo) {
  for (;;) {
    auto next = FTimers.end();
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
      if (it->second.Due <= upTo && (next == FTimers.end() || it->second.Due < next->second.Due)) next = it;
    if (next == FTimers.end()) return;
    Timer& t = next->second;
    // The virtual clock jumps to the moment the timer was due. A timer due at 30 while the clock
    // reads 0 therefore sees Now() == 30 and gets its next Due at 30 + Interval.
    if (FVirtual) FVirtualNow = std::max(FVirtualNow, t.Due);
    // The next tick counts from this one, as a late timer does not catch up.
    t.Due = Now() + t.Interval;
    FireTimer(next->first);
    // Work posted by the handler runs before the next timer fires, as it would under real time.
    if (FVirtual) Poll();
  }
}

// The entry is looked up again by key, because an earlier handler in the same pass may have erased
// it. Exceptions from handlers are swallowed so the timer pass goes on.
void TUiKernel::FireTimer(uint64_t key) {
  auto it = FTimers.find(key);
  if (it == FTimers.end()) return;
  if (it->second.Callback) {
    auto cb = it->second.Callback;  // the callback may kill its own timer
    try {
      cb();
    } catch (...) {
    }
    return;
  }
  // Copied before sending, because the WM_TIMER handler may erase this entry through KillTimer.
  HWND wnd = it->second.Wnd;
  uintptr_t id = it->second.Id;
  // A window timer whose window is gone is dropped when it comes due.
  if (!FindControl(wnd)) {
    FTimers.erase(it);
    return;
  }
  try {
    SendMessage(wnd, WM_TIMER, id, 0);
  } catch (...) {
  }
}

// Handles come from an increasing counter. A new window is marked frame-pending, so its first
// paint pass sends WM_NCPAINT.
HWND TUiKernel::AllocateHandle(TWinControl* control) {
  HWND h = FNextHandle++;
  FWindows[h] = control;
  FNcPending.insert(h);
  return h;
}

// No message is sent here. Callback timers survive, and WindowDestroyed clears focus, capture,
// hover and the last-click record if they named this handle.
void TUiKernel::ReleaseHandle(HWND wnd) {
  FWindows.erase(wnd);
  FProps.erase(wnd);
  FNcPending.erase(wnd);
  FScroll.erase(wnd);
  for (auto it = FTimers.begin(); it != FTimers.end();) {
    if (it->second.Wnd == wnd && !it->second.Callback)
      it = FTimers.erase(it);
    else
      ++it;
  }
  WindowDestroyed(wnd);
}

TWinControl* TUiKernel::FindControl(HWND wnd) const {
  if (wnd == 0) return nullptr;
  auto it = FWindows.find(wnd);
  return it == FWindows.end() ? nullptr : it->second;
}

// A prop for an unknown handle is dropped silently. GetProp answers 0 for a missing prop, the same
// as a stored 0.
void TUiKernel::SetProp(HWND wnd, const std::string& name, uintptr_t value) {
  if (FindControl(wnd)) FProps[wnd][name] = value;
}

uintptr_t TUiKernel::GetProp(HWND wnd, const std::string& name) const {
  auto it = FProps.find(wnd);
  if (it == FProps.end()) return 0;
  auto p = it->second.find(name);
  return p == it->second.end() ? 0 : p->second;
}

// Returns the removed value, or 0 if there was none. The window's inner map stays even when it
// becomes empty.
uintptr_t TUiKernel::RemoveProp(HWND wnd, const std::string& name) {
  auto it = FProps.find(wnd);
  if (it == FProps.end()) return 0;
  auto p = it->second.find(name);
  if (p == it->second.end()) return 0;
  uintptr_t v = p->second;
  it->second.erase(p);
  return v;
}

TRect TUiKernel::GetWindowRect(HWND wnd) const {
  TWinControl* c = FindControl(wnd);
  return c ? c->WindowRectOnScreen() : TRect{};
}

// Each call creates a new DC that lives in FWindowDCs until ReleaseDC. Example: a window at screen
// (110,60) on a form whose client origin is at screen (100,50) gets wr at (10,10). The viewport
// origin (10,10) makes the window's outer top-left corner (0,0), and the visible area shifted by
// -10 becomes the clip in window coordinates.
TCanvas* TUiKernel::GetWindowDC(HWND wnd) {
  auto dc = std::make_unique<WindowDC>();
  dc->Wnd = wnd;
  TWinControl* c = FindControl(wnd);
  TForm* form = c ? GetParentForm(c) : nullptr;
  if (c && form) {
    dc->Form = form;
    TRect wr = c->WindowRectOnScreen();
    TPoint fo = form->ClientToScreen({0, 0});
    wr.Offset(-fo.X, -fo.Y);
    TRect visible = wr;
    // Each parent shows its children only inside its client area; the form shows its surface.
    for (TWinControl* p = c->Parent(); p; p = p->Parent()) {
      TPoint po = p->ClientToScreen({0, 0});
      visible = IntersectRect(visible, Bounds(po.X - fo.X, po.Y - fo.Y, p->ClientWidth(), p->ClientHeight()));
    }
    visible = IntersectRect(visible, Rect(0, 0, form->Surface().Width(), form->Surface().Height()));
    dc->Area = visible;
    dc->Canvas = std::make_unique<TCanvas>(form->Surface());
    dc->Canvas->SetViewportOrg(wr.Left, wr.Top);
    TRect clip = visible;
    clip.Offset(-wr.Left, -wr.Top);
    dc->Canvas->IntersectClipRect(clip);
  } else {
    // The scratch bitmap is 0 by 0 when the handle is unknown.
    dc->Scratch.SetSize(c ? c->Width() : 0, c ? c->Height() : 0);
    dc->Canvas = std::make_unique<TCanvas>(dc->Scratch);
  }
  TCanvas* canvas = dc->Canvas.get();
  FWindowDCs.push_back(std::move(dc));
  return canvas;
}

// Drawing went straight to the form's surface, so releasing only reports Area to the presenter,
// and only if the form is still registered. The DC is destroyed when this function returns.
void TUiKernel::ReleaseDC(HWND wnd, TCanvas* canvas) {
  auto it = std::find_if(FWindowDCs.begin(), FWindowDCs.end(), [&](const std::unique_ptr<WindowDC>& d) {
    return d->Wnd == wnd && d->Canvas.get() == canvas;
  });
  if (it == FWindowDCs.end()) return;
  std::unique_ptr<WindowDC> dc = std::move(*it);
  FWindowDCs.erase(it);
  bool formAlive = dc->Form && std::find(FForms.begin(), FForms.end(), dc->Form) != FForms.end();
  if (formAlive && FPresenter && !dc->Area.IsEmpty()) FPresenter->FormPainted(*dc->Form, dc->Area);
}

// The frame is drawn during the next paint pass, in PaintControl.
void TUiKernel::InvalidateFrame(HWND wnd) {
  if (!FindControl(wnd)) return;
  FNcPending.insert(wnd);
  SchedulePaint();
}

// The insert-after handle and the z-order flags are not read. NOMOVE and NOSIZE keep the current
// values. The handle is checked again because SetBounds and RecalcFrame run handlers that may
// destroy the window.
bool TUiKernel::SetWindowPos(HWND wnd, HWND, int x, int y, int cx, int cy, uint32_t flags) {
  TWinControl* c = FindControl(wnd);
  if (!c) return false;
  int l = (flags & SWP_NOMOVE) ? c->Left() : x;
  int t = (flags & SWP_NOMOVE) ? c->Top() : y;
  int w = (flags & SWP_NOSIZE) ? c->Width() : cx;
  int h = (flags & SWP_NOSIZE) ? c->Height() : cy;
  c->SetBounds(l, t, w, h);
  if ((flags & SWP_FRAMECHANGED) && FindControl(wnd)) {
    c->RecalcFrame();
    if (FindControl(wnd)) SendMessage(wnd, WM_WINDOWPOSCHANGED);
  }
  return true;
}

// Only SB_HORZ and SB_VERT are accepted. nMax below nMin is raised to nMin. The page is capped at
// the range, and the position is clamped to [nMin, nMax - (nPage - 1)]. Example: range 0..99 with
// page 10 and position 95 gives top 90, so the result is 90. A page of 150 is cut to 100, which
// gives top 0. Returns the clamped position, or 0 for a bad bar or an unknown window.
int TUiKernel::SetScrollInfo(HWND wnd, int bar, const TScrollInfo& info, bool redraw) {
  if ((bar != SB_HORZ && bar != SB_VERT) || !FindControl(wnd)) return 0;
  WindowScroll& ws = FScroll[wnd];
  TScrollInfo& si = ws.Bars[bar];
  ws.Published[bar] = true;
  if (info.fMask & SIF_RANGE) {
    si.nMin = info.nMin;
    si.nMax = std::max(info.nMin, info.nMax);
  }
  if (info.fMask & SIF_PAGE) si.nPage = info.nPage;
  int64_t range = int64_t(si.nMax) - si.nMin + 1;
  if (int64_t(si.nPage) > range) si.nPage = uint32_t(range);
  if (info.fMask & SIF_POS) si.nPos = info.nPos;
  // With nPage 0 the subtracted term is 0, so the position may go all the way to nMax.
  int64_t top = int64_t(si.nMax) - std::max<int64_t>(int64_t(si.nPage) - 1, 0);
  si.nPos = int32_t(std::clamp<int64_t>(si.nPos, si.nMin, std::max<int64_t>(top, si.nMin)));
  if (info.fMask & SIF_TRACKPOS) si.nTrackPos = info.nTrackPos;
  if (redraw) InvalidateFrame(wnd);
  return si.nPos;
}

// Only the fields selected by info.fMask are written. The answer is false until SetScrollInfo has
// published that bar, even if EnableScrollBar has already created the entry.
bool TUiKernel::GetScrollInfo(HWND wnd, int bar, TScrollInfo& info) const {
  if (bar != SB_HORZ && bar != SB_VERT) return false;
  auto it = FScroll.find(wnd);
  if (it == FScroll.end() || !it->second.Published[bar]) return false;
  const TScrollInfo& si = it->second.Bars[bar];
  if (info.fMask & SIF_RANGE) {
    info.nMin = si.nMin;
    info.nMax = si.nMax;
  }
  if (info.fMask & SIF_PAGE) info.nPage = si.nPage;
  if (info.fMask & SIF_POS) info.nPos = si.nPos;
  if (info.fMask & SIF_TRACKPOS) info.nTrackPos = si.nTrackPos;
  return true;
}

// Only the two low arrow bits are kept, and SB_BOTH sets both bars.
bool TUiKernel::EnableScrollBar(HWND wnd, int bar, uint32_t arrows) {
  if (!FindControl(wnd)) return false;
  WindowScroll& ws = FScroll[wnd];
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) ws.Arrows[b] = arrows & ESB_DISABLE_BOTH;
  InvalidateFrame(wnd);
  return true;
}

// An unknown window or bar reads as 0, meaning both arrows enabled.
uint32_t TUiKernel::ScrollBarArrows(HWND wnd, int bar) const {
  auto it = FScroll.find(wnd);
  if (it == FScroll.end() || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  return it->second.Arrows[bar];
}

void TUiKernel::WindowDestroyed(HWND wnd) {
  if (FFocus == wnd) FFocus = 0;
  if (FCapture == wnd) FCapture = 0;
  if (FMouseWnd == wnd) FMouseWnd = 0;
  if (FLastDownWnd == wnd) FLastDownWnd = 0;
}

// FFocus changes before any message is sent. If the WM_KILLFOCUS handler moves focus elsewhere,
// the check below skips WM_SETFOCUS. Focusing 0 sends only WM_KILLFOCUS, and an unknown handle
// changes nothing. The previous focus is returned.
HWND TUiKernel::SetFocus(HWND wnd) {
  HWND old = FFocus;
  if (wnd == old) return old;
  if (wnd && !FindControl(wnd)) return old;
  FFocus = wnd;
  if (old && FindControl(old)) SendMessage(old, WM_KILLFOCUS, wnd, 0);
  if (wnd && FFocus == wnd) {
    if (TForm* f = GetParentForm(FindControl(wnd))) FActiveForm = f;
    SendMessage(wnd, WM_SETFOCUS, old, 0);
  }
  return old;
}

// The window losing capture gets the new capture handle in LParam. Capturing the same window again
// sends nothing.
HWND TUiKernel::SetCapture(HWND wnd) {
  HWND old = FCapture;
  FCapture = wnd;
  if (old && old != wnd && FindControl(old)) SendMessage(old, WM_CAPTURECHANGED, 0, LPARAM(wnd));
  return old;
}

void TUiKernel::ReleaseCapture() {
  HWND old = FCapture;
  FCapture = 0;
  if (old && FindControl(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
}

// Descends from the form, trying children from last to first so the later child wins where
// siblings overlap. At each level the point is converted into the hit child's client coordinates.
// A disabled child stops the descent at its parent unless allowDisabled is set, so the result is
// never null. Example: (50,40) in a child at (30,20) with ClientOffset (2,2) becomes (18,18).
TWinControl* TUiKernel::ControlAt(TForm& form, int x, int y, bool allowDisabled) {
  TWinControl* cur = &form;
  for (;;) {
    TWinControl* hit = nullptr;
    for (int i = cur->ControlCount() - 1; i >= 0; --i) {
      TWinControl* ch = cur->Controls(i);
      if (ch->Visible() && ch->BoundsRect().Contains(x, y)) {
        hit = ch;
        break;
      }
    }
    if (!hit) return cur;
    if (!hit->Enabled() && !allowDisabled) return cur;
    x -= hit->Left() + hit->ClientOffset().X;
    y -= hit->Top() + hit->ClientOffset().Y;
    cur = hit;
  }
}

// Disabled controls still take part in hover. FMouseWnd is updated first, and enter is sent only
// if the leave handler did not change it.
void TUiKernel::TrackHover(TForm& form, int x, int y) {
  TWinControl* under = ControlAt(form, x, y, true);
  HWND h = under ? under->Handle() : 0;
  if (h == FMouseWnd) return;
  HWND old = FMouseWnd;
  FMouseWnd = h;
  if (old && FindControl(old)) SendMessage(old, CM_MOUSELEAVE, 0, 0);
  if (h && FMouseWnd == h) SendMessage(h, CM_MOUSEENTER, 0, 0);
}

void TUiKernel::DeliverMouse(TForm& form, uint32_t msg, int x, int y, TShiftState extra) {
  TPoint screen = form.ClientToScreen({x, y});
  FMessagePos = screen;
  TrackHover(form, x, y);
  // A captured window gets all mouse input wherever the pointer is, and it skips the hit test, so
  // a drag stays client input.
  TWinControl* target = FindControl(FCapture);
  bool captured = target != nullptr;
  if (!target) target = ControlAt(form, x, y, false);
  if (!target) return;
  HWND h = target->Handle();
  // FButtons has already been updated by MouseDown or MouseUp, so the WParam reflects the state
  // after this event.
  TShiftState wparam = FShift | FButtons | extra;
  bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
  if (down) {
    uint64_t now = Now();
    // A double click needs a control with csDoubleClicks, the same window and the same button, a
    // gap within DoubleClickTimeMs, and a screen position within 2 pixels on each axis.
    bool dbl = (target->ControlStyle() & csDoubleClicks) && FLastDownWnd == h && FLastDownMsg == msg &&
               now - FLastDownTime <= DoubleClickTimeMs && std::abs(screen.X - FLastDownPos.X) <= 2 &&
               std::abs(screen.Y - FLastDownPos.Y) <= 2;
    if (dbl) {
      // 0x0201 becomes 0x0203, 0x0204 becomes 0x0206 and 0x0207 becomes 0x0209. Clearing
      // FLastDownWnd makes a third click start a new pair.
      msg += 2;  // the DBLCLK variant
      FLastDownWnd = 0;
    } else {
      FLastDownWnd = h;
      FLastDownMsg = msg;
      FLastDownTime = now;
      FLastDownPos = screen;
    }
  }
  if (!captured) {
    LRESULT hit = SendMessage(h, WM_NCHITTEST, 0, MakeLParam(screen.X, screen.Y));
    if (!FindControl(h)) return;
    if (hit != HTCLIENT) {
      // Non-client input carries the hit-test code and screen coordinates.
      uint32_t nc = msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
      SendMessage(h, nc, WPARAM(hit), MakeLParam(screen.X, screen.Y));
      return;
    }
  }
  // Under capture the point may lie outside the target, which gives negative client coordinates;
  // MakeLParam keeps these as signed 16-bit values.
  TPoint p = target->ScreenToClient(screen);
  SendMessage(h, msg, wparam, MakeLParam(p.X, p.Y));
}

void TUiKernel::MouseMove(TForm& form, int x, int y) { DeliverMouse(form, WM_MOUSEMOVE, x, y, 0); }

static TShiftState ButtonFlag(TMouseButton b) {
  switch (b) {
    case TMouseButton::mbLeft:
      return ssLeft;
    case TMouseButton::mbRight:
      return ssRight;
    default:
      return ssMiddle;
  }
}

void TUiKernel::MouseDown(TForm& form, TMouseButton button, int x, int y) {
  FButtons |= ButtonFlag(button);
  uint32_t msg = button == TMouseButton::mbLeft    ? WM_LBUTTONDOWN
                 : button == TMouseButton::mbRight ? WM_RBUTTONDOWN
                                                   : WM_MBUTTONDOWN;
  DeliverMouse(form, msg, x, y, 0);
}

void TUiKernel::MouseUp(TForm& form, TMouseButton button, int x, int y) {
  FButtons &= ~ButtonFlag(button);
  uint32_t msg = button == TMouseButton::mbLeft    ? WM_LBUTTONUP
                 : button == TMouseButton::mbRight ? WM_RBUTTONUP
                                                   : WM_MBUTTONUP;
  DeliverMouse(form, msg, x, y, 0);
}

// Acts only when the hovered window belongs to this form, so a leave reported by another form does
// not clear the hover.
void TUiKernel::MouseLeave(TForm& form) {
  TWinControl* c = FindControl(FMouseWnd);
  if (!c || GetParentForm(c) != &form) return;
  HWND old = FMouseWnd;
  FMouseWnd = 0;
  SendMessage(old, CM_MOUSELEAVE, 0, 0);
}

// Goes to the focused control when it sits on this form, and otherwise to the enabled control
// under the pointer. Example: delta -120 puts 0xFF88 in the high word.
void TUiKernel::MouseWheel(TForm& form, int delta, int x, int y) {
  TPoint screen = form.ClientToScreen({x, y});
  FMessagePos = screen;
  TWinControl* target = FindControl(FFocus);
  if (!target || GetParentForm(target) != &form) target = ControlAt(form, x, y, false);
  if (!target) return;
  // High word: the turn; low word: the keys and buttons held, as with the other mouse messages.
  const WPARAM w = WPARAM((uint32_t(uint16_t(int16_t(delta))) << 16) | ((FShift | FButtons) & 0xFFFF));
  SendMessage(target->Handle(), WM_MOUSEWHEEL, w, MakeLParam(screen.X, screen.Y));
}

// Goes to the focused window, or else to the active form. With neither, the send to handle 0 does
// nothing. While Alt is held the SYS message is used, and LParam carries the TShiftFlag bits.
void TUiKernel::KeyDown(uint16_t key) {
  HWND h = FFocus;
  if (!h && FActiveForm) h = FActiveForm->Handle();
  SendMessage(h, (FShift & ssAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN, key, LPARAM(FShift));
}

void TUiKernel::KeyUp(uint16_t key) {
  HWND h = FFocus;
  if (!h && FActiveForm) h = FActiveForm->Handle();
  SendMessage(h, (FShift & ssAlt) ? WM_SYSKEYUP : WM_KEYUP, key, LPARAM(FShift));
}

void TUiKernel::Char(char16_t ch) {
  HWND h = FFocus;
  if (!h && FActiveForm) h = FActiveForm->Handle();
  SendMessage(h, (FShift & ssAlt) ? WM_SYSCHAR : WM_CHAR, ch, LPARAM(FShift));
}

// Coalesces repeated requests into one pending pass. The flag is cleared before UpdateAll, so
// invalidations made during painting schedule another pass.
void TUiKernel::SchedulePaint() {
  if (FPaintScheduled) return;
  FPaintScheduled = true;
  boost::asio::post(FLoop, [this] {
    FPaintScheduled = false;
    UpdateAll();
  });
}

void TUiKernel::UpdateAll() {
  // Iterates over a copy, because painting can add or remove forms. A form removed along the way
  // is skipped.
  std::vector<TForm*> forms = FForms;
  for (TForm* f : forms)
    if (std::find(FForms.begin(), FForms.end(), f) != FForms.end() && f->Showing()) UpdateWindow(*f);
}

void TUiKernel::UpdateWindow(TWinControl& control) { PaintControl(control); }

// The order is frame, client area, then children. The pending-frame mark is consumed even when the
// control has no insets, and each send is followed by a check that the window still exists.
void TUiKernel::PaintControl(TWinControl& c) {
  if (!c.Showing() || !c.HandleAllocated()) return;
  if (FNcPending.erase(c.WindowHandle())) {
    const TRect& ins = c.FNcInsets;
    if (ins.Left > 0 || ins.Top > 0 || ins.Right > 0 || ins.Bottom > 0) {
      HWND h = c.WindowHandle();
      SendMessage(h, WM_NCPAINT, 1, 0);
      if (!FindControl(h)) return;
    }
  }
  TRect painted{};
  if (!c.FUpdateRect.IsEmpty()) {
    painted = c.FUpdateRect;
    HWND h = c.Handle();
    SendMessage(h, WM_PAINT, 0, 0);
    if (!FindControl(h)) return;
    // A handler that never began a paint leaves the area valid all the same.
    if (c.FUpdateRect == painted) {
      c.FUpdateRect = {};
      c.FUpdateErase = false;
    }
  }
  // Children lie above their parent: what the parent painted over them is theirs to paint again.
  std::vector<TWinControl*> kids(c.FControls);
  for (TWinControl* ch : kids) {
    if (!ch->Visible()) continue;
    if (!painted.IsEmpty()) {
      // The parent's picture covered the child's frame as well.
      if (ch->HandleAllocated() && !IntersectRect(painted, ch->BoundsRect()).IsEmpty())
        FNcPending.insert(ch->WindowHandle());
      TRect r = painted;
      // painted is in c's client coordinates, so it is shifted by the child's position plus its
      // ClientOffset into the child's own client coordinates. Children without csOpaque are also
      // asked to erase.
      r.Offset(-(ch->Left() + ch->ClientOffset().X), -(ch->Top() + ch->ClientOffset().Y));
      r = IntersectRect(r, ch->ClientRect());
      if (!r.IsEmpty()) ch->InvalidateRect(&r, !(ch->ControlStyle() & csOpaque));
    }
    PaintControl(*ch);
  }
}

// Takes the update region and clears it. The clip is the update area within what the parents leave
// visible. The target is owned through FPaintStack until EndPaint. A zero answer to WM_ERASEBKGND
// sets ps.Erase, which tells the painter to erase the background itself. SaveDC and RestoreDC keep
// the erase handler's canvas changes away from the paint.
TCanvas* TUiKernel::BeginPaint(TWinControl& c, TPaintStruct& ps) {
  auto* t = new PaintTarget;
  t->Control = &c;
  TRect visible;
  PlaceOnForm(c, t->Form, t->Origin, visible);
  TRect update = c.FUpdateRect;
  bool erase = c.FUpdateErase;
  c.FUpdateRect = {};
  c.FUpdateErase = false;
  t->Clip = IntersectRect(update, visible);
  t->Bitmap.SetSize(c.ClientWidth(), c.ClientHeight());
  if (t->Form) {
    // The picture as it stands, so that what the control leaves unpainted stays.
    const TBitmap32& s = t->Form->Surface();
    // This is the part of the bitmap that lies on the surface. A control partly left of the
    // surface, with Origin.X of -5, starts copying at column 5.
    TRect area = IntersectRect(Rect(0, 0, t->Bitmap.Width(), t->Bitmap.Height()),
                               Rect(-t->Origin.X, -t->Origin.Y, s.Width() - t->Origin.X, s.Height() - t->Origin.Y));
    for (int y = area.Top; y < area.Bottom; ++y)
      std::copy_n(s.Row(y + t->Origin.Y) + area.Left + t->Origin.X, area.Width(), t->Bitmap.Row(y) + area.Left);
  }
  t->Canvas = std::make_unique<TCanvas>(t->Bitmap);
  t->Canvas->IntersectClipRect(t->Clip);
  FPaintStack.push_back(t);
  ps.Canvas = t->Canvas.get();
  ps.Paint = t->Clip;
  ps.Erase = false;
  // Nothing is erased for a control whose clip is empty.
  if (erase && !t->Clip.IsEmpty()) {
    int saved = t->Canvas->SaveDC();
    ps.Erase = SendMessage(c.Handle(), WM_ERASEBKGND, WPARAM(t->Canvas.get()), 0) == 0;
    t->Canvas->RestoreDC(saved);
  }
  return ps.Canvas;
}

void TUiKernel::EndPaint(TWinControl& c, TPaintStruct& ps) {
  // Searches from the newest entry, because paints can nest. std::next(it).base() is the forward
  // iterator to the same element.
  auto it = std::find_if(FPaintStack.rbegin(), FPaintStack.rend(),
                         [&](PaintTarget* t) { return t->Control == &c && t->Canvas.get() == ps.Canvas; });
  if (it == FPaintStack.rend()) return;
  PaintTarget* t = *it;
  FPaintStack.erase(std::next(it).base());
  std::unique_ptr<PaintTarget> hold(t);
  // Taking ownership first means the target is freed on every return. Nothing is copied for a
  // target with no form, an empty clip, or a window destroyed during the paint.
  if (!t->Form || t->Clip.IsEmpty() || !FindControl(c.WindowHandle())) return;
  TBitmap32& s = t->Form->Surface();
  TRect area = IntersectRect(t->Clip, Rect(-t->Origin.X, -t->Origin.Y, s.Width() - t->Origin.X, s.Height() - t->Origin.Y));
  // Only rows and columns inside Clip go back, so the surface outside the update area keeps its
  // pixels.
  for (int y = area.Top; y < area.Bottom; ++y)
    std::copy_n(t->Bitmap.Row(y) + area.Left, area.Width(), s.Row(y + t->Origin.Y) + area.Left + t->Origin.X);
  if (FPresenter) {
    TRect r = t->Clip;
    r.Offset(t->Origin.X, t->Origin.Y);
    FPresenter->FormPainted(*t->Form, r);
  }
}

// Duplicates are ignored, and the first form added becomes the main form. FForms order is the
// order in which UpdateAll paints.
void TUiKernel::AddForm(TForm* form) {
  if (std::find(FForms.begin(), FForms.end(), form) == FForms.end()) FForms.push_back(form);
  if (!FMainForm) FMainForm = form;
}

// The presenter is told even when the form was not in the list.
void TUiKernel::RemoveForm(TForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (FMainForm == form) FMainForm = nullptr;
  if (FActiveForm == form) FActiveForm = nullptr;
  if (FPresenter) FPresenter->FormDestroyed(*form);
}

// Moving the form to the end makes UpdateAll paint it last.
void TUiKernel::RaiseForm(TForm* form) {
  auto it = std::find(FForms.begin(), FForms.end(), form);
  if (it == FForms.end()) return;
  FForms.erase(it);
  FForms.push_back(form);
}

TUiKernel& UiKernel() {
  if (GTestKernel) return *GTestKernel;
  // Built on the first call made while no test kernel is set.
  static TUiKernel kernel(Application().Loop());
  return kernel;
}

// Passing nullptr makes UiKernel() return the static kernel again.
void SetUiKernel(TUiKernel* kernel) { GTestKernel = kernel; }
