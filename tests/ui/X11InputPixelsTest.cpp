// What the X11 presenter makes of X events and how it packs pixels, without a display: the
// modifier state that goes with every key and mouse event, the keys it knows, and our colours
// packed for TrueColor visuals of 15, 16, 24 and 30 bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "present/X11Presenter.h"

// Xlib's names last: its macros would rewrite ours.
#include <X11/X.h>
#include <X11/keysym.h>

TEST(X11Input, TheEventStateGivesShiftCtrlAndAltAndNothingElse) {
  const struct {
    unsigned state;
    TShiftState want;
  } cases[] = {
      {0, 0},
      {ShiftMask, ssShift},
      {ControlMask, ssCtrl},
      {Mod1Mask, ssAlt},
      {ShiftMask | ControlMask | Mod1Mask, ssShift | ssCtrl | ssAlt},
      // Caps Lock, Num Lock (Mod2), the logo key (Mod4) and the pointer buttons are no modifiers here.
      {LockMask | Mod2Mask | Mod4Mask | Button1Mask | Button3Mask, 0},
      {ControlMask | Mod2Mask | Button1Mask, ssCtrl},
  };
  for (const auto& c : cases) EXPECT_EQ(ShiftStateFromX(c.state), c.want) << std::hex << c.state;
}

TEST(X11Input, KeySymbolsMapToTheKernelsKeysAndShiftTabIsTab) {
  const struct {
    unsigned long sym;
    uint16_t want;
  } cases[] = {
      {XK_Tab, VK_TAB},   {XK_ISO_Left_Tab, VK_TAB}, {XK_Return, VK_RETURN}, {XK_Escape, VK_ESCAPE},
      {XK_space, VK_SPACE}, {XK_Up, VK_UP},          {XK_Home, 0x24},        {XK_Next, 0x22},
      {XK_a, 0},          {XK_Shift_L, 0},           {XK_Control_L, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromX(c.sym), c.want) << std::hex << c.sym;
}

namespace {
struct TMasks {
  const char* name;
  uint32_t red, green, blue;
};
const TMasks kVisuals[] = {
    {"24-bit", 0xFF0000, 0x00FF00, 0x0000FF},
    {"16-bit", 0xF800, 0x07E0, 0x001F},
    {"15-bit", 0x7C00, 0x03E0, 0x001F},
    {"30-bit", 0x3FF00000, 0x000FFC00, 0x000003FF},
    {"24-bit, blue high", 0x0000FF, 0x00FF00, 0xFF0000},
};

// A channel read back from a pixel, scaled to 0..255, and half a step of that channel.
double Channel(uint32_t pixel, uint32_t mask) {
  const int shift = std::countr_zero(mask);
  return double((pixel & mask) >> shift) * 255.0 / double(mask >> shift);
}
double HalfStep(uint32_t mask) { return 255.0 / 2 / double(mask >> std::countr_zero(mask)) + 1e-9; }
}  // namespace

TEST(X11Pixels, ColoursPackIntoEachVisualsChannels) {
  const struct {
    const char* visual;
    TColor colour;
    uint32_t want;
  } cases[] = {
      {"24-bit", 0x123456, 0x563412},  // $BBGGRR to $RRGGBB
      {"24-bit, blue high", 0x123456, 0x123456},
      {"16-bit", 0xFFFFFF, 0xFFFF},
      {"16-bit", 0x0000FF, 0xF800},
      {"16-bit", 0x00FF00, 0x07E0},
      {"16-bit", 0xFF0000, 0x001F},
      {"16-bit", 0xC2C2C2, (24u << 11) | (48u << 5) | 24u},  // the rows' grey, rounded per channel
      {"15-bit", 0xFFFFFF, 0x7FFF},
      {"30-bit", 0xFFFFFF, 0x3FFFFFFF},
      {"30-bit", 0x000080, 514u << 20},
      {"30-bit", 0xC2C2C2, (778u << 20) | (778u << 10) | 778u},
  };
  for (const auto& c : cases) {
    const TMasks* m = nullptr;
    for (const auto& v : kVisuals)
      if (std::string(v.name) == c.visual) m = &v;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(TX11PixelPacker(m->red, m->green, m->blue).Pack(c.colour), c.want)
        << c.visual << " " << std::hex << c.colour;
  }
}

TEST(X11Pixels, EveryLevelLandsOnTheNearestStepOfItsChannelAndNothingSpills) {
  for (const auto& m : kVisuals) {
    SCOPED_TRACE(m.name);
    const TX11PixelPacker packer(m.red, m.green, m.blue);
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t p = packer.Pack(RGBColor(uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)));
      ASSERT_EQ(p & ~(m.red | m.green | m.blue), 0u) << v;
      EXPECT_LE(std::abs(Channel(p, m.red) - v), HalfStep(m.red)) << v;
      EXPECT_LE(std::abs(Channel(p, m.green) - (255 - v)), HalfStep(m.green)) << v;
      EXPECT_LE(std::abs(Channel(p, m.blue) - v / 2), HalfStep(m.blue)) << v;
    }
  }
}

TEST(X11Pixels, OnlyTrueColorVisualsOf16Or32BitsPerPixelAreServed) {
  const struct {
    int visualClass, bitsPerPixel;
    bool want;
  } cases[] = {
      {TrueColor, 32, true},    {TrueColor, 16, true},  {TrueColor, 24, false},  // three bytes a pixel
      {TrueColor, 8, false},    {PseudoColor, 8, false}, {DirectColor, 32, false},
      {StaticGray, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(X11VisualServed(c.visualClass, c.bitsPerPixel), c.want) << c.visualClass << "/" << c.bitsPerPixel;
}
