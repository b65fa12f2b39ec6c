// The non-client side of the window kernel: frames reserved through WM_NCCALCSIZE, painted through
// WM_NCPAINT on a window canvas, frame changes, the scroll state a window publishes and the
// pointer position of the message being handled.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiKernelFixture.h"
#include "win/Controls.h"
#include "win/Forms.h"

namespace {

constexpr TColor FormColor = 0x102030;
constexpr TColor ClientColor = 0x00FF00;
constexpr TColor FrameColor = 0x0000FF;

// A control whose frame is Inset pixels on every side, painted in FrameColor through the window
// canvas at each WM_NCPAINT.
class TFramed : public TCustomControl {
 public:
  TFramed(TWinControl* parent, TRect bounds, int inset) : Inset(inset) {
    SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    SetParent(parent);
  }
  int Inset;
  int NcPaints = 0;
  int CalcSizes = 0;

  void WndProc(TMessage& m) override {
    if (m.Msg == WM_NCCALCSIZE) {
      ++CalcSizes;
      reinterpret_cast<TRect*>(m.LParam)->Inflate(-Inset, -Inset);
      return;
    }
    if (m.Msg == WM_NCPAINT) {
      ++NcPaints;
      TCanvas* dc = UiKernel().GetWindowDC(Handle());
      dc->FillRect(Rect(0, 0, Width(), Height()), FrameColor);
      UiKernel().ReleaseDC(Handle(), dc);
      return;
    }
    TCustomControl::WndProc(m);
  }

 protected:
  void Paint() override { Canvas().FillRect(ClientRect(), ClientColor); }
};

std::unique_ptr<TForm> MakeForm(int w, int h) {
  auto f = std::make_unique<TForm>();
  f->SetBounds(50, 40, w, h);
  f->SetColor(FormColor);
  return f;
}

class Recorder : public TFormPresenter {
 public:
  void FormShown(TForm&) override {}
  void FormHidden(TForm&) override {}
  void FormPainted(TForm&, const TRect& r) override { Painted.push_back(r); }
  void FormDestroyed(TForm&) override {}
  std::vector<TRect> Painted;
};

}  // namespace

TEST_F(UiKernelTest, AFrameIsPaintedThroughTheWindowCanvasAroundTheClientArea) {
  auto form = MakeForm(40, 30);
  auto* a = new TFramed(form.get(), Bounds(5, 5, 10, 8), 2);
  auto* bare = new TFramed(form.get(), Bounds(20, 5, 6, 6), 0);
  Recorder presenter;
  Kernel.SetPresenter(&presenter);
  form->Show();
  Kernel.ProcessMessages();
  const TBitmap32& s = form->Surface();
  EXPECT_EQ(a->ClientWidth(), 6);
  EXPECT_EQ(a->ClientHeight(), 4);
  EXPECT_EQ(a->NcPaints, 1);
  EXPECT_EQ(bare->NcPaints, 0) << "a window without a frame has nothing to paint there";
  // Frame around, client inside, the form outside.
  EXPECT_EQ(s.Pixel(5, 5), FrameColor);
  EXPECT_EQ(s.Pixel(6, 12), FrameColor);
  EXPECT_EQ(s.Pixel(14, 12), FrameColor);
  EXPECT_EQ(s.Pixel(7, 7), ClientColor);
  EXPECT_EQ(s.Pixel(12, 10), ClientColor);
  EXPECT_EQ(s.Pixel(15, 13), FormColor);
  EXPECT_EQ(s.Pixel(4, 4), FormColor);
  // The presenter hears of the frame's pixels as of any other paint.
  bool sawFrame = false;
  for (const TRect& r : presenter.Painted) sawFrame = sawFrame || r == Bounds(5, 5, 10, 8);
  EXPECT_TRUE(sawFrame);

  // The parent's paint covers the frame, so the frame is painted again; a client paint alone
  // leaves it.
  a->Invalidate();
  Kernel.ProcessMessages();
  EXPECT_EQ(a->NcPaints, 1);
  form->Invalidate();
  Kernel.ProcessMessages();
  EXPECT_EQ(a->NcPaints, 2);
  EXPECT_EQ(s.Pixel(5, 5), FrameColor);

  // A frame change asks for the size again and paints the new frame.
  a->Inset = 3;
  int calcs = a->CalcSizes;
  ASSERT_TRUE(Kernel.SetWindowPos(a->Handle(), 0, 0, 0, 0, 0,
                                  SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(a->CalcSizes, calcs + 1);
  EXPECT_EQ(a->Left(), 5);
  EXPECT_EQ(a->Width(), 10);
  Kernel.ProcessMessages();
  EXPECT_EQ(a->ClientWidth(), 4);
  EXPECT_EQ(s.Pixel(7, 7), FrameColor);
  EXPECT_EQ(s.Pixel(8, 8), ClientColor);
  // Without SWP_NOMOVE and SWP_NOSIZE it places the window as well.
  ASSERT_TRUE(Kernel.SetWindowPos(a->Handle(), 0, 1, 2, 12, 9, SWP_NOZORDER));
  EXPECT_EQ(a->BoundsRect(), Bounds(1, 2, 12, 9));
  EXPECT_FALSE(Kernel.SetWindowPos(9999, 0, 0, 0, 0, 0, SWP_FRAMECHANGED));
  Kernel.SetPresenter(nullptr);
}

TEST_F(UiKernelTest, TheWindowCanvasIsClippedToWhatTheParentsShowAndUsesWindowCoordinates) {
  auto form = MakeForm(40, 30);
  auto* outer = new TFramed(form.get(), Bounds(10, 10, 12, 12), 1);  // client (11,11)-(21,21) on the form
  auto* inner = new TFramed(outer, Bounds(6, 6, 8, 8), 0);         // window (17,17)-(25,25) on the form
  form->Show();
  Kernel.ProcessMessages();
  const TBitmap32& s = form->Surface();
  EXPECT_EQ(Kernel.GetWindowRect(inner->Handle()), Bounds(50 + 17, 40 + 17, 8, 8));
  EXPECT_EQ(Kernel.GetWindowRect(outer->Handle()), Bounds(50 + 10, 40 + 10, 12, 12));
  TCanvas* dc = Kernel.GetWindowDC(inner->Handle());
  dc->FillRect(Rect(0, 0, 8, 8), 0xABCDEF);
  Kernel.ReleaseDC(inner->Handle(), dc);
  EXPECT_EQ(s.Pixel(17, 17), 0xABCDEFu) << "(0, 0) is the window's corner";
  EXPECT_EQ(s.Pixel(20, 20), 0xABCDEFu);
  EXPECT_EQ(s.Pixel(21, 21), FrameColor) << "the outer frame is not the inner window's to draw on";
  EXPECT_EQ(s.Pixel(23, 23), FormColor);
  // A window on no form draws on a picture nobody shows.
  TFramed loose(nullptr, Bounds(0, 0, 5, 5), 0);
  loose.HandleNeeded();
  TCanvas* ldc = Kernel.GetWindowDC(loose.Handle());
  ASSERT_NE(ldc, nullptr);
  ldc->FillRect(Rect(0, 0, 5, 5), 0x111111);
  Kernel.ReleaseDC(loose.Handle(), ldc);
}

TEST_F(UiKernelTest, PublishedScrollStateIsClampedAsThePlatformDoesAndGoesWithTheWindow) {
  auto form = MakeForm(40, 30);
  auto* a = new TFramed(form.get(), Bounds(5, 5, 10, 8), 1);
  form->Show();
  Kernel.ProcessMessages();
  HWND h = a->Handle();
  TScrollInfo none{};
  none.fMask = SIF_ALL;
  EXPECT_FALSE(Kernel.GetScrollInfo(h, SB_VERT, none)) << "nothing published yet";

  struct Case {
    const char* what;
    uint32_t mask;
    int32_t min, max;
    uint32_t page;
    int32_t pos;
    int32_t wantMin, wantMax;
    uint32_t wantPage;
    int32_t wantPos;
  };
  const Case cases[] = {
      {"all in range", SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 40, 0, 99, 10, 40},
      {"position past the last page", SIF_POS, 0, 0, 0, 95, 0, 99, 10, 90},
      {"position below the minimum", SIF_POS, 0, 0, 0, -5, 0, 99, 10, 0},
      {"page larger than the range", SIF_PAGE, 0, 0, 500, 0, 0, 99, 100, 0},
      {"new range keeps and clamps the position", SIF_RANGE | SIF_PAGE | SIF_POS, 10, 20, 0, 15, 10, 20, 0, 15},
      {"page 0: the position reaches the maximum", SIF_POS, 0, 0, 0, 20, 10, 20, 0, 20},
      {"range shrinks under the position", SIF_RANGE, 10, 12, 0, 0, 10, 12, 0, 12},
      {"maximum below the minimum", SIF_RANGE, 5, 1, 0, 0, 5, 5, 0, 5},
  };
  for (const Case& c : cases) {
    TScrollInfo in{};
    in.fMask = c.mask;
    in.nMin = c.min;
    in.nMax = c.max;
    in.nPage = c.page;
    in.nPos = c.pos;
    int pos = Kernel.SetScrollInfo(h, SB_VERT, in, false);
    TScrollInfo out{};
    out.fMask = SIF_ALL;
    ASSERT_TRUE(Kernel.GetScrollInfo(h, SB_VERT, out)) << c.what;
    EXPECT_EQ(pos, c.wantPos) << c.what;
    EXPECT_EQ(out.nMin, c.wantMin) << c.what;
    EXPECT_EQ(out.nMax, c.wantMax) << c.what;
    EXPECT_EQ(out.nPage, c.wantPage) << c.what;
    EXPECT_EQ(out.nPos, c.wantPos) << c.what;
  }
  // Only what the mask names is filled; the other bar is separate.
  TScrollInfo part{};
  part.fMask = SIF_POS;
  part.nMax = -7;
  ASSERT_TRUE(Kernel.GetScrollInfo(h, SB_VERT, part));
  EXPECT_EQ(part.nPos, 5);
  EXPECT_EQ(part.nMax, -7);
  EXPECT_FALSE(Kernel.GetScrollInfo(h, SB_HORZ, part));

  // Redraw asks for the frame; without it the frame stays as it is.
  TScrollInfo pos{};
  pos.fMask = SIF_POS;
  Kernel.SetScrollInfo(h, SB_VERT, pos, false);
  EXPECT_FALSE(Kernel.FramePending(h));
  int before = a->NcPaints;
  Kernel.SetScrollInfo(h, SB_VERT, pos, true);
  EXPECT_TRUE(Kernel.FramePending(h));
  Kernel.ProcessMessages();
  EXPECT_EQ(a->NcPaints, before + 1);

  // Disabled arrows per bar.
  EXPECT_TRUE(Kernel.EnableScrollBar(h, SB_HORZ, ESB_DISABLE_LTUP));
  EXPECT_EQ(Kernel.ScrollBarArrows(h, SB_HORZ), ESB_DISABLE_LTUP);
  EXPECT_EQ(Kernel.ScrollBarArrows(h, SB_VERT), 0u);
  EXPECT_TRUE(Kernel.EnableScrollBar(h, SB_BOTH, ESB_DISABLE_BOTH));
  EXPECT_EQ(Kernel.ScrollBarArrows(h, SB_VERT), ESB_DISABLE_BOTH);

  // A new window starts with nothing published.
  a->RecreateWnd();
  EXPECT_FALSE(Kernel.GetScrollInfo(h, SB_VERT, part));
  EXPECT_FALSE(Kernel.GetScrollInfo(a->Handle(), SB_VERT, part));
  EXPECT_EQ(Kernel.ScrollBarArrows(a->Handle(), SB_VERT), 0u);
}

TEST_F(UiKernelTest, ScrollMessagesAndMessagePositionPackSignedHalves) {
  struct Case {
    uint32_t code;
    int32_t pos;
  };
  for (Case c : {Case{SB_THUMBTRACK, 0}, Case{SB_THUMBPOSITION, 1234}, Case{SB_ENDSCROLL, 65535},
                 Case{SB_LINEDOWN, 40000}}) {
    WPARAM w = MakeScrollWParam(c.code, c.pos);
    EXPECT_EQ(ScrollCode(w), c.code);
    EXPECT_EQ(ScrollPos(w), c.pos);
  }
  // The position's high half is widened with its sign, as a 32-bit value would be.
  EXPECT_EQ(intptr_t(MakeScrollWParam(SB_THUMBTRACK, 0x8000)), intptr_t(int32_t(0x80000005)));

  // The pointer position of the message being handled, in screen coordinates.
  auto form = MakeForm(40, 30);
  form->SetBounds(-20, -10, 40, 30);
  auto* a = new TFramed(form.get(), Bounds(5, 5, 10, 8), 2);
  form->Show();
  Kernel.ProcessMessages();
  uint32_t seen = 0;
  auto old = a->WindowProc;
  a->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_MOUSEMOVE) seen = Kernel.GetMessagePos();
    old(m);
  };
  Kernel.MouseMove(*form, 8, 9);
  EXPECT_EQ(LParamX(LPARAM(seen)), -12);
  EXPECT_EQ(LParamY(LPARAM(seen)), -1);
  EXPECT_EQ(Kernel.MessagePos(), (TPoint{-12, -1}));
}
