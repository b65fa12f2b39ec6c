/*
 * Draws a target control's scroll bars itself, as skinned non-client areas, and reports their use
 * to the control with scroll messages. TnvScrollBar replaces the target's window procedure and
 * handles the frame messages. On size calculation it reserves bands at the frame edges. On paint
 * it lays each bar out and copies skin cells onto the window DC. On a click it hit-tests the bar
 * and sends the target scroll messages. All bar geometry is worked out in a horizontal frame, and
 * vertical bars have their rectangles' axes swapped before and after. A press starts in
 * HandleNcLButtonDown, which captures the mouse and fills the file-scope press state. Timer ticks
 * and moves update that state, and the button release sends the final messages and clears it
 * through EndPress.
 */
#include "nvScrollBars.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "Resources.h"
#include "gdi/BmpCodec.h"
#include "gdi/Canvas.h"
#include "nvVersionInfo.h"
#include "win/UiKernel.h"

namespace {

// Name of the window property holding the component pointer; it is set in InitializeTarget and on
// a changed handle, removed on unhook and WM_DESTROY, and read by GetScrollBarProp.
constexpr const char* PropName = "luScrllbr";

// Shared by every component: at most one press is under way in the process, as the captured
// mouse keeps presses from overlapping.
std::unique_ptr<TnvScrollBarImage> GDefaultImage;
// Set before the load attempt, so a failed load is never retried and the image keeps whatever
// bitmap it had.
bool GDefaultImageLoaded = false;
// Window of the most recent bar press; LayoutScrollBar shows a part pressed only on this window.
HWND GLastPressWnd = 0;
// WM_HSCROLL or WM_VSCROLL, chosen from the pressed bar; EndPress resets it to 0.
uint32_t GScrollMsg = 0;
// TimerDelayId after a press, then TimerRepeatId; 0 when no press timer runs, and
// HandleScrollTimer then forwards WM_TIMER unless uMouseOverId is set.
uintptr_t GTimerId = 0;
// Stored after AdjustForButtons; TrackThumb swaps its axes for a vertical bar and keeps the thumb
// between its arrows.
TRect GDragRect{};  // screen coordinates, at the start of the drag
// Thumb length at the press, kept fixed for the whole drag.
int GThumbLength = 0;
// Pointer minus thumb start at the press, so the thumb keeps its grip point: pointer 120 on a
// thumb at 100 gives 20, and a later pointer at 150 puts the thumb at 130.
int GThumbOffset = 0;
// Last position sent with SB_THUMBTRACK; the release sends it again with SB_THUMBPOSITION.
int32_t GLastPos = -1;

// Codes 0 to 3 are the arrows and pages; SBP_THUMB (5) and SBP_NONE lie above.
bool IsArrowOrPage(uint32_t part) { return part <= SBP_PAGEAFTER; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// One bar

int TScrollBar::ScrollBarPartSize(int which) const {
  // A negative value -k means k times the system metric, so the -1 set by InitializeTarget gives
  // exactly the system size; zero or positive values are pixels.
  auto resolve = [](int32_t v, int metric) { return v < 0 ? -v * GetSystemMetrics(metric) : v; };
  // Length runs along the bar and thickness across it, hence the swapped metrics for the vertical
  // bar; any other bar type or which gives 0.
  if (nBarType == 0) {
    if (which == 0) return resolve(nArrowLength, SM_CXHSCROLL);
    if (which == 1) return resolve(nArrowWidth, SM_CYHSCROLL);
  } else if (nBarType == 1) {
    if (which == 0) return resolve(nArrowLength, SM_CYVSCROLL);
    if (which == 1) return resolve(nArrowWidth, SM_CXVSCROLL);
  }
  return 0;
}

bool TScrollBar::IsRangeActive() const {
  // Min 0, max 100, page 20 is active; any range whose max is 0 is never active, even with a
  // negative min.
  return scrollInfo.nPage <= uint32_t(scrollInfo.nMax) && scrollInfo.nMax > scrollInfo.nMin && scrollInfo.nMax != 0;
}

bool TScrollBar::CanScroll() const {
  // Both arrows disabled blocks scrolling even when SBF_THUMBALWAYS would show a thumb.
  if ((fScrollFlags & (SBF_DISABLEBEFORE | SBF_DISABLEAFTER)) == (SBF_DISABLEBEFORE | SBF_DISABLEAFTER)) return false;
  return (fScrollFlags & SBF_THUMBALWAYS) != 0 || IsRangeActive();
}

// Shrinks r along the bar's axis by the sizes of the visible extra buttons at each end.
void TScrollBar::AdjustForButtons(TRect& r) const {
  if (fButVisibleBefore) {
    if (nBarType == 1)
      r.Top += nButSizeBefore;
    else
      r.Left += nButSizeBefore;
  }
  if (fButVisibleAfter) {
    if (nBarType == 1)
      r.Bottom -= nButSizeAfter;
    else
      r.Right -= nButSizeAfter;
  }
}

// (L,T,R,B) becomes (T,L,B,R); swapping twice restores the rectangle, which is how vertical bars
// reuse horizontal-only code.
void SwapRectAxes(TRect& r) {
  r = TRect{r.Top, r.Left, r.Bottom, r.Right};
}

void SwapRectAxesIfVert(const TScrollBar& bar, TRect& r) {
  if (bar.nBarType == 1) SwapRectAxes(r);
}

// r must already be in the horizontal frame. The thumb gets the share page/range of the track
// between the arrows, but never less than nMinThumbSize. A page of 0 gives the arrow length, and a
// non-positive range gives 0.
void ComputeThumb(const TScrollBar& bar, const TRect& r, int& thumbLength, int& thumbPos) {
  const TScrollInfo& si = bar.scrollInfo;
  int a = bar.ScrollBarPartSize(0);
  int track = r.Width() - 2 * a;
  // Worked in unsigned so max - min + 1 wraps instead of overflowing; a range spanning all of
  // int32 comes out non-positive.
  int32_t range = int32_t(uint32_t(si.nMax) - uint32_t(si.nMin) + 1u);
  if (si.nPage == 0)
    thumbLength = a;
  else if (range <= 0)
    thumbLength = 0;
  else
    thumbLength = std::max(MulDiv(int32_t(si.nPage), track, range), bar.nMinThumbSize);
  int offset = 0;
  if (range > 0) {
    // Example: min 0, max 99, page 10, pos 45, track 200 gives range 100 and length max(20, 11) =
    // 20. The divisor is then 90 and the offset 45*180/90 = 90.
    int32_t divisor = int32_t(uint32_t(range) - std::max<uint32_t>(si.nPage, 1u));
    offset = MulDiv(int32_t(uint32_t(si.nPos) - uint32_t(si.nMin)), track - thumbLength, divisor);
    // Clamps keep the thumb inside the track when pos lies outside min to max - page.
    if (offset < 0) offset = 0;
    if (offset > track - thumbLength) offset = track - thumbLength;
  }
  thumbPos = r.Left + a + offset;
}

// x and y are in r's frame; vertical callers swap both. A point outside the bar's band is no part.
uint32_t HitTestHorzBar(const TScrollBar& bar, const TRect& r, int x, int y) {
  if (y < r.Top || y >= r.Bottom) return SBP_NONE;
  int len = 0, pos = 0;
  ComputeThumb(bar, r, len, pos);
  int a = bar.ScrollBarPartSize(0);
  int track = r.Width() - 2 * a;
  // When both arrows do not fit, each gets half the width, as in LayoutScrollBar. Track was taken
  // before this, so it is zero or negative and the thumb test below yields SBP_NONE.
  if (2 * a >= r.Width()) a = r.Width() / 2;
  if (x >= r.Left && x < r.Left + a) return SBP_ARROWBEFORE;
  if (x >= r.Right - a && x < r.Right) return SBP_ARROWAFTER;
  // A thumb filling the whole track leaves nothing between the arrows to hit.
  if (len >= track) return SBP_NONE;
  if (x >= pos && x < pos + len) return SBP_THUMB;
  if (x >= r.Left + a && x < pos) return SBP_PAGEBEFORE;
  if (x >= pos + len && x < r.Right - a) return SBP_PAGEAFTER;
  return SBP_NONE;
}

std::vector<TScrollBarPiece> LayoutScrollBar(const TScrollBar& bar, const TRect& rect, uint32_t pressed,
                                             bool lastPressWindow) {
  std::vector<TScrollBarPiece> out;
  TRect r = rect;
  // Layout runs in the horizontal frame; add swaps each piece back to true orientation.
  SwapRectAxesIfVert(bar, r);
  if (r.Width() <= 0) return out;
  if (!lastPressWindow) pressed = SBP_NONE;
  int len = 0, pos = 0;
  ComputeThumb(bar, r, len, pos);
  const uint32_t flags = bar.fScrollFlags;
  const bool active = bar.IsRangeActive();
  bool disBefore = (flags & SBF_DISABLEBEFORE) != 0;
  bool disAfter = (flags & SBF_DISABLEAFTER) != 0;
  // An inactive range without SBF_THUMBALWAYS draws both arrows disabled.
  if (!active && !(flags & SBF_THUMBALWAYS)) disBefore = disAfter = true;
  auto add = [&](TRect pr, uint32_t part, bool isPressed, bool disabled) {
    SwapRectAxesIfVert(bar, pr);
    // Pressed takes precedence over disabled.
    out.push_back({pr, part, bar.nBarType, isPressed ? SBS_PRESSED : disabled ? SBS_DISABLED : SBS_NORMAL});
  };
  const int a = bar.ScrollBarPartSize(0);
  const int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
  // Normal layout needs room for both arrows plus at least one pixel of track.
  if (2 * a < r.Width()) {
    const int track = r.Width() - 2 * a;
    add(TRect{L, T, L + a, B}, SBP_ARROWBEFORE, pressed == SBP_ARROWBEFORE, disBefore);
    const bool bothDisabled = (flags & (SBF_DISABLEBEFORE | SBF_DISABLEAFTER)) == (SBF_DISABLEBEFORE | SBF_DISABLEAFTER);
    // Pages first and thumb last, so the thumb is painted over them; a page piece has zero width
    // when the thumb touches that end.
    if (len > 0 && len <= track && active && !bothDisabled) {
      add(TRect{L + a, T, pos, B}, SBP_PAGEBEFORE, pressed == SBP_PAGEBEFORE, false);
      add(TRect{pos + len, T, R - a, B}, SBP_PAGEAFTER, pressed == SBP_PAGEAFTER, false);
      add(TRect{pos, T, pos + len, B}, SBP_THUMB, pressed == SBP_THUMB, false);
    } else if (!active && (flags & SBF_THUMBALWAYS) && track > bar.nMinThumbSize) {
      add(TRect{L + a, T, R - a - 1, B}, SBP_THUMB, pressed == SBP_ARROWBEFORE, false);
      add(TRect{R - a - 1, T, R - a, B}, SBP_PAGEAFTER, false, false);
    } else {
      // Otherwise the whole track is one page area, with no thumb.
      add(TRect{L + a, T, R - a, B}, SBP_PAGEAFTER, false, false);
    }
    add(TRect{R - a, T, R, B}, SBP_ARROWAFTER, pressed == SBP_ARROWAFTER, disAfter);
  } else {
    // Width 31 gives two 15-pixel arrows and a 1-pixel page piece between them; an even width
    // leaves no middle.
    const int half = r.Width() / 2;
    add(TRect{L, T, L + half, B}, SBP_ARROWBEFORE, pressed == SBP_ARROWBEFORE, disBefore);
    add(TRect{R - half, T, R, B}, SBP_ARROWAFTER, pressed == SBP_ARROWAFTER, disAfter);
    if (r.Width() % 2 != 0) add(TRect{L + half, T, R - half, B}, SBP_PAGEAFTER, false, false);
  }
  return out;
}

// Returns an X, Y, W, H rectangle of the skin bitmap. Pressed selects a shifted cell for arrows
// and thumb, while page cells ignore it. For the thumb, which values other than 0 and 1 give the
// last cap, and unknown parts give the size box cell.
TSkinCell ScrollBarSkinCell(int bar, uint32_t part, bool pressed, int which) {
  const bool v = bar == SBB_VERT;
  switch (part) {
    case SBP_ARROWBEFORE:
      return v ? TSkinCell{pressed ? 34 : 0, 34, 16, 18} : TSkinCell{pressed ? 38 : 0, 0, 18, 16};
    case SBP_ARROWAFTER:
      return v ? TSkinCell{pressed ? 34 : 0, 53, 16, 18} : TSkinCell{pressed ? 38 : 0, 17, 18, 16};
    case SBP_PAGEBEFORE:
    case SBP_PAGEAFTER:
      return v ? TSkinCell{17, 72, 16, 16} : TSkinCell{0, 72, 16, 16};
    case SBP_THUMB:
      if (v) {
        if (which == 0) return {pressed ? 67 : 0, 106, 16, 9};
        if (which == 1) return {pressed ? 67 : 0, 108, 16, 7};
        return {pressed ? 84 : 17, 106, 16, 9};
      }
      if (which == 0) return {pressed ? 40 : 0, 89, 9, 16};
      if (which == 1) return {pressed ? 42 : 2, 89, 7, 16};
      return {pressed ? 50 : 10, 89, 9, 16};
    default:
      return SizeBoxCell;
  }
}

// ---------------------------------------------------------------------------------------------
// Skin image

TnvScrollBarImage::~TnvScrollBarImage() { NotifyRemoval(); }

// FBmp is replaced only after decoding succeeds, so a failure keeps the previous picture.
void TnvScrollBarImage::LoadFromResourceName(std::string_view name) {
  std::span<const uint8_t> data = FindBitmapResource(name);
  if (data.empty()) throw std::runtime_error("bitmap resource not found");
  TBitmap32 bmp;
  if (!DecodeBmp(data.data(), data.size(), bmp)) throw std::runtime_error("bitmap resource does not decode");
  FBmp = std::move(bmp);
}

// ---------------------------------------------------------------------------------------------
// The component

TnvScrollBar::TnvScrollBar(TComponent* owner) : TComponent(owner) {}

TnvScrollBar::~TnvScrollBar() {
  // Marks the state first so HookTarget and EnsureInitialized, which test it, do nothing during
  // teardown.
  SetComponentState(csDestroying, true);
  UnhookTarget();
  NotifyRemoval();
}

// Created on first use and shared by all components; it is held until the unique_ptr is destroyed.
TnvScrollBarImage* TnvScrollBar::GetDefaultScrollBarImage() {
  if (!GDefaultImageLoaded) {
    GDefaultImageLoaded = true;
    GDefaultImage = std::make_unique<TnvScrollBarImage>();
    try {
      GDefaultImage->LoadFromResourceName("SBIMG");
    } catch (...) {
      // Drawn from an empty bitmap then, as it is.
    }
  }
  return GDefaultImage.get();
}

TnvScrollBar* TnvScrollBar::GetScrollBarProp(HWND wnd) {
  return reinterpret_cast<TnvScrollBar*>(UiKernel().GetProp(wnd, PropName));
}

void TnvScrollBar::ChangeTarget(TWinControl* value) {
  // Assigning the same target again does nothing, so it is not unhooked and re-hooked.
  if (value == FTarget) return;
  UnhookTarget();
  // A target that another owner frees is forgotten through its notice, never written through.
  if (FTarget && FTarget != static_cast<TComponent*>(FImage)) RemoveFreeNotification(FTarget);
  FTarget = value;
  if (FTarget) {
    // Registers for the target's removal notice, which Notification turns into SetTarget(nullptr).
    FreeNotification(FTarget);
    HookTarget();
  }
}

void TnvScrollBar::ChangeImage(TnvScrollBarImage* value) {
  if (value == FImage) return;
  if (FImage) RemoveFreeNotification(FImage);
  FImage = value;
  if (FImage) FreeNotification(FImage);
  // A frame change makes the target repaint its bars with the new skin.
  if (Installed() && FTarget->HandleAllocated()) RedrawFrame(FTarget->WindowHandle());
}

void TnvScrollBar::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only removals matter; clearing through the setters also unhooks the target and drops the
  // notice registration.
  if (operation != TOperation::opRemove) return;
  if (component == FTarget)
    SetTarget(nullptr);
  else if (component == FImage)
    SetImage(nullptr);
}

void TnvScrollBar::HookTarget() {
  // On the OS versions this test matches, the target keeps its own window procedure and bars.
  if (OSVersionInfo.dwMajorVersion >= 6 && OSVersionInfo.dwMinorVersion != 0 &&
      OSVersionInfo.wProductType == VER_NT_SERVER)
    return;
  // No hook in design mode, during destruction, without a target, or when already hooked.
  if ((ComponentState() & (csDesigning | csDestroying)) || !FTarget || Installed()) return;
  // The saved procedure is what CallSavedWndProc forwards to; Installed() is true exactly while it
  // is set.
  FOrgWndProc = FTarget->WindowProc;
  // The lambda captures this, so the component must restore the procedure before it goes, as the
  // destructor does through UnhookTarget.
  FTarget->WindowProc = [this](TMessage& m) { ScrollBarWindowProc(m); };
  // A window that exists already is laid out again now, as a new one would be at its creation.
  if (FTarget->HandleAllocated()) RedrawFrame(FTarget->WindowHandle());
}

void TnvScrollBar::UnhookTarget() {
  // Nothing to undo unless a procedure was saved.
  if (!FTarget || !Installed()) return;
  FTarget->WindowProc = FOrgWndProc;
  FOrgWndProc = nullptr;
  if (FTargetHandle) {
    UiKernel().RemoveProp(FTargetHandle, PropName);
    // The frame change makes the platform recompute the non-client area without these bars; it is
    // skipped for a target being destroyed.
    if (!(FTarget->ComponentState() & csDestroying)) RedrawFrame(FTargetHandle);
    FTargetHandle = 0;
  }
}

void TnvScrollBar::EnsureInitialized() {
  if ((ComponentState() & (csDesigning | csDestroying)) || !FTarget) return;
  // Exceptions are swallowed, as this runs inside WM_NCCALCSIZE for a window that lacks the
  // property.
  try {
    InitializeTarget(FTarget->WindowHandle());
  } catch (...) {
  }
}

bool TnvScrollBar::InitializeTarget(HWND wnd) {
  TWinControl* c = UiKernel().FindControl(wnd);
  // Without a control for the handle both styles read as 0, so neither bar is wanted.
  uint32_t style = c ? c->GetWindowLong(GWL_STYLE) : 0;
  uint32_t exStyle = c ? c->GetWindowLong(GWL_EXSTYLE) : 0;
  FLeftScrollBar = (exStyle & WS_EX_LEFTSCROLLBAR) != 0;
  // Assignment replaces that bar's other flags; a bar whose style is absent keeps its previous
  // flags.
  if (style & WS_HSCROLL) FSBHorz.fScrollFlags = SBF_WANTED;
  if (style & WS_VSCROLL) FSBVert.fScrollFlags = SBF_WANTED;
  FSBHorz.nBarType = 0;
  FSBVert.nBarType = 1;
  for (TScrollBar* b : {&FSBHorz, &FSBVert}) {
    b->fFlatScrollbar = 0;
    // -1 resolves to one times the system metric in ScrollBarPartSize.
    b->nArrowLength = -1;
    b->nArrowWidth = -1;
  }
  FPreventStyleChange = false;
  FTargetHandle = wnd;
  UiKernel().SetProp(wnd, PropName, reinterpret_cast<uintptr_t>(this));
  // 3 sets both bars.
  SetMinThumbSize(3, GetDefaultMinThumbSize());
  // Forces a new WM_NCCALCSIZE so the bands are reserved with the flags just read.
  RedrawFrame(wnd);
  return true;
}

// which 0 is horizontal, 1 vertical, 3 both, and other values change nothing; size -1 means the
// default of 11.
void TnvScrollBar::SetMinThumbSize(int which, int size) {
  if (size == -1) size = GetDefaultMinThumbSize();
  if (which == 0 || which == 3) FSBHorz.nMinThumbSize = size;
  if (which == 1 || which == 3) FSBVert.nMinThumbSize = size;
}

void TnvScrollBar::RedrawFrame(HWND wnd) {
  // SWP_FRAMECHANGED with no move, size or z-order change makes the platform send WM_NCCALCSIZE
  // and repaint the frame.
  UiKernel().SetWindowPos(wnd, 0, 0, 0, 0, 0,
                          SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

LRESULT TnvScrollBar::CallSavedWndProc(uint32_t msg, WPARAM w, LPARAM l) {
  TMessage m{msg, w, l, 0};
  if (FOrgWndProc) {
    // The call runs on a copy, so it is unaffected if FOrgWndProc is reassigned meanwhile, for
    // example by an unhook inside a nested message.
    auto proc = FOrgWndProc;
    proc(m);
  }
  // Without a saved procedure the result is 0.
  return m.Result;
}

void TnvScrollBar::SendScrollMessage(HWND wnd, uint32_t msg, uint32_t code, int32_t pos) {
  UiKernel().SendMessage(wnd, msg, MakeScrollWParam(code, pos), 0);
}

void TnvScrollBar::SyncScrollState() {
  if (!FTarget || !FTarget->HandleAllocated()) return;
  HWND h = FTarget->WindowHandle();
  for (int b : {SB_HORZ, SB_VERT}) {
    TScrollInfo si{};
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // A failed query leaves that bar's state as it was.
    if (!UiKernel().GetScrollInfo(h, b, si)) continue;
    TScrollBar& bar = BarOf(b);
    bar.scrollInfo.nMin = si.nMin;
    bar.scrollInfo.nMax = si.nMax;
    bar.scrollInfo.nPage = si.nPage;
    bar.scrollInfo.nPos = si.nPos;
    // Only the two arrow-disable bits are taken from ScrollBarArrows; SBF_WANTED and
    // SBF_THUMBALWAYS are kept.
    bar.fScrollFlags = (bar.fScrollFlags & ~(SBF_DISABLEBEFORE | SBF_DISABLEAFTER)) | UiKernel().ScrollBarArrows(h, b);
  }
}

bool TnvScrollBar::TargetHasScrollStyle() const {
  return FTarget && (FTarget->GetWindowLong(GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL)) != 0;
}

// Hides both scroll styles from the original procedure for this one call, so it neither reserves
// space for nor paints built-in bars. Without either style it is a plain forward.
LRESULT TnvScrollBar::CallWithoutScrollStyles(uint32_t msg, WPARAM w, LPARAM l) {
  if (!TargetHasScrollStyle()) return CallSavedWndProc(msg, w, l);
  TWinControl* target = FTarget;
  uint32_t style = target->GetWindowLong(GWL_STYLE);
  // Set before SetWindowLong because that change itself sends style messages, which must not reach
  // the target.
  FPreventStyleChange = true;
  target->SetWindowLong(GWL_STYLE, style & ~(WS_HSCROLL | WS_VSCROLL));
  // The destructor restores the style and clears the flag even if the forwarded call throws.
  struct Restore {
    TnvScrollBar* Self;
    TWinControl* Target;
    uint32_t Style;
    ~Restore() {
      Target->SetWindowLong(GWL_STYLE, Style);
      Self->FPreventStyleChange = false;
    }
  } restore{this, target, style};
  return CallSavedWndProc(msg, w, l);
}

// Screen rectangle: the window rectangle minus the frame edges measured in WM_NCCALCSIZE, as a
// band of the bar's thickness at the bottom. It is shortened on the vertical bar's side, leaving
// the size box corner.
TRect TnvScrollBar::GetHorzBarRect() const {
  TRect r = FTarget ? UiKernel().GetWindowRect(FTarget->WindowHandle()) : TRect{};
  int wh = FSBHorz.fScrollVisible ? FSBHorz.ScrollBarPartSize(1) : 0;
  int wv = FSBVert.fScrollVisible ? FSBVert.ScrollBarPartSize(1) : 0;
  r.Left += FcxLeftEdge + (FLeftScrollBar ? wv : 0);
  r.Right -= FcxRightEdge + (FLeftScrollBar ? 0 : wv);
  r.Bottom -= FcyBottomEdge;
  r.Top = r.Bottom - wh;
  return r;
}

TRect TnvScrollBar::GetVertBarRect() const {
  TRect r = FTarget ? UiKernel().GetWindowRect(FTarget->WindowHandle()) : TRect{};
  int wh = FSBHorz.fScrollVisible ? FSBHorz.ScrollBarPartSize(1) : 0;
  int wv = FSBVert.fScrollVisible ? FSBVert.ScrollBarPartSize(1) : 0;
  r.Top += FcyTopEdge;
  // The vertical bar stops above the horizontal one.
  r.Bottom -= FcyBottomEdge + wh;
  if (FLeftScrollBar) {
    r.Left += FcxLeftEdge;
    r.Right = r.Left + wv;
  } else {
    r.Right -= FcxRightEdge;
    r.Left = r.Right - wv;
  }
  return r;
}

TRect TnvScrollBar::GetBarRect(int barType) const { return barType == 0 ? GetHorzBarRect() : GetVertBarRect(); }

TRect TnvScrollBar::ScreenToWindow(HWND wnd, TRect r) const {
  TRect wr = UiKernel().GetWindowRect(wnd);
  // Offsetting by the window origin gives window-DC coordinates.
  r.Offset(-wr.Left, -wr.Top);
  return r;
}

uint32_t TnvScrollBar::HitTestBar(int barType, const TRect& r, int x, int y) {
  if (barType == 0) return HitTestHorzBar(FSBHorz, r, x, y);
  if (barType == 1) {
    TRect s = r;
    SwapRectAxes(s);
    // The vertical bar is tested in the swapped frame, with x and y exchanged to match.
    return HitTestHorzBar(FSBVert, s, y, x);
  }
  return SBP_NONE;
}

bool TnvScrollBar::DrawBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed) {
  return bar.nBarType == 0 ? DrawHorzBar(bar, wnd, dc, r, pressed) : DrawVertBar(bar, wnd, dc, r, pressed);
}

bool TnvScrollBar::DrawHorzBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed) {
  // Pressed display applies only on the window of the last press.
  std::vector<TScrollBarPiece> pieces = LayoutScrollBar(bar, r, pressed, wnd == GLastPressWnd);
  for (const TScrollBarPiece& p : pieces) DrawScrollBarPart(wnd, dc, p);
  return !pieces.empty();
}

bool TnvScrollBar::DrawVertBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed) {
  // The layout swaps the axes of a vertical bar itself.
  return DrawHorzBar(bar, wnd, dc, r, pressed);
}

void TnvScrollBar::DrawScrollBarPart(HWND wnd, TCanvas& dc, const TScrollBarPiece& piece) {
  DrawSkinPart(wnd, dc, piece);
}

void TnvScrollBar::DrawSkinPart(HWND, TCanvas& dc, const TScrollBarPiece& piece) {
  // Either the component's own image or the shared default, which may hold an empty bitmap.
  TnvScrollBarImage* image = FImage ? FImage : GetDefaultScrollBarImage();
  if (!image) return;
  const TBitmap32& src = image->Bitmap();
  const TRect& r = piece.Rect;
  // The canvas's stretched copy averages the source pixels under each target pixel, as the
  // platform's half-tone mode does.
  auto copy = [&](int x, int y, int w, int h, const TSkinCell& c) { dc.StretchBlt(x, y, w, h, src, c.X, c.Y, c.W, c.H); };
  if (piece.Bar == SBB_SIZEBOX) {
    copy(r.Left, r.Top, r.Width(), r.Height(), SizeBoxCell);
    return;
  }
  const bool pressed = piece.State == SBS_PRESSED;
  // The thumb has 9-pixel caps with a stretched middle: a 40-pixel thumb draws the caps at 0 and
  // 31 and the middle over 22 pixels from 9.
  if (piece.Part == SBP_THUMB) {
    const TSkinCell first = ScrollBarSkinCell(piece.Bar, SBP_THUMB, pressed, 0);
    const TSkinCell middle = ScrollBarSkinCell(piece.Bar, SBP_THUMB, pressed, 1);
    const TSkinCell last = ScrollBarSkinCell(piece.Bar, SBP_THUMB, pressed, 2);
    if (piece.Bar == SBB_HORZ) {
      copy(r.Left, r.Top, 9, r.Height(), first);
      copy(r.Left + 9, r.Top, r.Width() - 18, r.Height(), middle);
      copy(r.Right - 9, r.Top, 9, r.Height(), last);
    } else {
      copy(r.Left, r.Top, r.Width(), 9, first);
      copy(r.Left, r.Top + 9, r.Width(), r.Height() - 18, middle);
      copy(r.Left, r.Bottom - 9, r.Width(), 9, last);
    }
    return;
  }
  copy(r.Left, r.Top, r.Width(), r.Height(), ScrollBarSkinCell(piece.Bar, piece.Part, pressed));
}

void TnvScrollBar::RedrawPressBar(HWND wnd, uint32_t pressed) {
  // After EndPress, uCurrentScrollbar is SBP_NONE, so no bar is redrawn.
  if (uCurrentScrollbar != 0 && uCurrentScrollbar != 1) return;
  TScrollBar& bar = BarOf(int(uCurrentScrollbar));
  TRect r = GetBarRect(int(uCurrentScrollbar));
  bar.AdjustForButtons(r);
  r = ScreenToWindow(wnd, r);
  TCanvas* dc = UiKernel().GetWindowDC(wnd);
  // The DC is released on every path; an exception is passed on after releasing it.
  try {
    DrawBar(bar, wnd, *dc, r, pressed);
  } catch (...) {
    UiKernel().ReleaseDC(wnd, dc);
    throw;
  }
  UiKernel().ReleaseDC(wnd, dc);
}

void TnvScrollBar::ScrollBarWindowProc(TMessage& msg) {
  const HWND wnd = FTarget ? FTarget->WindowHandle() : 0;
  switch (msg.Msg) {
    case WM_DESTROY:
      // The property goes before the original procedure sees the destroy. The zeroed handle lets
      // WM_WINDOWPOSCHANGED store it again on a new window.
      if (FTargetHandle) UiKernel().RemoveProp(FTargetHandle, PropName);
      FTargetHandle = 0;
      msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      return;
    case WM_WINDOWPOSCHANGED:
      // A changed handle means the window was recreated, so the property is stored on the new one.
      if (wnd != FTargetHandle) {
        FTargetHandle = wnd;
        UiKernel().SetProp(wnd, PropName, reinterpret_cast<uintptr_t>(this));
      }
      msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      return;
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
      // While CallWithoutScrollStyles toggles the style, these messages are answered 0 and not
      // forwarded.
      msg.Result = FPreventStyleChange ? 0 : HandleStyleChange(msg.Msg, msg.WParam, msg.LParam);
      return;
    case WM_NCCALCSIZE:
      // The first size calculation on a window without the property initializes it before the
      // bands are reserved.
      if (GetScrollBarProp(wnd) == nullptr) EnsureInitialized();
      msg.Result = HandleNcCalcSize(msg.WParam, msg.LParam);
      return;
    case WM_NCHITTEST:
      msg.Result = HandleNcHitTest(msg.WParam, msg.LParam);
      return;
    case WM_NCPAINT:
      msg.Result = HandleNcPaint(msg.WParam, msg.LParam);
      return;
    case WM_NCLBUTTONDOWN:
      msg.Result = HandleNcLButtonDown(msg.WParam, msg.LParam);
      return;
    case WM_NCLBUTTONDBLCLK:
      // A double click on a bar counts as another press.
      if (LRESULT(msg.WParam) == HTHSCROLL || LRESULT(msg.WParam) == HTVSCROLL)
        msg.Result = HandleNcLButtonDown(msg.WParam, msg.LParam);
      else
        msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      return;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      // Right and middle clicks on the bars are swallowed.
      if (LRESULT(msg.WParam) == HTHSCROLL || LRESULT(msg.WParam) == HTVSCROLL)
        msg.Result = 0;
      else
        msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      return;
    case WM_TIMER:
      HandleScrollTimer(msg);
      return;
    case WM_MOUSEMOVE:
      msg.Result = HandleMouseMove(msg.WParam, msg.LParam);
      return;
    case WM_LBUTTONUP:
      msg.Result = HandleLButtonUp(msg.WParam, msg.LParam);
      return;
    case CM_RECREATEWND:
      msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      // After the control recreates its window, styles are read again and the property is stored
      // on the new handle.
      if (FTarget && FTarget->HandleAllocated()) InitializeTarget(FTarget->WindowHandle());
      return;
    default:
      msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
      return;
  }
}

LRESULT TnvScrollBar::HandleNcCalcSize(WPARAM w, LPARAM l) {
  // lParam's leading rectangle is the proposed window rectangle. Since the original procedure runs
  // without scroll styles, the shrink it makes is the frame only; 100 becoming 102 on the left
  // gives a left edge of 2.
  TRect* rc = reinterpret_cast<TRect*>(l);
  const TRect old = *rc;
  LRESULT result = CallWithoutScrollStyles(WM_NCCALCSIZE, w, l);
  FcxLeftEdge = rc->Left - old.Left;
  FcxRightEdge = old.Right - rc->Right;
  FcyTopEdge = rc->Top - old.Top;
  FcyBottomEdge = old.Bottom - rc->Bottom;
  const int th = FSBHorz.ScrollBarPartSize(1);
  // The horizontal band needs the client to be taller than its thickness, while the vertical band
  // needs a width of at least its thickness.
  if ((FSBHorz.fScrollFlags & SBF_WANTED) && rc->Height() > th) {
    rc->Bottom -= th;
    FSBHorz.fScrollVisible = true;
  } else {
    FSBHorz.fScrollVisible = false;
  }
  const int tv = FSBVert.ScrollBarPartSize(1);
  if ((FSBVert.fScrollFlags & SBF_WANTED) && rc->Width() >= tv) {
    if (FLeftScrollBar)
      rc->Left += tv;
    else
      rc->Right -= tv;
    FSBVert.fScrollVisible = true;
  } else {
    FSBVert.fScrollVisible = false;
  }
  return result;
}

LRESULT TnvScrollBar::HandleNcHitTest(WPARAM w, LPARAM l) {
  const int x = LParamX(l), y = LParamY(l);
  // lParam is a screen point, tested horizontal bar first; the size box corner lies in neither
  // rectangle and falls through to the original procedure.
  if (FSBHorz.fScrollVisible && GetHorzBarRect().Contains(x, y)) return HTHSCROLL;
  if (FSBVert.fScrollVisible && GetVertBarRect().Contains(x, y)) return HTVSCROLL;
  return CallSavedWndProc(WM_NCHITTEST, w, l);
}

LRESULT TnvScrollBar::HandleNcPaint(WPARAM w, LPARAM l) {
  LRESULT result = CallWithoutScrollStyles(WM_NCPAINT, w, l);
  // During a thumb drag TrackThumb paints the bar, so here only the original frame is painted.
  if (FThumbTracking || (ComponentState() & csDestroying) || !FTarget) return result;
  SyncScrollState();
  const HWND wnd = FTarget->WindowHandle();
  TCanvas* dc = UiKernel().GetWindowDC(wnd);
  try {
    if (FSBHorz.fScrollVisible)
      DrawHorzBar(FSBHorz, wnd, *dc, ScreenToWindow(wnd, GetHorzBarRect()),
                  uCurrentScrollbar == 0 ? uScrollTimerPortion : SBP_NONE);
    if (FSBVert.fScrollVisible)
      DrawVertBar(FSBVert, wnd, *dc, ScreenToWindow(wnd, GetVertBarRect()),
                  uCurrentScrollbar == 1 ? uScrollTimerPortion : SBP_NONE);
    if (FSBHorz.fScrollVisible && FSBVert.fScrollVisible) {
      const int wh = FSBHorz.ScrollBarPartSize(1), wv = FSBVert.ScrollBarPartSize(1);
      const TRect wr = UiKernel().GetWindowRect(wnd);
      TRect box;
      // Size box in window coordinates, at the corner where the bottom band meets the side band.
      box.Bottom = wr.Height() - FcyBottomEdge;
      box.Top = box.Bottom - wh;
      if (FLeftScrollBar) {
        box.Left = FcxLeftEdge;
        box.Right = box.Left + wv;
      } else {
        box.Right = wr.Width() - FcxRightEdge;
        box.Left = box.Right - wv;
      }
      DrawScrollBarPart(wnd, *dc, TScrollBarPiece{box, SBP_NONE, SBB_SIZEBOX, SBS_NORMAL});
    }
  } catch (...) {
    UiKernel().ReleaseDC(wnd, dc);
    throw;
  }
  UiKernel().ReleaseDC(wnd, dc);
  return result;
}

void TnvScrollBar::EndPress() {
  // With no portion left, later moves and the release are forwarded to the target.
  uCurrentScrollPortion = SBP_NONE;
  uScrollTimerPortion = SBP_NONE;
  uCurrentScrollbar = SBP_NONE;
  GScrollMsg = 0;
}

LRESULT TnvScrollBar::HandleNcLButtonDown(WPARAM w, LPARAM l) {
  const int x = LParamX(l), y = LParamY(l);
  const HWND wnd = FTarget->WindowHandle();
  // Recorded before drawing, so layouts show this press as pressed on this window.
  GLastPressWnd = wnd;
  SyncScrollState();
  TRect r;
  if (LRESULT(w) == HTHSCROLL) {
    GScrollMsg = WM_HSCROLL;
    uCurrentScrollbar = 0;
    r = GetHorzBarRect();
    uCurrentScrollPortion = HitTestHorzBar(FSBHorz, r, x, y);
  } else if (LRESULT(w) == HTVSCROLL) {
    GScrollMsg = WM_VSCROLL;
    uCurrentScrollbar = 1;
    r = GetVertBarRect();
    uCurrentScrollPortion = HitTestBar(1, r, x, y);
  } else {
    uCurrentScrollPortion = SBP_NONE;
    return CallSavedWndProc(WM_NCLBUTTONDOWN, w, l);
  }
  TScrollBar& bar = BarOf(int(uCurrentScrollbar));
  const uint32_t part = uCurrentScrollPortion;
  // An ignored press leaves nothing behind, so later moves and the release reach the target.
  if (part == SBP_NONE || (part == SBP_ARROWBEFORE && (bar.fScrollFlags & SBF_DISABLEBEFORE)) ||
      (part == SBP_ARROWAFTER && (bar.fScrollFlags & SBF_DISABLEAFTER))) {
    EndPress();
    return 0;
  }
  // A thumb press sends nothing yet; it records the geometry, and TrackThumb sends positions as
  // the pointer moves.
  if (part == SBP_THUMB) {
    if (!bar.CanScroll()) {
      EndPress();
      return 0;
    }
    bar.AdjustForButtons(r);
    TRect s = r;
    SwapRectAxesIfVert(bar, s);
    int len = 0, pos = 0;
    ComputeThumb(bar, s, len, pos);
    GThumbLength = len;
    GDragRect = r;
    FThumbTracking = true;
    bar.scrollInfo.nTrackPos = bar.scrollInfo.nPos;
    // Pointer and thumb start are both screen coordinates along the bar, the vertical one taken
    // from y.
    GThumbOffset = (bar.nBarType == 1 ? y : x) - pos;
    GLastPos = bar.scrollInfo.nPos;
    RedrawPressBar(wnd, SBP_THUMB);
    // Capture sends moves and the release to this window even outside the bar.
    UiKernel().SetCapture(wnd);
    return 0;
  }
  // An arrow or page press scrolls once at once; the delay timer then starts repeats after
  // TimerDelayMs.
  if (bar.CanScroll()) {
    bar.AdjustForButtons(r);
    SendScrollMessage(wnd, GScrollMsg, part, 0);
    // The scroll message may destroy the target, so the press stops if its control is gone.
    if (!FTarget || !UiKernel().FindControl(wnd)) return 0;
    SyncScrollState();
    uScrollTimerPortion = HitTestBar(int(uCurrentScrollbar), GetBarRect(int(uCurrentScrollbar)), x, y);
    // After a page scroll the thumb may now lie under the pointer; the bar is then redrawn with
    // nothing pressed.
    RedrawPressBar(wnd, uScrollTimerPortion == SBP_THUMB ? SBP_NONE : uScrollTimerPortion);
    // Repeats start with the pressed part; HandleMouseMove clears it while the pointer is
    // elsewhere.
    uScrollTimerPortion = uCurrentScrollPortion;
    UiKernel().SetTimer(wnd, TimerDelayId, TimerDelayMs);
    GTimerId = TimerDelayId;
  }
  // Capture is taken even when the bar cannot scroll, so the release still ends the press.
  UiKernel().SetCapture(wnd);
  return 0;
}

void TnvScrollBar::HandleScrollTimer(TMessage& msg) {
  // No press timer and no hover timer: the tick belongs to the target.
  if (GTimerId == 0 && uMouseOverId == 0) {
    msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
    return;
  }
  const HWND wnd = FTarget->WindowHandle();
  // The first tick only swaps the delay timer for the repeat timer: a press at 0 ms scrolls once,
  // then again from about 355 ms every 55 ms.
  if (msg.WParam == TimerDelayId) {
    UiKernel().KillTimer(wnd, GTimerId);
    UiKernel().SetTimer(wnd, TimerRepeatId, TimerRepeatMs);
    GTimerId = TimerRepeatId;
  } else if (msg.WParam == TimerRepeatId) {
    // The pointer is re-tested first, so repeating pauses while it is off the pressed part, for
    // instance once paging brings the thumb under it.
    HandleMouseMove(WPARAM(ssLeft), LPARAM(UiKernel().GetMessagePos()));
    if (uScrollTimerPortion != SBP_NONE) SendScrollMessage(wnd, GScrollMsg, uScrollTimerPortion, 0);
  } else {
    msg.Result = CallSavedWndProc(msg.Msg, msg.WParam, msg.LParam);
  }
}

LRESULT TnvScrollBar::HandleMouseMove(WPARAM w, LPARAM l) {
  const HWND wnd = FTarget->WindowHandle();
  if (FThumbTracking) {
    // The drag uses the screen pointer position rather than lParam, which holds client
    // coordinates.
    const LPARAM pos = LPARAM(UiKernel().GetMessagePos());
    TScrollBar& bar = BarOf(int(uCurrentScrollbar));
    TrackThumb(bar, wnd, bar.nBarType == 1 ? LParamY(pos) : LParamX(pos));
    return 0;
  }
  // Outside a press, moves belong to the target.
  if (uCurrentScrollPortion == SBP_NONE) return CallSavedWndProc(WM_MOUSEMOVE, w, l);
  const LPARAM pos = LPARAM(UiKernel().GetMessagePos());
  SyncScrollState();
  const uint32_t part =
      HitTestBar(int(uCurrentScrollbar), GetBarRect(int(uCurrentScrollbar)), LParamX(pos), LParamY(pos));
  if (IsArrowOrPage(uCurrentScrollPortion) || uCurrentScrollPortion == SBP_THUMB) {
    // The pressed part stays pressed only while the pointer is over it.
    uScrollTimerPortion = part == uCurrentScrollPortion ? part : SBP_NONE;
    // Redraws only when the part under the pointer changes.
    if (part != mmlastportion) RedrawPressBar(wnd, uScrollTimerPortion);
  }
  mmlastportion = part;
  mmlastbutton = 0;
  return 0;
}

void TnvScrollBar::TrackThumb(TScrollBar& bar, HWND wnd, int p) {
  SyncScrollState();
  TRect dr = GDragRect;
  SwapRectAxesIfVert(bar, dr);
  const int a = bar.ScrollBarPartSize(0);
  const int trackStart = dr.Left + a, trackEnd = dr.Right - a;
  const int len = GThumbLength;
  int pos = p - GThumbOffset;
  if (pos < trackStart) pos = trackStart;
  // Clamps the thumb to the track: start, and end minus thumb length.
  if (pos > trackEnd - len) pos = trackEnd - len;

  const TRect wr = UiKernel().GetWindowRect(wnd);
  TCanvas* dc = UiKernel().GetWindowDC(wnd);
  // Each piece is built in the horizontal frame, swapped back, then shifted to window coordinates.
  auto piece = [&](int from, int to, uint32_t part, uint32_t state) {
    TRect pr{from, dr.Top, to, dr.Bottom};
    SwapRectAxesIfVert(bar, pr);
    pr.Offset(-wr.Left, -wr.Top);
    DrawScrollBarPart(wnd, *dc, TScrollBarPiece{pr, part, bar.nBarType, state});
  };
  try {
    piece(trackStart, pos, SBP_PAGEBEFORE, SBS_NORMAL);
    piece(pos + len, trackEnd, SBP_PAGEAFTER, SBS_NORMAL);
    piece(pos, pos + len, SBP_THUMB, SBS_PRESSED);
  } catch (...) {
    UiKernel().ReleaseDC(wnd, dc);
    throw;
  }
  UiKernel().ReleaseDC(wnd, dc);

  const TScrollInfo& si = bar.scrollInfo;
  const int32_t span = int32_t(uint32_t(si.nMax) - uint32_t(si.nMin));
  const int trackLength = trackEnd - trackStart;
  // Scales the thumb offset by (span - page + 1) over the free track. Max 99, page 10, track 200,
  // thumb 20, offset 90 gives 90*90/180 = 45, the inverse of ComputeThumb. An empty span uses the
  // pixel offset itself.
  int32_t position = span > 0 ? MulDiv(pos - trackStart, int32_t(uint32_t(span) - si.nPage + 1u), trackLength - len)
                              : pos - trackStart;
  // Only a changed position produces an SB_THUMBTRACK.
  if (position != GLastPos) {
    bar.scrollInfo.nTrackPos = position;
    SendScrollMessage(wnd, GScrollMsg, SB_THUMBTRACK, position);
  }
  GLastPos = position;
}

LRESULT TnvScrollBar::HandleLButtonUp(WPARAM w, LPARAM l) {
  if (uCurrentScrollPortion == SBP_NONE) return CallSavedWndProc(WM_LBUTTONUP, w, l);
  const HWND wnd = FTarget->WindowHandle();
  // Capture is released before any messages are sent.
  UiKernel().ReleaseCapture();
  // Only arrow and page presses run a timer.
  if (IsArrowOrPage(uCurrentScrollPortion)) UiKernel().KillTimer(wnd, GTimerId);
  if (FThumbTracking) {
    SendScrollMessage(wnd, GScrollMsg, SB_THUMBPOSITION, GLastPos);
    FThumbTracking = false;
  }
  // SB_ENDSCROLL follows every press that reaches here, thumb or not.
  SendScrollMessage(wnd, GScrollMsg, SB_ENDSCROLL, 0);
  // Scroll messages may have destroyed the target, so the redraw needs the control to still exist.
  if (FTarget && UiKernel().FindControl(wnd)) {
    SyncScrollState();
    RedrawPressBar(wnd, SBP_NONE);
  }
  EndPress();
  GTimerId = 0;
  return 0;
}

LRESULT TnvScrollBar::HandleStyleChange(uint32_t msg, WPARAM w, LPARAM l) {
  // Only extended-style changes move the vertical bar's side; both style messages are still
  // forwarded.
  if (intptr_t(w) == GWL_EXSTYLE) {
    const auto* ss = reinterpret_cast<const TStyleStruct*>(l);
    FLeftScrollBar = (ss->StyleNew & WS_EX_LEFTSCROLLBAR) != 0;
  }
  return CallSavedWndProc(msg, w, l);
}
