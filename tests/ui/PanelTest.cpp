/*
 * Checks how the panel paints and behaves on a live form. The tests cover which edges each line
 * set draws, the engraved caption of a disabled panel, caption alignment, and transparency over a
 * parent's picture with OnDrawFace drawing last. They also cover which setters invalidate, the
 * keys the panel keeps and the one-pixel inset its children get. The fixture builds a form holding
 * a small panel. Picture lets the kernel finish pending painting and then cuts the panel's
 * rectangle out of the form's surface, so every expectation is about pixels that actually reached
 * the form.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiKernelFixture.h"
#include "UiTestSupport.h"
#include "nvButton.h"
#include "nvPanelUnit.h"
#include "win/Forms.h"

namespace {

// kHigh equals the panel's default highlight colour, so the line sets show in it without being
// set. kShadow differs from every other colour in the legend.
constexpr TColor kFace = 0xC8C8C8, kHigh = 0x535353, kShadow = 0x00FF00;

// A 7 x 5 panel at (3, 2) on a form of another colour.
class PanelTest : public UiKernelTest {
 protected:
  void SetUp() override {
    UiKernelTest::SetUp();
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 200, 60);
    Form->SetColor(0x102030);
    Panel = new TnvPanel(Form.get());
    Panel->SetBounds(3, 2, 7, 5);
    Panel->SetParent(Form.get());
    Panel->SetColor(kFace);
    Form->Show();
  }
  void TearDown() override {
    Form.reset();
    UiKernelTest::TearDown();
  }
  // Maps the panel's client origin into form coordinates by way of the screen. In the fixture's
  // layout o - f is (3, 2), so the picture is form pixels (3..9, 2..6).
  TBitmap32 Picture() {
    Kernel.ProcessMessages();
    TBitmap32 b(Panel->Width(), Panel->Height());
    TPoint o = Panel->ClientToScreen({0, 0});
    TPoint f = Form->ClientToScreen({0, 0});
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, Form->Surface().Pixel(o.X - f.X + x, o.Y - f.Y + y));
    return b;
  }
  std::unique_ptr<TForm> Form;
  TnvPanel* Panel;
};

TEST_F(PanelTest, LineSetsDrawTheirEdgesInTheHighlightColourAndAllFourDrawTheBevelFrame) {
  using Map = std::vector<std::string>;
  const std::map<TColor, char> legend{{kFace, '.'}, {kHigh, 'h'}, {kShadow, 's'}};
  struct Case {
    TLines lines;
    Map want;
  } cases[] = {
      {0, {".......", ".......", ".......", ".......", "......."}},
      {lpTop | lpBottom, {"hhhhhhh", ".......", ".......", ".......", "hhhhhhh"}},
      {lpLeft | lpRight, {"h.....h", "h.....h", "h.....h", "h.....h", "h.....h"}},
      {lpTop | lpLeft | lpRight, {"hhhhhhh", "h.....h", "h.....h", "h.....h", "h.....h"}},
      {lpAll, {"hhhhhhs", "h.....s", "h.....s", "h.....s", "sssssss"}},
  };
  // With every line drawn, the right column and bottom row take the shadow colour, including the
  // top-right and bottom-left corners, as in a width-1 bevel frame. The partial sets draw plain
  // lines in the highlight colour only.
  Panel->SetColorShadow(kShadow);
  for (const auto& c : cases) {
    Panel->SetDrawLines(c.lines);
    EXPECT_EQ(AsciiMap(Picture(), legend), c.want) << int(c.lines);
  }
}

// Stops at the first pixel that satisfies pred; an empty bitmap gives false.
bool Contains(const TBitmap32& b, const std::function<bool(TColor)>& pred) {
  for (TColor c : b.Pixels())
    if (pred(c)) return true;
  return false;
}

TEST_F(PanelTest, ADisabledPanelEngravesItsCaptionInHighlightAndShadow) {
  Panel->SetBounds(3, 2, 120, 27);
  Panel->SetDrawLines(0);
  Panel->SetColor(0x808080);
  Panel->SetCaption(u"Caption");
  Panel->SetFont(TFont{"DejaVu Sans", -11, 0, clBlack});
  TBitmap32 enabled = Picture();
  // Enabled, the caption is dark ink on grey, with no white anywhere.
  EXPECT_TRUE(Contains(enabled, [](TColor c) { return GetRValue(c) < 0x30; }));
  EXPECT_FALSE(Contains(enabled, [](TColor c) { return c == 0xFFFFFF; }));
  Panel->SetEnabled(false);
  TBitmap32 disabled = Picture();
  // Disabled, the caption appears in white and in 0xA0A0A0, and no dark ink remains.
  EXPECT_TRUE(Contains(disabled, [](TColor c) { return c == 0xFFFFFF; }));
  EXPECT_TRUE(Contains(disabled, [](TColor c) { return c == 0xA0A0A0; }));
  EXPECT_FALSE(Contains(disabled, [](TColor c) { return GetRValue(c) < 0x60; }));
  // The shadow pass lies over the highlight one pixel up and left: the highlight's top-left ink
  // is shadow-coloured wherever the two overlap, so the picture is not just a shifted copy.
  EXPECT_NE(disabled, enabled);
}

TEST_F(PanelTest, TheCaptionIsOneVerticallyCentredLineInItsAlignment) {
  Panel->SetBounds(3, 2, 120, 27);
  Panel->SetDrawLines(0);
  Panel->SetColor(0xFFFFFF);
  Panel->SetCaption(u"A long caption\nwith a break");
  Panel->SetFont(TFont{"DejaVu Sans", -11, 0, clBlack});
  // Returns the first and last ink columns and the top and bottom ink rows, each -1 if every pixel
  // is white.
  auto inkColumns = [](const TBitmap32& b) {
    int first = -1, last = -1, top = -1, bottom = -1;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (b.Pixel(x, y) != 0xFFFFFF) {
          if (first < 0 || x < first) first = x;
          last = std::max(last, x);
          if (top < 0) top = y;
          bottom = y;
        }
    return std::vector<int>{first, last, top, bottom};
  };
  Panel->SetAlignment(TAlignment::taLeftJustify);
  auto left = inkColumns(Picture());
  Panel->SetAlignment(TAlignment::taRightJustify);
  auto right = inkColumns(Picture());
  Panel->SetAlignment(TAlignment::taCenter);
  auto centre = inkColumns(Picture());
  // Left and right justification put the ink within about a pixel of the edges of the 120-pixel
  // width, and centring puts the ink's midpoint near 60.
  EXPECT_LE(left[0], 1);
  EXPECT_GE(right[1], 117);
  EXPECT_NEAR((centre[0] + centre[1]) / 2.0, 60, 2);
  // One line, roughly centred in 27 rows.
  EXPECT_LT(left[3] - left[2], 14);
  EXPECT_NEAR((left[2] + left[3]) / 2.0, 13, 3);
}

TEST_F(PanelTest, ATransparentPanelShowsItsParentsPictureAndOnDrawFaceDrawsLast) {
  // A parent that paints a different colour on every row and column.
  class TStripes : public TCustomControl {
   protected:
    // Each pixel's red is three times its column and its green five times its row, so a colour
    // tells which parent point it came from.
    void Paint() override {
      for (int y = 0; y < ClientHeight(); ++y)
        for (int x = 0; x < ClientWidth(); ++x) Canvas().SetPixel(x, y, RGBColor(uint8_t(x * 3), uint8_t(y * 5), 7));
    }
  };
  auto* stripes = new TStripes;
  stripes->SetBounds(20, 5, 60, 40);
  stripes->SetParent(Form.get());
  Panel->SetParent(stripes);
  Panel->SetBounds(11, 13, 20, 10);
  Panel->SetDrawLines(0);
  Panel->SetTransparent(true);
  TBitmap32 b = Picture();
  // The panel sits at (11, 13) inside the stripes, so its pixel (19, 9) must show the parent's
  // (30, 22): red 90, green 110.
  for (auto [x, y] : {std::pair{0, 0}, {19, 9}, {5, 7}})
    EXPECT_EQ(b.Pixel(x, y), RGBColor(uint8_t((11 + x) * 3), uint8_t((13 + y) * 5), 7)) << x << "," << y;
  // The face handler runs after the background is drawn, so its pixel is still there in the
  // picture.
  Panel->OnDrawFace = [](TCanvas& c) { c.SetPixel(2, 3, 0x0000FF); };
  Panel->Invalidate();
  EXPECT_EQ(Picture().Pixel(2, 3), 0x0000FFu);
}

TEST_F(PanelTest, ColourWritersRepaintEvenWhenUnchangedAndDrawLinesOnlyOnChange) {
  Kernel.ProcessMessages();
  // The shadow and highlight setters invalidate even when given the value already set, and so does
  // SetTransparent(false) on a panel that is already opaque.
  Panel->SetColorShadow(Panel->ColorShadow());
  EXPECT_FALSE(Panel->UpdateRect().IsEmpty());
  Kernel.ProcessMessages();
  Panel->SetColorHighLight(Panel->ColorHighLight());
  EXPECT_FALSE(Panel->UpdateRect().IsEmpty());
  Kernel.ProcessMessages();
  Panel->SetTransparent(false);
  EXPECT_FALSE(Panel->UpdateRect().IsEmpty());
  Kernel.ProcessMessages();
  // lpAll is already the line set, so setting it again leaves nothing to repaint, while a
  // different set does.
  Panel->SetDrawLines(lpAll);
  EXPECT_TRUE(Panel->UpdateRect().IsEmpty());
  Panel->SetDrawLines(lpTop);
  EXPECT_FALSE(Panel->UpdateRect().IsEmpty());
  // The panel never lets the background be erased: opaque, and its erase answers 0.
  EXPECT_FALSE(Panel->UpdateErase());
  EXPECT_EQ(Panel->Perform(WM_ERASEBKGND), 0);
}

TEST_F(PanelTest, WantTabsAndWantArrowsKeepThoseKeysForThePanel) {
  auto* after = new TnvButton(Form.get());
  after->SetBounds(100, 0, 76, 24);
  after->SetParent(Form.get());
  Panel->SetTabStop(true);
  std::vector<uint16_t> keys;
  // Only keys the panel keeps reach OnKeyDown; the Tab and Down that move focus to the button are
  // never recorded.
  Panel->OnKeyDown = [&](TComponent*, uint16_t& k, TShiftState) { keys.push_back(k); };
  Panel->SetFocus();
  // Without WantTabs, Tab leaves the panel for the next tab stop.
  Kernel.KeyDown(VK_TAB);
  EXPECT_TRUE(after->Focused());
  Panel->SetFocus();
  Panel->WantTabs = true;
  Kernel.KeyDown(VK_TAB);
  EXPECT_TRUE(Panel->Focused());
  // WantTabs keeps only Tab; Down still moves focus until WantArrows is set.
  Kernel.KeyDown(VK_DOWN);
  EXPECT_TRUE(after->Focused());
  Panel->SetFocus();
  Panel->WantArrows = true;
  Kernel.KeyDown(VK_DOWN);
  EXPECT_TRUE(Panel->Focused());
  EXPECT_EQ(keys, (std::vector<uint16_t>{VK_TAB, VK_DOWN}));
  // With both flags set, the dialog code asks for both tabs and arrows.
  EXPECT_EQ(Panel->Perform(WM_GETDLGCODE), DLGC_WANTTAB | DLGC_WANTARROWS);
}

TEST_F(PanelTest, ChildrenKeepOffTheOnePixelBevelThePanelDoesNotDraw) {
  Panel->SetBounds(0, 0, 638, 27);
  auto* b = new TnvButton(Form.get());
  b->SetParent(Panel);
  b->SetAlign(TAlign::alClient);
  // An alClient child fills the panel less one pixel on every side, so 638 x 27 gives (1, 1)-(637,
  // 26).
  EXPECT_EQ(b->BoundsRect(), Rect(1, 1, 637, 26));
  // A panel built with no owner shows the defaults.
  TnvPanel defaults;
  EXPECT_EQ(defaults.Width(), 185);
  EXPECT_EQ(defaults.Height(), 41);
  EXPECT_EQ(defaults.DrawLines(), lpAll);
  EXPECT_EQ(defaults.ColorHighLight(), 0x535353u);
  EXPECT_TRUE(defaults.ControlStyle() & csAcceptsControls);
  EXPECT_TRUE(defaults.ControlStyle() & csOpaque);
}

}  // namespace
