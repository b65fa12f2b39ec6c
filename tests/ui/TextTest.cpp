/*
 * Checks the canvas's text support against real font files: face lookup and metrics, measured
 * widths, DrawText layout under its flags, and the pixels drawn on a white bitmap. Most tests
 * share one fixture: a 120 x 60 white bitmap and a canvas set to an 11-pixel black DejaVu Sans
 * with a clear brush. The fixture's Draw helper repaints the bitmap white, draws once and returns
 * the box of non-white pixels, so results compare as rectangles or as whole bitmaps. The 13-pixel
 * line height used throughout is the face's ascent of 10 plus its descent of 3.
 */
#include <gtest/gtest.h>

#include "gdi/Canvas.h"

namespace {
constexpr TColor kPaper = 0xFFFFFF, kInk = 0x000000;

// The bounding box of every pixel that differs from the paper (empty when none does).
TRect InkBox(const TBitmap32& bmp, TColor paper = kPaper) {
  // Starts inverted, with left and top at the far edges and right and bottom at zero, so the first
  // inked pixel sets all four sides at once.
  TRect box{bmp.Width(), bmp.Height(), 0, 0};
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      if (bmp.Pixel(x, y) != paper) {
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        // Right and bottom are exclusive, hence the + 1: a single inked pixel at (4, 6) gives the
        // box (4, 6, 5, 7).
        box.Right = std::max(box.Right, x + 1);
        box.Bottom = std::max(box.Bottom, y + 1);
      }
  // With no ink the box stays inverted, so it becomes the default rectangle and every "no ink"
  // result compares equal.
  return box.IsEmpty() ? TRect{} : box;
}

struct TextFixture : ::testing::Test {
  TBitmap32 bmp{120, 60, kPaper};
  TCanvas cv{bmp};
  void SetUp() override {
    cv.Font.Name = "DejaVu Sans";
    // A negative height is the character height without leading; the font test shows it gives a
    // 13-pixel cell.
    cv.Font.Height = -11;
    cv.Font.Color = kInk;
    // A clear brush leaves the paper around the glyphs untouched, so only ink differs from white.
    cv.Brush.Style = TBrushStyle::bsClear;
  }
  TRect Draw(const std::u16string& s, TRect r, uint32_t flags) {
    // Setting the same size with the paper colour wipes the previous drawing, so each call's box
    // covers only its own text.
    bmp.SetSize(bmp.Width(), bmp.Height(), kPaper);
    cv.DrawText(s, r, flags);
    return InkBox(bmp);
  }
};

TEST(FontTest, FamiliesResolveThroughFontconfigWithWindowsStyleHeights) {
  auto dejavu = GetFontFace("DejaVu Sans", -11, 0);
  EXPECT_NE(dejavu->File().find("DejaVuSans.ttf"), std::string::npos) << dejavu->File();
  EXPECT_EQ(dejavu->Metrics().Ascent, 10);
  EXPECT_EQ(dejavu->Metrics().Descent, 3);
  EXPECT_EQ(dejavu->Metrics().Height, 13);
  EXPECT_GT(dejavu->Metrics().AveCharWidth, 3);
  // A positive height is the cell: 13 gives back the 11-pixel characters.
  auto cell = GetFontFace("DejaVu Sans", 13, 0);
  EXPECT_EQ(cell->Metrics().Height, 13);
  {
    // Each face's glyphs are read while that face's lock is held.
    std::lock_guard<std::mutex> a(dejavu->Lock()), b(cell->Lock());
    EXPECT_EQ(cell->Glyph(U'W').Advance, dejavu->Glyph(U'W').Advance);
  }
  EXPECT_FALSE(GetFontFace("Tahoma", -11, 0)->File().empty());
  EXPECT_EQ(GetFontFace("DejaVu Sans", -11, 0), dejavu);  // cached
  auto bold = GetFontFace("DejaVu Sans", -11, fsBold);
  std::lock_guard<std::mutex> a(dejavu->Lock()), b(bold->Lock());
  // Bold only has to be no narrower than regular; its coverage must differ.
  EXPECT_GT(bold->Glyph(U'm').Advance, dejavu->Glyph(U'm').Advance - 1);
  EXPECT_NE(bold->Glyph(U'm').Coverage, dejavu->Glyph(U'm').Coverage);
  // Characters the font lacks share its one missing-glyph picture, so the cache stays bounded.
  EXPECT_EQ(&dejavu->Glyph(U'\U000F0000'), &dejavu->Glyph(U'\U000F0001'));
  EXPECT_NE(&dejavu->Glyph(U'a'), &dejavu->Glyph(U'b'));
}

TEST_F(TextFixture, ExtentsAddUpAndCalcRectBoundsTheText) {
  const int wa = cv.TextWidth(u"Pause"), wb = cv.TextWidth(u" Resume");
  EXPECT_GT(wa, 15);
  EXPECT_EQ(cv.TextWidth(u"Pause Resume"), wa + wb);
  EXPECT_EQ(cv.TextExtent(u"").cx, 0);
  // One line is ascent 10 plus descent 3.
  EXPECT_EQ(cv.TextHeight(u"x"), 13);
  struct Case {
    const char* name;
    std::u16string text;
    int width;
    uint32_t flags;
    int wantWidth, wantLines;
  } cases[] = {
      {"single", u"Pause Resume", 10, DT_SINGLELINE, wa + wb, 1},
      {"line feeds", u"Pause\r\nPause\nPause", 200, 0, wa, 3},
      {"word break", u"Pause Pause Pause", wa * 2 + cv.TextWidth(u" ") + 1, DT_WORDBREAK, wa * 2 + cv.TextWidth(u" "), 2},
      {"long word", u"Pause Resume", 5, DT_WORDBREAK, wb - cv.TextWidth(u" "), 2},
      {"no break without the flag", u"Pause Pause Pause", 10, 0, 3 * wa + 2 * cv.TextWidth(u" "), 1},
      {"prefix", u"&Pause", 200, DT_SINGLELINE, wa, 1},
      {"double ampersand", u"a&&b", 200, DT_SINGLELINE, cv.TextWidth(u"a&b"), 1},
      {"no prefix", u"a&&b", 200, DT_SINGLELINE | DT_NOPREFIX, cv.TextWidth(u"a&&b"), 1},
  };
  // In each case the rectangle's width is the wrap limit. DT_CALCRECT resizes the rectangle to fit
  // the text but keeps its top-left, and both its height and the return value are 13 per line. A
  // word wider than the limit stays whole on its own line, so "long word" measures as "Resume",
  // the wider of the two words. In "word break" the space that ends the first line is not counted
  // in the width.
  for (const auto& c : cases) {
    TRect r = Rect(3, 4, 3 + c.width, 50);
    int h = cv.DrawText(c.text, r, c.flags | DT_CALCRECT);
    EXPECT_EQ(r.Width(), c.wantWidth) << c.name;
    EXPECT_EQ(r.Height(), 13 * c.wantLines) << c.name;
    EXPECT_EQ(h, 13 * c.wantLines) << c.name;
    EXPECT_EQ(r.Left, 3) << c.name;
    EXPECT_EQ(r.Top, 4) << c.name;
  }
  EXPECT_EQ(bmp, TBitmap32(120, 60, kPaper)) << "calc-rect draws nothing";
}

TEST_F(TextFixture, TabsExpandToEightAverageCharacters) {
  // Tab stops fall every eight average character widths from the rectangle's left, so "ab\t"
  // reaches the same first stop as "\t" alone.
  const int tab = 8 * cv.GetTextMetrics().AveCharWidth;
  TRect r = Rect(0, 0, 200, 20);
  cv.DrawText(u"\tX", r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
  EXPECT_EQ(r.Width(), tab + cv.TextWidth(u"X"));
  r = Rect(0, 0, 200, 20);
  cv.DrawText(u"ab\tX", r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
  EXPECT_EQ(r.Width(), tab + cv.TextWidth(u"X"));
  // Drawn: the X after the tab lands where an X drawn at the tab stop does.
  TRect expanded = Draw(u"\tX", Rect(0, 0, 120, 20), DT_SINGLELINE | DT_EXPANDTABS);
  TRect atStop = Draw(u"X", Rect(tab, 0, 120, 20), DT_SINGLELINE);
  EXPECT_EQ(expanded, atStop);
}

TEST_F(TextFixture, AlignmentAndVerticalCentreMoveTheInkExactly) {
  const TRect box = Rect(10, 5, 110, 45);  // 100 x 40
  const int w = cv.TextWidth(u"Clear");
  const TRect left = Draw(u"Clear", box, DT_SINGLELINE);
  ASSERT_FALSE(left.IsEmpty());
  struct Case {
    const char* name;
    uint32_t flags;
    int dx, dy;
  } cases[] = {
      {"centre", DT_SINGLELINE | DT_CENTER, (100 - w) / 2, 0},
      {"right", DT_SINGLELINE | DT_RIGHT, 100 - w, 0},
      {"vcentre", DT_SINGLELINE | DT_VCENTER, 0, (40 - 13) / 2},
      {"bottom", DT_SINGLELINE | DT_BOTTOM, 0, 40 - 13},
      {"vcentre needs single line", DT_VCENTER, 0, 0},
  };
  // The offsets use integer division of the spare room: a 13-pixel line centred in 40 pixels moves
  // down (40 - 13) / 2 = 13. DT_VCENTER without DT_SINGLELINE leaves the text at the top.
  for (const auto& c : cases) {
    TRect got = Draw(u"Clear", box, c.flags);
    TRect want = left;
    want.Offset(c.dx, c.dy);
    EXPECT_EQ(got, want) << c.name;
  }
  TRect r = box;
  // The return value is the bottom of the text measured from the rectangle's top: 13 of centring
  // plus 13 of line gives 26. Without DT_CALCRECT the rectangle comes back unchanged.
  EXPECT_EQ(cv.DrawText(u"Clear", r, DT_SINGLELINE | DT_VCENTER), (40 - 13) / 2 + 13);
  EXPECT_EQ(r, box);
}

TEST_F(TextFixture, PrefixUnderlinesItsCharacterOnly) {
  TRect plain = Draw(u"Save", Rect(0, 0, 120, 20), DT_SINGLELINE);
  TBitmap32 plainBmp = bmp;
  TRect marked = Draw(u"&Save", Rect(0, 0, 120, 20), DT_SINGLELINE);
  // The underline row is one below the baseline, and the baseline lies the ascent below the top.
  const int sw = cv.TextWidth(u"S"), base = cv.GetTextMetrics().Ascent;
  EXPECT_GT(marked.Bottom, plain.Bottom - 1);
  // The underline row: ink across the S's advance, none under the rest.
  const int uy = base + 1;
  for (int x = 0; x < sw; ++x) EXPECT_EQ(bmp.Pixel(x, uy), kInk) << x;
  for (int x = sw; x < 40; ++x) EXPECT_EQ(bmp.Pixel(x, uy), plainBmp.Pixel(x, uy)) << x;
  Draw(u"&Save", Rect(0, 0, 120, 20), DT_SINGLELINE | DT_NOPREFIX);
  // With DT_NOPREFIX the ampersand is drawn as a character, so the result differs from the plain
  // word.
  EXPECT_NE(bmp, plainBmp);
}

TEST_F(TextFixture, EndEllipsisCutsTheLineToFit) {
  // The target width is exactly that of "Hello...", so the ellipsis keeps as many letters as fit,
  // and the drawn result must match drawing that string directly.
  const int w = cv.TextWidth(u"Hello...");
  TRect r = Rect(0, 0, w, 20);
  TRect calc = r;
  cv.DrawText(u"Hello world", calc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_EQ(calc.Width(), w);
  Draw(u"Hello world", r, DT_SINGLELINE | DT_END_ELLIPSIS);
  TBitmap32 cut = bmp;
  Draw(u"Hello...", r, DT_SINGLELINE);
  EXPECT_EQ(cut, bmp);
  Draw(u"Hi", r, DT_SINGLELINE | DT_END_ELLIPSIS);  // fits: unchanged
  TBitmap32 shortText = bmp;
  Draw(u"Hi", r, DT_SINGLELINE);
  EXPECT_EQ(shortText, bmp);
}

TEST_F(TextFixture, LongTextsAreCutAndBrokenInOnePass) {
  // A log line of any length in a list cell: as many characters as fit before the dots.
  const std::u16string line(200000, u'a');
  const int a = cv.TextWidth(u"a"), dots = cv.TextWidth(u"...");
  TRect r = Rect(0, 0, 100, 20);
  cv.DrawText(line, r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  // Whole characters fit into the room left after the dots, then the dots follow. If a were 6 and
  // dots 12, (100 - 12) / 6 = 14 characters would give 84 + 12 = 96.
  EXPECT_EQ(r.Width(), (100 - dots) / a * a + dots);
  // Many short words: lines of as many words as fit.
  std::u16string words;
  for (int i = 0; i < 50000; ++i) words += u"ab ";
  const int ab = cv.TextWidth(u"ab"), sp = cv.TextWidth(u" ");
  // A line of n words holds n - 1 spaces, so n fits when n * ab + (n - 1) * sp <= 60, which gives
  // n <= (60 + sp) / (ab + sp).
  const int perLine = (60 + sp) / (ab + sp);
  r = Rect(0, 0, 60, 20);
  cv.DrawText(words, r, DT_WORDBREAK | DT_CALCRECT);
  // The line count is rounded up, times 13 per line; the width is one full line without its
  // trailing space.
  EXPECT_EQ(r.Height(), (50000 + perLine - 1) / perLine * 13);
  EXPECT_EQ(r.Width(), perLine * ab + (perLine - 1) * sp);
}

TEST_F(TextFixture, SurrogatePairsAreOneCharacterAndLoneHalvesAreReplaced) {
  const std::u16string pair = u"\U0001F600", lone = u"\xD83D", replacement = u"\xFFFD";
  EXPECT_EQ(pair.size(), 2u);
  // A lone high surrogate measures as U+FFFD, and a full pair measures as one character.
  EXPECT_EQ(cv.TextWidth(lone), cv.TextWidth(replacement));
  EXPECT_EQ(cv.TextWidth(pair + pair), 2 * cv.TextWidth(pair));
}

TEST_F(TextFixture, TextIsClippedToItsRectangleUnlessTold) {
  TRect r = Rect(10, 10, 20, 15);
  // The 10 x 5 rectangle is too small for four W's on a 13-pixel line, so clipping shows on both
  // the right and the bottom.
  TRect ink = Draw(u"WWWW", r, DT_SINGLELINE);
  EXPECT_GE(ink.Left, 10);
  EXPECT_LE(ink.Right, 20);
  EXPECT_LE(ink.Bottom, 15);
  TRect free = Draw(u"WWWW", r, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(free.Right, 20);
  EXPECT_GT(free.Bottom, 15);
  // The canvas clip region applies too.
  TRegion clip = TRegion::FromRect(Rect(0, 0, 15, 60));
  // The selected clip region stays on the canvas for later draws and limits even DT_NOCLIP text.
  cv.SelectClipRgn(&clip);
  TRect clipped = Draw(u"WWWW", r, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_LE(clipped.Right, 15);
}

TEST_F(TextFixture, SolidBrushFillsTheLineCellAndSystemColoursResolve) {
  cv.Brush.Style = TBrushStyle::bsSolid;
  cv.Brush.Color = clBtnFace;
  cv.Font.Color = clBtnShadow;
  const int w = cv.TextWidth(u"Hi");
  // A solid brush fills the whole line cell: the text's width across and 13 rows down from the
  // top. The ink box is therefore the cell, not the glyph outlines.
  TRect ink = Draw(u"Hi", Rect(4, 6, 100, 40), DT_SINGLELINE);
  EXPECT_EQ(ink, Rect(4, 6, 4 + w, 19));
  // Every pixel of the cell lies between the shadow grey and the face, and some reach well down.
  int darkest = 255;
  for (int y = 6; y < 19; ++y)
    for (int x = 4; x < 4 + w; ++x) {
      TColor p = bmp.Pixel(x, y);
      // Grey text blended over the grey face gives grey pixels only, none darker than 0xA0.
      ASSERT_TRUE(GetRValue(p) == GetGValue(p) && GetGValue(p) == GetBValue(p)) << std::hex << p;
      ASSERT_GE(GetRValue(p), 0xA0);
      darkest = std::min(darkest, int(GetRValue(p)));
    }
  EXPECT_LT(darkest, 0xC0);
  // The cell's top-left pixel is background only, and clBtnFace resolves to 0xF0F0F0.
  EXPECT_EQ(bmp.Pixel(4, 6), 0xF0F0F0u);
  // TextOut with the viewport moved lands at the same device place.
  bmp.SetSize(120, 60, kPaper);
  // With the viewport origin at (-4, -6), logical (8, 12) maps to device (4, 6), the corner that
  // DrawText used above.
  cv.SetViewportOrg(-4, -6);
  cv.TextOut(8, 12, u"Hi");
  EXPECT_EQ(InkBox(bmp), ink);
}
}  // namespace
