/*
 * Shades colours by moving their HSL lightness, and provides two canvas helpers: a bevel frame
 * drawn one ring at a time, and a parent-background painter that shifts and clips the canvas
 * around a paint routine the caller passes in.
 */
#include "nvPaintTools.h"

#include "nvHSLUtils.h"

TColor DarkerColor(TColor color, uint8_t amount) {
  uint8_t h, s, l;
  RGBToHSL(color, h, s, l);
  const int nl = int(l) - int(amount);
  return HSLToRGB(h, s, uint8_t(nl <= 0 ? 0 : nl));
}

TColor LighterColor(TColor color, uint8_t amount) {
  uint8_t h, s, l;
  RGBToHSL(color, h, s, l);
  // Lightness 200 raised by 60 gives 260, which is capped at 255; HSLToRGB turns anything from 240
  // up into white.
  return HSLToRGB(h, s, uint8_t(MinWord(uint16_t(l + amount), 255)));
}

void DrawBevelFrame(TCanvas& canvas, TRect rect, TColor topLeft, TColor bottomRight, int width) {
  canvas.Pen.Width = 1;
  // Right and Bottom are exclusive, so the last painted column and row lie one pixel inside them.
  TRect r{rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1};
  while (width > 0) {
    --width;
    canvas.Pen.Color = topLeft;
    canvas.Polyline({{r.Left, r.Bottom}, {r.Left, r.Top}, {r.Right, r.Top}});
    canvas.Pen.Color = bottomRight;
    canvas.Polyline({{r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left - 1, r.Bottom}});
    r.Inflate(-1, -1);
  }
}

void DrawParentBackground(TCanvas& canvas, int left, int top, int parentClientWidth, int parentClientHeight,
                          const std::function<void(TCanvas&)>& paintParent) {
  if (!paintParent) return;
  const int saved = canvas.SaveDC();
  const TPoint o = canvas.ViewportOrg();
  // The parent paints in its own coordinates, so moving the origin back by the control's position
  // puts the part behind the control at the canvas origin.
  canvas.SetViewportOrg(o.X - left, o.Y - top);
  canvas.IntersectClipRect(Rect(0, 0, parentClientWidth, parentClientHeight));
  // The canvas state comes back even when the parent's paint raises.
  try {
    paintParent(canvas);
  } catch (...) {
    canvas.RestoreDC(saved);
    throw;
  }
  canvas.RestoreDC(saved);
}
