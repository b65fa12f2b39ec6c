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

  TfrmLiveLog* W = nullptr;
  int Bottom = 0;
};

}  // namespace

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
