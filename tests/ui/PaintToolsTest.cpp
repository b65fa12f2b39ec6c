/*
 * Checks the colour and drawing helpers against fixed expectations. The colour half covers RGB to
 * HSL and back, on a scale where lightness reaches 240 for white, and darkening or lightening by
 * lightness steps. The drawing half covers a vertical gradient stepped row by row, a bevel frame
 * of a given width, and painting a parent's picture behind a control. Pixel results are compared
 * channel by channel or as character maps through AsciiMap. Each drawing test also checks what the
 * helper leaves in the canvas state it touched: the pen, the viewport origin or the clip region.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "UiTestSupport.h"
#include "luPaintTools.h"
#include "nvHSLUtils.h"
#include "nvPaintTools.h"

namespace {
using Map = std::vector<std::string>;

// Holds the three HSL components as ints, so results compare with == and print as numbers in
// failures. PrintTo is the hook gtest looks up to print such a value.
struct Hsl {
  int h, s, l;
  friend bool operator==(const Hsl&, const Hsl&) = default;
};
// Collects the three out-parameters of RGBToHSL into one comparable value.
Hsl ToHsl(TColor c) {
  uint8_t h, s, l;
  RGBToHSL(c, h, s, l);
  return {h, s, l};
}
void PrintTo(const Hsl& v, std::ostream* os) { *os << "(" << v.h << "," << v.s << "," << v.l << ")"; }

TEST(ColourRoutinesTest, RgbToHslVectors) {
  struct Case {
    TColor in;
    Hsl want;
  } cases[] = {
      {0xD1D1D1, {0, 0, 197}},   {0x336699, {20, 120, 96}}, {0x0000FF, {0, 240, 120}},
      {0x00FF00, {80, 240, 120}}, {0xFF0000, {160, 240, 120}}, {0x0100FF, {240, 240, 120}},  // red short of the circle
      {0x000000, {0, 0, 0}},     {0xFFFFFF, {0, 0, 240}},    {clBtnFace, {0, 0, 226}},  // system colour resolved
  };
  for (const auto& c : cases) EXPECT_EQ(ToHsl(c.in), c.want) << std::hex << c.in;
}

TEST(ColourRoutinesTest, HslToRgbVectors) {
  struct Case {
    int h, s, l;
    TColor want;
  } cases[] = {
      {239, 240, 120, 0x0000FF}, {240, 240, 120, 0x0006FF},  // hue divided by 239
      {80, 240, 120, 0x02FF00},  {160, 240, 120, 0xFF0004},  {0, 0, 197, 0xD1D1D1},
      {20, 120, 96, 0x336699},   {0, 0, 240, 0xFFFFFF},      {0, 0, 255, 0xFFFFFF},
      {0, 0, 0, 0x000000},       {120, 240, 250, 0xFFFFFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HSLToRGB(uint8_t(c.h), uint8_t(c.s), uint8_t(c.l)), c.want) << c.h << "," << c.s << "," << c.l;
}

TEST(ColourRoutinesTest, SaturationAboveTheScaleClampsAChannelAtZeroInsteadOfWrapping) {
  // l = 60, s = 255: the lowest channel falls just below 0 and would wrap to 252.
  TColor c = HSLToRGB(0, 255, 60);
  EXPECT_EQ(GetBValue(c), 0);
  EXPECT_EQ(GetGValue(c), 0);
  EXPECT_EQ(GetRValue(c), 131);
}

// Each of the 256 greys goes to HSL and back. The result must stay grey, and only the fifteen
// listed levels may differ from the start, by exactly one.
TEST(ColourRoutinesTest, AllGreysSurviveTheRoundTripBarFifteenOneLevelOff) {
  const std::set<int> offByOne{0x09, 0x19, 0x2B, 0x3B, 0x4D, 0x5D, 0x6F, 0x7F, 0x91, 0xA1, 0xB3, 0xC3, 0xD5, 0xE5, 0xF7};
  for (int v = 0; v < 256; ++v) {
    TColor grey = RGBColor(uint8_t(v), uint8_t(v), uint8_t(v));
    Hsl hsl = ToHsl(grey);
    TColor back = HSLToRGB(uint8_t(hsl.h), uint8_t(hsl.s), uint8_t(hsl.l));
    ASSERT_EQ(GetRValue(back), GetGValue(back)) << v;
    ASSERT_EQ(GetRValue(back), GetBValue(back)) << v;
    int diff = GetRValue(back) - v;
    EXPECT_EQ(std::abs(diff), offByOne.count(v) ? 1 : 0) << "grey " << v << " came back as " << int(GetRValue(back));
  }
  // The one-level miss goes either way: 0x09 comes back as 0x08, while 0x19 comes back as 0x1A and
  // 0x7F as 0x80.
  EXPECT_EQ(HSLToRGB(0, 0, uint8_t(ToHsl(0x090909).l)), 0x080808u);
  EXPECT_EQ(HSLToRGB(0, 0, uint8_t(ToHsl(0x191919).l)), 0x1A1A1Au);
  EXPECT_EQ(HSLToRGB(0, 0, uint8_t(ToHsl(0x7F7F7F).l)), 0x808080u);
}

// Darker and lighter move the lightness on the 240 scale. 0xD1D1D1 has lightness 197 by the first
// HSL vector, so darkening by 197 reaches black, and darkening by 10 leaves 187, which converts
// back to 0xC7C7C7. 0x336699 has lightness 96, so lightening it by 144 reaches 240, which is
// white. Steps past either end stop at black or white.
TEST(ColourRoutinesTest, DarkerAndLighterVectors) {
  struct Case {
    const char* what;
    TColor got, want;
  } cases[] = {
      {"darker D1 10", DarkerColor(0xD1D1D1, 10), 0xC7C7C7},   {"darker 92 20", DarkerColor(0x929292, 20), 0x7C7C7C},
      {"lighter D1 30", LighterColor(0xD1D1D1, 30), 0xF1F1F1}, {"lighter 57 40", LighterColor(0x575757, 40), 0x828282},
      {"darker to black", DarkerColor(0xD1D1D1, 197), 0x000000}, {"darker past black", DarkerColor(0x336699, 255), 0x000000},
      {"lighter to white", LighterColor(0x336699, 144), 0xFFFFFF}, {"lighter capped", LighterColor(0xFFFFFF, 255), 0xFFFFFF},
      {"darker 0", DarkerColor(0xD1D1D1, 0), 0xD1D1D1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // MinWord gives the smaller of its two arguments, and either one when they are equal.
  EXPECT_EQ(MinWord(300, 255), 255);
  EXPECT_EQ(MinWord(7, 7), 7);
  EXPECT_EQ(MinWord(0, 65535), 0);
}

// One channel of each gradient row at column x.
std::vector<int> RowsOf(const TBitmap32& bmp, int x) {
  std::vector<int> v;
  for (int y = 0; y < bmp.Height(); ++y) v.push_back(GetRValue(bmp.Pixel(x, y)));
  return v;
}

TEST(GradientTest, RowsFollowTheSinglePrecisionStepWithTheCeiling) {
  {  // 24 rows falling: the last row stays above the bottom colour.
    TBitmap32 bmp(3, 24, 0x123456);
    TCanvas cv(bmp);
    // Going from 209 down to 146 over 24 rows, the step is 63 / 24 = 2.625 and each row rounds up.
    // Row 1 is 206.375, giving 207, and row 23 is 148.625, giving 149, so the bottom colour itself
    // is never reached.
    DrawGradient(cv, Rect(0, 0, 2, 24), 0xD1D1D1, 0x929292);
    std::vector<int> rows = RowsOf(bmp, 0);
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 6), (std::vector<int>{209, 207, 204, 202, 199, 196}));
    EXPECT_EQ(rows.back(), 149);
    for (int y = 0; y < 24; ++y) {
      // Column 1 lies inside the rectangle and must match column 0; only the low 24 bits of column
      // 0 are compared.
      EXPECT_EQ(bmp.Pixel(1, y), bmp.Pixel(0, y) & 0xFFFFFF);
      EXPECT_EQ(GetBValue(bmp.Pixel(0, y)), rows[size_t(y)]);
      EXPECT_EQ(bmp.Pixel(2, y), 0x123456u) << "right edge is exclusive";
    }
    // The pen is left holding the colour of the last row drawn.
    EXPECT_EQ(cv.Pen.Color, RGBColor(149, 149, 149));
  }
  {  // 300 rows rising by a third: 1/3 held as 0.33333334 lifts row 3 to 2.
    TBitmap32 bmp(1, 300);
    TCanvas cv(bmp);
    // Rising 100 over 300 rows, row 299 comes to about 99.67, which rounds up to exactly the
    // bottom colour.
    DrawGradient(cv, Rect(0, 0, 1, 300), 0x000000, 0x646464);
    std::vector<int> rows = RowsOf(bmp, 0);
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 8), (std::vector<int>{0, 1, 1, 2, 2, 2, 3, 3}));
    EXPECT_EQ(bmp.Pixel(0, 299), 0x646464u);
  }
}

TEST(GradientTest, EmptyAndSingleRowRectangles) {
  TBitmap32 bmp(4, 4, 0xFFFFFF);
  TCanvas cv(bmp);
  cv.Pen.Color = 0x010203;
  // A zero-height rectangle and one whose bottom lies above its top both draw nothing and leave
  // the pen colour as it was.
  for (TRect r : {Rect(0, 2, 4, 2), Rect(0, 3, 4, 1)}) {
    DrawGradient(cv, r, 0x0000FF, 0xFF0000);
    EXPECT_EQ(cv.Pen.Color, 0x010203u);
  }
  EXPECT_EQ(bmp, TBitmap32(4, 4, 0xFFFFFF));
  // A one-row rectangle gets only the top colour.
  DrawGradient(cv, Rect(1, 1, 3, 2), 0x0000FF, 0xFF0000);
  EXPECT_EQ(AsciiMap(bmp, {{0xFFFFFF, '.'}, {0x0000FF, 'r'}}), (Map{"....", ".rr.", "....", "...."}));
}

TEST(BevelFrameTest, RingsAsPixelMaps) {
  constexpr TColor L = 0x0000FF, D = 0x00FF00;
  const std::map<TColor, char> legend{{0xFFFFFF, '.'}, {L, 'L'}, {D, 'D'}};
  struct Case {
    int width;
    Map want;
  } cases[] = {
      {1, {"LLLLLD", "L....D", "L....D", "L....D", "DDDDDD"}},
      {2, {"LLLLLD", "LLLLDD", "LL..DD", "LDDDDD", "DDDDDD"}},
      {0, {"......", "......", "......", "......", "......"}},
  };
  for (const auto& c : cases) {
    TBitmap32 bmp(6, 5, 0xFFFFFF);
    TCanvas cv(bmp);
    cv.Pen.Width = 3;
    TRect r = Rect(0, 0, 6, 5);
    // Width 1 draws a one-pixel ring: L along the top row and left column, D along the right
    // column and bottom row, with D taking the top-right corner. Width 2 adds a second ring inside
    // the first; width 0 draws nothing.
    DrawBevelFrame(cv, r, L, D, c.width);
    EXPECT_EQ(AsciiMap(bmp, legend), c.want) << "width " << c.width;
    // Afterwards the pen width is 1 whatever it was set to before, and the rectangle passed in is
    // unchanged.
    EXPECT_EQ(cv.Pen.Width, 1);
    EXPECT_EQ(r, Rect(0, 0, 6, 5));
  }
}

TEST(ParentBackgroundTest, ParentPaintsShiftedAndClippedAndTheCanvasStateComesBack) {
  TBitmap32 bmp(4, 3, 0xFFFFFF);
  TCanvas cv(bmp);
  cv.SetViewportOrg(0, 0);
  // The parent's client is 6 x 4; the control lies at (3, 2), so its last column and row are
  // outside the parent's client.
  int calls = 0;
  // The callback paints in the parent's client coordinates, shifted so the control's corner (3, 2)
  // lands on (0, 0) and clipped to the parent's 6 x 4 client. That leaves columns 0 to 2 and rows
  // 0 to 1 of the control covered, and the parent's pixel (4, 3) lands on the control's (1, 1).
  DrawParentBackground(cv, 3, 2, 6, 4, [&](TCanvas& p) {
    ++calls;
    p.FillRect(Rect(0, 0, 100, 100), 0x0000FF);
    p.SetPixel(4, 3, 0x00FF00);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(AsciiMap(bmp, {{0xFFFFFF, '.'}, {0x0000FF, 'r'}, {0x00FF00, 'g'}}), (Map{"rrr.", "rgr.", "...."}));
  EXPECT_EQ(cv.ViewportOrg(), (TPoint{0, 0}));
  EXPECT_FALSE(cv.ClipRgn().has_value());
  // Even when the parent's painting throws, the viewport origin and clip region are back to what
  // they were once the exception has left.
  EXPECT_THROW(DrawParentBackground(cv, 0, 0, 4, 3, [](TCanvas&) { throw std::runtime_error("paint"); }),
               std::runtime_error);
  EXPECT_EQ(cv.ViewportOrg(), (TPoint{0, 0}));
  EXPECT_FALSE(cv.ClipRgn().has_value());
}

TEST(ParentBackgroundTest, NoParentDrawsNothing) {
  TBitmap32 bmp(2, 2, 0xFFFFFF);
  TCanvas cv(bmp);
  TRegion clip = TRegion::FromRect(Rect(0, 0, 1, 1));
  cv.SelectClipRgn(&clip);
  cv.SetViewportOrg(1, 1);
  // A null painter draws nothing and keeps the clip region and origin that were set beforehand.
  DrawParentBackground(cv, 0, 0, 2, 2, nullptr);
  EXPECT_EQ(bmp, TBitmap32(2, 2, 0xFFFFFF));
  EXPECT_EQ(cv.ViewportOrg(), (TPoint{1, 1}));
  EXPECT_EQ(*cv.ClipRgn(), clip);
}
}  // namespace
