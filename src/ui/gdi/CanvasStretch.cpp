/*
 * Scales a rectangle of pixels by box filtering. Taps works out, separately for columns and rows,
 * which source pixels each destination pixel covers and with what weight. StretchBlt multiplies
 * the two weights to average the colours. Direction signs are applied only when tap offsets become
 * coordinates, so mirroring needs no separate path.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gdi/Canvas.h"

namespace {
struct Tap {
  int Src;  // source offset from the corner, along the extent's direction
  double Weight;
};

// For each of n destination pixels, the source pixels of m that it covers and by how much.
std::vector<std::vector<Tap>> Taps(int n, int m) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Destination pixel i covers the source interval [i*m/n, (i+1)*m/n). With n=2 and m=3, pixel 0
    // takes source 0 at weight 1 and source 1 at 0.5, and pixel 1 takes source 1 at 0.5 and source
    // 2 at 1.
    const double a = double(i) * m / n, b = double(i + 1) * m / n;
    for (int j = int(std::floor(a)); j < int(std::ceil(b)) && j < m; ++j) {
      const double w = std::min(b, double(j + 1)) - std::max(a, double(j));
      if (w > 1e-12) taps[size_t(i)].push_back({j, w});
    }
  }
  return taps;
}
}  // namespace

void TCanvas::StretchBlt(int x, int y, int w, int h, const TCanvas& src, int sx, int sy, int sw, int sh) {
  StretchBlt(x, y, w, h, *src.FTarget, sx + src.FOrigin.X, sy + src.FOrigin.Y, sw, sh);
}

void TCanvas::StretchBlt(int x, int y, int w, int h, const TBitmap32& src, int sx, int sy, int sw, int sh) {
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return;
  const int nw = std::abs(w), nh = std::abs(h), mw = std::abs(sw), mh = std::abs(sh);
  // Pictures larger than this would only come from a caller's fault; refuse them.
  if (int64_t(nw) * nh > (1 << 26) || int64_t(mw) * mh > (1 << 26)) return;
  const int dxs = w > 0 ? 1 : -1, dys = h > 0 ? 1 : -1, sxs = sw > 0 ? 1 : -1, sys = sh > 0 ? 1 : -1;
  x += FOrigin.X;
  y += FOrigin.Y;
  TBitmap32 snapshot;
  const TBitmap32* from = &src;
  // Reading from a copy when drawing onto the source bitmap keeps pixels already written out of
  // later averages.
  if (&src == FTarget) {
    snapshot = src;
    from = &snapshot;
  }
  const auto tx = Taps(nw, mw), ty = Taps(nh, mh);
  for (int i = 0; i < nh; ++i) {
    const int dy = y + dys * i;
    if (dy < 0 || dy >= FTarget->Height()) continue;
    for (int k = 0; k < nw; ++k) {
      const int dx = x + dxs * k;
      if (!VisibleDev(dx, dy)) continue;
      double r = 0, g = 0, b = 0, total = 0;
      for (const Tap& vy : ty[size_t(i)]) {
        const int syy = sy + sys * vy.Src;
        if (syy < 0 || syy >= from->Height()) continue;
        const TColor* row = from->Row(syy);
        for (const Tap& vx : tx[size_t(k)]) {
          const int sxx = sx + sxs * vx.Src;
          if (sxx < 0 || sxx >= from->Width()) continue;
          const double wgt = vx.Weight * vy.Weight;
          const TColor c = row[sxx];
          r += GetRValue(c) * wgt;
          g += GetGValue(c) * wgt;
          b += GetBValue(c) * wgt;
          total += wgt;
        }
      }
      // Dividing by the weight actually summed averages only the source pixels inside the bitmap.
      // A pixel with none of them is left untouched.
      if (total <= 0) continue;
      FTarget->Row(dy)[dx] = RGBColor(uint8_t(std::lround(r / total)), uint8_t(std::lround(g / total)),
                                      uint8_t(std::lround(b / total)));
    }
  }
}
