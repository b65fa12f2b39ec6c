#include "gdi/Graphics.h"

#include <cstdlib>
#include <iterator>
#include <limits>

namespace {
// The platform's default colour scheme; the user interface uses no desktop theme.
constexpr TColor kSysColors[] = {
    0xC8C8C8,  // scroll bar
    0x000000,  // background
    0xD1B499,  // active caption
    0xDBCDBF,  // inactive caption
    0xF0F0F0,  // menu
    0xFFFFFF,  // window
    0x646464,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0x000000,  // caption text
    0xB4B4B4,  // active border
    0xFCF7F4,  // inactive border
    0xABABAB,  // application workspace
    0xD77800,  // highlight
    0xFFFFFF,  // highlight text
    0xF0F0F0,  // button face
    0xA0A0A0,  // button shadow
    0x6D6D6D,  // grey text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x696969,  // 3-D dark shadow
    0xE3E3E3,  // 3-D light
    0x000000,  // tooltip text
    0xE1FFFF,  // tooltip background
};
}  // namespace

TColor GetSysColor(int index) {
  if (index < 0 || index >= int(std::size(kSysColors))) return 0;
  return kSysColors[index];
}

TColor ColorToRGB(TColor c) {
  if ((c & 0xFF000000u) == clSystemColor) return GetSysColor(int(c & 0xFF));
  return c & 0xFFFFFF;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CYSMCAPTION: return 23;
    default: return 0;
  }
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = int64_t(a) * int64_t(b);
  bool negative = (p < 0) != (c < 0);
  // |p| < 2^62 and |c| <= 2^31, so the absolute values and the half-divisor sum stay in range.
  uint64_t ap = uint64_t(p < 0 ? -p : p);
  uint64_t ac = uint64_t(c < 0 ? -int64_t(c) : int64_t(c));
  uint64_t q = (ap + ac / 2) / ac;
  if (q > (negative ? uint64_t(std::numeric_limits<int32_t>::max()) + 1 : uint64_t(std::numeric_limits<int32_t>::max())))
    return -1;
  return negative ? int32_t(-int64_t(q)) : int32_t(q);
}

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}
