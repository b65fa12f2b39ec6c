#pragma once
#include <cstdint>
#include <functional>

#include "gdi/Bitmap.h"
#include "win/Controls.h"

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poScreenCenter, poMainFormCenter };

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

using TCloseEvent = std::function<void(TComponent* sender, TCloseAction& action)>;

// A top-level window. It keeps the picture of its client area (Surface), which the kernel paints
// into and a presenter shows; it tracks its focused control, handles the dialog keys Tab and the
// arrows, and knows its close action, modal result and placement.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner = nullptr);
  ~TForm() override;

  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  TPosition Position = TPosition::poDesigned;
  TCloseEvent OnClose;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  // Window-manager hints that follow from the border and form style.
  bool StayOnTop() const { return FormStyle == TFormStyle::fsStayOnTop; }
  bool ToolWindow() const {
    return BorderStyle == TFormBorderStyle::bsToolWindow || BorderStyle == TFormBorderStyle::bsSizeToolWin;
  }
  bool Sizeable() const {
    return BorderStyle == TFormBorderStyle::bsSizeable || BorderStyle == TFormBorderStyle::bsSizeToolWin;
  }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult r) { FModalResult = r; }

  // Shows the form (placed by Position the first time), makes it the active form and paints it.
  void Show();
  void Hide();
  void SetVisible(bool v) override;
  void BringToFront();
  // OnClose decides: caHide (default) hides, caFree hides and frees the form from the main loop,
  // caNone keeps it, caMinimize hides it too (there is no task bar to minimise to).
  void Close();
  // Frees the form from the main loop, after the message being handled.
  void Release();

  // The control with the keyboard focus on this form, or the one to focus when it is activated.
  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* c);
  // Called when a control of the form receives the focus: tells every control (CM_FOCUSCHANGED).
  void SetFocusedControl(TWinControl* c);
  // Moves the focus to the next (or previous) control that has a tab stop.
  void SelectNext(TWinControl* current, bool forward);

  // The client area's picture.
  TBitmap32& Surface() { return FSurface; }
  const TBitmap32& Surface() const { return FSurface; }

  void WndProc(TMessage& msg) override;

 protected:
  void Resize() override;

 private:
  friend class TUiKernel;
  void PlaceOnFirstShow();
  void TabOrderList(TWinControl* c, std::vector<TWinControl*>& out);

  TModalResult FModalResult = mrNone;
  TWinControl* FActiveControl = nullptr;
  TBitmap32 FSurface;
  bool FPlaced = false;
  bool FReleasing = false;
};

// A timer component on the main loop: OnTimer every Interval while Enabled (the first after one
// interval). Changing Interval or Enabled restarts it.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner = nullptr);
  ~TTimer() override;

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  TNotifyEvent OnTimer;

 private:
  void Restart();

  uint32_t FInterval = 1000;
  bool FEnabled = true;
  uintptr_t FId = 0;
};
