#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gdi/Graphics.h"
#include "win/Messages.h"

namespace boost::asio {
class io_context;
}

class TWinControl;
class TForm;
class TCanvas;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// What a presenter (a display connection, or none) is told about top-level forms.
class TFormPresenter {
 public:
  virtual ~TFormPresenter() = default;
  virtual void FormShown(TForm& form) = 0;
  virtual void FormHidden(TForm& form) = 0;
  // The form's surface changed inside r (client coordinates).
  virtual void FormPainted(TForm& form, const TRect& r) = 0;
  virtual void FormDestroyed(TForm& form) = 0;
};

// Filled by BeginPaint: the canvas to paint on (client coordinates), the area to paint and whether
// the background is still to be erased (WM_ERASEBKGND answered 0).
struct TPaintStruct {
  TCanvas* Canvas = nullptr;
  TRect Paint{};
  bool Erase = false;
};

// The window and message kernel: window handles, the main loop's posting, timers and a clock that
// tests can make virtual, paint scheduling, keyboard focus, mouse capture and hover tracking, and
// input as it comes from a display (or from a test). Everything but Post and PostMessage runs on
// the main loop's thread.
class TUiKernel {
 public:
  explicit TUiKernel(boost::asio::io_context& loop);
  ~TUiKernel();
  TUiKernel(const TUiKernel&) = delete;
  TUiKernel& operator=(const TUiKernel&) = delete;

  boost::asio::io_context& Loop() { return FLoop; }

  // Clock in milliseconds. The virtual clock moves only through AdvanceBy.
  void UseVirtualClock(uint64_t startMs = 0);
  bool VirtualClock() const { return FVirtual; }
  uint64_t Now() const;
  // Virtual clock: runs posted work, then every timer due up to now + ms in order of its due time
  // (the clock standing at each), with the posted work each one causes.
  void AdvanceBy(uint64_t ms);
  // Runs the work posted so far and what it posts in turn, and the pending paints; no waiting.
  void ProcessMessages();

  // Any thread. Work runs on the main loop in the order posted.
  void Post(std::function<void()> work);
  // Any thread. The message is delivered on the main loop, or dropped when the window is gone by then.
  void PostMessage(HWND wnd, uint32_t msg, WPARAM w = 0, LPARAM l = 0);
  LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM w = 0, LPARAM l = 0);

  // Window timers: WM_TIMER with the id every interval (at least 1 ms) until killed. A new
  // SetTimer with the same window and id restarts that timer.
  void SetTimer(HWND wnd, uintptr_t id, uint32_t intervalMs);
  bool KillTimer(HWND wnd, uintptr_t id);
  // Timers without a window (a timer component): the callback instead of WM_TIMER. The id is new.
  uintptr_t SetCallbackTimer(uint32_t intervalMs, std::function<void()> onTimer);
  void KillCallbackTimer(uintptr_t id);
  bool TimerActive(HWND wnd, uintptr_t id) const;

  // Handles.
  HWND AllocateHandle(TWinControl* control);
  void ReleaseHandle(HWND wnd);
  TWinControl* FindControl(HWND wnd) const;

  // Window properties, kept per handle and dropped with it.
  void SetProp(HWND wnd, const std::string& name, uintptr_t value);
  uintptr_t GetProp(HWND wnd, const std::string& name) const;
  uintptr_t RemoveProp(HWND wnd, const std::string& name);

  // Keyboard focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the new one.
  HWND GetFocus() const { return FFocus; }
  HWND SetFocus(HWND wnd);
  // Mouse capture: every mouse message goes to the capturing window.
  HWND GetCapture() const { return FCapture; }
  HWND SetCapture(HWND wnd);
  void ReleaseCapture();

  // The whole window: bounds in screen coordinates, and a canvas in window coordinates (0, 0 is the
  // window's top-left corner, non-client frame included) that draws straight onto the picture
  // the window lies on, clipped to what its parents leave visible. Every GetWindowDC is paired
  // with a ReleaseDC.
  TRect GetWindowRect(HWND wnd) const;
  TCanvas* GetWindowDC(HWND wnd);
  void ReleaseDC(HWND wnd, TCanvas* dc);
  // The non-client frame is to be painted again (WM_NCPAINT with the next paint); windows without a
  // frame get none.
  void InvalidateFrame(HWND wnd);
  bool FramePending(HWND wnd) const { return FNcPending.count(wnd) != 0; }
  // Moves and sizes unless SWP_NOMOVE / SWP_NOSIZE; SWP_FRAMECHANGED asks for the non-client size
  // again (WM_NCCALCSIZE) and repaints the frame. There is no z-order among child windows.
  bool SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);

  // The scroll state a window publishes for its bars (SB_HORZ, SB_VERT): range, page and
  // position as the fMask names them, clamped as the platform does (page to the range, position
  // to min .. max - page + 1). Redraw repaints the window's frame. Gives the new position.
  int SetScrollInfo(HWND wnd, int bar, const TScrollInfo& info, bool redraw);
  // Fills what info.fMask names; false when the window has published nothing for that bar.
  bool GetScrollInfo(HWND wnd, int bar, TScrollInfo& info) const;
  // Disables the arrows named (ESB_DISABLE_LTUP, ESB_DISABLE_RTDN) of one bar or both (SB_BOTH).
  bool EnableScrollBar(HWND wnd, int bar, uint32_t arrows);
  uint32_t ScrollBarArrows(HWND wnd, int bar) const;

  // Modifier keys held, as the next input carries them.
  TShiftState ShiftState() const { return FShift; }
  void SetShiftState(TShiftState s) { FShift = s; }
  // Where the pointer was (screen coordinates) when the message being handled was sent.
  TPoint MessagePos() const { return FMessagePos; }
  // The same, packed as two signed 16-bit halves (x low, y high).
  uint32_t GetMessagePos() const { return uint32_t(MakeLParam(FMessagePos.X, FMessagePos.Y)); }

  // Input, as from a display. Coordinates are the form's client coordinates.
  void MouseMove(TForm& form, int x, int y);
  void MouseDown(TForm& form, TMouseButton button, int x, int y);
  void MouseUp(TForm& form, TMouseButton button, int x, int y);
  // The pointer left the form's window.
  void MouseLeave(TForm& form);
  // A wheel turn (120 per notch, positive away from the user) with the pointer at (x, y): to the
  // focused control when it is on this form, else to the control under the pointer.
  void MouseWheel(TForm& form, int delta, int x, int y);
  // To the window that has the focus.
  void KeyDown(uint16_t key);
  void KeyUp(uint16_t key);
  void Char(char16_t ch);
  uint32_t DoubleClickTimeMs = 500;

  // Painting.
  void SchedulePaint();
  // Paints every pending update of the visible forms now.
  void UpdateAll();
  // Paints control's pending update (and its children's) now.
  void UpdateWindow(TWinControl& control);
  TCanvas* BeginPaint(TWinControl& control, TPaintStruct& ps);
  void EndPaint(TWinControl& control, TPaintStruct& ps);

  // Top-level forms.
  void AddForm(TForm* form);
  void RemoveForm(TForm* form);
  // Puts the form above the others.
  void RaiseForm(TForm* form);
  const std::vector<TForm*>& Forms() const { return FForms; }
  TForm* MainForm() const { return FMainForm; }
  void SetMainForm(TForm* form) { FMainForm = form; }
  TForm* ActiveForm() const { return FActiveForm; }
  void SetActiveForm(TForm* form) { FActiveForm = form; }
  TRect ScreenRect() const { return FScreen; }
  void SetScreenRect(const TRect& r) { FScreen = r; }
  TFormPresenter* Presenter() const { return FPresenter; }
  void SetPresenter(TFormPresenter* p) { FPresenter = p; }

  // The window under the pointer, as hover tracking last saw it.
  HWND MouseControl() const { return FMouseWnd; }
  // Forgets every reference to a window that goes away.
  void WindowDestroyed(HWND wnd);

 private:
  struct Timer {
    HWND Wnd = 0;
    uintptr_t Id = 0;
    uint32_t Interval = 1;
    uint64_t Due = 0;
    uint64_t Seq = 0;
    std::function<void()> Callback;
  };
  struct PaintTarget;
  struct WindowDC;
  struct WindowScroll {
    TScrollInfo Bars[2];
    bool Published[2] = {false, false};
    uint32_t Arrows[2] = {0, 0};
  };

  void ArmRealTimer();
  void RunDueTimers(uint64_t upTo);
  void FireTimer(uint64_t key);
  void Poll();
  void DeliverMouse(TForm& form, uint32_t msg, int x, int y, TShiftState extra);
  void TrackHover(TForm& form, int x, int y);
  // The deepest visible child under (x, y) of the form's client area; a disabled one gives way
  // to its parent unless allowDisabled.
  TWinControl* ControlAt(TForm& form, int x, int y, bool allowDisabled);
  void PaintControl(TWinControl& c);

  boost::asio::io_context& FLoop;
  struct RealTimer;
  std::unique_ptr<RealTimer> FRealTimer;
  bool FVirtual = false;
  uint64_t FVirtualNow = 0;
  uint64_t FTimerSeq = 0;
  uintptr_t FNextCallbackId = 0x10000000;
  std::map<uint64_t, Timer> FTimers;  // keyed by sequence
  HWND FNextHandle = 1;
  std::unordered_map<HWND, TWinControl*> FWindows;
  std::unordered_map<HWND, std::map<std::string, uintptr_t>> FProps;
  HWND FFocus = 0;
  HWND FCapture = 0;
  HWND FMouseWnd = 0;
  TShiftState FShift = 0;
  TShiftState FButtons = 0;
  TPoint FMessagePos{};
  // Double clicks: the last left/right/middle press.
  HWND FLastDownWnd = 0;
  uint32_t FLastDownMsg = 0;
  uint64_t FLastDownTime = 0;
  TPoint FLastDownPos{};
  bool FPaintScheduled = false;
  std::vector<TForm*> FForms;
  TForm* FMainForm = nullptr;
  TForm* FActiveForm = nullptr;
  TRect FScreen{0, 0, 1024, 768};
  TFormPresenter* FPresenter = nullptr;
  std::vector<PaintTarget*> FPaintStack;
  std::vector<std::unique_ptr<WindowDC>> FWindowDCs;
  std::unordered_set<HWND> FNcPending;
  std::unordered_map<HWND, WindowScroll> FScroll;
};

// The process's kernel, on the application's main loop.
TUiKernel& UiKernel();
// Tests put a kernel of their own (on a loop of their own) in its place; nullptr goes back.
void SetUiKernel(TUiKernel* kernel);
