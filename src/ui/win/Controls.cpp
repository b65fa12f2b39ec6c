/*
 * Implements component ownership, windowed controls, and panels on top of the UI kernel, which
 * owns handles, focus, capture and painting. TComponent keeps an owned-children list and a
 * symmetric list of free-notification partners, and sends opRemove to the owner and partners
 * exactly once. TWinControl keeps its handle, parent/child tree, bounds, non-client insets and a
 * pending update rectangle. It routes all behaviour through WindowProc messages: setters change a
 * field, then Perform a CM_ message whose handler invalidates or propagates to children. Layout
 * goes SetBounds → NotifySizeChanged → Realign, which places aligned children by calling SetBounds
 * on them.
 */
#include "win/Controls.h"

#include <algorithm>

#include "nvPaintTools.h"
#include "win/Forms.h"

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // Registers with the owner so the owner's destructor deletes this component.
  if (owner) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Marked destroying first, so code reached from the deletions below can see it.
  FComponentState |= csDestroying;
  // What we own goes without notices: nobody is left to hear them but us.
  while (!FComponents.empty()) {
    // Taking the child off the list and clearing its owner before deleting it means its
    // NotifyRemoval neither searches this list nor notifies this half-destroyed owner.
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    c->FOwner = nullptr;
    delete c;
  }
  // For a TWinControl this call returns at once, because its destructor already ran NotifyRemoval.
  NotifyRemoval();
}

void TComponent::NotifyRemoval() {
  // Runs at most once per object; both TWinControl's and TComponent's destructors call it.
  if (FRemovalNotified) return;
  FRemovalNotified = true;
  if (FOwner) {
    TComponent* owner = FOwner;
    // FOwner is cleared before notifying, so the owner's Notification handlers no longer see this
    // component as owned.
    FOwner = nullptr;
    auto& list = owner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    owner->Notification(this, TOperation::opRemove);
  }
  while (!FFreeNotifies.empty()) {
    // Each partner drops its back-link to this before being notified, so neither list keeps a
    // pointer to the dying component.
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& back = c->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    c->Notification(this, TOperation::opRemove);
  }
}

// Links the two components both ways, with no duplicates, so whichever dies first notifies the
// other. Null or self is ignored.
void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  auto& back = component->FFreeNotifies;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
  FComponentState |= csFreeNotification;
}

// Removes the link on both sides; it is not an error if no link existed.
void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component), FFreeNotifies.end());
  auto& back = component->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::SetComponentState(uint32_t flags, bool on) {
  if (on)
    FComponentState |= flags;
  else
    FComponentState &= ~flags;
}

// Forwards a removal notice down to every owned component except the one being removed.
void TComponent::Notification(TComponent* component, TOperation operation) {
  // Iterates over a copy and re-checks membership, because a handler may delete or remove siblings
  // while the loop runs.
  std::vector<TComponent*> list = FComponents;
  for (TComponent* c : list)
    if (c != component && std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end())
      c->Notification(component, operation);
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* owner) : TComponent(owner) {
  // The default window procedure; callers may replace WindowProc to hook messages, and Perform
  // always goes through it.
  WindowProc = [this](TMessage& m) { WndProc(m); };
}

TWinControl::~TWinControl() {
  SetComponentState(csDestroying, true);
  // Whoever hooked this window lets go while its window procedure is still here.
  NotifyRemoval();
  while (!FControls.empty()) delete FControls.back();
  DestroyWnd();
  if (FParent) FParent->RemoveControl(this);
}

LRESULT TWinControl::Perform(uint32_t msg, WPARAM w, LPARAM l) {
  TMessage m{msg, w, l, 0};
  // A handler may replace the window procedure while it runs.
  auto proc = WindowProc;
  proc(m);
  return m.Result;
}

// Offers a message to each child in turn and stops at the first one that sets a nonzero Result.
// Children removed during the loop are skipped.
void TWinControl::Broadcast(TMessage& msg) {
  std::vector<TWinControl*> kids = FControls;
  for (TWinControl* c : kids) {
    if (std::find(FControls.begin(), FControls.end(), c) == FControls.end()) continue;
    auto proc = c->WindowProc;
    proc(msg);
    if (msg.Result != 0) return;
  }
}

// Handles are created on demand: the first Handle() call allocates this window and those of all
// its children.
HWND TWinControl::Handle() {
  if (!FHandle) CreateWnd();
  return FHandle;
}

// The order matters: the handle and insets exist before WM_CREATE, children get handles before the
// first WM_SIZE, and layout and OnResize run once the size message has been sent.
void TWinControl::CreateWnd() {
  if (FHandle) return;
  FHandle = UiKernel().AllocateHandle(this);
  UpdateNcInsets();
  Perform(WM_CREATE);
  for (TWinControl* c : std::vector<TWinControl*>(FControls)) c->HandleNeeded();
  // A new window is told its size, as on the original platform, so layouts and OnResize run once.
  Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
  Realign();
  Resize();
  if (Showing()) Invalidate();
}

void TWinControl::DestroyWnd() {
  if (!FHandle) return;
  // Children lose their handles before the parent, and the pending update region is dropped, so no
  // paint is scheduled for a released handle.
  for (TWinControl* c : std::vector<TWinControl*>(FControls)) c->DestroyWnd();
  HWND h = FHandle;
  Perform(WM_DESTROY);
  UiKernel().ReleaseHandle(h);
  FHandle = 0;
  FUpdateRect = {};
  FUpdateErase = false;
}

void TWinControl::RecreateWnd() {
  if (!FHandle) return;
  // Focus is read before DestroyWnd releases the handle, and restored afterwards only if the
  // control can still take it.
  bool hadFocus = Focused();
  DestroyWnd();
  CreateWnd();
  if (hadFocus && CanFocus()) SetFocus();
}

uint32_t TWinControl::GetWindowLong(int index) const {
  if (index == GWL_STYLE) return FStyle;
  if (index == GWL_EXSTYLE) return FExStyle;
  return 0;
}

// A WM_STYLECHANGING handler may rewrite change.StyleNew, and that value is what gets stored.
// Without a handle the style changes silently. Unknown indexes are ignored.
void TWinControl::SetWindowLong(int index, uint32_t value) {
  uint32_t* field = index == GWL_STYLE ? &FStyle : index == GWL_EXSTYLE ? &FExStyle : nullptr;
  if (!field) return;
  TStyleStruct change{*field, value};
  if (FHandle) Perform(WM_STYLECHANGING, WPARAM(intptr_t(index)), LPARAM(&change));
  *field = change.StyleNew;
  if (FHandle) Perform(WM_STYLECHANGED, WPARAM(intptr_t(index)), LPARAM(&change));
}

void TWinControl::InsertControl(TWinControl* c) {
  FControls.push_back(c);
  c->FParent = this;
}

void TWinControl::RemoveControl(TWinControl* c) {
  // The area the child covered is invalidated in this parent so it is repainted without the child.
  if (c->FVisible && FHandle) {
    TRect r = c->BoundsRect();
    InvalidateRect(&r, true);
  }
  FControls.erase(std::remove(FControls.begin(), FControls.end(), c), FControls.end());
  c->FParent = nullptr;
  if (c->FAlign != TAlign::alNone) Realign();
}

void TWinControl::SetParent(TWinControl* parent) {
  // Reparenting to the same parent or to itself does nothing.
  if (parent == FParent || parent == this) return;
  if (FParent) {
    // Focus is dropped and the handle destroyed before leaving the old parent; a handle is made
    // again below only if the new parent already has one.
    if (Focused()) UiKernel().SetFocus(0);
    DestroyWnd();
    FParent->RemoveControl(this);
  }
  if (!parent) return;
  parent->InsertControl(this);
  // Inherited colour and font are copied once here; later changes reach children through
  // CM_PARENTCOLORCHANGED and CM_PARENTFONTCHANGED.
  if (FParentColor) FColor = parent->FColor;
  if (FParentFont) FFont = parent->FFont;
  if (parent->HandleAllocated()) HandleNeeded();
  if (FAlign != TAlign::alNone) parent->Realign();
  if (FVisible && parent->FHandle) {
    TRect r = BoundsRect();
    parent->InvalidateRect(&r, true);
    Invalidate();
  }
}

// Outer size minus the non-client insets, never negative: a width of 200 with 8-pixel borders on
// each side gives 184.
int TWinControl::ClientWidth() const { return std::max(0, FWidth - FNcInsets.Left - FNcInsets.Right); }
int TWinControl::ClientHeight() const { return std::max(0, FHeight - FNcInsets.Top - FNcInsets.Bottom); }

// Adds the current insets back, so the requested client size becomes the outer size that SetBounds
// stores.
void TWinControl::SetClientSize(int width, int height) {
  SetBounds(FLeft, FTop, width + FNcInsets.Left + FNcInsets.Right, height + FNcInsets.Top + FNcInsets.Bottom);
}

void TWinControl::UpdateNcInsets() {
  if (!FHandle) return;
  TRect wr = BoundsRect();
  TRect cr = wr;
  // WM_NCCALCSIZE shrinks cr to the client area. Example: wr (10,10,210,110) and cr
  // (12,30,208,108) give insets 2,20,2,2; any side that grew is clamped to 0.
  Perform(WM_NCCALCSIZE, 0, LPARAM(&cr));
  TRect ins{std::max(0, cr.Left - wr.Left), std::max(0, cr.Top - wr.Top), std::max(0, wr.Right - cr.Right),
            std::max(0, wr.Bottom - cr.Bottom)};
  FNcInsets = ins;
  UiKernel().InvalidateFrame(FHandle);
}

void TWinControl::RecalcFrame() {
  TRect old = FNcInsets;
  UpdateNcInsets();
  // Layout and OnResize run again only when the insets actually changed, because only then does
  // the client area move or resize.
  if (!(old == FNcInsets)) {
    Realign();
    Resize();
  }
  if (FParent && FVisible && FHandle) {
    TRect r = BoundsRect();
    FParent->InvalidateRect(&r, true);
  }
  Invalidate();
}

// Adds each ancestor's position and client offset, walking up to the top-level control.
TPoint TWinControl::ClientToScreen(TPoint p) const {
  for (const TWinControl* c = this; c; c = c->FParent) {
    p.X += c->FLeft + c->FNcInsets.Left;
    p.Y += c->FTop + c->FNcInsets.Top;
  }
  return p;
}

TPoint TWinControl::ScreenToClient(TPoint p) const {
  TPoint o = ClientToScreen({0, 0});
  return {p.X - o.X, p.Y - o.Y};
}

TRect TWinControl::WindowRectOnScreen() const {
  // Starting at minus the insets puts the result at the outer corner instead of the client origin.
  TPoint o = ClientToScreen({-FNcInsets.Left, -FNcInsets.Top});
  return Bounds(o.X, o.Y, FWidth, FHeight);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  // Sizes are clamped to 0, and an unchanged rectangle produces no messages or invalidation.
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  bool sized = width != FWidth || height != FHeight;
  TRect old = BoundsRect();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  // Both the old and the new rectangle are invalidated in the parent, so the vacated area and the
  // new area are both repainted.
  if (FParent && FVisible && FParent->FHandle) {
    FParent->InvalidateRect(&old, true);
    TRect now = BoundsRect();
    FParent->InvalidateRect(&now, true);
  }
  NotifySizeChanged(sized);
  // An aligned control that changes its own size makes its parent lay it out again.
  if (FParent && FAlign != TAlign::alNone && !(FParent->FControlState & csAligning)) FParent->Realign();
}

// Every move sends WM_WINDOWPOSCHANGED; insets, WM_SIZE, layout and OnResize follow only when the
// size changed.
void TWinControl::NotifySizeChanged(bool sized) {
  if (FHandle) Perform(WM_WINDOWPOSCHANGED);
  if (!sized) return;
  UpdateNcInsets();
  Invalidate();
  if (FHandle) Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
  Realign();
  Resize();
}

void TWinControl::Resize() {
  if (OnResize) OnResize(this);
}

void TWinControl::AdjustClientRect(TRect&) {}

// Lays out visible aligned children. Each one takes a strip from the remaining client rectangle in
// the order top, bottom, left, right; client children get whatever is left. Example: client
// 0,0,300,200, a top child 30 high gets 0,0,300,30, then a left child 50 wide gets 0,30,50,200,
// and a client child gets 50,30,300,200.
void TWinControl::Realign() {
  // csAligning stops the SetBounds calls on children from re-entering this layout through
  // SetBounds's own parent Realign.
  if (FControlState & csAligning) return;
  FControlState |= csAligning;
  TRect r = ClientRect();
  AdjustClientRect(r);
  for (TAlign a : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    // Iterates over a copy, because a child's resize handlers may add or remove controls.
    for (TWinControl* c : std::vector<TWinControl*>(FControls)) {
      if (c->FAlign != a || !c->FVisible) continue;
      // Margins widen the space a child takes, and are then subtracted again from the bounds it is
      // given.
      TMargins m = c->FAlignWithMargins ? c->FMargins : TMargins{0, 0, 0, 0};
      int w = c->FWidth + m.Left + m.Right;
      int h = c->FHeight + m.Top + m.Bottom;
      TRect o;
      switch (a) {
        case TAlign::alTop:
          o = Rect(r.Left, r.Top, r.Right, r.Top + h);
          r.Top += h;
          break;
        case TAlign::alBottom:
          o = Rect(r.Left, r.Bottom - h, r.Right, r.Bottom);
          r.Bottom -= h;
          break;
        case TAlign::alLeft:
          o = Rect(r.Left, r.Top, r.Left + w, r.Bottom);
          r.Left += w;
          break;
        case TAlign::alRight:
          o = Rect(r.Right - w, r.Top, r.Right, r.Bottom);
          r.Right -= w;
          break;
        default:
          o = r;
          break;
      }
      // Several client-aligned children all receive the same remaining rectangle, since alClient
      // does not shrink r.
      c->SetBounds(o.Left + m.Left, o.Top + m.Top, o.Width() - m.Left - m.Right, o.Height() - m.Top - m.Bottom);
    }
  }
  FControlState &= ~csAligning;
}

void TWinControl::SetAlign(TAlign a) {
  if (a == FAlign) return;
  FAlign = a;
  if (FParent) FParent->Realign();
}

void TWinControl::SetAlignWithMargins(bool v) {
  if (v == FAlignWithMargins) return;
  FAlignWithMargins = v;
  if (FParent && FAlign != TAlign::alNone) FParent->Realign();
}

void TWinControl::SetMargins(const TMargins& m) {
  FMargins = m;
  if (FParent && FAlign != TAlign::alNone && FAlignWithMargins) FParent->Realign();
}

void TWinControl::SetVisible(bool v) {
  if (v == FVisible) return;
  // The parent area is invalidated while the control is still marked visible, so the area it
  // leaves gets repainted.
  if (!v && FParent && FHandle) {
    TRect r = BoundsRect();
    FParent->InvalidateRect(&r, true);
  }
  FVisible = v;
  if (!v) {
    TWinControl* f = FindControl(UiKernel().GetFocus());
    // Focus is dropped only when the focused control is this control or one of its descendants.
    for (TWinControl* c = f; c; c = c->FParent)
      if (c == this) UiKernel().SetFocus(0);
  } else {
    Invalidate();
  }
  if (FParent && FAlign != TAlign::alNone) FParent->Realign();
  Perform(CM_VISIBLECHANGED, v ? 1 : 0);
}

bool TWinControl::Showing() const {
  for (const TWinControl* c = this; c; c = c->FParent)
    if (!c->FVisible) return false;
  return true;
}

void TWinControl::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  Perform(CM_ENABLEDCHANGED);
}

void TWinControl::SetCaption(const std::u16string& text) {
  if (text == FCaption) return;
  FCaption = text;
  Perform(CM_TEXTCHANGED);
}

void TWinControl::SetColor(TColor c) {
  if (c == FColor) return;
  FColor = c;
  // Any effective change stops colour inheritance. Setting the colour it already has leaves
  // ParentColor as it is.
  FParentColor = false;
  Perform(CM_COLORCHANGED);
}

void TWinControl::SetParentColor(bool v) {
  if (v == FParentColor) return;
  FParentColor = v;
  if (v && FParent) ParentColorChanged();
}

void TWinControl::ParentColorChanged() {
  if (!FParentColor || !FParent) return;
  if (FColor != FParent->FColor) {
    FColor = FParent->FColor;
    Perform(CM_COLORCHANGED);
  }
}

void TWinControl::SetFont(const TFont& f) {
  // Cleared before the comparison, so even setting the same font stops font inheritance.
  FParentFont = false;
  if (f == FFont) return;
  FFont = f;
  Perform(CM_FONTCHANGED);
}

void TWinControl::SetParentFont(bool v) {
  if (v == FParentFont) return;
  FParentFont = v;
  if (v && FParent) ParentFontChanged();
}

void TWinControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  if (!(FFont == FParent->FFont)) {
    FFont = FParent->FFont;
    Perform(CM_FONTCHANGED);
  }
}

bool TWinControl::Focused() const { return FHandle != 0 && UiKernel().GetFocus() == FHandle; }

// Walks from this control up to, but not including, its form; each control on the way must be
// visible and enabled. Controls with no form can never be focused.
bool TWinControl::CanFocus() const {
  TForm* form = GetParentForm(this);
  if (!form) return false;
  for (const TWinControl* c = this; c != form; c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) return;
  UiKernel().SetFocus(Handle());
}

bool TWinControl::MouseCapture() const { return FHandle != 0 && UiKernel().GetCapture() == FHandle; }

// Capturing creates the handle if needed. Releasing only happens when this control holds the
// capture, so another window's capture is not released.
void TWinControl::SetMouseCapture(bool v) {
  if (v)
    UiKernel().SetCapture(Handle());
  else if (MouseCapture())
    UiKernel().ReleaseCapture();
}

// Opaque controls paint their whole area, so their invalidations skip the background erase.
void TWinControl::Invalidate() { InvalidateRect(nullptr, !(FControlStyle & csOpaque)); }

void TWinControl::InvalidateRect(const TRect* r, bool erase) {
  if (!FHandle) return;
  // The area is clipped to the client rectangle, and a null rectangle means the whole client area.
  TRect rr = r ? IntersectRect(*r, ClientRect()) : ClientRect();
  if (rr.IsEmpty()) return;
  if (FUpdateRect.IsEmpty()) {
    FUpdateRect = rr;
  } else {
    // Pending areas merge into their bounding box: (0,0,10,10) plus (20,20,30,30) becomes
    // (0,0,30,30). Erase stays requested once any caller asked for it.
    FUpdateRect = Rect(std::min(FUpdateRect.Left, rr.Left), std::min(FUpdateRect.Top, rr.Top),
                       std::max(FUpdateRect.Right, rr.Right), std::max(FUpdateRect.Bottom, rr.Bottom));
  }
  FUpdateErase = FUpdateErase || erase;
  UiKernel().SchedulePaint();
}

void TWinControl::Update() { UiKernel().UpdateWindow(*this); }

void TWinControl::Repaint() {
  Invalidate();
  Update();
}

void TWinControl::Click() {
  if (OnClick) OnClick(this);
}

void TWinControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TWinControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TWinControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(char16_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TWinControl::DoMouseDown(TMessage& msg, TMouseButton button) {
  // Only the modifier and button bits of WParam are passed to handlers; double-click messages add
  // ssDouble.
  TShiftState shift = TShiftState(msg.WParam) & (ssShift | ssAlt | ssCtrl | ssLeft | ssRight | ssMiddle);
  bool dbl = msg.Msg == WM_LBUTTONDBLCLK || msg.Msg == WM_RBUTTONDBLCLK || msg.Msg == WM_MBUTTONDBLCLK;
  if (dbl) shift |= ssDouble;
  if (button == TMouseButton::mbLeft) {
    if (FControlStyle & csCaptureMouse) SetMouseCapture(true);
    // csClicked remembers that the left press started here, so that DoMouseUp can fire Click.
    if (FControlStyle & csClickEvents) FControlState |= csClicked;
  }
  MouseDown(button, shift, LParamX(msg.LParam), LParamY(msg.LParam));
}

void TWinControl::DoMouseUp(TMessage& msg, TMouseButton button) {
  TShiftState shift = TShiftState(msg.WParam) & (ssShift | ssAlt | ssCtrl | ssLeft | ssRight | ssMiddle);
  int x = LParamX(msg.LParam);
  int y = LParamY(msg.LParam);
  if (button == TMouseButton::mbLeft) {
    if (FControlStyle & csCaptureMouse) SetMouseCapture(false);
    if (FControlState & csClicked) {
      FControlState &= ~csClicked;
      // Click fires only when the left button goes up inside the client area after a press on this
      // control.
      if (ClientRect().Contains(x, y)) Click();
    }
  }
  // Click may have destroyed the window, so MouseUp is skipped once the handle is gone.
  if (!FHandle) return;
  MouseUp(button, shift, x, y);
}

void TWinControl::DoKey(TMessage& msg) {
  uint16_t key = uint16_t(msg.WParam);
  // Key messages carry the shift state in LParam, unlike the mouse messages, which carry it in
  // WParam.
  TShiftState shift = TShiftState(msg.LParam);
  switch (msg.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      LRESULT mask = 0;
      if (key == VK_TAB)
        mask = DLGC_WANTTAB;
      else if (key >= VK_LEFT && key <= VK_DOWN)
        mask = DLGC_WANTARROWS;
      else if (key == VK_RETURN || key == VK_ESCAPE)
        mask = DLGC_WANTALLKEYS;
      // A control that does not claim a navigation key through WM_GETDLGCODE lets its form handle
      // it first as CM_DIALOGKEY. A nonzero result consumes the key before KeyDown sees it.
      if (mask && !(Perform(WM_GETDLGCODE) & mask)) {
        TForm* form = GetParentForm(this);
        if (form && form->Perform(CM_DIALOGKEY, key, LPARAM(shift)) != 0) return;
      }
      KeyDown(key, shift);
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      KeyUp(key, shift);
      break;
    default: {  // WM_CHAR, WM_SYSCHAR
      char16_t ch = char16_t(msg.WParam);
      // System characters, and characters the control does not claim, go to the form as
      // CM_DIALOGCHAR first. Only WM_CHAR reaches KeyPress.
      if (msg.Msg == WM_SYSCHAR || !(Perform(WM_GETDLGCODE) & DLGC_WANTCHARS)) {
        TForm* form = GetParentForm(this);
        if (form && form->Perform(CM_DIALOGCHAR, ch, LPARAM(shift)) != 0) return;
      }
      if (msg.Msg == WM_CHAR) KeyPress(ch);
      break;
    }
  }
}

void TWinControl::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      DoMouseDown(msg, TMouseButton::mbLeft);
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      DoMouseDown(msg, TMouseButton::mbRight);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      DoMouseDown(msg, TMouseButton::mbMiddle);
      break;
    case WM_LBUTTONUP:
      DoMouseUp(msg, TMouseButton::mbLeft);
      break;
    case WM_RBUTTONUP:
      DoMouseUp(msg, TMouseButton::mbRight);
      break;
    case WM_MBUTTONUP:
      DoMouseUp(msg, TMouseButton::mbMiddle);
      break;
    case WM_MOUSEMOVE:
      MouseMove(TShiftState(msg.WParam), LParamX(msg.LParam), LParamY(msg.LParam));
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      DoKey(msg);
      break;
    case WM_SETFOCUS:
      // The form records which of its controls holds focus; the form itself is not recorded.
      if (TForm* form = GetParentForm(this); form && form != this) form->SetFocusedControl(this);
      if (OnEnter) OnEnter(this);
      break;
    case WM_KILLFOCUS:
      if (OnExit) OnExit(this);
      break;
    case WM_CANCELMODE:
      if (MouseCapture()) UiKernel().ReleaseCapture();
      break;
    case WM_ERASEBKGND:
      // WParam carries the canvas to fill. Result 1 tells the caller that the background was
      // erased.
      if (auto* canvas = reinterpret_cast<TCanvas*>(msg.WParam)) {
        canvas->FillRect(ClientRect(), ColorToRGB(FColor));
        msg.Result = 1;
      }
      break;
    case WM_PAINT:
      // With no canvas supplied, the paint is only begun and ended, so the pending update is
      // consumed with nothing drawn.
      if (msg.WParam == 0) {
        TPaintStruct ps;
        UiKernel().BeginPaint(*this, ps);
        UiKernel().EndPaint(*this, ps);
      }
      break;
    case WM_NCHITTEST: {
      TPoint p = ScreenToClient({LParamX(msg.LParam), LParamY(msg.LParam)});
      // Points in the client area hit the client, points elsewhere in the outer rectangle hit the
      // border, and anything outside hits nothing.
      if (ClientRect().Contains(p.X, p.Y))
        msg.Result = HTCLIENT;
      else
        msg.Result = WindowRectOnScreen().Contains(LParamX(msg.LParam), LParamY(msg.LParam)) ? HTBORDER : HTNOWHERE;
      break;
    }
    case CM_DIALOGKEY:
    case CM_DIALOGCHAR:
    case CM_FOCUSCHANGED:
      Broadcast(msg);
      break;
    case CM_ENABLEDCHANGED:
      // A disabled control cannot keep focus.
      if (!FEnabled && Focused()) UiKernel().SetFocus(0);
      Invalidate();
      break;
    case CM_COLORCHANGED:
      Invalidate();
      // Children re-check inheritance through CM_PARENTCOLORCHANGED, and each of them passes a
      // resulting change further down through its own CM_COLORCHANGED.
      for (TWinControl* c : std::vector<TWinControl*>(FControls)) c->Perform(CM_PARENTCOLORCHANGED);
      break;
    case CM_FONTCHANGED:
      Invalidate();
      for (TWinControl* c : std::vector<TWinControl*>(FControls)) c->Perform(CM_PARENTFONTCHANGED);
      break;
    case CM_PARENTCOLORCHANGED:
      ParentColorChanged();
      break;
    case CM_PARENTFONTCHANGED:
      ParentFontChanged();
      break;
    case CM_RECREATEWND:
      RecreateWnd();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// TCustomControl

TCanvas& TCustomControl::Canvas() {
  if (FPaintCanvas) return *FPaintCanvas;
  // Outside a paint there is no picture to draw on that anyone shows: give a canvas that measures
  // and draws on a scratch bitmap of the client size.
  FScratch.SetSize(ClientWidth(), ClientHeight());
  FWindowCanvas = std::make_unique<TCanvas>(FScratch);
  FWindowCanvas->Font = Font();
  return *FWindowCanvas;
}

void TCustomControl::WndProc(TMessage& msg) {
  if (msg.Msg != WM_PAINT) {
    TWinControl::WndProc(msg);
    return;
  }
  // The previous paint canvas is saved so nested paints, and paints that throw, leave FPaintCanvas
  // as it was.
  TCanvas* old = FPaintCanvas;
  if (msg.WParam != 0) {
    // Asked to paint on someone else's canvas (a parent's background under a child).
    FPaintCanvas = reinterpret_cast<TCanvas*>(msg.WParam);
    try {
      Paint();
    } catch (...) {
      FPaintCanvas = old;
      throw;
    }
    FPaintCanvas = old;
    return;
  }
  TPaintStruct ps;
  UiKernel().BeginPaint(*this, ps);
  FPaintCanvas = ps.Canvas;
  try {
    Paint();
  } catch (...) {
    FPaintCanvas = old;
    // EndPaint still runs when Paint throws, so the kernel's paint state is closed before the
    // exception continues.
    UiKernel().EndPaint(*this, ps);
    throw;
  }
  FPaintCanvas = old;
  UiKernel().EndPaint(*this, ps);
}

// ---------------------------------------------------------------------------------------------
// TCustomPanel

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
  FControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csOpaque | csDoubleClicks |
                  csReplicatable;
  // Default panel size is 185 by 41.
  SetBounds(0, 0, 185, 41);
}

void TCustomPanel::SetAlignment(TAlignment a) {
  if (a == FAlignment) return;
  FAlignment = a;
  Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut b) {
  if (b == FBevelOuter) return;
  FBevelOuter = b;
  // The bevel and border widths feed AdjustClientRect, so aligned children are laid out again.
  Realign();
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut b) {
  if (b == FBevelInner) return;
  FBevelInner = b;
  Realign();
  Invalidate();
}

void TCustomPanel::SetBevelWidth(int w) {
  if (w == FBevelWidth) return;
  FBevelWidth = w;
  Realign();
  Invalidate();
}

void TCustomPanel::SetBorderWidth(int w) {
  if (w == FBorderWidth) return;
  FBorderWidth = w;
  Realign();
  Invalidate();
}

// Shrinks the layout area by the border width plus one bevel width for each bevel that is drawn.
// Example: border 2, a raised outer bevel, no inner bevel and bevel width 1 give an inset of 3 on
// every side.
void TCustomPanel::AdjustClientRect(TRect& r) {
  TCustomControl::AdjustClientRect(r);
  int inset = FBorderWidth;
  if (FBevelOuter != TBevelCut::bvNone) inset += FBevelWidth;
  if (FBevelInner != TBevelCut::bvNone) inset += FBevelWidth;
  r = Rect(r.Left + inset, r.Top + inset, r.Right - inset, r.Bottom - inset);
}

void TCustomPanel::WndProc(TMessage& msg) {
  TCustomControl::WndProc(msg);
  if (msg.Msg == CM_TEXTCHANGED) Invalidate();
}

// Returns the top-most ancestor if it is a TForm, and null otherwise.
TForm* GetParentForm(const TWinControl* control) {
  if (!control) return nullptr;
  const TWinControl* c = control;
  while (c->Parent()) c = c->Parent();
  return dynamic_cast<TForm*>(const_cast<TWinControl*>(c));
}

TWinControl* FindControl(HWND wnd) { return UiKernel().FindControl(wnd); }

// Renders the parent's background and paint onto the given canvas, using the control's client
// origin in parent coordinates and the parent's client size. The parent's handlers receive the
// canvas through WParam, which makes them draw there instead of starting a real paint.
void DrawParentBackground(TWinControl* control, TCanvas& canvas) {
  if (!control || !control->Parent()) return;
  TWinControl* parent = control->Parent();
  ::DrawParentBackground(canvas, control->Left() + control->ClientOffset().X,
                         control->Top() + control->ClientOffset().Y, parent->ClientWidth(), parent->ClientHeight(),
                         [parent](TCanvas& c) {
                           parent->Perform(WM_ERASEBKGND, WPARAM(&c), 0);
                           parent->Perform(WM_PAINT, WPARAM(&c), 0);
                         });
}
