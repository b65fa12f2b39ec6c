// Skinned scroll bars: geometry, the pieces drawn, the non-client layout, presses with their
// repeat timer, thumb dragging, and the component's life with its target and image.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Resources.h"
#include "UiKernelFixture.h"
#include "gdi/BmpCodec.h"
#include "nvScrollBars.h"
#include "nvVersionInfo.h"
#include "win/Controls.h"
#include "win/Forms.h"

namespace {

constexpr uint32_t NONE = SBP_NONE;

// Builds a bar with 16-pixel arrows, a 16-pixel thickness and an 11-pixel shortest thumb, so every
// expected number below can be worked by hand. Type 0 is horizontal and type 1 vertical, as the
// metric checks further down show.
TScrollBar Bar(int type, int32_t min, int32_t max, uint32_t page, int32_t pos, uint32_t flags = 0, int arrow = 16) {
  TScrollBar b;
  b.nBarType = type;
  b.nArrowLength = arrow;
  b.nArrowWidth = 16;
  b.nMinThumbSize = 11;
  b.fScrollFlags = flags;
  b.scrollInfo.nMin = min;
  b.scrollInfo.nMax = max;
  b.scrollInfo.nPage = page;
  b.scrollInfo.nPos = pos;
  return b;
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(ScrollBarGeometry, ThumbLengthAndPlaceFollowRangePageAndPosition) {
  // Every expected position is absolute and includes L, so a result measured from the track
  // instead of from the rectangle's left edge would fail.
  const int L = 100;
  struct Case {
    const char* what;
    int length;
    int32_t min, max;
    uint32_t page;
    int32_t pos;
    int wantLen, wantPos;
  };
  const Case cases[] = {
      {"page 10 of 100 is raised to the shortest thumb", 132, 0, 99, 10, 0, 11, L + 16},
      {"at the last page the thumb ends at the second arrow", 132, 0, 99, 10, 90, 11, L + 132 - 16 - 11},
      {"halfway", 132, 0, 99, 10, 45, 11, L + 16 + 45},
      {"a position past the end is held at the end", 132, 0, 99, 10, 500, 11, L + 132 - 16 - 11},
      {"a position before the minimum is held at the start", 132, 10, 109, 10, 0, 11, L + 16},
      {"a long page gives a long thumb", 132, 0, 99, 50, 0, 50, L + 16},
      {"page 0 with an active range: as long as an arrow", 132, 0, 99, 0, 0, 16, L + 16},
      {"nothing fed: an arrow-long thumb at the start of the track", 132, 0, 0, 0, 0, 16, L + 16},
      {"an empty range has no thumb", 132, 5, 3, 1, 0, 0, L + 16},
  };
  // With a length of 132 and two 16-pixel arrows, the track is 100 pixels. For example, at
  // position 90 of 0..99 with page 10, the thumb ends where the second arrow starts: 100 + 132 -
  // 16 - 11 = 205.
  for (const Case& c : cases) {
    TScrollBar b = Bar(0, c.min, c.max, c.page, c.pos);
    int len = -1, pos = -1;
    // The rectangle's vertical extent plays no part here. Only the span along the bar, L to L +
    // length, is used.
    ComputeThumb(b, Rect(L, 7, L + c.length, 23), len, pos);
    EXPECT_EQ(len, c.wantLen) << c.what;
    EXPECT_EQ(pos, c.wantPos) << c.what;
  }
}

// Right and bottom edges are exclusive. At x 232 and y 26 the test expects NONE, while 231 and 25
// still hit.
TEST(ScrollBarGeometry, HitTestFindsArrowsPagesAndThumbAlongTheBar) {
  const TRect r = Rect(100, 10, 232, 26);  // 132 long, track 100
  // The thumb starts at 100 + 16 + 45 = 161 and is 11 long, so x 161 and 171 are thumb and 172 is
  // page after.
  TScrollBar b = Bar(0, 0, 99, 10, 45);   // thumb at 161..172
  struct Case {
    int x, y;
    uint32_t want;
  };
  const Case cases[] = {
      {100, 10, SBP_ARROWBEFORE}, {115, 25, SBP_ARROWBEFORE}, {116, 15, SBP_PAGEBEFORE}, {160, 15, SBP_PAGEBEFORE},
      {161, 15, SBP_THUMB},       {171, 15, SBP_THUMB},       {172, 15, SBP_PAGEAFTER},  {215, 15, SBP_PAGEAFTER},
      {216, 15, SBP_ARROWAFTER},  {231, 15, SBP_ARROWAFTER},  {232, 15, NONE},           {99, 15, NONE},
      {150, 9, NONE},             {150, 26, NONE},
  };
  // The coordinates are streamed on failure so that a wrong row in the table can be identified.
  for (const Case& c : cases) EXPECT_EQ(HitTestHorzBar(b, r, c.x, c.y), c.want) << c.x << "," << c.y;

  // Too short for two arrows: each takes half; the middle column of an odd length is nothing.
  TScrollBar s = Bar(0, 0, 99, 10, 0);
  // A length of 31 gives each arrow 15 columns, 0..14 and 16..30, which leaves column 15
  // unclaimed.
  EXPECT_EQ(HitTestHorzBar(s, Rect(0, 0, 31, 16), 14, 5), SBP_ARROWBEFORE);
  EXPECT_EQ(HitTestHorzBar(s, Rect(0, 0, 31, 16), 15, 5), NONE);
  EXPECT_EQ(HitTestHorzBar(s, Rect(0, 0, 31, 16), 16, 5), SBP_ARROWAFTER);
  // A thumb that fills the track: only the arrows answer.
  TScrollBar full = Bar(0, 0, 9, 10, 0);
  // A page of 10 over the range 0..9 covers everything, so the middle of the track answers NONE
  // rather than thumb or page.
  EXPECT_EQ(HitTestHorzBar(full, Rect(0, 0, 60, 16), 30, 5), NONE);
  EXPECT_EQ(HitTestHorzBar(full, Rect(0, 0, 60, 16), 59, 5), SBP_ARROWAFTER);
  // Flags do not matter to the hit test.
  TScrollBar dis = Bar(0, 0, 99, 10, 0, SBF_DISABLEBEFORE | SBF_DISABLEAFTER);
  // Both arrows are disabled, yet x 120 still reports the thumb at 116..127. This matches the
  // layout case with both arrows disabled only in that the layout draws no thumb.
  EXPECT_EQ(HitTestHorzBar(dis, r, 120, 15), SBP_THUMB);
}

// Pieces come back in drawing order: first arrow, page before, page after, thumb, second arrow.
// The thumb is listed after both page areas even though it lies between them.
TEST(ScrollBarGeometry, PiecesDrawnForEachKindOfBar) {
  using P = TScrollBarPiece;
  const int H = SBB_HORZ, V = SBB_VERT;
  // These are the three visual states a piece can take. A part is drawn pressed only when it
  // equals the pressed part and lastPress is true.
  const uint32_t N = SBS_NORMAL, D = SBS_DISABLED, Pr = SBS_PRESSED;
  struct Case {
    const char* what;
    TScrollBar bar;
    TRect r;
    uint32_t pressed;
    bool lastPress;
    std::vector<P> want;
  };
  // In the active-range case, position 45 puts the thumb at 16 + 45 = 61..72. Page before
  // therefore spans 16..61 and page after spans 72..116.
  const Case cases[] = {
      {"nothing fed: two disabled-looking arrows and the track as page after, no thumb",
       Bar(0, 0, 0, 0, 0, SBF_WANTED), Rect(0, 0, 132, 16), NONE, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, D}, P{Rect(16, 0, 116, 16), SBP_PAGEAFTER, H, N},
        P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, D}}},
      {"active range: page before, page after and thumb between the arrows",
       Bar(0, 0, 99, 10, 45), Rect(0, 0, 132, 16), SBP_PAGEAFTER, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, N}, P{Rect(16, 0, 61, 16), SBP_PAGEBEFORE, H, N},
        P{Rect(72, 0, 116, 16), SBP_PAGEAFTER, H, Pr}, P{Rect(61, 0, 72, 16), SBP_THUMB, H, N},
        P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, N}}},
      {"a press in another window shows nothing pressed", Bar(0, 0, 99, 10, 0), Rect(0, 0, 132, 16),
       SBP_ARROWBEFORE, false,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, N}, P{Rect(16, 0, 16, 16), SBP_PAGEBEFORE, H, N},
        P{Rect(27, 0, 116, 16), SBP_PAGEAFTER, H, N}, P{Rect(16, 0, 27, 16), SBP_THUMB, H, N},
        P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, N}}},
      {"disabled arrows look disabled unless pressed", Bar(0, 0, 99, 10, 0, SBF_DISABLEBEFORE), Rect(0, 0, 132, 16),
       SBP_ARROWAFTER, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, D}, P{Rect(16, 0, 16, 16), SBP_PAGEBEFORE, H, N},
        P{Rect(27, 0, 116, 16), SBP_PAGEAFTER, H, N}, P{Rect(16, 0, 27, 16), SBP_THUMB, H, N},
        P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, Pr}}},
      {"both arrows disabled: the bar cannot scroll and shows no thumb",
       Bar(0, 0, 99, 10, 0, SBF_DISABLEBEFORE | SBF_DISABLEAFTER), Rect(0, 0, 132, 16), NONE, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, D}, P{Rect(16, 0, 116, 16), SBP_PAGEAFTER, H, N},
        P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, D}}},
      {"thumb always, range not active: a thumb over the track less its last column, pressed with the first arrow",
       Bar(0, 0, 0, 0, 0, SBF_THUMBALWAYS), Rect(0, 0, 132, 16), SBP_ARROWBEFORE, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, Pr}, P{Rect(16, 0, 115, 16), SBP_THUMB, H, Pr},
        P{Rect(115, 0, 116, 16), SBP_PAGEAFTER, H, N}, P{Rect(116, 0, 132, 16), SBP_ARROWAFTER, H, N}}},
      {"length 31: two 15-pixel arrows and one column of page after", Bar(0, 0, 99, 10, 0), Rect(0, 0, 31, 16), NONE,
       true,
       {P{Rect(0, 0, 15, 16), SBP_ARROWBEFORE, H, N}, P{Rect(16, 0, 31, 16), SBP_ARROWAFTER, H, N},
        P{Rect(15, 0, 16, 16), SBP_PAGEAFTER, H, N}}},
      {"length 32: two 16-pixel arrows and no track", Bar(0, 0, 99, 10, 0), Rect(0, 0, 32, 16), NONE, true,
       {P{Rect(0, 0, 16, 16), SBP_ARROWBEFORE, H, N}, P{Rect(16, 0, 32, 16), SBP_ARROWAFTER, H, N}}},
      {"vertical: the same along y, in true orientation", Bar(1, 0, 99, 10, 90), Rect(5, 10, 21, 142), SBP_THUMB,
       true,
       {P{Rect(5, 10, 21, 26), SBP_ARROWBEFORE, V, N}, P{Rect(5, 26, 21, 115), SBP_PAGEBEFORE, V, N},
        P{Rect(5, 126, 21, 126), SBP_PAGEAFTER, V, N}, P{Rect(5, 115, 21, 126), SBP_THUMB, V, Pr},
        P{Rect(5, 126, 21, 142), SBP_ARROWAFTER, V, N}}},
      {"no length: nothing", Bar(0, 0, 99, 10, 0), Rect(10, 0, 10, 16), NONE, true, {}},
  };
  // Vectors of pieces are compared whole, so order, rectangles, bar kind and state must all match.
  for (const Case& c : cases) EXPECT_EQ(LayoutScrollBar(c.bar, c.r, c.pressed, c.lastPress), c.want) << c.what;
}

// A negative arrow length or width makes the bar read the platform's scroll metrics instead of its
// own fields. Here part 0 is the arrow metric and part 1 is twice the thickness metric. Type 2
// answers 0.
TEST(ScrollBarGeometry, PartSizesComeFromTheSystemMetricsWhenNegative) {
  TScrollBar h = Bar(0, 0, 0, 0, 0, 0, -1);
  h.nArrowWidth = -2;
  EXPECT_EQ(h.ScrollBarPartSize(0), GetSystemMetrics(SM_CXHSCROLL));
  EXPECT_EQ(h.ScrollBarPartSize(1), 2 * GetSystemMetrics(SM_CYHSCROLL));
  TScrollBar v = h;
  v.nBarType = 1;
  EXPECT_EQ(v.ScrollBarPartSize(0), GetSystemMetrics(SM_CYVSCROLL));
  EXPECT_EQ(v.ScrollBarPartSize(1), 2 * GetSystemMetrics(SM_CXVSCROLL));
  v.nBarType = 2;
  EXPECT_EQ(v.ScrollBarPartSize(0), 0);
  // Range and scrolling.
  EXPECT_TRUE(Bar(0, 0, 99, 10, 0).IsRangeActive());
  // Range 0..99 holds 100 values. A page of 100 covers all of them, so there is nothing to scroll.
  EXPECT_FALSE(Bar(0, 0, 99, 100, 0).IsRangeActive()) << "page beyond the maximum";
  EXPECT_FALSE(Bar(0, 0, 0, 0, 0).IsRangeActive());
  EXPECT_FALSE(Bar(0, 5, 5, 0, 0).IsRangeActive());
  // Thumb-always lets a bar with no range scroll, but disabling both arrows outweighs it.
  EXPECT_TRUE(Bar(0, 0, 0, 0, 0, SBF_THUMBALWAYS).CanScroll());
  EXPECT_FALSE(Bar(0, 0, 99, 10, 0, SBF_DISABLEBEFORE | SBF_DISABLEAFTER | SBF_THUMBALWAYS).CanScroll());
  EXPECT_TRUE(Bar(0, 0, 99, 10, 0, SBF_DISABLEBEFORE).CanScroll());
  // Room for extra buttons moves the ends inwards along the bar.
  TScrollBar btn = Bar(1, 0, 0, 0, 0);
  btn.fButVisibleBefore = btn.fButVisibleAfter = true;
  btn.nButSizeBefore = 3;
  btn.nButSizeAfter = 4;
  TRect r = Rect(0, 0, 16, 100);
  // On a vertical bar the buttons take room at the ends along y: 3 off the top and 4 off the
  // bottom, so 100 becomes 96.
  btn.AdjustForButtons(r);
  EXPECT_EQ(r, Rect(0, 3, 16, 96));
}

// ---------------------------------------------------------------------------------------------
// The skin

TEST(ScrollBarSkin, TheEmbeddedSkinIsOurDrawingWithEveryCellFilled) {
  // The generated skin is 100 by 200. Each cell read below lies inside that area.
  TBitmap32 skin = MakeDefaultSkin();
  ASSERT_EQ(skin.Width(), 100);
  ASSERT_EQ(skin.Height(), 200);
  std::span<const uint8_t> res = FindBitmapResource("SBIMG");
  TBitmap32 embedded;
  ASSERT_TRUE(DecodeBmp(res.data(), res.size(), embedded));
  // This compares the decoded resource with the in-memory drawing pixel by pixel, so the two
  // cannot drift apart.
  EXPECT_TRUE(embedded == skin) << "src/ui/res/SBIMG.bmp is stale: run build/bin/lu-skin src/ui/res/SBIMG.bmp";
  EXPECT_TRUE(FindBitmapResource("NOSUCH").empty());

  TnvScrollBarImage* def = TnvScrollBar::GetDefaultScrollBarImage();
  ASSERT_NE(def, nullptr);
  // A second call must return the same pointer, which shows the default image is built once and
  // reused.
  EXPECT_EQ(TnvScrollBar::GetDefaultScrollBarImage(), def) << "decoded once and shared";
  EXPECT_TRUE(def->Bitmap() == skin);
  TnvScrollBarImage missing;
  // A failed load throws and leaves the image with an empty bitmap rather than a partly filled
  // one.
  EXPECT_THROW(missing.LoadFromResourceName("NOSUCH"), std::exception);
  EXPECT_TRUE(missing.Bitmap().Empty());

  // No cell reaches into the unused magenta; thumbs and track cells hold together when stretched.
  std::vector<TSkinCell> cells = {SizeBoxCell};
  // This collects every cell the component can read: the size box, then arrows and page areas for
  // both bars and both press states, then the three thumb pieces for each.
  for (int bar : {SBB_HORZ, SBB_VERT})
    for (bool pressed : {false, true})
      for (uint32_t part : {SBP_ARROWBEFORE, SBP_ARROWAFTER, SBP_PAGEBEFORE, SBP_PAGEAFTER})
        cells.push_back(ScrollBarSkinCell(bar, part, pressed));
  for (int bar : {SBB_HORZ, SBB_VERT})
    for (bool pressed : {false, true})
      for (int which : {0, 1, 2}) cells.push_back(ScrollBarSkinCell(bar, SBP_THUMB, pressed, which));
  // Magenta marks unused skin area, so finding it inside any cell means a cell rectangle reaches
  // past its drawing.
  for (const TSkinCell& c : cells)
    for (int y = c.Y; y < c.Y + c.H; ++y)
      for (int x = c.X; x < c.X + c.W; ++x) ASSERT_NE(skin.Pixel(x, y), 0xFF00FFu) << c.X << "," << c.Y;
  // The horizontal thumb's middle piece is stretched along x, so its columns must match for the
  // stretch to look seamless.
  for (int y = 89; y < 105; ++y)  // horizontal thumb middle: every column alike
    for (int x = 2; x < 9; ++x) EXPECT_EQ(skin.Pixel(x, y), skin.Pixel(2, y));
  for (int x = 0; x < 16; ++x)  // horizontal page cell: every column alike
    for (int y = 72; y < 88; ++y) EXPECT_EQ(skin.Pixel(x, y), skin.Pixel(0, y));
  EXPECT_NE(skin.Pixel(8, 6), skin.Pixel(46, 6)) << "a pressed arrow looks different";
}

// ---------------------------------------------------------------------------------------------
// The component on a target window

constexpr TColor EdgeColor = 0x0000EE;
constexpr TColor ListColor = 0x00EE00;

// This is one logged scroll message. Code and Pos are split out of WParam, and At is the kernel
// clock when it arrived. The defaulted comparison lets whole logs be checked at once.
struct ScrollEvent {
  uint32_t Msg;
  uint32_t Code;
  int Pos;
  uint64_t At;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// A list-like target: a 1-pixel edge of its own, both scroll styles, a published scroll state
// it moves when told to scroll, and a log of what reaches it.
class TTarget : public TCustomControl {
 public:
  // Both scroll styles are set at construction, so the scroll bar component finds bars to draw as
  // soon as it is attached.
  explicit TTarget(TComponent* owner = nullptr) : TCustomControl(owner) {
    SetWindowLong(GWL_STYLE, WS_HSCROLL | WS_VSCROLL);
  }
  std::vector<ScrollEvent> Scrolls;
  std::vector<uint32_t> Mouse;
  int NcPaints = 0;
  int StyleMessages = 0;
  // When false, scroll messages are still logged but the published position is left unchanged.
  bool Answer = true;

  // Range, page and position are sent in one call with redraw requested, so the component gets a
  // single update.
  void Publish(int bar, int32_t min, int32_t max, uint32_t page, int32_t pos) {
    TScrollInfo si{};
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = min;
    si.nMax = max;
    si.nPage = page;
    si.nPos = pos;
    UiKernel().SetScrollInfo(Handle(), bar, si, true);
  }

  void WndProc(TMessage& m) override {
    switch (m.Msg) {
      // The window removes its own 1-pixel edge. Whatever the scroll bar component reserves comes
      // out of the rectangle left after this.
      case WM_NCCALCSIZE:
        reinterpret_cast<TRect*>(m.LParam)->Inflate(-1, -1);
        return;
      // The edge is painted in window coordinates through the window DC, so it shows outside any
      // client area the bars leave.
      case WM_NCPAINT: {
        ++NcPaints;
        TCanvas* dc = UiKernel().GetWindowDC(Handle());
        dc->Brush.Color = EdgeColor;
        for (TRect r : {Rect(0, 0, Width(), 1), Rect(0, Height() - 1, Width(), Height()), Rect(0, 0, 1, Height()),
                        Rect(Width() - 1, 0, Width(), Height())})
          dc->FillRect(r, EdgeColor);
        UiKernel().ReleaseDC(Handle(), dc);
        return;
      }
      case WM_HSCROLL:
      case WM_VSCROLL: {
        // The event is logged before the Answer check, so the log shows every message, including
        // ones the target then ignores.
        Scrolls.push_back({m.Msg, ScrollCode(m.WParam), ScrollPos(m.WParam), UiKernel().Now()});
        if (!Answer) return;
        int bar = m.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
        TScrollInfo si{};
        si.fMask = SIF_ALL;
        if (!UiKernel().GetScrollInfo(Handle(), bar, si)) return;
        int pos = si.nPos;
        switch (ScrollCode(m.WParam)) {
          case SB_LINEUP: pos -= 1; break;
          case SB_LINEDOWN: pos += 1; break;
          case SB_PAGEUP: pos -= int(si.nPage); break;
          case SB_PAGEDOWN: pos += int(si.nPage); break;
          case SB_THUMBTRACK:
          // Track and final positions arrive counted from zero, so nMin is added back before
          // storing.
          case SB_THUMBPOSITION: pos = si.nMin + ScrollPos(m.WParam); break;
          // Codes such as SB_ENDSCROLL move nothing. Returning here skips the SetScrollInfo below.
          default: return;
        }
        TScrollInfo np{};
        np.fMask = SIF_POS;
        np.nPos = pos;
        UiKernel().SetScrollInfo(Handle(), bar, np, true);
        return;
      }
      case WM_STYLECHANGING:
      case WM_STYLECHANGED:
        // This only counts the message. It still falls through to the base procedure like any
        // unhandled message.
        ++StyleMessages;
        break;
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_NCRBUTTONDOWN:
      case WM_NCRBUTTONUP:
      case WM_NCMBUTTONDOWN:
      case WM_NCMBUTTONUP:
      case WM_NCLBUTTONDOWN:
        // Mouse messages are recorded and then passed on, so tests can check which presses got
        // through to the list rather than the bar.
        Mouse.push_back(m.Msg);
        break;
      default:
        break;
    }
    TCustomControl::WndProc(m);
  }

 protected:
  // The client area is filled with its own colour, so any pixel of ListColor proves the client
  // covers that point.
  void Paint() override { Canvas().FillRect(ClientRect(), ListColor); }
};

// A skin of one solid colour per cell, so what lands where can be read back from the screen.
constexpr TColor HArrowBefore = 0x000010, HArrowBeforeP = 0x000011, HArrowAfter = 0x000020, HArrowAfterP = 0x000021;
constexpr TColor VArrowBefore = 0x000030, VArrowBeforeP = 0x000031, VArrowAfter = 0x000040, VArrowAfterP = 0x000041;
constexpr TColor HPage = 0x000050, VPage = 0x000060, HThumb = 0x000070, HThumbP = 0x000071;
constexpr TColor VThumb = 0x000080, VThumbP = 0x000081, SizeBox = 0x000090;

// Every cell is one solid colour at the place the component reads it. The rest of the bitmap stays
// magenta, so a misplaced read shows as the wrong colour on screen.
TBitmap32 SolidSkin() {
  TBitmap32 b(100, 200, 0xFF00FF);
  auto fill = [&](int x, int y, int w, int h, TColor c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) b.SetPixel(i, j, c);
  };
  // Horizontal arrow cells are 18 by 16, which is not the bar's thickness. Drawing them therefore
  // involves stretching, as the default-skin check at the end of the first fixture test shows.
  fill(0, 0, 18, 16, HArrowBefore);
  fill(38, 0, 18, 16, HArrowBeforeP);
  fill(0, 17, 18, 16, HArrowAfter);
  fill(38, 17, 18, 16, HArrowAfterP);
  fill(0, 34, 16, 18, VArrowBefore);
  fill(34, 34, 16, 18, VArrowBeforeP);
  fill(0, 53, 16, 18, VArrowAfter);
  fill(34, 53, 16, 18, VArrowAfterP);
  fill(0, 72, 16, 16, HPage);
  fill(17, 72, 16, 16, VPage);
  fill(0, 89, 19, 16, HThumb);
  fill(40, 89, 19, 16, HThumbP);
  fill(0, 106, 33, 9, VThumb);
  fill(67, 106, 33, 9, VThumbP);
  fill(91, 72, 7, 16, SizeBox);
  return b;
}

class ScrollBars : public UiKernelTest {
 protected:
  // The order matters. The image is set before the target and the form is shown before messages
  // run, so the first frame paint already uses the solid skin.
  void SetUp() override {
    UiKernelTest::SetUp();
    Form = std::make_unique<TForm>();
    Form->SetBounds(100, 50, 200, 180);
    Form->SetColor(0x101010);
    Skin = new TnvScrollBarImage(Form.get());
    Skin->SetBitmap(SolidSkin());
    List = new TTarget(Form.get());
    // The list's own 1-pixel edge leaves 100 by 120 inside. Each bar is 17 thick, which leaves 83
    // by 103.
    List->SetBounds(10, 10, 102, 122);  // inner 100 x 120: client 83 x 103 with both bars
    List->SetParent(Form.get());
    Sb = new TnvScrollBar(Form.get());
    Sb->SetImage(Skin);
    Sb->SetTarget(List);
    Form->Show();
    Kernel.ProcessMessages();
  }
  void TearDown() override {
    // The form is reset before the kernel teardown, so the components owned by the form are freed
    // while the kernel still exists.
    Form.reset();
    UiKernelTest::TearDown();
  }
  // Screen rectangle to form client coordinates.
  TRect OnForm(TRect r) const {
    // Bar rectangles come back in screen coordinates. Subtracting the form's client origin makes
    // them comparable with At.
    TPoint o = Form->ClientToScreen({0, 0});
    r.Offset(-o.X, -o.Y);
    return r;
  }
  // At reads the form's surface in client coordinates, so what the bars painted into the list's
  // frame can be checked pixel by pixel.
  TColor At(int x, int y) const { return Form->Surface().Pixel(x, y); }
  void Down(int x, int y) { Kernel.MouseDown(*Form, TMouseButton::mbLeft, x, y); }
  void Up(int x, int y) { Kernel.MouseUp(*Form, TMouseButton::mbLeft, x, y); }
  void Move(int x, int y) { Kernel.MouseMove(*Form, x, y); }
  // Codes keeps only the scroll codes, for tests where time and position do not matter.
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> out;
    for (const auto& e : List->Scrolls) out.push_back(e.Code);
    return out;
  }

  std::unique_ptr<TForm> Form;
  TnvScrollBarImage* Skin = nullptr;
  TTarget* List = nullptr;
  TnvScrollBar* Sb = nullptr;
};

TEST_F(ScrollBars, BarsTakeTheirRoomInsideTheTargetsOwnEdgeAndAreDrawnFromTheSkin) {
  EXPECT_TRUE(Sb->Installed());
  EXPECT_EQ(TnvScrollBar::GetScrollBarProp(List->Handle()), Sb);
  EXPECT_EQ(List->ClientWidth(), 83);
  EXPECT_EQ(List->ClientHeight(), 103);
  EXPECT_EQ(List->ClientOffset(), (TPoint{1, 1}));
  // The window lies at (110, 60) - (212, 182) on the screen.
  EXPECT_EQ(Sb->GetHorzBarRect(), Rect(111, 164, 194, 181));
  EXPECT_EQ(Sb->GetVertBarRect(), Rect(194, 61, 211, 164));
  // Nothing fed: arrows and the track, no thumb; the size box; the target's own edge around.
  EXPECT_EQ(At(15, 122), HArrowBefore);
  EXPECT_EQ(At(50, 122), HPage);
  EXPECT_EQ(At(85, 122), HArrowAfter);
  EXPECT_EQ(At(102, 15), VArrowBefore);
  EXPECT_EQ(At(102, 60), VPage);
  EXPECT_EQ(At(102, 105), VArrowAfter);
  // The size box fills the 17 by 17 corner where the two bars meet, at 94..111 by 114..131 on the
  // form.
  EXPECT_EQ(At(100, 122), SizeBox);
  EXPECT_EQ(At(10, 10), EdgeColor);
  EXPECT_EQ(At(111, 131), EdgeColor);
  EXPECT_EQ(At(50, 50), ListColor);

  // A published range brings the thumb: vertical track 69, page 10 of 100 gives 11 pixels.
  List->Publish(SB_VERT, 0, 99, 10, 0);
  Kernel.ProcessMessages();
  EXPECT_EQ(At(102, 30), VThumb);
  EXPECT_EQ(At(102, 50), VPage);
  // At position 90 the thumb ends at the second arrow: 164 - 17 = 147 on screen, which is 97 on
  // the form, so it covers 86..97.
  List->Publish(SB_VERT, 0, 99, 10, 90);
  Kernel.ProcessMessages();
  EXPECT_EQ(At(102, 30), VPage);
  EXPECT_EQ(At(102, 90), VThumb);

  // A new image redraws the frame with it; when that image goes, the shared skin comes back.
  auto* other = new TnvScrollBarImage(Form.get());
  TBitmap32 red = SolidSkin();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 18; ++x) red.SetPixel(x, y, 0x0000FF);
  other->SetBitmap(red);
  Sb->SetImage(other);
  Kernel.ProcessMessages();
  EXPECT_EQ(At(15, 122), 0x0000FFu);
  // Deleting the image clears the component's reference to it without any call from the test, and
  // the next paint falls back to the shared default.
  delete other;
  EXPECT_EQ(Sb->Image(), nullptr);
  Kernel.ProcessMessages();
  TBitmap32 want(17, 17);
  TCanvas wc(want);
  // The expected pixels stretch the default image's 18 by 16 arrow cell to the 17 by 17 arrow
  // drawn at form 11,114.
  wc.StretchBlt(0, 0, 17, 17, TnvScrollBar::GetDefaultScrollBarImage()->Bitmap(), 0, 0, 18, 16);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x) ASSERT_EQ(At(11 + x, 114 + y), want.Pixel(x, y)) << x << "," << y;
}

TEST_F(UiKernelTest, NonClientRoomOfTheBarsFollowsTheirThicknessAndSide) {
  struct Case {
    const char* what;
    int w, h;
    uint32_t style, exStyle;
    int clientW, clientH, clientLeft;
    bool hVisible, vVisible;
  };
  // t is the bar thickness that every expected client size below subtracts.
  const int t = GetSystemMetrics(SM_CXVSCROLL);
  // The window is 50 wide and its own edge leaves 48. Height t + 2 leaves a client of exactly t,
  // which is not enough room for a horizontal bar, while t + 3 leaves t + 1 and keeps one row.
  const Case cases[] = {
      {"both bars", 50, 40, WS_HSCROLL | WS_VSCROLL, 0, 48 - t, 38 - t, 1, true, true},
      {"client height equal to the thickness: no horizontal bar", 50, t + 2, WS_HSCROLL | WS_VSCROLL, 0, 48 - t, t, 1,
       false, true},
      {"client width equal to the thickness: the vertical bar takes it all", t + 2, 40, WS_HSCROLL | WS_VSCROLL, 0, 0,
       38 - t, 1, true, true},
      {"one pixel higher: room for the horizontal bar", 50, t + 3, WS_HSCROLL, 0, 48, 1, 1, true, false},
      {"vertical only", 50, 40, WS_VSCROLL, 0, 48 - t, 38, 1, false, true},
      {"no scroll style: no bars", 50, 40, 0, 0, 48, 38, 1, false, false},
      {"left scroll bar", 50, 40, WS_VSCROLL, WS_EX_LEFTSCROLLBAR, 48 - t, 38, 1 + t, false, true},
  };
  for (const Case& c : cases) {
    auto form = std::make_unique<TForm>();
    form->SetBounds(0, 0, 200, 200);
    auto* list = new TTarget(form.get());
    list->SetWindowLong(GWL_STYLE, c.style);
    list->SetWindowLong(GWL_EXSTYLE, c.exStyle);
    list->SetBounds(5, 5, c.w, c.h);
    list->SetParent(form.get());
    auto* sb = new TnvScrollBar(form.get());
    sb->SetTarget(list);
    form->Show();
    Kernel.ProcessMessages();
    EXPECT_EQ(list->ClientWidth(), c.clientW) << c.what;
    EXPECT_EQ(list->ClientHeight(), c.clientH) << c.what;
    EXPECT_EQ(list->ClientOffset().X, c.clientLeft) << c.what;
    EXPECT_EQ(sb->HorzBar().fScrollVisible, c.hVisible) << c.what;
    EXPECT_EQ(sb->VertBar().fScrollVisible, c.vVisible) << c.what;
    EXPECT_EQ(sb->LeftScrollBar(), c.exStyle != 0) << c.what;
    // The component may take styles off around the window's own processing, but it must have
    // restored them once layout finishes.
    EXPECT_EQ(list->GetWindowLong(GWL_STYLE), c.style) << c.what << ": the styles are back after each call";
  }
}

// A press steps at once, then repeats after 355 ms and every 55 ms after that. The events fall at
// t0, t0 + 355 and t0 + 410.
TEST_F(ScrollBars, HoldingAnArrowStepsAtOnceThenAfter355AndEvery55WhileThePointerStaysOnIt) {
  List->Publish(SB_VERT, 0, 99, 10, 0);
  Kernel.ProcessMessages();
  const uint64_t t0 = Kernel.Now();
  Down(102, 105);  // arrow after (down)
  EXPECT_EQ(Kernel.GetCapture(), List->Handle());
  EXPECT_EQ(At(102, 105), VArrowAfterP);
  Kernel.AdvanceBy(410);
  // Line steps carry no position, so Pos is 0 in every event.
  std::vector<ScrollEvent> want = {{WM_VSCROLL, SB_LINEDOWN, 0, t0},
                                   {WM_VSCROLL, SB_LINEDOWN, 0, t0 + 355},
                                   {WM_VSCROLL, SB_LINEDOWN, 0, t0 + 410}};
  EXPECT_EQ(List->Scrolls, want);
  // Off the arrow: no steps, drawn released. Back on it: the steps go on.
  Move(102, 60);
  EXPECT_EQ(At(102, 105), VArrowAfter);
  // The repeat timer keeps running while the pointer is off the arrow. Ticks at t0 + 465 and t0 +
  // 520 are skipped and send nothing.
  Kernel.AdvanceBy(110);
  EXPECT_EQ(List->Scrolls.size(), 3u);
  Move(102, 106);
  EXPECT_EQ(At(102, 105), VArrowAfterP);
  Kernel.AdvanceBy(55);
  ASSERT_EQ(List->Scrolls.size(), 4u);
  // Returning at t0 + 520 does not restart the timer, so the next step is the regular tick at t0 +
  // 575 rather than a fresh 355 ms delay.
  EXPECT_EQ(List->Scrolls.back().At, t0 + 575);
  // Released anywhere: the end, nothing more, the arrow released and the target's thumb moved.
  Up(40, 40);
  EXPECT_EQ(List->Scrolls.back().Code, SB_ENDSCROLL);
  EXPECT_EQ(Kernel.GetCapture(), 0u);
  Kernel.AdvanceBy(500);
  EXPECT_EQ(List->Scrolls.size(), 5u);
  EXPECT_FALSE(Kernel.TimerActive(List->Handle(), TnvScrollBar::TimerRepeatId));
  EXPECT_EQ(At(102, 105), VArrowAfter);
  TScrollInfo si{};
  si.fMask = SIF_POS;
  Kernel.GetScrollInfo(List->Handle(), SB_VERT, si);
  // Four line steps of one each, from position 0, leave the target at 4.
  EXPECT_EQ(si.nPos, 4);
  EXPECT_EQ(Sb->CurrentScrollPortion(), NONE);
  // The release went to the bar, not to the list.
  for (uint32_t m : List->Mouse) EXPECT_NE(m, WM_LBUTTONUP);
}

TEST_F(ScrollBars, APageAreaRepeatsAndTheRepeatStopsWhenTheThumbArrivesUnderThePointer) {
  List->Publish(SB_VERT, 0, 99, 10, 0);
  Kernel.ProcessMessages();
  Down(102, 45);  // page after, 6 pixels below the thumb (28..38)
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{SB_PAGEDOWN}));
  // SolidSkin has a single page colour per bar, so a pressed page area reads the same as a
  // released one.
  EXPECT_EQ(At(102, 45), VPage);
  // Each page moves the thumb 6 or 7 pixels: 34..44 after the first step, 41..51 after the second,
  // which lies under the pointer, so the steps stop there.
  Kernel.AdvanceBy(2000);
  // The first step is immediate and the second comes with the first repeat. After that the thumb
  // covers y 45 and no further page steps follow, even over 2000 ms.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{SB_PAGEDOWN, SB_PAGEDOWN}));
  Up(102, 45);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{SB_PAGEDOWN, SB_PAGEDOWN, SB_ENDSCROLL}));
}

TEST_F(ScrollBars, DraggingTheThumbSendsTrackPositionsCountedFromZeroThenPositionAndEnd) {
  // The scrollable positions run 0..90: 109 - 10 + 1 - 10. The thumb has 49 - 11 = 38 pixels of
  // travel, and MulDiv maps thumb offsets onto that range.
  List->Publish(SB_HORZ, 10, 109, 10, 10);  // nMin 10: positions still count from 0
  Kernel.ProcessMessages();
  // Horizontal bar: x 11..93 on the form, track 28..76 (49), thumb 11 long at 28.
  EXPECT_EQ(At(30, 122), HThumb);
  // The grab point is kept 3 pixels into the thumb, so a pointer at x 41 puts the thumb at 38, an
  // offset of 10 in the track.
  Down(31, 122);  // 3 pixels into the thumb
  EXPECT_TRUE(Sb->ThumbTracking());
  EXPECT_EQ(At(30, 122), HThumbP);
  EXPECT_TRUE(List->Scrolls.empty());
  Move(41, 122);  // thumb at 38: MulDiv(10, 90, 38) = 24
  // Only movement along the bar counts. Leaving the bar vertically keeps tracking, and a repeated
  // position sends nothing.
  Move(41, 100);  // the same place along the bar: nothing sent
  Move(200, 122);  // held at the end of the track: 90
  Move(0, 122);    // and at its start: 0
  Move(60, 122);   // thumb at 57: MulDiv(29, 90, 38) = 69
  EXPECT_EQ(At(60, 122), HThumbP);
  EXPECT_EQ(At(30, 122), HPage);
  Up(60, 122);
  std::vector<ScrollEvent> want = {
      {WM_HSCROLL, SB_THUMBTRACK, 24, 1000}, {WM_HSCROLL, SB_THUMBTRACK, 90, 1000},
      {WM_HSCROLL, SB_THUMBTRACK, 0, 1000},  {WM_HSCROLL, SB_THUMBTRACK, 69, 1000},
      {WM_HSCROLL, SB_THUMBPOSITION, 69, 1000}, {WM_HSCROLL, SB_ENDSCROLL, 0, 1000}};
  EXPECT_EQ(List->Scrolls, want);
  EXPECT_FALSE(Sb->ThumbTracking());
  // The last tracked position is kept on the bar after the release.
  EXPECT_EQ(Sb->HorzBar().scrollInfo.nTrackPos, 69);
  Kernel.ProcessMessages();
  // The target stored nMin + 69 on SB_THUMBTRACK, so the repaint puts the released thumb back at
  // 57.
  EXPECT_EQ(At(60, 122), HThumb) << "drawn released where the target put it";
}

TEST_F(ScrollBars, IgnoredPressesLeaveNothingBehindSoTheListGetsTheNextMovesAndRelease) {
  struct Case {
    const char* what;
    bool feed;
    int x, y;
  };
  // The first case is the arrow-long thumb drawn with no range. The second publishes a range and
  // disables the up arrow; it runs after the first and keeps the first case's list.
  const Case cases[] = {
      {"the arrow-long thumb of a bar with nothing fed", false, 102, 30},
      {"a disabled arrow", true, 102, 15},
  };
  for (const Case& c : cases) {
    if (c.feed) {
      List->Publish(SB_VERT, 0, 99, 10, 0);
      Kernel.EnableScrollBar(List->Handle(), SB_VERT, ESB_DISABLE_LTUP);
      Kernel.ProcessMessages();
    }
    List->Scrolls.clear();
    List->Mouse.clear();
    Down(c.x, c.y);
    // A press that is ignored must not capture. Otherwise the move and release below would go to
    // the bar instead of the list.
    EXPECT_EQ(Kernel.GetCapture(), 0u) << c.what;
    EXPECT_EQ(Sb->CurrentScrollPortion(), NONE) << c.what;
    Move(50, 50);
    Up(50, 50);
    EXPECT_TRUE(List->Scrolls.empty()) << c.what;
    EXPECT_EQ(List->Mouse, (std::vector<uint32_t>{WM_MOUSEMOVE, WM_LBUTTONUP})) << c.what;
  }
}

TEST_F(ScrollBars, APressOnABarThatCannotScrollCapturesAndSendsOnlyTheEnd) {
  // With nothing fed, the phantom thumb sits at y 28..44, so y 70 lands on the track below it.
  Down(102, 70);  // the track past the phantom thumb, nothing fed
  EXPECT_EQ(Kernel.GetCapture(), List->Handle());
  // A bar that cannot scroll sends no steps while held, however long the press lasts.
  Kernel.AdvanceBy(1000);
  EXPECT_TRUE(List->Scrolls.empty());
  Up(102, 70);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{SB_ENDSCROLL}));
  // Right and middle buttons on a bar do nothing and do not reach the list.
  List->Mouse.clear();
  for (TMouseButton b : {TMouseButton::mbRight, TMouseButton::mbMiddle}) {
    Kernel.MouseDown(*Form, b, 102, 70);
    Kernel.MouseUp(*Form, b, 102, 70);
  }
  // The list logs non-client right and middle presses, so an empty log means the bar swallowed
  // them.
  EXPECT_TRUE(List->Mouse.empty());
  EXPECT_EQ(List->Scrolls.size(), 1u);
  // A double click on a bar is a second press.
  List->SetControlStyle(List->ControlStyle() | csDoubleClicks);
  Down(102, 70);
  Up(102, 70);
  Down(102, 70);
  Up(102, 70);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{SB_ENDSCROLL, SB_ENDSCROLL, SB_ENDSCROLL}));
}

TEST_F(ScrollBars, OnlyTheWindowOfTheLastPressShowsPressedParts) {
  // A second target with its own component shares the skin, so pressed colours can be compared
  // across the two windows.
  auto* list2 = new TTarget(Form.get());
  list2->SetBounds(130, 10, 52, 62);
  list2->SetParent(Form.get());
  auto* sb2 = new TnvScrollBar(Form.get());
  sb2->SetImage(Skin);
  sb2->SetTarget(list2);
  Kernel.ProcessMessages();
  List->Publish(SB_VERT, 0, 99, 10, 0);
  list2->Publish(SB_VERT, 0, 99, 10, 0);
  Kernel.ProcessMessages();
  Down(102, 105);
  EXPECT_EQ(At(102, 105), VArrowAfterP);
  Kernel.AdvanceBy(400);
  // The other list repaints its frame: nothing of it shows pressed.
  list2->Publish(SB_VERT, 0, 99, 10, 5);
  Kernel.ProcessMessages();
  TRect v2 = OnForm(sb2->GetVertBarRect());
  EXPECT_EQ(At(v2.Left + 5, v2.Bottom - 5), VArrowAfter);
  // This one repaints with its arrow still pressed.
  Kernel.InvalidateFrame(List->Handle());
  Kernel.ProcessMessages();
  EXPECT_EQ(At(102, 105), VArrowAfterP);
  Up(102, 105);
  // Scroll messages from the press went to the pressing list alone.
  EXPECT_TRUE(list2->Scrolls.empty());
}

TEST_F(ScrollBars, TargetChangesGiveTheWindowProcedureBackAndFreedPartnersAreForgotten) {
  HWND h = List->Handle();
  // Setting the same target again must leave it hooked and must not reinstall it.
  Sb->SetTarget(List);  // the same: nothing happens
  EXPECT_TRUE(Sb->Installed());
  Sb->SetTarget(nullptr);
  EXPECT_FALSE(Sb->Installed());
  // Detaching removes the window property that links the handle to the component.
  EXPECT_EQ(Kernel.GetProp(h, "luScrllbr"), 0u);
  EXPECT_EQ(List->ClientWidth(), 100) << "the frame is the list's own again";
  Kernel.ProcessMessages();
  List->Mouse.clear();
  Down(102, 105);
  Up(102, 105);
  // Once unhooked, a click on the former arrow is an ordinary client press for the list.
  EXPECT_EQ(List->Mouse, (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  Sb->SetTarget(List);
  EXPECT_EQ(List->ClientWidth(), 83) << "hooked on a window that exists: laid out at once";

  // A target and an image of another owner: freed, they are let go of, never written through.
  auto other = std::make_unique<TForm>();
  auto* foreign = new TTarget(other.get());
  foreign->SetBounds(0, 0, 60, 60);
  foreign->SetParent(other.get());
  auto* foreignSkin = new TnvScrollBarImage(other.get());
  other->Show();
  Sb->SetTarget(foreign);
  Sb->SetImage(foreignSkin);
  EXPECT_EQ(List->ClientWidth(), 100);
  // The foreign list is 60 wide with a 1-pixel edge, which leaves 58 inside, minus one vertical
  // bar. List is released at the same moment.
  EXPECT_EQ(foreign->ClientWidth(), 58 - GetSystemMetrics(SM_CXVSCROLL));
  // Freeing the other form frees the foreign target and image. The component forgets both and
  // reports itself uninstalled.
  other.reset();
  EXPECT_EQ(Sb->Target(), nullptr);
  EXPECT_EQ(Sb->Image(), nullptr);
  EXPECT_FALSE(Sb->Installed());

  // A scroll bar freed before its target leaves the target's procedure as it found it.
  Sb->SetTarget(List);
  // Deleting the component while the list lives must unhook it: the list's frame goes back to its
  // own edge and the property is removed.
  delete Sb;
  Sb = nullptr;
  EXPECT_EQ(List->ClientWidth(), 100);
  EXPECT_EQ(TnvScrollBar::GetScrollBarProp(List->Handle()), nullptr);
}

TEST_F(ScrollBars, StyleChangesAndRecreationFollowTheWindow) {
  // The styles the component takes off around the list's own size calculation and frame paint
  // never reach the list.
  List->StyleMessages = 0;
  // RecalcFrame runs a size calculation and a frame paint. The count of style messages shows
  // whether any style changes leaked to the list during them.
  List->RecalcFrame();
  Kernel.ProcessMessages();
  EXPECT_GT(List->NcPaints, 0);
  EXPECT_EQ(List->StyleMessages, 0);
  EXPECT_EQ(List->GetWindowLong(GWL_STYLE), WS_HSCROLL | WS_VSCROLL);
  // The extended style moves the vertical bar to the left at the next size calculation.
  List->SetWindowLong(GWL_EXSTYLE, WS_EX_LEFTSCROLLBAR);
  EXPECT_TRUE(Sb->LeftScrollBar());
  List->RecalcFrame();
  // With the left scroll bar style, the client starts after the edge and one bar thickness. The
  // vertical bar then begins at the inner edge, 111 on screen.
  EXPECT_EQ(List->ClientOffset().X, 1 + GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(Sb->GetVertBarRect().Left, 111);
  List->SetWindowLong(GWL_EXSTYLE, 0);
  EXPECT_FALSE(Sb->LeftScrollBar());

  // Recreated: the property moves to the new window and the bars stay.
  HWND old = List->Handle();
  // Recreation gives a new handle. The component must move its property and hook to the new window
  // and keep the 83-wide layout.
  List->Perform(CM_RECREATEWND);
  ASSERT_NE(List->Handle(), old);
  EXPECT_EQ(Sb->TargetHandle(), List->Handle());
  EXPECT_EQ(TnvScrollBar::GetScrollBarProp(List->Handle()), Sb);
  EXPECT_EQ(Kernel.GetProp(old, "luScrllbr"), 0u);
  EXPECT_EQ(List->ClientWidth(), 83);
  Kernel.ProcessMessages();
  EXPECT_EQ(At(102, 15), VArrowBefore);
}

TEST_F(UiKernelTest, OnAServerEditionTheTargetKeepsItsOwnBars) {
  // OSVersionInfo is a global, so it is saved here and restored at the end to keep later tests
  // unaffected.
  TOSVersionInfoEx saved = OSVersionInfo;
  OSVersionInfo.dwMajorVersion = 6;
  OSVersionInfo.dwMinorVersion = 1;
  OSVersionInfo.wProductType = VER_NT_SERVER;
  TTarget list;
  TnvScrollBar sb;
  // On version 6.1 with a server product type, attaching installs nothing and the target keeps its
  // standard bars.
  sb.SetTarget(&list);
  EXPECT_FALSE(sb.Installed());
  OSVersionInfo.wProductType = VER_NT_WORKSTATION;
  // The product type is read when a target is attached, so the target is detached and attached
  // again to see the workstation result.
  sb.SetTarget(nullptr);
  sb.SetTarget(&list);
  EXPECT_TRUE(sb.Installed());
  // Detaching before the locals go out of scope unhooks the list while it still exists.
  sb.SetTarget(nullptr);
  OSVersionInfo = saved;
}

}  // namespace
