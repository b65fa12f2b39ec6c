// Arbitrary bytes through the canvas's parsers and layout: BMP decoding, DrawText with any flags,
// rectangle and UTF-16 text (log lines reach the live log's cells), and StretchBlt and region
// operations with any extents. The first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gdi/BmpCodec.h"
#include "gdi/Canvas.h"

namespace {
// Hands out the input one byte at a time; once it is spent every read gives 0, so each path runs
// to its end whatever the input's length.
struct Reader {
  const uint8_t* P;
  size_t N;
  uint8_t Byte() {
    if (N == 0) return 0;
    --N;
    return *P++;
  }
  // Reads the byte as signed, -128 to 127: 0xFC gives -4.
  int Small() { return int(int8_t(Byte())); }
};

TRegion RegionFrom(Reader& in) {
  // Quartered values keep corners within -32 to 31, around the small bitmaps drawn on.
  TRect a = Rect(in.Small() / 4, in.Small() / 4, in.Small() / 4, in.Small() / 4);
  TRect b = Rect(in.Small() / 4, in.Small() / 4, in.Small() / 4, in.Small() / 4);
  const uint8_t op = in.Byte();
  // Bit 2 of op makes the first region rounded; the low two bits choose the operation, and 3
  // frames the first region alone.
  TRegion ra = (op & 4) ? TRegion::RoundRect(a, in.Byte() % 8, in.Byte() % 8) : TRegion::FromRect(a);
  TRegion rb = TRegion::FromRect(b);
  switch (op & 3) {
    case 0: return TRegion::Intersect(ra, rb);
    case 1: return TRegion::Union(ra, rb);
    case 2: return TRegion::Subtract(ra, rb);
    default: return ra.Frame(in.Byte() % 4, in.Byte() % 4);
  }
}

void Text(Reader& in) {
  static const int kHeights[] = {-11, -8, -20, 13, 0, -1, 1};
  TBitmap32 bmp(48, 24, 0xC2C2C2);
  TCanvas cv(bmp);
  uint32_t flags = in.Byte() | (uint32_t(in.Byte()) << 8);
  // Only these flags pass, so the two bytes' other bits have no effect.
  flags &= DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_SINGLELINE | DT_EXPANDTABS |
           DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;
  TRect r = Rect(in.Small(), in.Small(), in.Small(), in.Small());
  cv.Font.Name = "DejaVu Sans";
  // Seven heights, zero and positive ones among them.
  cv.Font.Height = kHeights[in.Byte() % 7];
  cv.Font.Style = in.Byte() & 15;
  const uint8_t extra = in.Byte();
  if (extra & 1) cv.Brush.Style = TBrushStyle::bsClear;
  if (extra & 2) cv.SetViewportOrg(in.Small(), in.Small());
  if (extra & 4) {
    TRegion clip = RegionFrom(in);
    cv.SelectClipRgn(&clip);
  }
  std::u16string text;
  while (in.N >= 2) text.push_back(char16_t(in.Byte() | (in.Byte() << 8)));
  TRect calc = r;
  // Measures into a copy, so r stays as read for the two drawing calls.
  cv.DrawText(text, calc, flags | DT_CALCRECT);
  cv.DrawText(text, r, flags);
  cv.TextOut(r.Left, r.Top, text);
}

void Stretch(Reader& in) {
  TBitmap32 src(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.SetPixel(x, y, RGBColor(uint8_t(x * 30), uint8_t(y * 30), 0));
  TBitmap32 dst(16, 16);
  TCanvas cv(dst);
  TRegion clip = RegionFrom(in);
  if (!clip.IsEmpty()) cv.SelectClipRgn(&clip);
  const int x = in.Small() / 4, y = in.Small() / 4, w = in.Small(), h = in.Small();
  // Destination extents reach -128 to 127 and source extents -32 to 31, so both blits can start
  // outside the 8 by 8 source and 16 by 16 destination or run backwards.
  const int sx = in.Small() / 8, sy = in.Small() / 8, sw = in.Small() / 4, sh = in.Small() / 4;
  cv.StretchBlt(x, y, w, h, src, sx, sy, sw, sh);
  // Copies the destination onto itself, overlapping areas included.
  cv.BitBlt(x, y, w, h, dst, sx, sy);
  cv.FrameRgn(clip, 0x00FF00, in.Byte() % 3, in.Byte() % 3);
  cv.Pen.Width = 1 + in.Byte() % 4;
  cv.MoveTo(in.Small(), in.Small());
  cv.LineTo(in.Small(), in.Small());
}

void Bmp(Reader& in) {
  TBitmap32 out;
  // The decoder gets every byte after the path byte; input it rejects ends the run.
  if (!DecodeBmp(in.P, in.N, out)) return;
  TBitmap32 dst(16, 16);
  TCanvas cv(dst);
  cv.StretchBlt(0, 0, 16, 16, out, 0, 0, out.Width(), out.Height());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  switch (in.Byte() % 3) {
    case 0: Text(in); break;
    case 1: Stretch(in); break;
    default: Bmp(in); break;
  }
  return 0;
}
