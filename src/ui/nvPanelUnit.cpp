/*
 * A panel that builds its whole picture in an off-screen bitmap and copies it to the screen in one
 * step, so Paint covers every pixel. WndProc relies on this to skip erasing, and it repaints when
 * the caption or the enabled state changes. The setters invalidate the panel so their changes
 * appear at the next paint.
 */
#include "nvPanelUnit.h"

#include "nvPaintTools.h"

TnvPanel::TnvPanel(TComponent* owner) : TCustomPanel(owner) {
  SetParentFont(true);
  SetParentColor(true);
  SetControlStyle(ControlStyle() | csAcceptsControls | csOpaque);
  SetBounds(0, 0, 185, 41);
}

void TnvPanel::SetTransparent(bool v) {
  FTransparent = v;
  Invalidate();
}

void TnvPanel::SetColorIndex(int index, TColor c) {
  if (index == 0)
    FColorHighlight = c;
  else if (index == 1)
    FColorShadow = c;
  Invalidate();
}

void TnvPanel::SetDrawLines(TLines lines) {
  if (lines == FDrawLines) return;
  FDrawLines = lines;
  Invalidate();
}

void TnvPanel::Paint() {
  uint32_t flags = DT_VCENTER | DT_SINGLELINE;
  if (Alignment() == TAlignment::taRightJustify)
    flags |= DT_RIGHT;
  else if (Alignment() == TAlignment::taCenter)
    flags |= DT_CENTER;
  const TRect c = ClientRect();
  const int w = Width();
  const int h = Height();
  TBitmap32 bmp(c.Width(), c.Height());
  TCanvas bc(bmp);
  if (FTransparent)
    DrawParentBackground(this, bc);
  else
    bc.FillRect(c, Color());
  // Only all four bits together select the bevel frame, drawn in the highlight and shadow colours.
  // Any other set draws just the chosen edges, each in ColorHighLight, and 0 draws none.
  if (FDrawLines == lpAll) {
    DrawBevelFrame(bc, c, ColorToRGB(FColorHighlight), ColorToRGB(FColorShadow), 1);
  } else {
    bc.Pen.Color = FColorHighlight;
    if (FDrawLines & lpTop) {
      bc.MoveTo(0, 0);
      bc.LineTo(w, 0);
    }
    if (FDrawLines & lpBottom) {
      bc.MoveTo(0, h - 1);
      bc.LineTo(w, h - 1);
    }
    if (FDrawLines & lpLeft) {
      bc.MoveTo(0, 0);
      bc.LineTo(0, h);
    }
    if (FDrawLines & lpRight) {
      bc.MoveTo(w - 1, 0);
      bc.LineTo(w - 1, h);
    }
  }
  bc.Font = Font();
  bc.Brush.Style = TBrushStyle::bsClear;
  TRect text = c;
  if (Enabled()) {
    bc.DrawText(Caption(), text, flags);
  } else {
    // A disabled caption is engraved: a highlight copy one pixel down and to the right, then a
    // shadow copy on top at the normal place.
    text.Offset(1, 1);
    bc.Font.Color = clBtnHighlight;
    bc.DrawText(Caption(), text, flags);
    text.Offset(-1, -1);
    bc.Font.Color = clBtnShadow;
    bc.DrawText(Caption(), text, flags);
  }
  // OnDrawFace runs last, so whatever it draws sits over the frame and the caption.
  if (OnDrawFace) OnDrawFace(bc);
  Canvas().BitBlt(c.Left, c.Top, c.Width(), c.Height(), bmp, c.Left, c.Top);
}

void TnvPanel::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_ERASEBKGND:
      // Erasing first would paint the background colour just before the bitmap copy covers it.
      msg.Result = 0;  // the paint covers the whole panel
      return;
    case WM_GETDLGCODE:
      // The base result is taken first so the Tab and arrow flags are added to it rather than
      // replacing it.
      TCustomPanel::WndProc(msg);
      if (WantTabs) msg.Result |= DLGC_WANTTAB;
      if (WantArrows) msg.Result |= DLGC_WANTARROWS;
      return;
    case CM_ENABLEDCHANGED:
    case CM_TEXTCHANGED:
      TCustomPanel::WndProc(msg);
      Invalidate();
      return;
    default:
      TCustomPanel::WndProc(msg);
  }
}
