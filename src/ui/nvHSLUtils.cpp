/*
 * Converts colours to and from hue, saturation and lightness on a 0..240 scale. RGBToHSL resolves
 * system colours first, takes the hue from whichever channel is largest, and rounds each result
 * half to even. HSLToRGB rebuilds the channels from the sextant the hue falls in and clamps each
 * channel to a byte.
 */
#include "nvHSLUtils.h"

#include <cmath>

namespace {
// Round to nearest with halves to even (the default floating-point rounding mode).
double RoundEven(double v) { return std::nearbyint(v); }

uint8_t ChannelByte(double ch) {
  if (ch > 1) ch = 1;
  // Only a saturation above 240 drives a channel below 0; clamp rather than wrap to 255.
  if (ch < 0) ch = 0;
  return uint8_t(int(RoundEven(ch * 255)) & 0xFF);
}
}  // namespace

void RGBToHSL(TColor color, uint8_t& hue, uint8_t& saturation, uint8_t& lightness) {
  const TColor rgb = ColorToRGB(color);
  const double r = GetRValue(rgb) / 255.0, g = GetGValue(rgb) / 255.0, b = GetBValue(rgb) / 255.0;
  double mx = r > g ? r : g;
  if (b > mx) mx = b;
  double mn = r < g ? r : g;
  if (b < mn) mn = b;
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  // A grey, with all channels equal, keeps hue and saturation at 0. For pure red, d = 1 and l =
  // 0.5, so s = 1 and h = 0, which gives hue 0, saturation 240 and lightness 120.
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
    if (h < 0) h += 1;
  }
  hue = uint8_t(RoundEven(h * 240));
  saturation = uint8_t(RoundEven(s * 240));
  lightness = uint8_t(RoundEven(l * 240));
}

TColor HSLToRGB(uint8_t hue, uint8_t saturation, uint8_t lightness) {
  const double h = hue / 239.0, s = saturation / 240.0, l = lightness / 240.0;
  // v is the largest channel and m the smallest. For hue 0, saturation 240 and lightness 120: v =
  // 1, m = 0 and f = 0, so sextant 0 gives red 255, 0, 0 back.
  const double v = l < 0.5 ? l * (1 + s) : l + s - l * s;
  double r = 0, g = 0, b = 0;
  if (v > 0) {
    const double m = 2 * l - v;
    const double sv = (v - m) / v;
    const double h6 = h * 6;
    const int sextant = int(h6);
    const double f = h6 - sextant;
    const double x = v * sv * f;
    const double up = m + x, down = v - x;
    switch (sextant) {
      case 1: r = down; g = v; b = m; break;
      case 2: r = m; g = v; b = up; break;
      case 3: r = m; g = down; b = v; break;
      case 4: r = up; g = m; b = v; break;
      case 5: r = v; g = m; b = down; break;
      default: r = v; g = up; b = m; break;  // 0, and 6 from a hue of 239 or 240
    }
  }
  return RGBColor(ChannelByte(r), ChannelByte(g), ChannelByte(b));
}

uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
