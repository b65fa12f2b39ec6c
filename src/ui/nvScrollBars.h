#pragma once
// Skinned scroll bars: a component that takes over another control's window procedure and draws
// that window's non-client scroll bars from a skin bitmap, answering the mouse on them and telling
// the control what happened with WM_HSCROLL / WM_VSCROLL, as the platform's own bars would.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "gdi/Bitmap.h"
#include "gdi/Graphics.h"
#include "win/Controls.h"

class TCanvas;

// Part codes: hit-test results, the part shown pressed, drawing items. 0 to 3 are also the
// scroll codes sent for them.
constexpr uint32_t SBP_NONE = 0xFFFFFFFFu;
constexpr uint32_t SBP_ARROWBEFORE = 0;
constexpr uint32_t SBP_ARROWAFTER = 1;
constexpr uint32_t SBP_PAGEBEFORE = 2;
constexpr uint32_t SBP_PAGEAFTER = 3;
constexpr uint32_t SBP_THUMB = 5;

// Bar flags.
constexpr uint32_t SBF_DISABLEBEFORE = 1;
constexpr uint32_t SBF_DISABLEAFTER = 2;
constexpr uint32_t SBF_THUMBALWAYS = 4;
constexpr uint32_t SBF_WANTED = 8;

// Bars of a drawing request; 3 is the size box where the two bars meet.
constexpr int SBB_HORZ = 0;
constexpr int SBB_VERT = 1;
constexpr int SBB_SIZEBOX = 3;

// Drawing states.
constexpr uint32_t SBS_PRESSED = 1;
constexpr uint32_t SBS_DISABLED = 4;
constexpr uint32_t SBS_NORMAL = 32;

// The state of one bar.
struct TScrollBar {
  uint32_t fScrollFlags = 0;
  bool fScrollVisible = false;
  TScrollInfo scrollInfo{};
  int32_t nArrowLength = 0;  // -k: k times the system's arrow length
  int32_t nArrowWidth = 0;   // -k: k times the system's bar thickness
  int32_t nButtons = 0;
  int32_t nButSizeBefore = 0;
  int32_t nButSizeAfter = 0;
  bool fButVisibleBefore = false;
  bool fButVisibleAfter = false;
  int32_t nBarType = 0;  // 0 horizontal, 1 vertical
  uint32_t fFlatScrollbar = 0;
  int32_t nMinThumbSize = 0;

  // 0: the arrow length, 1: the thickness, negative values resolved through the system metrics.
  int ScrollBarPartSize(int which) const;
  bool IsRangeActive() const;
  bool CanScroll() const;
  void AdjustForButtons(TRect& r) const;
};

void SwapRectAxes(TRect& r);
void SwapRectAxesIfVert(const TScrollBar& bar, TRect& r);

// Thumb length and position of a horizontal bar on rectangle r (a vertical bar: swapped).
void ComputeThumb(const TScrollBar& bar, const TRect& r, int& thumbLength, int& thumbPos);
// The part of a horizontal bar on r under (x, y), or SBP_NONE.
uint32_t HitTestHorzBar(const TScrollBar& bar, const TRect& r, int x, int y);

// One piece of a bar to draw: its rectangle in true orientation, part code, bar and state.
struct TScrollBarPiece {
  TRect Rect{};
  uint32_t Part = SBP_NONE;
  int Bar = SBB_HORZ;
  uint32_t State = SBS_NORMAL;
  friend bool operator==(const TScrollBarPiece&, const TScrollBarPiece&) = default;
};
// The pieces of a bar on r (true orientation) with part `pressed` shown pressed; nothing shows
// pressed when the window is not the one of the last press. Empty when the bar has no length.
std::vector<TScrollBarPiece> LayoutScrollBar(const TScrollBar& bar, const TRect& r, uint32_t pressed,
                                             bool lastPressWindow);

// Skin cells.
struct TSkinCell {
  int X, Y, W, H;
};
// The cell of a piece of a bar (part 0..3 or 5, pressed or not; for the thumb: which = 0 first cap,
// 1 middle, 2 last cap).
TSkinCell ScrollBarSkinCell(int bar, uint32_t part, bool pressed, int which = 0);
constexpr TSkinCell SizeBoxCell{91, 72, 7, 16};

// A skin bitmap.
class TnvScrollBarImage : public TComponent {
 public:
  explicit TnvScrollBarImage(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TnvScrollBarImage() override;
  TBitmap32& Bitmap() { return FBmp; }
  // Copies the picture.
  void SetBitmap(const TBitmap32& bmp) { FBmp = bmp; }
  // Loads a bitmap compiled into the program; throws when there is none by that name or it does
  // not decode.
  void LoadFromResourceName(std::string_view name);

 private:
  TBitmap32 FBmp;
};

// The skin picture our own bars are drawn from: 100 x 200, the cells above.
TBitmap32 MakeDefaultSkin();

class TnvScrollBar : public TComponent {
 public:
  explicit TnvScrollBar(TComponent* owner = nullptr);
  ~TnvScrollBar() override;

  TWinControl* Target() const { return FTarget; }
  void SetTarget(TWinControl* value) { ChangeTarget(value); }
  TnvScrollBarImage* Image() const { return FImage; }
  void SetImage(TnvScrollBarImage* value) { ChangeImage(value); }

  // The shared default skin, loaded once from the bitmap resource "SBIMG".
  static TnvScrollBarImage* GetDefaultScrollBarImage();
  void SetMinThumbSize(int which, int size);
  static int GetDefaultMinThumbSize() { return 11; }
  // The component set on a window through its property, or nullptr.
  static TnvScrollBar* GetScrollBarProp(HWND wnd);

  // Read-only views for whoever inspects a component.
  const TScrollBar& HorzBar() const { return FSBHorz; }
  const TScrollBar& VertBar() const { return FSBVert; }
  TScrollBar& HorzBarState() { return FSBHorz; }
  TScrollBar& VertBarState() { return FSBVert; }
  bool LeftScrollBar() const { return FLeftScrollBar; }
  bool ThumbTracking() const { return FThumbTracking; }
  bool Installed() const { return static_cast<bool>(FOrgWndProc); }
  HWND TargetHandle() const { return FTargetHandle; }
  uint32_t CurrentScrollPortion() const { return uCurrentScrollPortion; }
  uint32_t ScrollTimerPortion() const { return uScrollTimerPortion; }
  uint32_t CurrentScrollbar() const { return uCurrentScrollbar; }
  // Bar rectangles in screen coordinates.
  TRect GetHorzBarRect() const;
  TRect GetVertBarRect() const;
  TRect GetBarRect(int barType) const;

  static constexpr uintptr_t TimerDelayId = 0xFFF2;
  static constexpr uintptr_t TimerRepeatId = 0xFFF4;
  static constexpr uint32_t TimerDelayMs = 300;
  static constexpr uint32_t TimerRepeatMs = 55;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void ChangeTarget(TWinControl* value);
  void ChangeImage(TnvScrollBarImage* value);
  void HookTarget();
  void UnhookTarget();
  void EnsureInitialized();
  bool InitializeTarget(HWND wnd);
  void RedrawFrame(HWND wnd);
  LRESULT CallSavedWndProc(uint32_t msg, WPARAM w, LPARAM l);
  void SendScrollMessage(HWND wnd, uint32_t msg, uint32_t code, int32_t pos);
  // Reads the scroll state the target publishes into both bars.
  void SyncScrollState();
  bool TargetHasScrollStyle() const;
  LRESULT CallWithoutScrollStyles(uint32_t msg, WPARAM w, LPARAM l);

  void ScrollBarWindowProc(TMessage& msg);
  LRESULT HandleNcCalcSize(WPARAM w, LPARAM l);
  LRESULT HandleNcHitTest(WPARAM w, LPARAM l);
  LRESULT HandleNcPaint(WPARAM w, LPARAM l);
  LRESULT HandleNcLButtonDown(WPARAM w, LPARAM l);
  void HandleScrollTimer(TMessage& msg);
  LRESULT HandleMouseMove(WPARAM w, LPARAM l);
  LRESULT HandleLButtonUp(WPARAM w, LPARAM l);
  LRESULT HandleStyleChange(uint32_t msg, WPARAM w, LPARAM l);
  void TrackThumb(TScrollBar& bar, HWND wnd, int p);

  TScrollBar& BarOf(int barType) { return barType == 0 ? FSBHorz : FSBVert; }
  bool DrawBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed);
  bool DrawHorzBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed);
  bool DrawVertBar(TScrollBar& bar, HWND wnd, TCanvas& dc, const TRect& r, uint32_t pressed);
  uint32_t HitTestBar(int barType, const TRect& r, int x, int y);
  void DrawScrollBarPart(HWND wnd, TCanvas& dc, const TScrollBarPiece& piece);
  void DrawSkinPart(HWND wnd, TCanvas& dc, const TScrollBarPiece& piece);
  // Redraws the bar of the current press with `pressed` shown pressed.
  void RedrawPressBar(HWND wnd, uint32_t pressed);
  TRect ScreenToWindow(HWND wnd, TRect r) const;
  void EndPress();

  TWinControl* FTarget = nullptr;
  HWND FTargetHandle = 0;
  TScrollBar FSBHorz;
  TScrollBar FSBVert;
  bool FLeftScrollBar = false;
  int32_t FcxLeftEdge = 0;
  int32_t FcxRightEdge = 0;
  int32_t FcyBottomEdge = 0;
  int32_t FcyTopEdge = 0;
  bool FPreventStyleChange = false;
  bool FThumbTracking = false;
  TnvScrollBarImage* FImage = nullptr;
  uint32_t mmlastportion = 0;
  uint32_t mmlastbutton = 0;
  uint32_t uMouseOverId = 0;
  uint32_t uCurrentScrollbar = 0;
  uint32_t uScrollTimerPortion = SBP_NONE;
  uint32_t uCurrentScrollPortion = SBP_NONE;
  std::function<void(TMessage&)> FOrgWndProc;
};
