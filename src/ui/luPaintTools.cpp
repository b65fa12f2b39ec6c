#include "luPaintTools.h"

#include <cmath>

void DrawGradient(TCanvas& canvas, TRect rect, TColor top, TColor bottom) {
  const int n = rect.Bottom - rect.Top;
  if (n <= 0) return;
  const int from[3] = {GetRValue(top), GetGValue(top), GetBValue(top)};
  const int to[3] = {GetRValue(bottom), GetGValue(bottom), GetBValue(bottom)};
  float step[3];
  // The step is divided in double and held in single precision: rows depend on that rounding.
  for (int c = 0; c < 3; ++c) step[c] = float(double(to[c] - from[c]) / double(n));
  for (int i = 0; i < n; ++i) {
    uint8_t ch[3];
    for (int c = 0; c < 3; ++c) ch[c] = uint8_t((from[c] + int(std::ceil(double(step[c]) * double(i)))) & 0xFF);
    canvas.Pen.Color = RGBColor(ch[0], ch[1], ch[2]);
    const int y = rect.Top + i;
    canvas.MoveTo(rect.Left, y);
    canvas.LineTo(rect.Right, y);
  }
}
