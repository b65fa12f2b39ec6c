#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gdi/Canvas.h"
#include "gdi/Graphics.h"
#include "win/Messages.h"
#include "win/UiKernel.h"

class TComponent;
using TNotifyEvent = std::function<void(TComponent* sender)>;

enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csDesigning = 1u << 1,
  csDestroying = 1u << 2,
  csFreeNotification = 1u << 3,
};

enum class TOperation { opInsert, opRemove };

// A component with an owner: the owner frees what it owns, and tells the other components it owns
// when one of them goes away.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return int(FComponents.size()); }
  TComponent* Components(int i) const { return FComponents[size_t(i)]; }
  uint32_t ComponentState() const { return FComponentState; }
  void SetComponentState(uint32_t flags, bool on);
  std::string Name;

  // Free notification, in both directions: whichever of the two goes first, the other hears
  // Notification(it, opRemove), whoever owns them.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Tells the owner's components and the free-notification partners that this one goes, once.
  // A derived destructor calls it first, while the object is still whole for them to let go of.
  void NotifyRemoval();

 private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  uint32_t FComponentState = 0;
  bool FRemovalNotified = false;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TControlStyleFlag : uint32_t {
  csAcceptsControls = 1u << 0,
  csCaptureMouse = 1u << 1,
  csClickEvents = 1u << 2,
  csSetCaption = 1u << 3,
  csOpaque = 1u << 4,
  csDoubleClicks = 1u << 5,
  csReplicatable = 1u << 6,
  csReflector = 1u << 7,
};

enum TControlStateFlag : uint32_t {
  csClicked = 1u << 0,
  csAligning = 1u << 1,
};

struct TMargins {
  int Left = 3;
  int Top = 3;
  int Right = 3;
  int Bottom = 3;
};

using TMouseEvent = std::function<void(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TComponent* sender, uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TComponent* sender, char16_t& key)>;

class TForm;

// A windowed control: a window (handle) with a replaceable window procedure, a place among its
// parent's children, bounds, a client area inside an optional non-client frame, and the usual
// control state (visible, enabled, caption, colour, font, alignment, tab stop).
// A control with a parent is freed by that parent unless freed earlier: create children with new.
class TWinControl : public TComponent {
 public:
  explicit TWinControl(TComponent* owner = nullptr);
  ~TWinControl() override;

  // The window procedure: WndProc unless replaced. A replacement keeps the old one to pass on to.
  std::function<void(TMessage&)> WindowProc;
  LRESULT Perform(uint32_t msg, WPARAM w = 0, LPARAM l = 0);
  // Sends msg to every child control in turn until one answers non-zero.
  void Broadcast(TMessage& msg);

  // Window handle; a control gets one on first need once it sits on a form.
  HWND Handle();
  bool HandleAllocated() const { return FHandle != 0; }
  HWND WindowHandle() const { return FHandle; }
  void HandleNeeded() { Handle(); }
  // Destroys the window and makes a new one (the children's too), as on a style change.
  void RecreateWnd();

  // Window styles (GWL_STYLE, GWL_EXSTYLE). Setting sends WM_STYLECHANGING and WM_STYLECHANGED.
  uint32_t GetWindowLong(int index) const;
  void SetWindowLong(int index, uint32_t value);

  TWinControl* Parent() const { return FParent; }
  void SetParent(TWinControl* parent);
  int ControlCount() const { return int(FControls.size()); }
  TWinControl* Controls(int i) const { return FControls[size_t(i)]; }

  // Bounds in the parent's client coordinates (a form's in screen coordinates).
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  virtual void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  // Client area: the window less the non-client frame that WM_NCCALCSIZE leaves.
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);
  // Where the client area starts inside the window.
  TPoint ClientOffset() const { return {FNcInsets.Left, FNcInsets.Top}; }
  // Asks for the non-client frame again (WM_NCCALCSIZE) and repaints it.
  void RecalcFrame();
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;
  // The window's rectangle in screen coordinates.
  TRect WindowRectOnScreen() const;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool v);
  // Visible here and in every parent.
  bool Showing() const;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& text);
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& f);
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool v);

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign a);
  bool AlignWithMargins() const { return FAlignWithMargins; }
  void SetAlignWithMargins(bool v);
  const TMargins& Margins() const { return FMargins; }
  void SetMargins(const TMargins& m);
  // Lays the aligned children out in the client area (AdjustClientRect), in the order top,
  // bottom, left, right, client; each group in the order of its children.
  void Realign();

  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool v) { FTabStop = v; }
  uint32_t ControlStyle() const { return FControlStyle; }
  void SetControlStyle(uint32_t s) { FControlStyle = s; }
  uint32_t ControlState() const { return FControlState; }

  // Focus.
  bool Focused() const;
  // Visible and enabled up to its form, and on a form.
  bool CanFocus() const;
  void SetFocus();
  bool MouseCapture() const;
  void SetMouseCapture(bool v);

  // Painting. Invalidate erases first unless the control is opaque.
  void Invalidate();
  // r in client coordinates; nullptr: the whole client area.
  void InvalidateRect(const TRect* r, bool erase);
  virtual void Update();
  void Repaint();
  // Pending update area (client coordinates) and whether it is to be erased first.
  const TRect& UpdateRect() const { return FUpdateRect; }
  bool UpdateErase() const { return FUpdateErase; }

  TNotifyEvent OnClick;
  TNotifyEvent OnResize;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  // Click as the platform does it: the OnClick event.
  virtual void Click();

  // The default handling of every message; derived controls override and pass on what they
  // do not handle.
  virtual void WndProc(TMessage& msg);

 protected:
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char16_t& key);
  virtual void Resize();
  // The part of the client area that aligned children fill.
  virtual void AdjustClientRect(TRect& r);
  void Notification(TComponent* component, TOperation operation) override;

  // Sets the visible flag alone, as a constructor does.
  void InitVisible(bool v) { FVisible = v; }

  uint32_t FControlStyle = csClickEvents | csSetCaption | csDoubleClicks;
  uint32_t FControlState = 0;

 private:
  friend class TUiKernel;
  void InsertControl(TWinControl* c);
  void RemoveControl(TWinControl* c);
  void DestroyHandleTree();
  void DoMouseDown(TMessage& msg, TMouseButton button);
  void DoMouseUp(TMessage& msg, TMouseButton button);
  void DoKey(TMessage& msg);
  void ParentColorChanged();
  void ParentFontChanged();
  void UpdateNcInsets();
  void NotifySizeChanged(bool sized);

  HWND FHandle = 0;
  TWinControl* FParent = nullptr;
  std::vector<TWinControl*> FControls;
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  TRect FNcInsets{};
  uint32_t FStyle = 0;
  uint32_t FExStyle = 0;
  bool FVisible = true;
  bool FEnabled = true;
  std::u16string FCaption;
  TColor FColor = clBtnFace;
  bool FParentColor = false;
  TFont FFont;
  bool FParentFont = true;
  TAlign FAlign = TAlign::alNone;
  bool FAlignWithMargins = false;
  TMargins FMargins;
  bool FTabStop = false;
  TRect FUpdateRect{};
  bool FUpdateErase = false;
};

// A windowed control that paints itself on a canvas: WM_PAINT calls Paint with Canvas set to the
// paint canvas (or to the canvas in WParam when a caller asks it to paint there).
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner = nullptr) : TWinControl(owner) {}
  // The canvas being painted on; outside a paint, one on the window's current picture.
  TCanvas& Canvas();
  void WndProc(TMessage& msg) override;

 protected:
  virtual void Paint() {}

 private:
  TCanvas* FPaintCanvas = nullptr;
  TBitmap32 FScratch;
  std::unique_ptr<TCanvas> FWindowCanvas;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TBevelCut { bvNone, bvLowered, bvRaised };

// A container panel: it accepts child controls and keeps its bevels' width (BevelWidth for each of
// BevelOuter and BevelInner that is not bvNone, plus BorderWidth) free of aligned children.
// It draws nothing of its own here; a derived panel paints.
class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* owner = nullptr);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment a);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut b);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut b);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int w);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int w);
  void WndProc(TMessage& msg) override;

 protected:
  void AdjustClientRect(TRect& r) override;

 private:
  TAlignment FAlignment = TAlignment::taCenter;
  TBevelCut FBevelOuter = TBevelCut::bvRaised;
  TBevelCut FBevelInner = TBevelCut::bvNone;
  int FBevelWidth = 1;
  int FBorderWidth = 0;
};

// The form a control sits on, or nullptr.
TForm* GetParentForm(const TWinControl* control);
// Paints the control's parent (erase, then paint) into canvas where it lies behind the control;
// nothing without a parent.
void DrawParentBackground(TWinControl* control, TCanvas& canvas);
// The kernel's handle owner of a window, or nullptr.
TWinControl* FindControl(HWND wnd);
