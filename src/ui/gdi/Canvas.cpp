/*
 * Implements the canvas's drawing on its target bitmap. Public calls take logical coordinates, add
 * the viewport origin FOrigin, and pass device coordinates to PlotDev, FillSpanDev and LineDev.
 * Those check the bitmap bounds and the optional clip region FClip, and keep only the low 24 bits
 * of a colour. SaveDC pushes pen, brush, font, pen position, origin and clip onto FSaved, and
 * RestoreDC pops them back, undoing clip or viewport changes made after the matching save.
 */
#include "gdi/Canvas.h"

#include <algorithm>
#include <cstdlib>

bool TCanvas::VisibleDev(int x, int y) const {
  if (!FTarget->Inside(x, y)) return false;
  return !FClip || FClip->Contains(x, y);
}

void TCanvas::PlotDev(int x, int y, TColor c) {
  if (VisibleDev(x, y)) FTarget->Row(y)[x] = c & 0xFFFFFF;
}

void TCanvas::FillSpanDev(int y, int x0, int x1, TColor c) {
  if (y < 0 || y >= FTarget->Height()) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, FTarget->Width());
  if (x1 <= x0) return;
  TColor* row = FTarget->Row(y);
  c &= 0xFFFFFF;
  if (!FClip) {
    std::fill(row + x0, row + x1, c);
    return;
  }
  // With a clip region the span is cut against each of the region's spans on row y. For span
  // [2,10) and clip spans [0,4) and [6,8), pixels 2..3 and 6..7 are filled.
  for (const auto& s : FClip->RowSpans(y)) {
    int a = std::max(x0, s.X0), b = std::min(x1, s.X1);
    if (a < b) std::fill(row + a, row + b, c);
  }
}

void TCanvas::SetPixel(int x, int y, TColor c) { PlotDev(x + FOrigin.X, y + FOrigin.Y, ColorToRGB(c)); }

TColor TCanvas::GetPixel(int x, int y) const {
  x += FOrigin.X;
  y += FOrigin.Y;
  if (!VisibleDev(x, y)) return clNone;
  return FTarget->Row(y)[x];
}

void TCanvas::FillRect(const TRect& r) {
  if (Brush.Style == TBrushStyle::bsClear) return;
  FillRect(r, Brush.Color);
}

void TCanvas::FillRect(const TRect& r, TColor c) {
  if (r.IsEmpty()) return;
  c = ColorToRGB(c);
  const int top = std::max(r.Top + FOrigin.Y, 0), bottom = std::min(r.Bottom + FOrigin.Y, FTarget->Height());
  for (int y = top; y < bottom; ++y) FillSpanDev(y, r.Left + FOrigin.X, r.Right + FOrigin.X, c);
}

void TCanvas::FillRgn(const TRegion& rgn, TColor c) {
  if (rgn.IsEmpty()) return;
  c = ColorToRGB(c);
  TRect b = rgn.BoundsRect();
  // The region's spans are in its own coordinates and are shifted by the origin only when filled,
  // so rows outside the bitmap are dropped inside FillSpanDev.
  for (int y = b.Top; y < b.Bottom; ++y)
    for (const auto& s : rgn.RowSpans(y)) FillSpanDev(y + FOrigin.Y, s.X0 + FOrigin.X, s.X1 + FOrigin.X, c);
}

void TCanvas::FrameRgn(const TRegion& rgn, TColor c, int w, int h) { FillRgn(rgn.Frame(w, h), c); }

void TCanvas::LineDev(int x0, int y0, int x1, int y1) {
  if (Pen.Style == TPenStyle::psClear) return;
  const TColor c = ColorToRGB(Pen.Color);
  const int w = std::max(Pen.Width, 1);
  // The pen's w rows and columns are split around the point, with the extra one on the low side
  // for even widths. w=2 gives -1..0, w=3 gives -1..1 and w=4 gives -2..1.
  const int lo = -(w - 1) / 2 - ((w - 1) % 2), hi = lo + w;  // square pen of w x w around the point
  auto plot = [&](int x, int y) {
    if (w == 1)
      PlotDev(x, y, c);
    else
      for (int yy = y + lo; yy < y + hi; ++yy) FillSpanDev(yy, x + lo, x + hi, c);
  };
  // Going right to left, the span shifts by one so the start point is drawn and the end point left
  // out. x0=5 and x1=2 fill 3, 4 and 5.
  if (y0 == y1 && w == 1) {
    // The common horizontal case: one span.
    if (x0 < x1)
      FillSpanDev(y0, x0, x1, c);
    else if (x1 < x0)
      FillSpanDev(y0, x1 + 1, x0 + 1, c);
    return;
  }
  int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx - dy;
  int x = x0, y = y0;
  // Bresenham's loop stops on reaching (x1, y1) before plotting it, so the end point stays undrawn
  // and a zero-length line draws nothing.
  while (x != x1 || y != y1) {
    plot(x, y);
    int e2 = 2 * err;
    if (e2 > -dy) { err -= dy; x += sx; }
    if (e2 < dx) { err += dx; y += sy; }
  }
}

void TCanvas::LineTo(int x, int y) {
  LineDev(FPenPos.X + FOrigin.X, FPenPos.Y + FOrigin.Y, x + FOrigin.X, y + FOrigin.Y);
  FPenPos = {x, y};
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  if (points.empty()) return;
  // A polyline neither uses nor moves the current position.
  TPoint saved = FPenPos;
  FPenPos = points[0];
  for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].X, points[i].Y);
  FPenPos = saved;
}

void TCanvas::BitBlt(int x, int y, int w, int h, const TCanvas& src, int sx, int sy) {
  // The source canvas's origin is applied but its clip region is not; pixels are read straight
  // from its bitmap.
  BitBlt(x, y, w, h, *src.FTarget, sx + src.FOrigin.X, sy + src.FOrigin.Y);
}

void TCanvas::BitBlt(int x, int y, int w, int h, const TBitmap32& src, int sx, int sy) {
  if (w <= 0 || h <= 0) return;
  x += FOrigin.X;
  y += FOrigin.Y;
  const bool same = &src == FTarget;
  // Copying within one bitmap reads from a snapshot, so overlapping moves stay correct.
  TBitmap32 snapshot;
  const TBitmap32* from = &src;
  if (same) {
    snapshot = src;
    from = &snapshot;
  }
  for (int j = 0; j < h; ++j) {
    int syy = sy + j, dy = y + j;
    if (syy < 0 || syy >= from->Height() || dy < 0 || dy >= FTarget->Height()) continue;
    const TColor* s = from->Row(syy);
    for (int i = 0; i < w; ++i) {
      int sxx = sx + i;
      if (sxx < 0 || sxx >= from->Width()) continue;
      PlotDev(x + i, dy, s[sxx]);
    }
  }
}

TPoint TCanvas::SetViewportOrg(int x, int y) {
  TPoint old = FOrigin;
  FOrigin = {x, y};
  return old;
}

void TCanvas::SelectClipRgn(const TRegion* rgn) {
  if (rgn)
    FClip = *rgn;
  else
    FClip.reset();
}

TRegion TCanvas::DrawableRegion() const {
  TRegion all = TRegion::FromRect(Rect(0, 0, FTarget->Width(), FTarget->Height()));
  return FClip ? TRegion::Intersect(*FClip, all) : all;
}

void TCanvas::IntersectClipRect(const TRect& r) {
  TRect d = r;
  d.Offset(FOrigin.X, FOrigin.Y);
  // With no clip selected, DrawableRegion is the whole bitmap, so the result is the bitmap cut by
  // r. Afterwards a clip region is always selected.
  FClip = TRegion::Intersect(DrawableRegion(), TRegion::FromRect(d));
}

void TCanvas::ExcludeClipRect(const TRect& r) {
  TRect d = r;
  d.Offset(FOrigin.X, FOrigin.Y);
  FClip = TRegion::Subtract(DrawableRegion(), TRegion::FromRect(d));
}

TRect TCanvas::ClipBox() const {
  TRect b = DrawableRegion().BoundsRect();
  // An empty drawable area gives an all-zero rectangle rather than one shifted by the origin.
  if (b.IsEmpty()) return TRect{};
  b.Offset(-FOrigin.X, -FOrigin.Y);
  return b;
}

int TCanvas::SaveDC() {
  FSaved.push_back(State{Pen, Brush, Font, FPenPos, FOrigin, FClip});
  return int(FSaved.size());
}

bool TCanvas::RestoreDC(int level) {
  int depth = int(FSaved.size());
  // With depth 3, level -1 gives target 3 (the newest save) and level 1 gives target 1. The save
  // at target and every later one are dropped.
  int target = level < 0 ? depth + level + 1 : level;  // the depth whose state comes back
  if (target < 1 || target > depth) return false;
  State s = std::move(FSaved[size_t(target - 1)]);
  FSaved.resize(size_t(target - 1));
  Pen = s.Pen;
  Brush = s.Brush;
  Font = s.Font;
  FPenPos = s.PenPos;
  FOrigin = s.Origin;
  FClip = std::move(s.Clip);
  return true;
}
