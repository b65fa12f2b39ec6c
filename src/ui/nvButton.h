#pragma once
#include <cstdint>

#include "gdi/Bitmap.h"
#include "gdi/Canvas.h"
#include "win/Controls.h"
#include "win/Forms.h"

enum class TAlignmentVertical { avTop, avCenter, avBottom };
enum class TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Sent to every control of a button's parent when a group button goes down: WParam = its
// GroupIndex, LParam = the button.
constexpr uint32_t NVBN_GROUPDOWN = 0x1410;

// A custom push button's state: focus on click, the pressed look while the left mouse button or
// Space is held, hover tracking, the caption with its vertical placement.
class TnvCustomButton : public TCustomControl {
 public:
  explicit TnvCustomButton(TComponent* owner = nullptr);

  TAlignmentVertical AlignmentVertical() const { return FAlignmentVertical; }
  virtual void SetAlignmentVertical(TAlignmentVertical v);
  bool FocusEnabled() const { return FCanFocus; }
  void SetFocusEnabled(bool v) { FCanFocus = v; }
  bool LightTextStyle() const { return FLightTextStyle; }
  virtual void SetLightTextStyle(bool v);
  TColor TextHighlightColor() const { return FTextHighlightColor; }
  virtual void SetTextHighlightColor(TColor c);
  TColor TextShadowColor() const { return FTextShadowColor; }
  virtual void SetTextShadowColor(TColor c);
  int32_t TextShadowDepth() const { return FTextShadowDepth; }
  virtual void SetTextShadowDepth(int32_t d);
  bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool v);
  bool HotTrack() const { return FHotTrack; }
  virtual void SetHotTrack(bool v);
  // The button's own ParentColor: it decides the colour of the face's four corner pixels.
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool v);
  TColor ParentCol() const { return FParentCol; }

  bool Dragging() const { return FDragging; }
  bool MouseOverButton() const { return FMouseOverButton; }
  bool ShowDownVersion() const { return FShowDownVersion; }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  virtual void Redraw() {}
  // Repaints at once; the button calls it when it receives the focus.
  virtual void RedrawFocus() { Repaint(); }
  virtual TRect GetButtonRect() { return ClientRect(); }
  // What a completed press does.
  virtual void ButtonClick() = 0;
  void Update() override;

  // The caption in rc with the text flags: placed vertically, moved left by TextShadowDepth when
  // right-aligned, engraved when disabled.
  void DrawCaption(TCanvas& canvas, TRect rc, uint32_t flags);

  void WndProc(TMessage& msg) override;

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  virtual void MouseEnter();
  virtual void MouseLeave();

  TColor FParentCol = 0xB2B2B2;
  TAlignmentVertical FAlignmentVertical = TAlignmentVertical::avCenter;
  bool FCanFocus = true;
  bool FLightTextStyle = false;
  TColor FTextHighlightColor = clBtnHighlight;
  TColor FTextShadowColor = clBtnShadow;
  int32_t FTextShadowDepth = 2;
  bool FParentColor = false;
  bool FDragging = false;
  bool FHotTrack = false;
  bool FMouseOverButton = false;
  bool FShowDownVersion = false;
  bool FTransparent = false;
};

// The gradient push button: a vertical two-colour face in a rounded 1-pixel border, with faces for
// normal, hover, pressed and disabled; Enter and Escape of a dialog, accelerators, the modal
// result, and radio groups kept consistent by a broadcast to the sibling controls.
class TnvButton : public TnvCustomButton {
 public:
  explicit TnvButton(TComponent* owner = nullptr);

  TAlignment Alignment() const { return FAlignment; }
  virtual void SetAlignment(TAlignment a);
  bool Default() const { return FDefault; }
  virtual void SetDefault(bool v);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult r) { FModalResult = r; }
  bool AllowAllUp() const { return FAllowAllUp; }
  virtual void SetAllowAllUp(bool v);
  bool Down() const { return FDown; }
  virtual void SetDown(bool v);
  int32_t GroupIndex() const { return FGroupIndex; }
  virtual void SetGroupIndex(int32_t v);
  bool ShowDownPattern() const { return FShowDownPattern; }
  virtual void SetShowDownPattern(bool v);
  bool ShowFocusRect() const { return FShowFocusRect; }
  virtual void SetShowFocusRect(bool v);
  bool DropDownOnEnter() const { return FDropDownOnEnter; }
  void SetDropDownOnEnter(bool v) { FDropDownOnEnter = v; }
  TColor GradientTop() const { return FGradientTop; }
  void SetGradientTop(TColor c);
  TColor GradientBottom() const { return FGradientBottom; }
  void SetGradientBottom(TColor c);
  TColor DownGradientTop() const { return FDownGradientTop; }
  void SetDownGradientTop(TColor c);
  TColor DownGradientBottom() const { return FDownGradientBottom; }
  void SetDownGradientBottom(TColor c);
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor c);
  bool UseDownGradient() const { return FUseDownGradient; }
  void SetUseDownGradient(bool v);
  TColor DownFontColor() const { return FDownFontColor; }
  void SetDownFontColor(TColor c);
  void SetHotTrack(bool v) override;

  TButtonState State() const { return FState; }
  bool Active() const { return FActive; }
  bool Clicking() const { return FClicking; }
  bool KeyWasPressed() const { return FKeyWasPressed; }

  virtual TRect GetCaptionRect();
  virtual void PaintCaption();
  // An 8 x 8 checker of the button's colour and $C0C0C0 ($808080 on a $C0C0C0 button).
  virtual void CreateDownPattern(TBitmap32& bitmap);

  void Click() override;
  void ButtonClick() override;
  void Redraw() override { Invalidate(); }
  void WndProc(TMessage& msg) override;

 protected:
  void CreateWnd() override;
  void Paint() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;

 private:
  bool Pressed() const;
  void PaintFace(TColor top, TColor bottom, TColor border);
  void UpdateExclusive();
  void SetColour(TColor& field, TColor c);
  void SetFlag(bool& field, bool v);

  TAlignment FAlignment = TAlignment::taCenter;
  bool FClicking = false;
  bool FDefault = false;
  bool FCancel = false;
  bool FActive = false;
  TModalResult FModalResult = 0;
  bool FKeyToggle = false;
  bool FAllowAllUp = false;
  bool FDown = false;
  int32_t FGroupIndex = 0;
  bool FShowDownPattern = true;
  bool FShowFocusRect = false;
  bool FDropDownOnEnter = true;
  TColor FGradientTop = 0xD1D1D1;
  TColor FGradientBottom = 0x929292;
  TColor FDownGradientTop = 0x929292;
  TColor FDownGradientBottom = 0xD1D1D1;
  TColor FBorderColor = 0x575757;
  bool FUseDownGradient = false;
  TColor FDownFontColor = 0;
  TButtonState FState = TButtonState::bsUp;
  bool FKeyWasPressed = false;
};
