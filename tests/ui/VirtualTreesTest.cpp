// The virtual list: offsets clamped to what the rows allow, scroll messages, keys and the wheel,
// the scroll state it publishes, and column resize by dragging a header edge.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "UiKernelFixture.h"
#include "VirtualTrees.h"
#include "win/Forms.h"

namespace {

// A 300 x 200 list on a form: edge 1, header 19, bars 17 leave a client area of 281 x 162 (nine
// rows of 18 pixels fit exactly).
struct TListOnForm {
  TListOnForm() {
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 300, 200);
    List = new TVirtualStringTree(Form.get());
    List->SetBounds(0, 0, 300, 200);
    List->AddColumn(u"A", 100);
    List->AddColumn(u"B", 150);
    List->SetParent(Form.get());
    Form->Show();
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
  TListOnForm f;
  TVirtualStringTree& l = *f.List;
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
}
