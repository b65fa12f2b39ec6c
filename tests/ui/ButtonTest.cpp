/*
 * Tests the nv button through a UI kernel fixture that paints a form off screen and feeds it
 * synthetic mouse, key and character input. Each test gets a fresh 240 x 60 form holding the
 * button and a second focusable control, Other, so the focus can be taken from the button. Px and
 * Picture run pending messages before reading the surface, so each check sees the latest paint.
 * Table tests rebuild the fixture for each case, then check corner, border, gradient and caption
 * pixels, clicks and the pressed look.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiKernelFixture.h"
#include "nvButton.h"
#include "win/Forms.h"

namespace {

// kCorner is the button's default ParentCol, shown in the four cut corner pixels; kBorder is the
// default border colour.
constexpr TColor kCorner = 0xB2B2B2, kBorder = 0x575757;
// Puts v in all three channels: Grey(128) is 0x808080.
constexpr TColor Grey(int v) { return TColor(v) * 0x010101u; }

// A plain control to hold the focus that is not a button.
class TOther : public TCustomControl {
 public:
  // Placed at x 200, away from the button, and made a tab stop so it can hold the focus.
  explicit TOther(TWinControl* parent) {
    SetBounds(200, 0, 10, 10);
    SetTabStop(true);
    SetParent(parent);
  }
};

// A 76 x 24 button at (10, 6) on a form, painted off screen.
class ButtonTest : public UiKernelTest {
 public:
  void SetUp() override {
    UiKernelTest::SetUp();
    Clicks = 0;
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 240, 60);
    Form->SetColor(0x224466);
    // The button and Other get the form as owner; the fixture never deletes them itself, so Btn
    // and Other are raw pointers.
    Btn = new TnvButton(Form.get());
    Btn->SetLeft(10);
    Btn->SetTop(6);
    Btn->SetParent(Form.get());
    Btn->SetCaption(u"Pause");
    // Clicks counts OnClick calls, which the table tests compare with the expected count.
    Btn->OnClick = [this](TComponent*) { ++Clicks; };
    Other = new TOther(Form.get());
    Form->Show();
    // Runs the messages from Show, so the first paint is done before a test starts.
    Kernel.ProcessMessages();
  }
  void TearDown() override {
    Form.reset();
    UiKernelTest::TearDown();
  }
  // Pixel (x, y) of the button as it is on the form now.
  TColor Px(int x, int y) {
    Kernel.ProcessMessages();
    return Form->Surface().Pixel(Btn->Left() + x, Btn->Top() + y);
  }
  // The button's picture.
  TBitmap32 Picture() {
    Kernel.ProcessMessages();
    TBitmap32 b(Btn->Width(), Btn->Height());
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, Form->Surface().Pixel(Btn->Left() + x, Btn->Top() + y));
    return b;
  }
  // Both aim at (20, 10) inside the button, clear of the border.
  void Press() { Kernel.MouseDown(*Form, TMouseButton::mbLeft, Btn->Left() + 20, Btn->Top() + 10); }
  void Hover() { Kernel.MouseMove(*Form, Btn->Left() + 20, Btn->Top() + 10); }

  std::unique_ptr<TForm> Form;
  TnvButton* Btn;
  TOther* Other;
  int Clicks = 0;
};

TEST_F(ButtonTest, EachStateDrawsItsFaceInsideTheRoundedBorder) {
  struct Case {
    const char* state;
    std::function<void(ButtonTest&)> setup;
    TColor firstRow, lastRow;  // gradient rows 1 and 22, by the row rule
  } cases[] = {
      {"normal", [](ButtonTest&) {}, Grey(207), Grey(152)},
      {"hover", [](ButtonTest& t) { t.Hover(); }, Grey(238), Grey(154)},
      {"pressed", [](ButtonTest& t) { t.Press(); }, Grey(128), Grey(193)},
      {"pressed, down gradient",
       [](ButtonTest& t) {
         t.Btn->SetUseDownGradient(true);
         t.Press();
       },
       Grey(149), Grey(204)},
      {"disabled", [](ButtonTest& t) { t.Btn->SetEnabled(false); }, Grey(197), Grey(151)},
      {"hot tracking off, hovered and pressed",
       [](ButtonTest& t) {
         t.Btn->SetHotTrack(false);
         t.Hover();
         t.Press();
       },
       Grey(207), Grey(152)},
      {"hot tracking off, disabled",
       [](ButtonTest& t) {
         t.Btn->SetHotTrack(false);
         t.Btn->SetEnabled(false);
       },
       Grey(207), Grey(152)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Rebuilding the form gives each case a new button in its default state.
    TearDown();
    SetUp();
    c.setup(*this);
    // The four corners are cut from the border and show kCorner.
    for (auto [x, y] : {std::pair{0, 0}, {75, 0}, {0, 23}, {75, 23}}) EXPECT_EQ(Px(x, y), kCorner) << x << "," << y;
    // The border runs along every edge up to the cut corners, never outside the control.
    for (auto [x, y] : {std::pair{1, 0}, {74, 0}, {0, 1}, {0, 22}, {75, 1}, {75, 22}, {1, 23}, {74, 23}, {38, 0}})
      EXPECT_EQ(Px(x, y), kBorder) << x << "," << y;
    // One pixel past the left, right and bottom edges shows the form colour, so nothing is painted
    // outside the button.
    EXPECT_EQ(Px(-1, 5), TColor(0x224466));
    EXPECT_EQ(Px(76, 5), TColor(0x224466));
    EXPECT_EQ(Px(5, 24), TColor(0x224466));
    // Inside the border, the first and last rows of the gradient (clear of the caption).
    for (int x : {1, 2, 4, 71, 74}) {
      EXPECT_EQ(Px(x, 1), c.firstRow) << x;
      EXPECT_EQ(Px(x, 22), c.lastRow) << x;
    }
  }
}

TEST_F(ButtonTest, CornersTakeTheParentsColourOnlyWhenParentColorIsSwitchedOnWithAParent) {
  // ParentColor starts true, yet the corners show kCorner; only switching it off and on again with
  // a parent copies the form colour into ParentCol.
  EXPECT_TRUE(Btn->ParentColor());
  EXPECT_EQ(Px(0, 0), kCorner);
  Btn->SetParentColor(true);  // same value: nothing
  EXPECT_EQ(Px(0, 0), kCorner);
  Btn->SetParentColor(false);
  Btn->SetParentColor(true);
  EXPECT_EQ(Btn->ParentCol(), TColor(0x224466));
  EXPECT_EQ(Px(0, 0), TColor(0x224466));
  EXPECT_EQ(Px(75, 23), TColor(0x224466));
}

TEST_F(ButtonTest, TheFocusFrameIsALighterRingOneInsideTheBorderWhenAskedFor) {
  Btn->SetFocus();
  // Focus alone leaves (2, 1) in the normal first gradient colour.
  EXPECT_EQ(Px(2, 1), Grey(207));  // no frame unless ShowFocusRect
  Btn->SetShowFocusRect(true);
  for (auto [x, y] : {std::pair{2, 1}, {73, 1}, {1, 2}, {74, 21}, {2, 22}}) EXPECT_EQ(Px(x, y), Grey(0x82)) << x << "," << y;
  EXPECT_EQ(Px(1, 1), Grey(207));  // the ring's own corners are cut
  // (2, 2) lies inside the ring and shows the face at gradient row 2.
  EXPECT_EQ(Px(2, 2), Grey(204));
  Other->SetFocus();
  EXPECT_EQ(Px(2, 1), Grey(207));
}

// Pixels of the caption rectangle (the client area less 5 on each side), moved by (dx, dy).
std::vector<TColor> CaptionArea(const TBitmap32& b, int dx, int dy) {
  std::vector<TColor> out;
  for (int y = 5; y < b.Height() - 5; ++y)
    for (int x = 5; x < b.Width() - 5; ++x) out.push_back(b.Pixel(x + dx, y + dy));
  return out;
}

// True when any caption-area pixel differs from the flat face, that is, when some caption was
// drawn.
bool HasInk(const TBitmap32& b, TColor face) {
  for (int y = 5; y < b.Height() - 5; ++y)
    for (int x = 5; x < b.Width() - 5; ++x)
      if (b.Pixel(x, y) != face) return true;
  return false;
}

TEST_F(ButtonTest, WithoutHotTrackingThePressedCaptionMovesByOnePixelAndTakesTheDownFontColour) {
  // A flat face, so that only the caption differs between the pictures.
  Btn->SetGradientTop(0xC0C0C0);
  Btn->SetGradientBottom(0xC0C0C0);
  Btn->SetDownGradientTop(0xC0C0C0);
  Btn->SetDownGradientBottom(0xC0C0C0);
  Btn->SetUseDownGradient(true);
  Btn->SetHotTrack(false);
  TBitmap32 up = Picture();
  ASSERT_TRUE(HasInk(up, 0xC0C0C0));
  Press();
  TBitmap32 down = Picture();
  // Shifted by (1, 1) the pressed caption equals the unpressed one, and unshifted it differs, so
  // it moved by exactly one pixel each way.
  EXPECT_EQ(CaptionArea(down, 1, 1), CaptionArea(up, 0, 0));
  EXPECT_NE(CaptionArea(down, 0, 0), CaptionArea(up, 0, 0));
  // Releasing at the form's corner ends the press before the next part starts.
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 0, 0);
  // With hot tracking the caption stays where it is.
  Btn->SetHotTrack(true);
  up = Picture();
  Press();
  EXPECT_EQ(CaptionArea(Picture(), 0, 0), CaptionArea(up, 0, 0));
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 0, 0);
  // The down font colour.
  Btn->SetDownFontColor(0x0000FF);
  Press();
  TBitmap32 red = Picture();
  bool reddish = false;
  // Red counts as dominant when it beats green by more than 40; 0x0000FF is red, since the red
  // channel is the low byte.
  for (TColor c : CaptionArea(red, 0, 0)) reddish |= GetRValue(c) > GetGValue(c) + 40;
  EXPECT_TRUE(reddish);
}

TEST_F(ButtonTest, CaptionPlacementRightAlignmentAndTheEngravedDisabledCaption) {
  Btn->SetGradientTop(0x808080);
  Btn->SetGradientBottom(0x808080);
  Btn->SetAlignment(TAlignment::taRightJustify);
  TBitmap32 depth2 = Picture();
  Btn->SetTextShadowDepth(0);
  TBitmap32 depth0 = Picture();
  // Enabled and right-aligned: TextShadowDepth pixels left of the edge.
  EXPECT_EQ(CaptionArea(depth2, 0, 0), CaptionArea(depth0, 2, 0));
  EXPECT_NE(CaptionArea(depth2, 0, 0), CaptionArea(depth0, 0, 0));
  // Disabled: at the edge, whatever the depth; drawn in highlight and shadow, not in the font colour.
  Btn->SetEnabled(false);
  TBitmap32 dis0 = Picture();
  Btn->SetTextShadowDepth(2);
  TBitmap32 dis2 = Picture();
  // Disabled, the caption lies the same at depth 0 and depth 2.
  EXPECT_EQ(CaptionArea(dis0, 0, 0), CaptionArea(dis2, 0, 0));
  bool white = false, shadow = false, dark = false;
  for (TColor c : CaptionArea(dis2, 0, 0)) {
    white |= GetRValue(c) > 0xC0;  // brighter than face and shadow: the highlight pass
    shadow |= c == 0xA0A0A0;
    dark |= GetRValue(c) < 0x60;
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(shadow);
  EXPECT_FALSE(dark);
  // Left alignment is not moved by the depth.
  Btn->SetEnabled(true);
  Btn->SetAlignment(TAlignment::taLeftJustify);
  TBitmap32 left2 = Picture();
  Btn->SetTextShadowDepth(0);
  EXPECT_EQ(CaptionArea(Picture(), 0, 0), CaptionArea(left2, 0, 0));
}

TEST_F(ButtonTest, ATallCaptionIsCentredOnItsRectangleAndCutAtTheFace) {
  Btn->SetGradientTop(0x808080);
  Btn->SetGradientBottom(0x808080);
  Btn->SetCaption(u"one two three four five six seven eight");
  TBitmap32 b = Picture();
  // Several wrapped lines, taller than the 14-pixel caption rectangle: ink on the first and last
  // face rows, none outside the border.
  auto rowHasInk = [&](int y) {
    for (int x = 6; x < 70; ++x)
      if (b.Pixel(x, y) != 0x808080) return true;
    return false;
  };
  int inkRows = 0;
  for (int y = 1; y <= 22; ++y) inkRows += rowHasInk(y);
  // At least 16 of the 22 face rows carry ink, more than the 14-row caption rectangle, so the text
  // ran past it.
  EXPECT_GE(inkRows, 16);
  EXPECT_TRUE(rowHasInk(1) || rowHasInk(2) || rowHasInk(3));
  EXPECT_TRUE(rowHasInk(20) || rowHasInk(21) || rowHasInk(22));
  // The border rows keep kBorder, so the overflow is cut at the face.
  for (int x = 1; x < 75; ++x) EXPECT_EQ(b.Pixel(x, 0), kBorder);
  for (int x = 1; x < 75; ++x) EXPECT_EQ(b.Pixel(x, 23), kBorder);
}

// The inputs a table step can give; Focus and FocusOther move the focus to the button or to Other.
enum class Act { Move, DownL, UpL, UpR, Key, KeyUp, Char, Focus, FocusOther };
struct Step {
  Act act;
  int x = 0, y = 0;  // button coordinates; for keys, x is the key or character
  TShiftState shift = 0;
  int look = -1;  // after the step: 1 pressed, 0 not, -1 not checked
};

TEST_F(ButtonTest, InputSequencesGiveTheirClicksAndPressedLook) {
  // Steps with look 1 or 0 check the pressed look. Rows 0 to 23 are inside the 24-high button, so
  // a move to row 24 leaves it while one to row 23 stays pressed. A right release drops the
  // pressed look, yet that case still counts one click; alt+space and ctrl+enter give none; escape
  // clicks only a visible cancel button; an accelerator is the letter after a single '&'.
  struct Case {
    const char* name;
    std::function<void(TnvButton&)> setup;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"release inside", {}, {{Act::DownL, 20, 10, 0, 1}, {Act::UpL, 20, 10, 0, 0}}, 1},
      {"drag to the row below and release",
       {},
       {{Act::DownL, 20, 10, 0, 1}, {Act::Move, 20, 24, 0, 0}, {Act::UpL, 20, 24, 0, 0}},
       0},
      {"drag to the last row stays pressed", {}, {{Act::DownL, 20, 10}, {Act::Move, 75, 23, 0, 1}, {Act::UpL, 75, 23}}, 1},
      {"out and back",
       {},
       {{Act::DownL, 20, 10}, {Act::Move, -1, 10, 0, 0}, {Act::Move, 0, 10, 0, 1}, {Act::UpL, 0, 10, 0, 0}},
       1},
      {"right release ends the press",
       {},
       {{Act::DownL, 20, 10}, {Act::UpR, 20, 10, 0, 0}, {Act::UpL, 20, 10, 0, 0}},
       1},
      {"right release outside", {}, {{Act::DownL, 20, 10}, {Act::Move, 90, 10}, {Act::UpR, 90, 10, 0, 0}}, 0},
      {"disabled", [](TnvButton& b) { b.SetEnabled(false); }, {{Act::DownL, 20, 10, 0, 0}, {Act::UpL, 20, 10}}, 0},
      {"no focus on click", [](TnvButton& b) { b.SetFocusEnabled(false); }, {{Act::DownL, 20, 10, 0, 1}, {Act::UpL, 20, 10}}, 1},
      {"space", {}, {{Act::Focus}, {Act::Key, VK_SPACE, 0, 0, 1}, {Act::KeyUp, VK_SPACE, 0, 0, 0}}, 1},
      {"space, then a lone alt+space release",
       {},
       {{Act::Focus}, {Act::Key, VK_SPACE}, {Act::KeyUp, VK_SPACE}, {Act::KeyUp, VK_SPACE, 0, ssAlt, 0}},
       1},
      {"alt+space", {}, {{Act::Focus}, {Act::Key, VK_SPACE, 0, ssAlt, 0}, {Act::KeyUp, VK_SPACE, 0, ssAlt}}, 0},
      {"enter on the focused button", {}, {{Act::Focus}, {Act::Key, VK_RETURN, 0, 0, 0}}, 1},
      {"ctrl+enter", {}, {{Act::Focus}, {Act::Key, VK_RETURN, 0, ssCtrl}}, 0},
      {"enter elsewhere, not default", {}, {{Act::FocusOther}, {Act::Key, VK_RETURN}}, 0},
      {"enter elsewhere, default", [](TnvButton& b) { b.SetDefault(true); }, {{Act::FocusOther}, {Act::Key, VK_RETURN}}, 1},
      {"escape without cancel", {}, {{Act::FocusOther}, {Act::Key, VK_ESCAPE}}, 0},
      {"escape with cancel", [](TnvButton& b) { b.SetCancel(true); }, {{Act::FocusOther}, {Act::Key, VK_ESCAPE}}, 1},
      {"shift+escape with cancel", [](TnvButton& b) { b.SetCancel(true); }, {{Act::FocusOther}, {Act::Key, VK_ESCAPE, 0, ssShift}}, 0},
      {"escape with cancel, button hidden",
       [](TnvButton& b) {
         b.SetCancel(true);
         b.SetVisible(false);
       },
       {{Act::FocusOther}, {Act::Key, VK_ESCAPE}},
       0},
      {"accelerator", [](TnvButton& b) { b.SetCaption(u"&Pause"); }, {{Act::FocusOther}, {Act::Char, 'p'}}, 1},
      {"alt+accelerator", [](TnvButton& b) { b.SetCaption(u"&Pause"); }, {{Act::FocusOther}, {Act::Char, 'P', 0, ssAlt}}, 1},
      {"not the accelerator", [](TnvButton& b) { b.SetCaption(u"P&ause"); }, {{Act::FocusOther}, {Act::Char, 'p'}}, 0},
      {"a doubled ampersand is no accelerator",
       [](TnvButton& b) { b.SetCaption(u"&&Pause"); },
       {{Act::FocusOther}, {Act::Char, 'p'}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.setup) c.setup(*Btn);
    int i = 0;
    for (const Step& s : c.steps) {
      // The shift state is set before every step, so the handlers see it, and cleared after the
      // case.
      Kernel.SetShiftState(s.shift);
      // Steps use button coordinates; adding Left and Top makes them form coordinates.
      int fx = Btn->Left() + s.x, fy = Btn->Top() + s.y;
      switch (s.act) {
        case Act::Move: Kernel.MouseMove(*Form, fx, fy); break;
        case Act::DownL: Kernel.MouseDown(*Form, TMouseButton::mbLeft, fx, fy); break;
        case Act::UpL: Kernel.MouseUp(*Form, TMouseButton::mbLeft, fx, fy); break;
        case Act::UpR: Kernel.MouseUp(*Form, TMouseButton::mbRight, fx, fy); break;
        case Act::Key: Kernel.KeyDown(uint16_t(s.x)); break;
        case Act::KeyUp: Kernel.KeyUp(uint16_t(s.x)); break;
        case Act::Char: Kernel.Char(char16_t(s.x)); break;
        case Act::Focus: Btn->SetFocus(); break;
        case Act::FocusOther: Other->SetFocus(); break;
      }
      if (s.look >= 0) {
        EXPECT_EQ(Btn->ShowDownVersion(), s.look == 1) << "step " << i;
        // Grey(128) at (3, 1) is the pressed first gradient row.
        EXPECT_EQ(Px(3, 1) == Grey(128), s.look == 1) << "step " << i;
      }
      ++i;
    }
    Kernel.SetShiftState(0);
    EXPECT_EQ(Clicks, c.clicks);
    // No case may leave the button dragging.
    EXPECT_FALSE(Btn->Dragging());
  }
}

TEST_F(ButtonTest, HoverTrackingFiresItsEventsAndRepaintsOnlyWithHotTracking) {
  std::vector<std::string> events;
  Btn->OnMouseEnter = [&](TComponent* s) { events.push_back(s == Btn ? "enter" : "?"); };
  Btn->OnMouseLeave = [&](TComponent* s) { events.push_back(s == Btn ? "leave" : "?"); };
  Hover();
  EXPECT_TRUE(Btn->MouseOverButton());
  EXPECT_EQ(Btn->UpdateErase(), false);  // invalidated without erasing
  EXPECT_EQ(Px(3, 1), Grey(238));
  // (150, 50) lies outside the button, so this move leaves it.
  Kernel.MouseMove(*Form, 150, 50);
  EXPECT_EQ(Px(3, 1), Grey(207));
  Btn->SetHotTrack(false);
  Kernel.ProcessMessages();
  Hover();
  // With HotTrack off, hovering invalidates nothing and the face keeps its normal colour, yet
  // OnMouseEnter still fires, giving the third event.
  EXPECT_TRUE(Btn->UpdateRect().IsEmpty());
  EXPECT_EQ(Px(3, 1), Grey(207));
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave", "enter"}));
}

TEST_F(ButtonTest, EnterGoesToTheFocusedButtonOrElseToTheDefaultOnes) {
  Other->SetFocus();  // the form gave its first button the focus when it opened
  auto* second = new TnvButton(Form.get());
  second->SetLeft(100);
  second->SetParent(Form.get());
  second->SetDefault(true);
  // A default button is Active while the focus is on a control that is not a button.
  EXPECT_TRUE(second->Active());
  Btn->SetFocus();
  EXPECT_TRUE(Btn->Active());
  EXPECT_FALSE(second->Active());
  Other->SetFocus();
  EXPECT_FALSE(Btn->Active());
  EXPECT_TRUE(second->Active());
  second->SetDefault(false);
  // Once it is no longer default, nothing makes it Active.
  EXPECT_FALSE(second->Active());
}

TEST_F(ButtonTest, ClickCopiesTheModalResultToTheForm) {
  Btn->SetModalResult(mrOk);
  Form->SetModalResult(mrCancel);
  Press();
  // (1, 1) is still inside the button, so the release counts as a click and copies mrOk over the
  // form's mrCancel.
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, Btn->Left() + 1, Btn->Top() + 1);
  EXPECT_EQ(Form->ModalResult(), mrOk);
  EXPECT_EQ(Clicks, 1);
}

TEST_F(ButtonTest, GroupButtonsStayExclusiveAndOnlyAllowAllUpLetsTheLastOneGo) {
  // Three buttons in group 1, side by side in the row below Btn.
  TnvButton* g[3];
  for (int i = 0; i < 3; ++i) {
    g[i] = new TnvButton(Form.get());
    g[i]->SetBounds(10 + 80 * i, 32, 76, 24);
    g[i]->SetParent(Form.get());
    g[i]->SetGroupIndex(1);
  }
  auto downs = [&] { return std::vector<bool>{g[0]->Down(), g[1]->Down(), g[2]->Down()}; };
  using V = std::vector<bool>;
  g[0]->SetDown(true);
  EXPECT_EQ(downs(), (V{true, false, false}));
  // The down button of a group reports bsExclusive; the one it replaced goes back to bsUp.
  EXPECT_EQ(g[0]->State(), TButtonState::bsExclusive);
  g[1]->SetDown(true);
  EXPECT_EQ(downs(), (V{false, true, false}));
  EXPECT_EQ(g[0]->State(), TButtonState::bsUp);
  // The down button cannot release itself, by writer or by click; the click still fires.
  g[1]->SetDown(false);
  int clicks = 0;
  g[1]->OnClick = [&](TComponent*) { ++clicks; };
  // (95, 40) hits g[1], which spans x 90 to 165; (175, 40) hits g[2].
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 95, 40);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 95, 40);
  EXPECT_EQ(downs(), (V{false, true, false}));
  EXPECT_EQ(clicks, 1);
  // A click on another one moves the group.
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 175, 40);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 175, 40);
  EXPECT_EQ(downs(), (V{false, false, true}));
  // AllowAllUp travels with the broadcast.
  g[0]->SetAllowAllUp(true);
  EXPECT_TRUE(g[1]->AllowAllUp() && g[2]->AllowAllUp());
  Kernel.MouseDown(*Form, TMouseButton::mbLeft, 175, 40);
  Kernel.MouseUp(*Form, TMouseButton::mbLeft, 175, 40);
  // With AllowAllUp, a click on the down button releases it, leaving the whole group up.
  EXPECT_EQ(downs(), (V{false, false, false}));
  // Enter clicks a group button without toggling it.
  g[2]->SetFocus();
  Kernel.KeyDown(VK_RETURN);
  EXPECT_EQ(downs(), (V{false, false, false}));
  // Other groups and index 0 stay out of it.
  Btn->SetDown(true);
  EXPECT_FALSE(Btn->Down());
  g[1]->SetGroupIndex(2);
  g[1]->SetDown(true);
  g[0]->SetDown(true);
  // g[1], now in group 2, stays down when g[0] goes down in group 1.
  EXPECT_EQ(downs(), (V{true, true, false}));
  // The down look of a group button.
  Kernel.ProcessMessages();
  // A group button held down is painted with the pressed first row, Grey(128), at (3, 1).
  EXPECT_EQ(Form->Surface().Pixel(g[0]->Left() + 3, g[0]->Top() + 1), Grey(128));
}

TEST_F(ButtonTest, WritersInvalidateOnlyOnChangeAndTheDownPatternIsAChecker) {
  struct Case {
    const char* name;
    std::function<void(TnvButton&)> same, change;
  } cases[] = {
      {"GradientTop", [](TnvButton& b) { b.SetGradientTop(0xD1D1D1); }, [](TnvButton& b) { b.SetGradientTop(1); }},
      {"BorderColor", [](TnvButton& b) { b.SetBorderColor(0x575757); }, [](TnvButton& b) { b.SetBorderColor(1); }},
      {"Alignment", [](TnvButton& b) { b.SetAlignment(TAlignment::taCenter); },
       [](TnvButton& b) { b.SetAlignment(TAlignment::taLeftJustify); }},
      {"UseDownGradient", [](TnvButton& b) { b.SetUseDownGradient(false); }, [](TnvButton& b) { b.SetUseDownGradient(true); }},
      {"TextShadowDepth", [](TnvButton& b) { b.SetTextShadowDepth(2); }, [](TnvButton& b) { b.SetTextShadowDepth(3); }},
  };
  // Each writer first gets the value the button already has, which must leave nothing to repaint,
  // then a new one, which must invalidate.
  for (const auto& c : cases) {
    Kernel.ProcessMessages();
    c.same(*Btn);
    EXPECT_TRUE(Btn->UpdateRect().IsEmpty()) << c.name;
    c.change(*Btn);
    EXPECT_FALSE(Btn->UpdateRect().IsEmpty()) << c.name;
  }
  TBitmap32 pattern;
  // An 8 x 8 checker: with the default colour, 0xC0C0C0 where x + y is even and 0xF0F0F0 where it
  // is odd; with the colour 0xC0C0C0, (7, 7) becomes 0x808080 and (6, 7) 0xC0C0C0.
  Btn->CreateDownPattern(pattern);
  EXPECT_EQ(pattern.Width(), 8);
  EXPECT_EQ(pattern.Pixel(0, 0), 0xC0C0C0u);
  EXPECT_EQ(pattern.Pixel(1, 0), 0xF0F0F0u);
  EXPECT_EQ(pattern.Pixel(1, 1), 0xC0C0C0u);
  Btn->SetColor(0xC0C0C0);
  Btn->CreateDownPattern(pattern);
  EXPECT_EQ(pattern.Pixel(7, 7), 0x808080u);
  EXPECT_EQ(pattern.Pixel(6, 7), 0xC0C0C0u);
  // HotTrack in the button also sets Transparent.
  Btn->SetHotTrack(false);
  EXPECT_FALSE(Btn->Transparent());
  Btn->SetHotTrack(true);
  EXPECT_TRUE(Btn->Transparent());
}

TEST_F(ButtonTest, DefaultsAreThoseOfTheButton) {
  // Made with no owner or parent, so every value checked is the button's own default.
  TnvButton b;
  EXPECT_EQ(b.Width(), 76);
  EXPECT_EQ(b.Height(), 24);
  EXPECT_TRUE(b.HotTrack());
  EXPECT_FALSE(b.Transparent());
  EXPECT_TRUE(b.ParentColor());
  EXPECT_EQ(b.ParentCol(), kCorner);
  EXPECT_EQ(b.Color(), clBtnFace);
  EXPECT_TRUE(b.TabStop());
  // Neither csClickEvents nor csOpaque is set.
  EXPECT_EQ(b.ControlStyle() & (csClickEvents | csOpaque), 0u);
  EXPECT_EQ(b.TextShadowDepth(), 2);
  EXPECT_EQ(b.AlignmentVertical(), TAlignmentVertical::avCenter);
}

}  // namespace
