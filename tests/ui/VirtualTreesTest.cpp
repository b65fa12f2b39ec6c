// The virtual list: offsets clamped to what the rows allow, scroll messages, keys and the wheel,
// the scroll state it publishes, column resize by dragging a header edge, and columns moved by
// dragging a header onto another.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "UiKernelFixture.h"
#include "VirtualTrees.h"
#include "win/Forms.h"

namespace {

// A 300 x 200 list on a form: edge 1, header 19, bars 17 leave a client area of 281 x 162 (nine
// rows of 18 pixels fit exactly).
// The form's client coordinates are the list's window coordinates.
struct TListOnForm {
  explicit TListOnForm(std::vector<int> widths = {100, 150}) {
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 300, 200);
    List = new TVirtualStringTree(Form.get());
    List->SetBounds(0, 0, 300, 200);
    for (size_t i = 0; i < widths.size(); ++i) List->AddColumn(std::u16string(1, char16_t(u'A' + i)), widths[i]);
    List->SetParent(Form.get());
    Form->Show();
  }
  std::vector<int> Order() const {
    std::vector<int> order;
    for (int p = 0; p < List->ColumnCount(); ++p) order.push_back(List->ColumnFromPosition(p));
    return order;
  }
  std::unique_ptr<TForm> Form;
  TVirtualStringTree* List;
};

}  // namespace

TEST_F(UiKernelTest, TheListClampsItsOffsetToItsRows) {
  TListOnForm f;
  TVirtualStringTree& l = *f.List;
  ASSERT_EQ(l.ClientHeight(), 162);
  ASSERT_EQ(l.ClientWidth(), 281);
  struct Case {
    uint32_t rows;
    int set, want;
  };
  for (const Case& c : {Case{0, -2147483647, 0}, Case{5, -2147483647, 0}, Case{9, -50, 0}, Case{100, -2147483647, 162 - 1800},
                        Case{100, -36, -36}, Case{100, 40, 0}, Case{100, INT_MIN, 162 - 1800}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, set " << c.set);
    l.SetRootNodeCount(c.rows);
    l.SetOffsetY(c.set);
    EXPECT_EQ(l.OffsetY(), c.want);
    EXPECT_EQ(l.RangeY(), int(c.rows) * 18);
  }
  // Fewer rows pull the offset back into range, and the bars are told.
  l.SetRootNodeCount(100);
  l.SetOffsetY(-2147483647);
  l.SetRootNodeCount(20);
  EXPECT_EQ(l.OffsetY(), 162 - 360);
  TScrollInfo si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(Kernel.GetScrollInfo(l.Handle(), SB_VERT, si));
  EXPECT_EQ(si.nMax, 359);
  EXPECT_EQ(si.nPage, 162u);
  EXPECT_EQ(si.nPos, 198);
  ASSERT_TRUE(Kernel.GetScrollInfo(l.Handle(), SB_HORZ, si));
  EXPECT_EQ(si.nMax, 249);
  // Without hoVisible the rows take the header's 19 pixels, and the offset follows.
  l.SetHeaderOptions(hoColumnResize);
  EXPECT_EQ(l.ClientHeight(), 181);
  EXPECT_EQ(l.OffsetY(), 181 - 360);
}

TEST_F(UiKernelTest, TheListScrollsByMessagesKeysAndTheWheel) {
  TListOnForm f;
  TVirtualStringTree& l = *f.List;
  l.SetRootNodeCount(100);
  const int bottom = 162 - 1800;
  struct Case {
    const char* what;
    int start;
    std::function<void()> act;
    int want;
  };
  const Case cases[] = {
      {"line down", 0, [&] { l.Perform(WM_VSCROLL, SB_LINEDOWN); }, -18},
      {"line up at the top", 0, [&] { l.Perform(WM_VSCROLL, SB_LINEUP); }, 0},
      {"page down", 0, [&] { l.Perform(WM_VSCROLL, SB_PAGEDOWN); }, -162},
      {"page up near the top", -100, [&] { l.Perform(WM_VSCROLL, SB_PAGEUP); }, 0},
      {"thumb", 0, [&] { l.Perform(WM_VSCROLL, SB_THUMBTRACK | (500u << 16)); }, -500},
      {"thumb past the end", 0, [&] { l.Perform(WM_VSCROLL, SB_THUMBPOSITION | (60000u << 16)); }, bottom},
      {"bottom", 0, [&] { l.Perform(WM_VSCROLL, SB_BOTTOM); }, bottom},
      {"end scroll changes nothing", -36, [&] { l.Perform(WM_VSCROLL, SB_ENDSCROLL); }, -36},
      {"key down", 0, [&] { uint16_t k = VK_DOWN; l.Perform(WM_KEYDOWN, k); }, -18},
      {"key End", 0, [&] { l.Perform(WM_KEYDOWN, 0x23); }, bottom},
      {"key Home", -500, [&] { l.Perform(WM_KEYDOWN, 0x24); }, 0},
      {"wheel down a notch: three rows", 0, [&] { l.Perform(WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(-120))) << 16); }, -54},
      {"wheel up at the top", 0, [&] { l.Perform(WM_MOUSEWHEEL, WPARAM(120) << 16); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.SetOffsetY(c.start);
    ASSERT_EQ(l.OffsetY(), c.start);
    c.act();
    EXPECT_EQ(l.OffsetY(), c.want);
  }
  // Horizontally: the columns are 250 wide in a 281-pixel view, so there is nothing to scroll.
  l.Perform(WM_HSCROLL, SB_LINERIGHT);
  EXPECT_EQ(l.OffsetX(), 0);
  l.SetColumnWidth(1, 400);
  l.Perform(WM_HSCROLL, SB_PAGERIGHT);
  EXPECT_EQ(l.OffsetX(), 281 - 500);
}

TEST_F(UiKernelTest, DraggingAHeaderEdgeResizesItsColumn) {
  // Moving columns by their headers leaves the edge drag as it was.
  for (THeaderOptions options : {hoColumnResize | hoVisible, hoColumnResize | hoDrag | hoVisible}) {
    SCOPED_TRACE(options);
    TListOnForm f;
    TVirtualStringTree& l = *f.List;
    l.SetHeaderOptions(options);
    Kernel.ProcessMessages();
    // Column 0's right edge lies at window x 101 (edge 1 + width 100), the header at y 1..19.
    Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 101, 10);
    Kernel.MouseMove(*f.Form, 131, 10);
    EXPECT_EQ(l.Column(0).Width, 130);
    Kernel.MouseMove(*f.Form, 131, 150);  // off the header: still dragging
    Kernel.MouseMove(*f.Form, 0, 150);
    EXPECT_EQ(l.Column(0).Width, TVirtualStringTree::MinColumnWidth);
    Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 0, 150);
    EXPECT_EQ(Kernel.GetCapture(), 0u);
    Kernel.MouseMove(*f.Form, 200, 10);
    EXPECT_EQ(l.Column(0).Width, TVirtualStringTree::MinColumnWidth) << "the drag ended with the release";
    EXPECT_EQ(l.Column(1).Width, 150);
    // A press inside a column, away from its edge, resizes nothing.
    Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 60, 10);
    Kernel.MouseMove(*f.Form, 90, 10);
    Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 90, 10);
    EXPECT_EQ(l.Column(0).Width, TVirtualStringTree::MinColumnWidth);
    EXPECT_EQ(l.Column(1).Width, 150);
    EXPECT_EQ(f.Order(), (std::vector<int>{0, 1}));
  }
  // Without hoColumnResize an edge is only part of a header.
  TListOnForm f;
  f.List->SetHeaderOptions(hoVisible);
  Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 101, 10);
  Kernel.MouseMove(*f.Form, 131, 10);
  Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 131, 10);
  EXPECT_EQ(f.List->Column(0).Width, 100);
  EXPECT_EQ(Kernel.GetCapture(), 0u);
}

TEST_F(UiKernelTest, DraggingAHeaderOntoAnotherMovesItsColumnThere) {
  // Columns A 60, B 80, C 100 take window x 1..60, 61..140, 141..240; the header y 1..19.
  struct Case {
    const char* what;
    THeaderOptions options;
    int pressX, releaseX, releaseY;
    std::vector<int> order;
  };
  const THeaderOptions drag = hoColumnResize | hoDrag | hoVisible;
  const Case cases[] = {
      {"A onto C", drag, 30, 200, 10, {1, 2, 0}},
      {"C onto A", drag, 200, 30, 10, {2, 0, 1}},
      {"B onto A", drag, 100, 5, 18, {1, 0, 2}},
      {"A onto C's last pixel, at the header's top row", drag, 30, 240, 1, {1, 2, 0}},
      {"A onto the first pixel right of C", drag, 30, 241, 10, {0, 1, 2}},
      {"A back onto itself", drag, 30, 50, 10, {0, 1, 2}},
      {"A onto the rows", drag, 30, 200, 100, {0, 1, 2}},
      {"A just below the header", drag, 30, 200, 20, {0, 1, 2}},
      {"A onto the header right of the last column", drag, 30, 270, 10, {0, 1, 2}},
      {"without hoDrag", hoColumnResize | hoVisible, 30, 200, 10, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TListOnForm f({60, 80, 100});
    f.List->SetHeaderOptions(c.options);
    Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, c.pressX, 10);
    Kernel.MouseMove(*f.Form, c.releaseX, c.releaseY);
    Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, c.releaseX, c.releaseY);
    EXPECT_EQ(f.Order(), c.order);
    EXPECT_EQ(Kernel.GetCapture(), 0u);
    // Each column keeps its index and width wherever it stands.
    EXPECT_EQ(f.List->Column(0).Width, 60);
    EXPECT_EQ(f.List->Column(2).Width, 100);
    EXPECT_EQ(f.List->Column(2).Text, u"C");
  }
  // A drag whose capture is taken away ends without a move.
  TListOnForm f({60, 80, 100});
  f.List->SetHeaderOptions(drag);
  Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 30, 10);
  Kernel.SetCapture(f.Form->Handle());
  Kernel.ReleaseCapture();
  Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 200, 10);
  EXPECT_EQ(f.Order(), (std::vector<int>{0, 1, 2}));
}

TEST_F(UiKernelTest, AMovedColumnTakesItsHeaderAndCellsAlong) {
  TListOnForm f;
  TVirtualStringTree& l = *f.List;
  l.SetHeaderOptions(hoColumnResize | hoDrag | hoVisible);
  // Only column B has text, so its ink shows where its cells are drawn.
  l.OnGetText = [](TVirtualStringTree*, uint32_t, int column, std::u16string& text) {
    if (column == 1) text = u"WWWW";
  };
  l.SetRootNodeCount(1);
  const TBitmap32& s = f.Form->Surface();
  // Ink in row 0 (window y 20..36) between two window x.
  auto inkIn = [&](int from, int to) {
    for (int x = from; x < to; ++x)
      for (int y = 20; y < 37; ++y)
        if ((s.Pixel(x, y) & 0xFF) < 0x80) return true;
    return false;
  };
  // The first header ends in its shadow line at edgeX (not at otherX), the second at 250; B's
  // text lies within 100 pixels of inkX and nothing is drawn in the 100 pixels from blankX.
  auto expectDrawn = [&](int edgeX, int otherX, int inkX, int blankX) {
    const TColor shadow = ColorToRGB(clBtnShadow);
    EXPECT_EQ(s.Pixel(edgeX, 10), shadow);
    EXPECT_NE(s.Pixel(otherX, 10), shadow);
    EXPECT_EQ(s.Pixel(250, 10), shadow);
    EXPECT_TRUE(inkIn(inkX, inkX + 100));
    EXPECT_FALSE(inkIn(blankX, blankX + 100));
  };
  Kernel.ProcessMessages();
  {
    SCOPED_TRACE("A at window x 1..100, B at 101..250");
    expectDrawn(100, 150, 101, 1);
  }
  Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 200, 10);
  Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 50, 10);
  ASSERT_EQ(l.ColumnFromPosition(0), 1);
  Kernel.ProcessMessages();
  {
    SCOPED_TRACE("B at window x 1..150, A at 151..250");
    expectDrawn(150, 100, 1, 151);
  }
  // The edge grip follows the order too: B's right edge now lies at window x 151.
  Kernel.MouseDown(*f.Form, TMouseButton::mbLeft, 151, 10);
  Kernel.MouseMove(*f.Form, 171, 10);
  Kernel.MouseUp(*f.Form, TMouseButton::mbLeft, 171, 10);
  EXPECT_EQ(l.Column(1).Width, 170);
  EXPECT_EQ(l.Column(0).Width, 100);
}
