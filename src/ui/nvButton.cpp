/*
 * Implements a skinned push button in two layers. TnvCustomButton tracks mouse capture, hover and
 * focus and draws the caption, turning a left press followed by a release inside the client area
 * into ButtonClick. TnvButton adds the gradient face with clipped corners, activation by space,
 * Enter, Escape and accelerator characters, default-button tracking through CM_FOCUSCHANGED, and
 * grouped toggle buttons that release one another through the NVBN_GROUPDOWN broadcast.
 * FShowDownVersion, set by the mouse and space-key handlers, is what Pressed and GetCaptionRect
 * read for the pressed look.
 */
#include "nvButton.h"

#include <cwctype>

#include "luPaintTools.h"
#include "nvPaintTools.h"

namespace {

// Rounds toward minus infinity, unlike / on negatives: FloorHalf(-3) is -2 where -3/2 is -1.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// The character after the caption's first single "&", or 0.
char16_t Hotkey(const std::u16string& text) {
  // A doubled '&' stands for a literal ampersand and is skipped as a pair; e.g. in "A&&B&Cd" the
  // hotkey is 'C'. A trailing single '&' has no character after it and yields 0.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return text[i + 1];
  }
  return 0;
}

bool IsAccel(char16_t ch, const std::u16string& caption) {
  char16_t hk = Hotkey(caption);
  if (hk == 0) return false;
  // If either character is ASCII, only a to z are case-folded, so an ASCII key never matches a
  // non-ASCII hotkey; otherwise towupper uses the current C locale.
  if (hk < 0x80 || ch < 0x80) return UpperAscii(hk) == UpperAscii(ch);
  return std::towupper(wint_t(hk)) == std::towupper(wint_t(ch));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TnvCustomButton

TnvCustomButton::TnvCustomButton(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 115, 17);
  SetTabStop(true);
  FControlStyle = csCaptureMouse | csSetCaption | csDoubleClicks | csReplicatable | csReflector;
}

void TnvCustomButton::SetAlignmentVertical(TAlignmentVertical v) {
  // Each setter returns early on an unchanged value, so repeated assignments cause no repaint.
  if (v == FAlignmentVertical) return;
  FAlignmentVertical = v;
  Invalidate();
}

void TnvCustomButton::SetLightTextStyle(bool v) {
  if (v == FLightTextStyle) return;
  FLightTextStyle = v;
  Invalidate();
}

void TnvCustomButton::SetTextHighlightColor(TColor c) {
  if (c == FTextHighlightColor) return;
  FTextHighlightColor = c;
  Invalidate();
}

void TnvCustomButton::SetTextShadowColor(TColor c) {
  if (c == FTextShadowColor) return;
  FTextShadowColor = c;
  Invalidate();
}

void TnvCustomButton::SetTextShadowDepth(int32_t d) {
  if (d == FTextShadowDepth) return;
  FTextShadowDepth = d;
  Invalidate();
}

void TnvCustomButton::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  Invalidate();
}

void TnvCustomButton::SetHotTrack(bool v) {
  if (v == FHotTrack) return;
  FHotTrack = v;
  Invalidate();
}

void TnvCustomButton::SetParentColor(bool v) {
  if (v == FParentColor) return;
  FParentColor = v;
  // Switching off keeps the colour last copied; switching on copies the parent's colour when a
  // parent exists, which TnvButton::PaintFace uses for the corner pixels.
  if (!v) return;
  if (Parent()) FParentCol = Parent()->Color();
  Invalidate();
}

void TnvCustomButton::Update() {
  if (ComponentState() & csFreeNotification) return;
  TCustomControl::Update();
}

void TnvCustomButton::DrawCaption(TCanvas& canvas, TRect rc, uint32_t flags) {
  canvas.Brush.Style = TBrushStyle::bsClear;
  const std::u16string& text = Caption();
  TRect calc = rc;
  // DT_CALCRECT measures the wrapped text height into calc without drawing; rc is then placed
  // vertically from that height.
  int h = canvas.DrawText(text, calc, DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER);
  switch (FAlignmentVertical) {
    case TAlignmentVertical::avCenter:
      // Centres the text height in rc; e.g. Top 5, Bottom 19 and h 13 give Top FloorHalf(11) = 5
      // and Bottom 18.
      rc.Top = FloorHalf(rc.Top + rc.Bottom - h);
      rc.Bottom = rc.Top + h;
      break;
    case TAlignmentVertical::avBottom:
      // Bottom alignment leaves one pixel below the text.
      rc.Top = rc.Bottom - h - 1;
      break;
    case TAlignmentVertical::avTop:
      break;
  }
  // No right-to-left reading on this platform, so the flags stay as given.
  if (Enabled()) {
    if (flags & DT_RIGHT) rc.Offset(-FTextShadowDepth, 0);
    canvas.DrawText(text, rc, flags);
  } else {
    // Disabled text is drawn twice: a highlight copy one pixel down and right, then the shadow
    // copy at the real place, giving an embossed look.
    rc.Offset(1, 1);
    canvas.Font.Color = clBtnHighlight;
    canvas.DrawText(text, rc, flags);
    rc.Offset(-1, -1);
    canvas.Font.Color = clBtnShadow;
    canvas.DrawText(text, rc, flags);
  }
  // Restored to solid so later fills on this canvas are not transparent.
  canvas.Brush.Style = TBrushStyle::bsSolid;
}

void TnvCustomButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft || !Enabled()) return;
  // Focus is requested first; the pressed look starts only if focus arrived, or if the button
  // never takes focus.
  if (FCanFocus) UiKernel().SetFocus(Handle());
  if (Focused() || !FCanFocus) {
    FShowDownVersion = true;
    Redraw();
    // FDragging marks the press as belonging to this button; MouseMove and MouseUp do nothing
    // without it.
    FDragging = true;
  }
}

void TnvCustomButton::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (!FDragging) return;
  // While held, the pressed look follows the pointer: outside the client area the button shows up,
  // back inside it shows down.
  bool inside = x >= 0 && x < ClientWidth() && y >= 0 && y < ClientHeight();
  if (inside != FShowDownVersion) {
    FShowDownVersion = inside;
    Redraw();
  }
}

void TnvCustomButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  if (!FDragging) return;
  FDragging = false;
  FShowDownVersion = false;
  // The click happens only on release inside the client rectangle; releasing outside cancels it.
  if (ClientRect().Contains(x, y)) ButtonClick();
  Redraw();
}

void TnvCustomButton::MouseEnter() {
  // FMouseOverButton selects the hover colours in TnvButton::Paint.
  FMouseOverButton = true;
  if (OnMouseEnter) OnMouseEnter(this);
}

void TnvCustomButton::MouseLeave() {
  FMouseOverButton = false;
  if (OnMouseLeave) OnMouseLeave(this);
}

void TnvCustomButton::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_ERASEBKGND:
      msg.Result = 1;  // the face covers everything
      return;
    case WM_SETFOCUS:
      // A button that cannot take focus swallows the message without passing it on.
      if (!FCanFocus) return;
      TCustomControl::WndProc(msg);
      RedrawFocus();
      return;
    case CM_ENABLEDCHANGED:
      // The window follows Enabled; the focus stays where it is.
      Invalidate();
      return;
    case CM_TEXTCHANGED:
      TCustomControl::WndProc(msg);
      Repaint();
      return;
    case CM_MOUSEENTER:
      TCustomControl::WndProc(msg);
      // In design mode the hover state is not tracked.
      if (ComponentState() & csDesigning) return;
      MouseEnter();
      if (FHotTrack) {
        TRect r = GetButtonRect();
        // Only the button rectangle is invalidated, without erasing, for the hover repaint.
        InvalidateRect(&r, false);
      }
      return;
    case CM_MOUSELEAVE: {
      TCustomControl::WndProc(msg);
      // Leaving clears the hover state even in design mode.
      MouseLeave();
      if (FHotTrack) {
        TRect r = GetButtonRect();
        InvalidateRect(&r, false);
      }
      return;
    }
    default:
      TCustomControl::WndProc(msg);
  }
}

// ---------------------------------------------------------------------------------------------
// TnvButton

TnvButton::TnvButton(TComponent* owner) : TnvCustomButton(owner) {
  SetBounds(0, 0, 76, 24);
  SetColor(clBtnFace);
  SetParentColor(true);  // no parent yet: the corners keep $B2B2B2
  FHotTrack = true;      // directly, so Transparent stays false
}

bool TnvButton::Pressed() const {
  // True for a group button held down or exclusive, or while a mouse or space press is in
  // progress.
  return FState == TButtonState::bsDown || FState == TButtonState::bsExclusive || FShowDownVersion;
}

void TnvButton::SetColour(TColor& field, TColor c) {
  if (c == field) return;
  field = c;
  Invalidate();
}

void TnvButton::SetFlag(bool& field, bool v) {
  if (v == field) return;
  field = v;
  Invalidate();
}

void TnvButton::SetGradientTop(TColor c) { SetColour(FGradientTop, c); }
void TnvButton::SetGradientBottom(TColor c) { SetColour(FGradientBottom, c); }
void TnvButton::SetDownGradientTop(TColor c) { SetColour(FDownGradientTop, c); }
void TnvButton::SetDownGradientBottom(TColor c) { SetColour(FDownGradientBottom, c); }
void TnvButton::SetBorderColor(TColor c) { SetColour(FBorderColor, c); }
void TnvButton::SetDownFontColor(TColor c) { SetColour(FDownFontColor, c); }
void TnvButton::SetUseDownGradient(bool v) { SetFlag(FUseDownGradient, v); }
void TnvButton::SetShowDownPattern(bool v) { SetFlag(FShowDownPattern, v); }
void TnvButton::SetShowFocusRect(bool v) { SetFlag(FShowFocusRect, v); }

void TnvButton::SetAlignment(TAlignment a) {
  if (a == FAlignment) return;
  FAlignment = a;
  Invalidate();
}

void TnvButton::SetHotTrack(bool v) {
  TnvCustomButton::SetHotTrack(v);
  // Hot tracking also drives FTransparent, and Invalidate runs even when the value did not change.
  FTransparent = FHotTrack;
  Invalidate();
}

void TnvButton::SetDefault(bool v) {
  FDefault = v;
  if (!HandleAllocated()) return;
  // Sends the form CM_FOCUSCHANGED naming its active control, the message TnvButton::WndProc uses
  // to recompute FActive.
  if (TForm* form = GetParentForm(this)) form->Perform(CM_FOCUSCHANGED, 0, LPARAM(form->ActiveControl()));
}

void TnvButton::SetAllowAllUp(bool v) {
  if (v == FAllowAllUp) return;
  FAllowAllUp = v;
  UpdateExclusive();
}

void TnvButton::SetGroupIndex(int32_t v) {
  if (v == FGroupIndex) return;
  FGroupIndex = v;
  UpdateExclusive();
}

void TnvButton::SetDown(bool v) {
  // Buttons outside a group (index 0) never stay down.
  if (FGroupIndex == 0) v = false;
  if (v == FDown) return;
  // A pressed group button cannot release itself.
  if (FDown && !FAllowAllUp && FGroupIndex != 0) return;
  FDown = v;
  FState = v ? TButtonState::bsExclusive : TButtonState::bsUp;
  Invalidate();
  // Only going down is broadcast, so the other members of the group release.
  if (v) UpdateExclusive();
}

void TnvButton::UpdateExclusive() {
  if (FGroupIndex == 0 || !Parent()) return;
  // WParam carries the group index and LParam the sender, both read back by the NVBN_GROUPDOWN
  // case in WndProc.
  TMessage msg{NVBN_GROUPDOWN, WPARAM(intptr_t(FGroupIndex)), LPARAM(this), 0};
  Parent()->Broadcast(msg);
}

void TnvButton::CreateWnd() {
  TnvCustomButton::CreateWnd();
  // A default button is active as soon as its window exists.
  FActive = FDefault;
}

TRect TnvButton::GetCaptionRect() {
  TRect r = ClientRect();
  r = Rect(r.Left + 5, r.Top + 5, r.Right - 5, r.Bottom - 5);
  bool groupDown = FGroupIndex != 0 && (FState == TButtonState::bsDown || FState == TButtonState::bsExclusive);
  // Without hot tracking the caption shifts one pixel down and right while pressed; hot-tracked
  // buttons show pressure through the gradient only.
  if (!FHotTrack && (FShowDownVersion || groupDown)) r.Offset(1, 1);
  return r;
}

void TnvButton::PaintCaption() {
  uint32_t flags = FAlignment == TAlignment::taLeftJustify    ? DT_LEFT
                   : FAlignment == TAlignment::taRightJustify ? DT_RIGHT
                                                              : DT_CENTER;
  DrawCaption(Canvas(), GetCaptionRect(), flags | DT_WORDBREAK | DT_EXPANDTABS);
}

void TnvButton::CreateDownPattern(TBitmap32& bitmap) {
  TColor face = ColorToRGB(Color());
  // A checkerboard of dots on the face colour; a face of exactly silver gets grey dots so they
  // stay visible.
  TColor dot = face == 0xC0C0C0 ? 0x808080 : 0xC0C0C0;
  bitmap.SetSize(8, 8, face);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x & 1) == (y & 1)) bitmap.SetPixel(x, y, dot);
}

void TnvButton::PaintFace(TColor top, TColor bottom, TColor border) {
  TCanvas& c = Canvas();
  TRect cr = ClientRect();
  // The corners are painted in the copied parent colour, since the face region set as clip next
  // leaves them out.
  c.SetPixel(cr.Left, cr.Top, FParentCol);
  c.SetPixel(cr.Left, cr.Bottom - 1, FParentCol);
  c.SetPixel(cr.Right - 1, cr.Top, FParentCol);
  c.SetPixel(cr.Right - 1, cr.Bottom - 1, FParentCol);
  // The client rectangle less its four corner pixels; it stays the clip for the rest of the paint.
  TRegion face = TRegion::RoundRect(cr, 2, 2);
  c.SelectClipRgn(&face);
  // The gradient is clipped to the face region, and FrameRgn then draws a one-pixel border along
  // its edge.
  DrawGradient(c, cr, top, bottom);
  c.FrameRgn(face, border, 1, 1);
}

void TnvButton::Paint() {
  TCustomControl::Paint();
  TColor top, bottom;
  // Colours are chosen in order: no hot tracking uses the plain gradient, then disabled, pressed,
  // hover and normal; e.g. pressed without a down gradient swaps the ends, each darkened.
  if (!FHotTrack) {
    top = FGradientTop;
    bottom = FGradientBottom;
  } else if (!Enabled()) {
    top = DarkerColor(FGradientTop, 10);
    bottom = FGradientBottom;
  } else if (Pressed()) {
    if (FUseDownGradient) {
      top = FDownGradientTop;
      bottom = FDownGradientBottom;
    } else {
      top = DarkerColor(FGradientBottom, 20);
      bottom = DarkerColor(FGradientTop, 10);
    }
  } else if (FMouseOverButton) {
    top = LighterColor(FGradientTop, 30);
    bottom = FGradientBottom;
  } else {
    top = FGradientTop;
    bottom = FGradientBottom;
  }
  PaintFace(top, bottom, FBorderColor);
  TCanvas& c = Canvas();
  c.Font = Font();
  c.Brush.Style = TBrushStyle::bsClear;
  c.Font.Color = Pressed() ? FDownFontColor : Font().Color;
  PaintCaption();
  if (Focused() && FShowFocusRect) {
    TRect cr = ClientRect();
    // The focus ring is a second rounded frame one pixel inside the border, in a lighter border
    // colour.
    TRegion ring = TRegion::RoundRect(Rect(cr.Left + 1, cr.Top + 1, cr.Right - 1, cr.Bottom - 1), 2, 2);
    c.FrameRgn(ring, LighterColor(FBorderColor, 40), 1, 1);
  }
}

void TnvButton::Click() {
  // The form's modal result is set before the click handlers run.
  if (TForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TnvCustomButton::Click();
}

void TnvButton::ButtonClick() {
  // An ungrouped button only repaints; a grouped one toggles through SetDown, which may refuse to
  // release.
  if (FGroupIndex == 0)
    Redraw();
  else
    SetDown(!FDown);
  FClicking = true;
  // FClicking is cleared even when a handler throws, and the exception then continues.
  try {
    Click();
  } catch (...) {
    FClicking = false;
    throw;
  }
  FClicking = false;
}

void TnvButton::KeyDown(uint16_t& key, TShiftState shift) {
  // Alt+Space does not press the button.
  if (key == VK_SPACE && !(shift & ssAlt)) {
    FKeyToggle = true;
    FShowDownVersion = true;
    Redraw();
  }
  TnvCustomButton::KeyDown(key, shift);
}

void TnvButton::KeyUp(uint16_t& key, TShiftState shift) {
  if (key == VK_SPACE) {
    FShowDownVersion = false;
    // A click needs both the key-down and the key-up on this button; a key-up alone only clears
    // the pressed look.
    if (FKeyToggle) {
      FKeyToggle = false;
      ButtonClick();
    }
    Redraw();
  }
  TnvCustomButton::KeyUp(key, shift);
}

void TnvButton::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case CM_DIALOGKEY: {
      uint16_t key = uint16_t(msg.WParam);
      TShiftState shift = TShiftState(msg.LParam);
      // Enter goes only to the active button and Escape only to a cancel button, and neither with
      // Shift, Ctrl or Alt held.
      bool wanted = (key == VK_RETURN && FActive) || (key == VK_ESCAPE && FCancel);
      if (wanted && !(shift & (ssShift | ssCtrl | ssAlt)) && CanFocus()) {
        // FKeyWasPressed holds only while Click runs and is cleared if Click throws.
        if (!FDropDownOnEnter) FKeyWasPressed = true;
        try {
          Click();
        } catch (...) {
          FKeyWasPressed = false;
          throw;
        }
        FKeyWasPressed = false;
        // Result 1 marks the key as used.
        msg.Result = 1;
        return;
      }
      break;
    }
    case CM_DIALOGCHAR:
      if (IsAccel(char16_t(msg.WParam), Caption()) && CanFocus()) {
        Click();
        msg.Result = 1;
        return;
      }
      break;
    case CM_FOCUSCHANGED: {
      auto* sender = reinterpret_cast<TWinControl*>(msg.LParam);
      // If focus went to a TnvButton, only that button is active; focus on any other control gives
      // the active role back to the default button.
      bool active = dynamic_cast<TnvButton*>(sender) ? sender == this : FDefault;
      if (active != FActive) {
        FActive = active;
        Repaint();
      }
      break;
    }
    case NVBN_GROUPDOWN: {
      auto* sender = reinterpret_cast<TnvButton*>(msg.LParam);
      // Other groups' broadcasts and the sender's own are ignored.
      if (int32_t(intptr_t(msg.WParam)) != FGroupIndex || sender == this) return;
      // Another member went down while this one is down, so this one releases without
      // broadcasting; every receiver in the group takes the sender's AllowAllUp.
      if (sender->FDown && FDown) {
        FDown = false;
        FState = TButtonState::bsUp;
        Invalidate();
      }
      FAllowAllUp = sender->FAllowAllUp;
      // Handled here and not passed on to the base window procedure.
      return;
    }
    default:
      break;
  }
  TnvCustomButton::WndProc(msg);
}
