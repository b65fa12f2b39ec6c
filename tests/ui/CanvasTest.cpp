/*
 * Checks the software graphics layer against pictures drawn by hand. It covers MulDiv scaling,
 * system colour lookup, regions (round rectangles, frames, set operations, offsets) and the
 * canvas, which draws through a clip region and a viewport origin. Most tests paint into a small
 * white TBitmap32 and compare its AsciiMap, one string per row, with the expected picture. One
 * seeded random test checks every region operation against a per-pixel model. Canvas calls take
 * logical coordinates shifted by the viewport origin, while clip regions are given in device
 * pixels.
 */
#include <gtest/gtest.h>

#include <random>

#include "UiTestSupport.h"
#include "gdi/Canvas.h"

namespace {
// Colours are 0xBBGGRR, so R is red and G is green; kLegend gives the character AsciiMap prints
// for each.
constexpr TColor W = 0xFFFFFF, K = 0x000000, R = 0x0000FF, G = 0x00FF00;
const std::map<TColor, char> kLegend{{W, '.'}, {K, '#'}, {R, 'r'}, {G, 'g'}};

using Map = std::vector<std::string>;

TEST(GraphicsTest, MulDivRoundsHalfAwayFromZeroAndReportsFailureAsMinusOne) {
  struct Case {
    // Worked cases: 3*1/2 = 1.5 gives 2 and -5*1/3 = -1.67 gives -2. A zero divisor gives -1, and
    // so does a quotient beyond int32, such as 2^30*4/2 = 2^31, while -2^31 itself fits.
    // 100000*100000 = 10^10 only passes if the product is held wider than 32 bits.
    int32_t a, b, c, want;
  } cases[] = {
      {10, 100, 100, 10},  {1, 1, 2, 1},          {-1, 1, 2, -1},   {3, 1, 2, 2},
      {5, 1, 3, 2},        {4, 1, 3, 1},          {-5, 1, 3, -2},   {5, -1, -3, 2},
      {10, 100, 91, 11},   {7, 3, 0, -1},         {0, 5, 7, 0},     {0x40000000, 4, 2, -1},
      {0x40000000, 2, 1, -1}, {-0x40000000, 2, 1, INT32_MIN}, {100000, 100000, 100000, 100000},
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GraphicsTest, SystemColoursResolveAndPlainColoursKeepTheirLowBytes) {
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0u);
  EXPECT_EQ(ColorToRGB(clBtnHighlight), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(clBtnShadow), 0xA0A0A0u);
  EXPECT_EQ(ColorToRGB(clBtnText), 0x000000u);
  // A colour that is not a system colour keeps only its low three bytes; the top byte 0x12 is
  // dropped.
  EXPECT_EQ(ColorToRGB(0x12336699), 0x336699u);
  EXPECT_EQ(GetSystemMetrics(SM_CXHSCROLL), 17);
  EXPECT_EQ(GetSystemMetrics(SM_CYVSCROLL), 17);
  // Red sits in the low byte, which is why R above is 0x0000FF.
  EXPECT_EQ(RGBColor(1, 2, 3), 0x030201u);
}

TEST(RegionTest, RoundRectUpToTwoByTwoLosesOnlyItsCornerPixels) {
  TRegion rr = TRegion::RoundRect(Rect(0, 0, 5, 4), 2, 2);
  TBitmap32 bmp(5, 4, W);
  TCanvas c(bmp);
  c.FillRgn(rr, K);
  // Corner radii of 2 cut exactly one pixel from each corner; radii of 1 cut nothing, so the
  // region stays a plain rectangle.
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{".###.", "#####", "#####", ".###."}));
  EXPECT_TRUE(TRegion::RoundRect(Rect(0, 0, 5, 4), 1, 1).IsRect());
}

TEST(RegionTest, FrameIsTheRingInsideTheRegion) {
  struct Case {
    const char* name;
    TRegion rgn;
    int w, h;
    Map want;
  } cases[] = {
      {"rect 1x1", TRegion::FromRect(Rect(0, 0, 5, 4)), 1, 1, {"#####", "#...#", "#...#", "#####"}},
      {"round 1x1", TRegion::RoundRect(Rect(0, 0, 5, 4), 2, 2), 1, 1, {".###.", "#...#", "#...#", ".###."}},
      {"rect 2x1", TRegion::FromRect(Rect(0, 0, 6, 4)), 2, 1, {"######", "##..##", "##..##", "######"}},
      {"l-shape", TRegion::Union(TRegion::FromRect(Rect(0, 0, 2, 4)), TRegion::FromRect(Rect(0, 2, 5, 4))), 1, 1,
       {"##...", "##...", "#.###", "#####"}},
  };
  for (auto& c : cases) {
    TBitmap32 bmp(c.want[0].size(), c.want.size(), W);
    TCanvas cv(bmp);
    // w and h are the ring's thickness across and down, so the 2x1 case has two-pixel side walls
    // and one-pixel top and bottom rows. The L-shape shows that the ring follows the region's
    // outline, including the inner corner.
    cv.FrameRgn(c.rgn, K, c.w, c.h);
    EXPECT_EQ(AsciiMap(bmp, kLegend), c.want) << c.name;
  }
}

TEST(RegionTest, CombinationsAndContainment) {
  TRegion a = TRegion::FromRect(Rect(0, 0, 4, 4)), b = TRegion::FromRect(Rect(2, 2, 6, 6));
  // a covers 0..3 and b covers 2..5 on both axes, so they meet in the square 2..3. Their union is
  // two overlapping squares and not one rectangle, and the difference keeps (3,1) but not (3,3).
  TRegion i = TRegion::Intersect(a, b), u = TRegion::Union(a, b), s = TRegion::Subtract(a, b);
  EXPECT_EQ(i, TRegion::FromRect(Rect(2, 2, 4, 4)));
  EXPECT_EQ(u.BoundsRect(), Rect(0, 0, 6, 6));
  EXPECT_FALSE(u.IsRect());
  EXPECT_TRUE(u.Contains(5, 5));
  EXPECT_FALSE(u.Contains(5, 1));
  EXPECT_TRUE(s.Contains(3, 1));
  EXPECT_FALSE(s.Contains(3, 3));
  EXPECT_TRUE(TRegion::Intersect(a, TRegion::FromRect(Rect(10, 10, 12, 12))).IsEmpty());
  TRegion moved = a;
  moved.Offset(3, -1);
  EXPECT_EQ(moved.BoundsRect(), Rect(3, -1, 7, 3));
  // A rectangle with equal left and right has no area, whatever its height.
  EXPECT_TRUE(TRegion::FromRect(Rect(3, 3, 3, 9)).IsEmpty());
}

// Every operation against a plain pixel set on a small grid, over seeded random shapes.
TEST(RegionTest, OperationsMatchAPixelModel) {
  std::mt19937 rng(1234);
  // Coordinates run from -2 to 11, so rectangles may come out inverted or empty, and radii up to 6
  // can exceed their size; the checked grid -4..13 reaches past every shape on all sides.
  auto coord = [&] { return int(rng() % 14) - 2; };
  auto shape = [&] {
    TRect r = Rect(coord(), coord(), coord(), coord());
    TRegion g = (rng() % 2) ? TRegion::RoundRect(r, int(rng() % 7), int(rng() % 7)) : TRegion::FromRect(r);
    // One shape in three gains an extra rectangle, which gives non-convex regions.
    if (rng() % 3 == 0) g = TRegion::Union(g, TRegion::FromRect(Rect(coord(), coord(), coord(), coord())));
    return g;
  };
  auto in = [](const TRegion& g, int x, int y) {
    // The model reads the spans directly rather than through Contains.
    for (const auto& s : g.RowSpans(y))
      if (x >= s.X0 && x < s.X1) return true;
    return false;
  };
  for (int round = 0; round < 300; ++round) {
    const TRegion a = shape(), b = shape();
    const TRegion i = TRegion::Intersect(a, b), u = TRegion::Union(a, b), d = TRegion::Subtract(a, b);
    const TRegion f = a.Frame(1, 1);
    TRegion moved = a;
    moved.Offset(1, -1);
    // box grows into the bounding box of a's pixels. When a is empty it stays value-initialised,
    // so BoundsRect of an empty region has to equal TRect{}.
    TRect box{};
    for (int y = -4; y < 14; ++y)
      for (int x = -4; x < 14; ++x) {
        const bool pa = in(a, x, y), pb = in(b, x, y);
        ASSERT_EQ(a.Contains(x, y), pa) << round;
        ASSERT_EQ(in(i, x, y), pa && pb) << round << " and " << x << "," << y;
        ASSERT_EQ(in(u, x, y), pa || pb) << round << " or " << x << "," << y;
        ASSERT_EQ(in(d, x, y), pa && !pb) << round << " minus " << x << "," << y;
        // A 1x1 frame is every pixel of a that has at least one of its four neighbours outside a.
        const bool edge = pa && !(in(a, x - 1, y) && in(a, x + 1, y) && in(a, x, y - 1) && in(a, x, y + 1));
        ASSERT_EQ(in(f, x, y), edge) << round << " frame " << x << "," << y;
        // Offset(1,-1) moves each pixel (x,y) to (x+1,y-1).
        ASSERT_EQ(in(moved, x + 1, y - 1), pa) << round;
        if (pa) box = box.IsEmpty() ? Rect(x, y, x + 1, y + 1)
                                    : Rect(std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                                           std::max(box.Bottom, y + 1));
      }
    ASSERT_EQ(a.BoundsRect(), box) << round;
    ASSERT_EQ(u, TRegion::Union(b, a)) << round;  // one form for one set
    // Intersect and Subtract split a into two disjoint parts, so their union must rebuild a
    // exactly, in the same form.
    ASSERT_EQ(TRegion::Union(i, d), a) << round;
  }
}

TEST(CanvasTest, LinesLeaveOutTheirEndPoint) {
  struct Case {
    const char* name;
    TPoint from, to;
    Map want;
  } cases[] = {
      {"right", {0, 1}, {4, 1}, {".....", "####.", "....."}},
      {"left", {4, 1}, {0, 1}, {".....", ".####", "....."}},
      {"down", {2, 0}, {2, 3}, {"..#..", "..#..", "..#.."}},
      {"up", {2, 2}, {2, 0}, {".....", "..#..", "..#.."}},
      {"diagonal", {0, 0}, {3, 3}, {"#....", ".#...", "..#.."}},
      {"point", {1, 1}, {1, 1}, {".....", ".....", "....."}},
  };
  for (auto& c : cases) {
    TBitmap32 bmp(5, 3, W);
    TCanvas cv(bmp);
    cv.MoveTo(c.from.X, c.from.Y);
    // The end point is never drawn, so a line from a point to itself paints nothing; either way
    // the pen ends on the end point.
    cv.LineTo(c.to.X, c.to.Y);
    EXPECT_EQ(AsciiMap(bmp, kLegend), c.want) << c.name;
    EXPECT_EQ(cv.PenPos(), c.to) << c.name;
  }
}

TEST(CanvasTest, PolylineDrawsEverySegmentButTheLastPointAndKeepsThePenPosition) {
  TBitmap32 bmp(5, 4, W);
  TCanvas cv(bmp);
  cv.MoveTo(4, 3);
  cv.Pen.Color = R;
  // The red polyline stops short of (4,0), where the black one starts. The black one's last point
  // (-1,3) lies off the bitmap, so its final segment reaches and repaints (0,3).
  cv.Polyline({{0, 3}, {0, 0}, {4, 0}});
  cv.Pen.Color = K;
  cv.Polyline({{4, 0}, {4, 3}, {-1, 3}});
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{"rrrr#", "r...#", "r...#", "#####"}));
  // Polyline leaves the pen where MoveTo put it.
  EXPECT_EQ(cv.PenPos(), (TPoint{4, 3}));
  TCanvas clear(bmp);
  clear.Pen.Style = TPenStyle::psClear;
  clear.Polyline({{1, 1}, {3, 1}});
  EXPECT_EQ(bmp.Pixel(1, 1), W);
}

TEST(CanvasTest, FillRectUsesTheBrushAndAClearBrushFillsNothing) {
  TBitmap32 bmp(4, 3, W);
  TCanvas cv(bmp);
  cv.Brush.Color = clBtnFace;
  // Right and bottom edges are exclusive, so Rect(1,1,3,3) fills x and y 1..2, and the system
  // colour is stored resolved.
  cv.FillRect(Rect(1, 1, 3, 3));
  EXPECT_EQ(bmp.Pixel(1, 1), 0xF0F0F0u);
  EXPECT_EQ(bmp.Pixel(2, 2), 0xF0F0F0u);
  EXPECT_EQ(bmp.Pixel(0, 0), W);
  EXPECT_EQ(bmp.Pixel(3, 2), W);
  // A clear brush stops brush fills, but the overload with an explicit colour below still paints.
  cv.Brush.Style = TBrushStyle::bsClear;
  cv.FillRect(Rect(0, 0, 4, 3));
  EXPECT_EQ(bmp.Pixel(0, 0), W);
  cv.FillRect(Rect(-10, -10, 100, 100), K);  // far outside: clipped to the bitmap
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{"####", "####", "####"}));
}

TEST(CanvasTest, ClipRegionAndViewportApplyToEveryOperation) {
  TBitmap32 bmp(6, 4, W);
  TCanvas cv(bmp);
  TRegion clip = TRegion::RoundRect(Rect(1, 0, 6, 4), 2, 2);  // device coordinates
  cv.SelectClipRgn(&clip);
  cv.SetViewportOrg(1, 0);
  // With the origin at (1,0), logical x -1 is device x 0, so this covers the whole bitmap and only
  // the clip shapes the result: column 0 and the round rectangle's four corner pixels stay white.
  cv.FillRect(Rect(-1, 0, 5, 4), K);
  cv.SetPixel(-1, 0, R);  // device (0,0): outside the clip
  // Logical (1,1) is device (2,1), the r in the second row.
  cv.SetPixel(1, 1, R);
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{"..###.", ".#r###", ".#####", "..###."}));
  EXPECT_EQ(cv.GetPixel(-1, 0), clNone);
  // ClipBox reports the clip in logical coordinates, so device x 1..6 becomes 0..5.
  EXPECT_EQ(cv.ClipBox(), Rect(0, 0, 5, 4));
  // The new clip is the old one intersected with logical (0,1,2,3), which is device x 1..2, y
  // 1..2.
  cv.IntersectClipRect(Rect(0, 1, 2, 3));
  EXPECT_EQ(cv.ClipBox(), Rect(0, 1, 2, 3));
  cv.FillRect(Rect(0, 0, 5, 4), G);
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{"..###.", ".gg###", ".gg###", "..###."}));
  cv.SelectClipRgn(nullptr);
  // Without a clip region the box is the whole bitmap, device 0..6, shifted by the origin.
  EXPECT_EQ(cv.ClipBox(), Rect(-1, 0, 5, 4));
}

TEST(CanvasTest, RestoreBringsBackClipViewportAndTools) {
  TBitmap32 bmp(4, 4, W);
  TCanvas cv(bmp);
  cv.Pen.Color = R;
  // SaveDC returns the new depth, starting at 1.
  int level = cv.SaveDC();
  EXPECT_EQ(level, 1);
  cv.SetViewportOrg(2, 2);
  cv.IntersectClipRect(Rect(0, 0, 1, 1));
  cv.Pen.Color = G;
  cv.Brush.Style = TBrushStyle::bsClear;
  cv.MoveTo(1, 1);
  EXPECT_EQ(cv.SaveDC(), 2);
  cv.SetViewportOrg(0, 0);
  // -1 restores the most recent save, level 2, which still held origin (2,2).
  EXPECT_TRUE(cv.RestoreDC(-1));
  EXPECT_EQ(cv.ViewportOrg(), (TPoint{2, 2}));
  // Restoring level 1 brings back the state from before every change: origin, clip, pen, brush and
  // pen position.
  EXPECT_TRUE(cv.RestoreDC(level));
  EXPECT_EQ(cv.ViewportOrg(), (TPoint{0, 0}));
  EXPECT_FALSE(cv.ClipRgn().has_value());
  EXPECT_EQ(cv.Pen.Color, R);
  EXPECT_EQ(cv.Brush.Style, TBrushStyle::bsSolid);
  EXPECT_EQ(cv.PenPos(), (TPoint{0, 0}));
  EXPECT_FALSE(cv.RestoreDC(1));  // nothing saved any more
  EXPECT_FALSE(cv.RestoreDC(-1));
}

TEST(CanvasTest, BitBltCopiesThroughViewportsAndClipsToBothBitmaps) {
  TBitmap32 src(3, 2, W);
  src.SetPixel(0, 0, R);
  src.SetPixel(2, 1, G);
  TBitmap32 dst(4, 3, K);
  TCanvas cv(dst);
  cv.SetViewportOrg(1, 1);
  cv.BitBlt(0, 0, 5, 5, src, 0, 0);  // larger than the source: the rest stays
  // The source's 3x2 pixels land at device (1,1) through (3,2), and everything else stays black.
  EXPECT_EQ(AsciiMap(dst, kLegend), (Map{"####", "#r..", "#..g"}));
  TCanvas from(src);
  from.SetViewportOrg(-1, 0);
  TBitmap32 one(2, 1, K);
  TCanvas to(one);
  to.BitBlt(0, 0, 2, 1, from, 3, 1);  // source device (2,1) and (3,1), the second outside
  // The pixel with no source behind it stays black.
  EXPECT_EQ(AsciiMap(one, kLegend), (Map{"g#"}));
}

TEST(CanvasTest, BitBltWithinOneBitmapHandlesOverlap) {
  TBitmap32 bmp(5, 1, W);
  bmp.SetPixel(0, 0, R);
  bmp.SetPixel(1, 0, G);
  TCanvas cv(bmp);
  // Copying x 0..2 onto 1..3 reads the source as it was before the copy; a plain forward copy
  // would smear r across and give rrrr.
  cv.BitBlt(1, 0, 3, 1, bmp, 0, 0);
  EXPECT_EQ(AsciiMap(bmp, kLegend), (Map{"rrg.."}));
}
}  // namespace
