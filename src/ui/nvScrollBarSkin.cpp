// The picture the scroll bars are drawn from: light grey rounded arrow buttons with a dark
// triangle pointing along the bar, grey track cells and grey rounded thumb pieces, each at the
// place the bars copy it from. What no cell covers stays magenta, so a wrong source rectangle
// shows at once.
#include "nvScrollBars.h"

namespace {

constexpr TColor Unused = 0xFF00FF;
constexpr TColor Track = 0xD2D2D2;
constexpr TColor TrackEdge = 0xB4B4B4;
constexpr TColor Glyph = 0x404040;

TColor Mix(TColor a, TColor b, int i, int n) {
  if (n <= 1) return a;
  auto ch = [&](int shift) {
    int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
    return TColor((x + (y - x) * i / (n - 1)) & 0xFF) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

// A rounded box of w x h at (x, y): a border, the face shaded across the bar (down the rows of a
// horizontal bar, along the columns of a vertical one), its corner pixels in the track colour.
void Box(TBitmap32& b, int x, int y, int w, int h, bool vertBar, TColor from, TColor to, TColor border) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      bool edgeX = i == 0 || i == w - 1, edgeY = j == 0 || j == h - 1;
      TColor c = vertBar ? Mix(from, to, i, w) : Mix(from, to, j, h);
      if (edgeX || edgeY) c = border;
      if (edgeX && edgeY) c = Track;
      b.SetPixel(x + i, y + j, c);
    }
}

enum class Dir { Left, Right, Up, Down };

// A triangle 4 pixels along the bar and 7 across, centred in the cell and shifted by `shift`.
void Triangle(TBitmap32& b, int x, int y, int w, int h, Dir d, int shift) {
  const bool horz = d == Dir::Left || d == Dir::Right;
  const int along = horz ? w : h, across = horz ? h : w;
  const int start = (along - 4) / 2, mid = across / 2;
  for (int i = 0; i < 4; ++i) {
    const int step = (d == Dir::Right || d == Dir::Down) ? i : 3 - i;
    for (int k = mid - 3 + i; k <= mid + 3 - i; ++k) {
      const int a = start + step;
      if (horz)
        b.SetPixel(x + a + shift, y + k + shift, Glyph);
      else
        b.SetPixel(x + k + shift, y + a + shift, Glyph);
    }
  }
}

void Arrow(TBitmap32& b, const TSkinCell& c, bool vertBar, Dir d, bool pressed) {
  if (pressed)
    Box(b, c.X, c.Y, c.W, c.H, vertBar, 0xC8C8C8, 0xB4B4B4, 0x6E6E6E);
  else
    Box(b, c.X, c.Y, c.W, c.H, vertBar, 0xE6E6E6, 0xC8C8C8, 0x8C8C8C);
  Triangle(b, c.X, c.Y, c.W, c.H, d, pressed ? 1 : 0);
}

// A track cell, the same all along the bar since it is stretched along it.
void Page(TBitmap32& b, const TSkinCell& c, bool vertBar) {
  for (int j = 0; j < c.H; ++j)
    for (int i = 0; i < c.W; ++i) {
      int across = vertBar ? i : j, n = vertBar ? c.W : c.H;
      b.SetPixel(c.X + i, c.Y + j, (across == 0 || across == n - 1) ? TrackEdge : Track);
    }
}

// One whole thumb of 18 pixels drawn aside; its first half becomes the first cap (whose inner
// part is the middle cell) and its second half the last cap.
void Thumb(TBitmap32& b, bool vertBar, bool pressed) {
  const TSkinCell first = ScrollBarSkinCell(vertBar ? SBB_VERT : SBB_HORZ, SBP_THUMB, pressed, 0);
  const TSkinCell last = ScrollBarSkinCell(vertBar ? SBB_VERT : SBB_HORZ, SBP_THUMB, pressed, 2);
  TBitmap32 whole(vertBar ? 16 : 18, vertBar ? 18 : 16);
  if (pressed)
    Box(whole, 0, 0, whole.Width(), whole.Height(), vertBar, 0xA0A0A0, 0x888888, 0x6E6E6E);
  else
    Box(whole, 0, 0, whole.Width(), whole.Height(), vertBar, 0xC0C0C0, 0xA0A0A0, 0x6E6E6E);
  for (int j = 0; j < first.H; ++j)
    for (int i = 0; i < first.W; ++i) {
      b.SetPixel(first.X + i, first.Y + j, whole.Pixel(i, j));
      b.SetPixel(last.X + i, last.Y + j, vertBar ? whole.Pixel(i, j + 9) : whole.Pixel(i + 9, j));
    }
}

}  // namespace

TBitmap32 MakeDefaultSkin() {
  TBitmap32 b(100, 200, Unused);
  for (bool pressed : {false, true}) {
    Arrow(b, ScrollBarSkinCell(SBB_HORZ, SBP_ARROWBEFORE, pressed), false, Dir::Left, pressed);
    Arrow(b, ScrollBarSkinCell(SBB_HORZ, SBP_ARROWAFTER, pressed), false, Dir::Right, pressed);
    Arrow(b, ScrollBarSkinCell(SBB_VERT, SBP_ARROWBEFORE, pressed), true, Dir::Up, pressed);
    Arrow(b, ScrollBarSkinCell(SBB_VERT, SBP_ARROWAFTER, pressed), true, Dir::Down, pressed);
    Thumb(b, false, pressed);
    Thumb(b, true, pressed);
  }
  Page(b, ScrollBarSkinCell(SBB_HORZ, SBP_PAGEAFTER, false), false);
  Page(b, ScrollBarSkinCell(SBB_VERT, SBP_PAGEAFTER, false), true);
  for (int j = 0; j < SizeBoxCell.H; ++j)
    for (int i = 0; i < SizeBoxCell.W; ++i) b.SetPixel(SizeBoxCell.X + i, SizeBoxCell.Y + j, Track);
  return b;
}
