// The live log window as a user meets it: the list has the focus from the start, a click on a row
// gives it back, the wheel and the keys reach it, and every time stamp shows whole in its column.
#include <gtest/gtest.h>

#include <string>

#include "DateTime.h"
#include "TextCodec.h"
#include "UiKernelFixture.h"
#include "luLiveLog.h"

using namespace luLiveLog;

namespace {

constexpr uint16_t kPageUp = 0x21, kEnd = 0x23, kHome = 0x24;

// The window opened as the action opens it (no log here), with 300 rows, scrolled to the end.
class LiveLogInput : public UiKernelTest {
 protected:
  void SetUp() override {
    UiKernelTest::SetUp();
    ShowLiveLog();
    W = LiveLogWindow;
    for (int i = 0; i < 300; ++i)
      W->AddLogItem(std::make_unique<TLogObject>(45000.0 + i / 86400.0, u"row " + Utf8ToUtf16(std::to_string(i))));
    W->UpdateTimerTimer(W->UpdateTimer);
    Kernel.ProcessMessages();
    Bottom = std::min(0, W->LogTree->ClientHeight() - W->LogTree->RangeY());
  }
  void TearDown() override {
    CloseLiveLog();
    UiKernelTest::TearDown();
  }
  // A point on the given visible row, in the form's client coordinates.
  TPoint OnRow(int visibleRow) const {
    TPoint p = W->LogTree->ClientToScreen({40, visibleRow * TVirtualStringTree::DefaultNodeHeight + 5});
    return W->ScreenToClient(p);
  }
  void Click(TPoint p) {
    Kernel.MouseDown(*W, TMouseButton::mbLeft, p.X, p.Y);
    Kernel.MouseUp(*W, TMouseButton::mbLeft, p.X, p.Y);
  }

  TfrmLiveLog* W = nullptr;
  int Bottom = 0;
};

}  // namespace

TEST_F(LiveLogInput, TheListHasTheFocusFromTheStartSoTheWheelAndTheKeysScrollIt) {
  EXPECT_TRUE(W->LogTree->Focused());
  ASSERT_LT(Bottom, -1000);
  ASSERT_EQ(W->LogTree->OffsetY(), Bottom);
  const TPoint p = OnRow(2);
  Kernel.MouseWheel(*W, 120, p.X, p.Y);
  EXPECT_EQ(W->LogTree->OffsetY(), Bottom + 3 * TVirtualStringTree::DefaultNodeHeight) << "a notch: three rows";
  struct Step {
    const char* what;
    uint16_t key;
    int want;
  } steps[] = {
      {"Home", kHome, 0},
      {"Down: the list keeps the arrows", VK_DOWN, -TVirtualStringTree::DefaultNodeHeight},
      {"End", kEnd, Bottom},
      {"Up", VK_UP, Bottom + TVirtualStringTree::DefaultNodeHeight},
      {"Page Up", kPageUp, Bottom + TVirtualStringTree::DefaultNodeHeight + W->LogTree->ClientHeight()},
  };
  for (const Step& s : steps) {
    Kernel.KeyDown(s.key);
    EXPECT_EQ(W->LogTree->OffsetY(), s.want) << s.what;
    EXPECT_TRUE(W->LogTree->Focused()) << s.what;
  }
}

TEST_F(LiveLogInput, AClickOnARowGivesTheListTheFocusBack) {
  W->btnPause->SetFocus();
  ASSERT_TRUE(W->btnPause->Focused());
  Kernel.KeyDown(kHome);
  EXPECT_EQ(W->LogTree->OffsetY(), Bottom) << "Home went to the button";
  Click(OnRow(3));
  EXPECT_TRUE(W->LogTree->Focused());
  Kernel.KeyDown(kHome);
  EXPECT_EQ(W->LogTree->OffsetY(), 0);
  // A right press takes it as well.
  W->btnClear->SetFocus();
  const TPoint p = OnRow(1);
  Kernel.MouseDown(*W, TMouseButton::mbRight, p.X, p.Y);
  Kernel.MouseUp(*W, TMouseButton::mbRight, p.X, p.Y);
  EXPECT_TRUE(W->LogTree->Focused());
  EXPECT_EQ(W->btnClear->Caption(), u"Clear");
  EXPECT_EQ(W->RowCount(), 300u) << "nothing but the focus changed";
}

TEST_F(LiveLogInput, EveryTimeStampShowsWholeInItsColumn) {
  // The window's font is the metric-compatible Tahoma that scripts/setup installs, not a wider
  // substitute.
  const TFont& font = W->LogTree->Font();
  EXPECT_EQ(font.Name, "Tahoma");
  const std::string file = GetFontFace(font.Name, font.Height, 0)->File();
  EXPECT_NE(file.find("tahoma.ttf"), std::string::npos) << file;
  TBitmap32 bmp(200, 20);
  TCanvas c(bmp);
  c.Font = font;
  const int room = W->LogTree->Column(0).Width - 2 * TVirtualStringTree::TextMargin;
  // Each digit in every place it can take.
  for (int d = 0; d <= 9; ++d) {
    const std::u16string stamp =
        FormatLiveLogTime(EncodeDateTime(2000 + d * 11, 1 + d % 3 * 5, 1 + d * 3, d * 2, d * 6 + d % 2, d * 6 + d % 6, d * 111));
    EXPECT_EQ(stamp.size(), 21u);
    EXPECT_LE(c.TextWidth(stamp), room) << Utf16ToUtf8(stamp);
  }
}
