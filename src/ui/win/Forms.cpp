/*
 * Implements forms and timers on top of the UI kernel. A form registers with the kernel and gets
 * its window when constructed. On its first show it is placed once, its Surface is sized to the
 * client area, and the focus goes to a control. Focus moves through a depth-first tab order, and a
 * form frees itself later through a posted callback. A timer re-arms a kernel callback timer
 * whenever its interval or enabled state changes.
 */
#include "win/Forms.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // Sets only the flag, so the form starts hidden and its first Show runs SetVisible's placement
  // and activation path.
  InitVisible(false);
  SetParentFont(false);
  UiKernel().AddForm(this);
  HandleNeeded();
}

TForm::~TForm() {
  // SetVisible stops right after the base change while this flag is set, so it neither activates
  // the form nor fires events during teardown.
  SetComponentState(csDestroying, true);
  if (UiKernel().Presenter() && Visible()) UiKernel().Presenter()->FormHidden(*this);
  // Children and the window go while this is still a form, so they see a form above them.
  while (ControlCount() > 0) delete Controls(ControlCount() - 1);
  DestroyWnd();
  UiKernel().RemoveForm(this);
}

// Example: a 1920x1080 screen at 0,0 and a 400x300 form give left (1920-400)/2 = 760 and top
// (1080-300)/2 = 390. poMainFormCenter falls back to the screen when there is no main form, this
// is the main form, or the main form is not showing. poDesigned keeps the bounds, but FPlaced is
// still set.
void TForm::PlaceOnFirstShow() {
  if (FPlaced) return;
  FPlaced = true;
  TRect area;
  TForm* main = UiKernel().MainForm();
  if (Position == TPosition::poMainFormCenter && main && main != this && main->Showing())
    area = main->BoundsRect();
  else if (Position == TPosition::poMainFormCenter || Position == TPosition::poScreenCenter)
    area = UiKernel().ScreenRect();
  else
    return;
  SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2, Width(),
            Height());
}

void TForm::SetVisible(bool v) {
  if (v == Visible()) return;
  if (v) {
    // The surface is sized before the base SetVisible runs, so the first paint has a picture of
    // the client area's size.
    PlaceOnFirstShow();
    if (FSurface.Width() != ClientWidth() || FSurface.Height() != ClientHeight())
      FSurface.SetSize(ClientWidth(), ClientHeight());
  }
  TWinControl::SetVisible(v);
  if (ComponentState() & csDestroying) return;
  if (v) {
    InvalidateRect(nullptr, true);
    UiKernel().SetActiveForm(this);
    if (UiKernel().Presenter()) UiKernel().Presenter()->FormShown(*this);
    // Keys and the wheel need a receiver from the start: the active control, else the first
    // control in tab order.
    if (FActiveControl && FActiveControl->CanFocus())
      FActiveControl->SetFocus();
    else
      SelectNext(nullptr, true);
    if (OnShow) OnShow(this);
  } else {
    if (UiKernel().Presenter()) UiKernel().Presenter()->FormHidden(*this);
    // A form that is not the active one leaves the kernel's active form alone.
    if (UiKernel().ActiveForm() == this) UiKernel().SetActiveForm(nullptr);
    if (OnHide) OnHide(this);
  }
}

void TForm::Show() {
  SetVisible(true);
  // Raises the form even when it was already visible, and reports it as shown again.
  BringToFront();
}

void TForm::Hide() { SetVisible(false); }

void TForm::BringToFront() {
  UiKernel().RaiseForm(this);
  if (Visible()) {
    UiKernel().SetActiveForm(this);
    if (UiKernel().Presenter()) UiKernel().Presenter()->FormShown(*this);
  }
}

void TForm::Close() {
  // caHide stands unless OnClose changes it.
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  switch (action) {
    case TCloseAction::caNone:
      break;
    case TCloseAction::caHide:
    case TCloseAction::caMinimize:
      Hide();
      break;
    case TCloseAction::caFree:
      Hide();
      Release();
      break;
  }
}

void TForm::Release() {
  // Repeated calls post only one deletion.
  if (FReleasing) return;
  FReleasing = true;
  // The callback looks the form up by handle when it runs, instead of keeping this pointer.
  HWND h = Handle();
  // Freed from the main loop, once the message that asked for it has been handled.
  UiKernel().Post([h] {
    if (TWinControl* c = UiKernel().FindControl(h)) delete c;
  });
}

void TForm::SetActiveControl(TWinControl* c) {
  // A control on another form, or on none, is ignored; nullptr clears the active control.
  if (c && GetParentForm(c) != this) return;
  FActiveControl = c;
  if (c && Visible() && c->CanFocus()) c->SetFocus();
}

void TForm::SetFocusedControl(TWinControl* c) {
  FActiveControl = c;
  Perform(CM_FOCUSCHANGED, 0, LPARAM(c));
}

// Pre-order: each parent comes before its children. Example: panel P holding A and B, then button
// C, gives P, A, B, C.
void TForm::TabOrderList(TWinControl* c, std::vector<TWinControl*>& out) {
  for (int i = 0; i < c->ControlCount(); ++i) {
    TWinControl* ch = c->Controls(i);
    out.push_back(ch);
    TabOrderList(ch, out);
  }
}

// Wraps around. With stops A, B, C: C forward gives A, and A backward gives C. A current control
// that is not a stop, or nullptr, gives the first stop forward and the last stop backward.
void TForm::SelectNext(TWinControl* current, bool forward) {
  std::vector<TWinControl*> all;
  TabOrderList(this, all);
  std::vector<TWinControl*> stops;
  for (TWinControl* c : all)
    if (c->TabStop() && c->CanFocus()) stops.push_back(c);
  if (stops.empty()) return;
  auto it = std::find(stops.begin(), stops.end(), current);
  TWinControl* next;
  if (it == stops.end())
    next = forward ? stops.front() : stops.back();
  else if (forward)
    next = (it + 1 == stops.end()) ? stops.front() : *(it + 1);
  else
    next = (it == stops.begin()) ? stops.back() : *(it - 1);
  next->SetFocus();
}

void TForm::Resize() {
  // A hidden form skips this step; SetVisible sizes its surface when it is shown.
  if (Visible() && (FSurface.Width() != ClientWidth() || FSurface.Height() != ClientHeight())) {
    FSurface.SetSize(ClientWidth(), ClientHeight());
    InvalidateRect(nullptr, true);
    // Every child lost its picture with the old surface.
    std::vector<TWinControl*> all;
    TabOrderList(this, all);
    for (TWinControl* c : all) c->Invalidate();
  }
  TWinControl::Resize();
}

void TForm::WndProc(TMessage& msg) {
  // Alt combinations fall through to the base. Ctrl+Tab also falls through, and Shift+Tab moves
  // backward.
  if (msg.Msg == CM_DIALOGKEY) {
    TShiftState shift = TShiftState(msg.LParam);
    if (!(shift & ssAlt)) {
      if (msg.WParam == VK_TAB && !(shift & ssCtrl)) {
        SelectNext(FActiveControl, !(shift & ssShift));
        msg.Result = 1;
        return;
      }
      // Covers the four arrow keys; right and down move forward. Without an active control the key
      // is swallowed with Result left at 0.
      if (msg.WParam >= VK_LEFT && msg.WParam <= VK_DOWN) {
        if (FActiveControl) {
          SelectNext(FActiveControl, msg.WParam == VK_RIGHT || msg.WParam == VK_DOWN);
          msg.Result = 1;
        }
        return;
      }
    }
  }
  TWinControl::WndProc(msg);
}

// ---------------------------------------------------------------------------------------------
// TTimer

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Restart(); }

TTimer::~TTimer() {
  if (FId) UiKernel().KillCallbackTimer(FId);
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == FInterval) return;
  FInterval = ms;
  Restart();
}

void TTimer::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  Restart();
}

// A disabled timer or a zero interval leaves no timer running. The callback captures this, and the
// destructor kills it.
void TTimer::Restart() {
  if (FId) UiKernel().KillCallbackTimer(FId);
  FId = 0;
  if (FEnabled && FInterval > 0)
    FId = UiKernel().SetCallbackTimer(FInterval, [this] {
      if (OnTimer) OnTimer(this);
    });
}
