/*
 * Tests StretchBlt and the BMP codec on small 32-bit bitmaps. Row builds one-pixel-high bitmaps
 * whose red channel holds given values, and Reds reads that channel back, so stretch results can
 * be written as lists of numbers. Pattern colours each pixel from its coordinates. The BMP tests
 * round-trip encoded pictures, build headers by hand to read paletted and top-down files, and
 * damage a good file to check that each refusal leaves the target bitmap as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "gdi/BmpCodec.h"
#include "gdi/Canvas.h"

namespace {
TBitmap32 Row(std::initializer_list<int> reds) {
  TBitmap32 b(int(reds.size()), 1);
  int x = 0;
  for (int r : reds) b.SetPixel(x++, 0, RGBColor(uint8_t(r), 0, 0));
  return b;
}
std::vector<int> Reds(const TBitmap32& b, int y = 0) {
  std::vector<int> v;
  for (int x = 0; x < b.Width(); ++x) v.push_back(GetRValue(b.Pixel(x, y)));
  return v;
}
TBitmap32 Pattern(int w, int h) {
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, RGBColor(uint8_t(x * 37 + y), uint8_t(y * 53 + x), uint8_t(x * y * 11)));
  return b;
}

TEST(StretchBltTest, AreaAverageAlongOneRow) {
  // Each destination pixel averages the source pixels it covers, weighted by overlap. Halving
  // gives (0+100)/2 = 50 and (200+50)/2 = 125. Three to two gives (0 + 90/2)/1.5 = 30 and (90/2 +
  // 180)/1.5 = 150. To one gives (0+90+180+30)/4 = 75.
  struct Case {
    const char* name;
    TBitmap32 src;
    int dw;
    std::vector<int> want;
  } cases[] = {
      {"halve", Row({0, 100, 200, 50}), 2, {50, 125}},
      {"double", Row({10, 200}), 4, {10, 10, 200, 200}},
      {"three to two", Row({0, 90, 180}), 2, {30, 150}},
      {"to one", Row({0, 90, 180, 30}), 1, {75}},
      {"same size", Row({1, 2, 3}), 3, {1, 2, 3}},
  };
  for (auto& c : cases) {
    TBitmap32 dst(c.dw, 1);
    TCanvas cv(dst);
    cv.StretchBlt(0, 0, c.dw, 1, c.src, 0, 0, c.src.Width(), 1);
    EXPECT_EQ(Reds(dst), c.want) << c.name;
  }
}

TEST(StretchBltTest, EqualSizesMatchBitBltThroughViewports) {
  const TBitmap32 src = Pattern(9, 7);
  TBitmap32 a(12, 10, 0x777777), b(12, 10, 0x777777);
  TCanvas ca(a), cb(b);
  // The const_cast only lets a canvas be built over src, which is read from and never drawn into.
  TCanvas from(const_cast<TBitmap32&>(src));
  from.SetViewportOrg(-1, -2);
  ca.SetViewportOrg(2, 1);
  cb.SetViewportOrg(2, 1);
  // Both copies go through the same viewport offsets, so at equal sizes StretchBlt must match
  // BitBlt pixel for pixel.
  ca.StretchBlt(0, 0, 8, 5, from, 1, 2, 8, 5);
  cb.BitBlt(0, 0, 8, 5, from, 1, 2);
  EXPECT_EQ(a, b);
}

TEST(StretchBltTest, DifferingSignsMirror) {
  const TBitmap32 src = Row({10, 20, 30, 40});
  // A negative width mirrors: x 3 with width -4 covers pixels 3 down to 0, so the row comes out
  // reversed, and negating both sides cancels out. In the last case only pixels 3 and 2 are drawn;
  // pixel 3 averages the first two source pixels, (10+20)/2 = 15, and pixel 2 the last two, 35,
  // leaving pixels 0 and 1 at 0.
  struct Case {
    const char* name;
    int x, w, sx, sw;
    std::vector<int> want;
  } cases[] = {
      {"destination negative", 3, -4, 0, 4, {40, 30, 20, 10}},
      {"source negative", 0, 4, 3, -4, {40, 30, 20, 10}},
      {"both negative", 3, -4, 3, -4, {10, 20, 30, 40}},
      {"mirrored and stretched", 3, -2, 0, 4, {0, 0, 35, 15}},
  };
  for (const auto& c : cases) {
    TBitmap32 dst(4, 1);
    TCanvas cv(dst);
    cv.StretchBlt(c.x, 0, c.w, 1, src, c.sx, 0, c.sw, 1);
    EXPECT_EQ(Reds(dst), c.want) << c.name;
  }
  // Vertically as well.
  TBitmap32 col(1, 3);
  for (int y = 0; y < 3; ++y) col.SetPixel(0, y, RGBColor(uint8_t(y + 1), 0, 0));
  TBitmap32 dst(1, 3);
  TCanvas cv(dst);
  // Height -3 from y 2 fills rows 2 down to 0, so the first source row lands at the bottom.
  cv.StretchBlt(0, 2, 1, -3, col, 0, 0, 1, 3);
  EXPECT_EQ(GetRValue(dst.Pixel(0, 0)), 3);
  EXPECT_EQ(GetRValue(dst.Pixel(0, 2)), 1);
}

TEST(StretchBltTest, ClipAndSourceBoundsAreRespected) {
  const TBitmap32 src = Row({100, 100, 100, 100});
  TBitmap32 dst(4, 1, 0x000001);
  TCanvas cv(dst);
  // Only x 1 and 2 lie inside the clip, so pixels 0 and 3 keep the fill, whose red channel is 1.
  cv.IntersectClipRect(Rect(1, 0, 3, 1));
  cv.StretchBlt(0, 0, 4, 1, src, 0, 0, 4, 1);
  EXPECT_EQ(Reds(dst), (std::vector<int>{1, 100, 100, 1}));
  TBitmap32 edge(2, 1, 0x000005);
  TCanvas ce(edge);
  // Source x 3 with width 2 reaches x 4 of a 4-wide source; the destination pixel fed only from
  // outside keeps its red 5.
  ce.StretchBlt(0, 0, 2, 1, src, 3, 0, 2, 1);  // the second source pixel lies outside
  EXPECT_EQ(Reds(edge), (std::vector<int>{100, 5}));
  ce.StretchBlt(0, 0, 0, 1, src, 0, 0, 4, 1);  // empty extents draw nothing
  ce.StretchBlt(0, 0, 2, 1, src, 0, 0, 0, 1);
  EXPECT_EQ(Reds(edge), (std::vector<int>{100, 5}));
}

TEST(BmpCodecTest, RoundTripKeepsEveryPixelAtAnyRowPadding) {
  for (int w : {1, 2, 3, 4, 5, 17}) {
    const TBitmap32 src = Pattern(w, 3);
    std::vector<uint8_t> bytes = EncodeBmp(src);
    // Three bytes per pixel, each row padded to a multiple of 4: width 5 gives 15 bytes, rounded
    // to 16, so 54 + 16 * 3 = 102.
    EXPECT_EQ(bytes.size(), 54u + size_t((w * 3 + 3) / 4 * 4) * 3) << w;
    TBitmap32 back;
    ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), back)) << w;
    EXPECT_EQ(back, src) << w;
  }
  const auto path = std::filesystem::temp_directory_path() / ("ui_bmp_" + std::to_string(::getpid()) + ".bmp");
  const TBitmap32 src = Pattern(6, 4);
  ASSERT_TRUE(SaveBmpFile(src, path.string()));
  TBitmap32 back;
  ASSERT_TRUE(LoadBmpFile(path.string(), back));
  EXPECT_EQ(back, src);
  std::filesystem::remove(path);
  EXPECT_FALSE(LoadBmpFile(path.string(), back));
}

// A file header and info header for a w x h picture of bpp bits with count palette entries.
std::vector<uint8_t> Header(int32_t w, int32_t h, uint16_t bpp, uint32_t count, uint32_t dataSize) {
  std::vector<uint8_t> v(54, 0);
  // Writes x little-endian, lowest byte first, at offset at.
  auto put32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  v[0] = 'B';
  v[1] = 'M';
  // The file size: both headers, 4 bytes per palette entry and the pixel data.
  put32(2, 54 + count * 4 + dataSize);
  // Where the pixel data starts, right after the palette.
  put32(10, 54 + count * 4);
  // The info header is 40 bytes; with the 14-byte file header that makes 54.
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  // One plane, as a BMP needs.
  v[26] = 1;
  v[28] = uint8_t(bpp);
  // Colours used, which tells the decoder how long the palette is.
  put32(46, count);
  return v;
}

TEST(BmpCodecTest, ReadsPalettedAndTopDownPictures) {
  {  // 8 bits, 2 x 2, bottom-up, palette of two: blue and red (entries are B, G, R, 0).
    std::vector<uint8_t> f = Header(2, 2, 8, 2, 8);
    for (uint8_t b : {255, 0, 0, 0, 0, 0, 255, 0}) f.push_back(b);
    // Each row has 2 index bytes plus 2 padding bytes; bottom-up, the first row stored is y 1.
    // Colours compare as 0x00BBGGRR, so palette entry 0, blue, is 0xFF0000.
    for (uint8_t b : {0, 1, 0, 0, 1, 1, 0, 0}) f.push_back(b);  // bottom row, then top row
    TBitmap32 out;
    ASSERT_TRUE(DecodeBmp(f.data(), f.size(), out));
    EXPECT_EQ(out.Pixel(0, 1), 0xFF0000u);
    EXPECT_EQ(out.Pixel(1, 1), 0x0000FFu);
    EXPECT_EQ(out.Pixel(0, 0), 0x0000FFu);
  }
  {  // 1 bit, 3 x 1: bits 101.
    std::vector<uint8_t> f = Header(3, 1, 1, 2, 4);
    for (uint8_t b : {0, 0, 0, 0, 255, 255, 255, 0}) f.push_back(b);
    // 0xA0 is 1010 0000 in binary: the top three bits give indices 1, 0, 1, which the palette
    // makes white, black, white; the row is padded to 4 bytes.
    for (uint8_t b : {0xA0, 0, 0, 0}) f.push_back(b);
    TBitmap32 out;
    ASSERT_TRUE(DecodeBmp(f.data(), f.size(), out));
    EXPECT_EQ(out.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(out.Pixel(1, 0), 0x000000u);
    EXPECT_EQ(out.Pixel(2, 0), 0xFFFFFFu);
  }
  {  // 32 bits, top-down.
    // A negative height stores the top row first, so the bytes 1, 2, 3 (blue, green, red) become
    // pixel (0, 0).
    std::vector<uint8_t> f = Header(1, -2, 32, 0, 8);
    for (uint8_t b : {1, 2, 3, 0, 4, 5, 6, 0}) f.push_back(b);
    TBitmap32 out;
    ASSERT_TRUE(DecodeBmp(f.data(), f.size(), out));
    EXPECT_EQ(out.Pixel(0, 0), RGBColor(3, 2, 1));
    EXPECT_EQ(out.Pixel(0, 1), RGBColor(6, 5, 4));
  }
}

TEST(BmpCodecTest, RejectsDamagedFilesWithoutTouchingTheTarget) {
  const std::vector<uint8_t> good = EncodeBmp(Pattern(5, 4));
  const TBitmap32 keep = Pattern(2, 2);
  // Every cut-off prefix is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    TBitmap32 out = keep;
    ASSERT_FALSE(DecodeBmp(good.data(), n, out)) << n;
    ASSERT_EQ(out, keep);
  }
  // Overwrites bytes of a copy of the good file from offset at, and passes only if DecodeBmp both
  // fails and leaves the target unchanged.
  auto damaged = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    size_t i = at;
    for (uint8_t b : bytes) f[i++] = b;
    TBitmap32 out = keep;
    bool ok = DecodeBmp(f.data(), f.size(), out);
    return !ok && out == keep;
  };
  EXPECT_TRUE(damaged(0, {'X'}));                   // magic
  EXPECT_TRUE(damaged(30, {1}));                    // compressed
  EXPECT_TRUE(damaged(28, {16}));                   // 16 bits per pixel
  EXPECT_TRUE(damaged(18, {0, 0, 0, 0}));           // zero width
  EXPECT_TRUE(damaged(18, {0xFF, 0xFF, 0, 0}));     // width over the limit
  EXPECT_TRUE(damaged(22, {0, 0, 0, 0x80}));        // most negative height
  EXPECT_TRUE(damaged(10, {0xFF, 0xFF, 0xFF, 0x7F}));  // pixels beyond the end
  EXPECT_TRUE(damaged(14, {0xFF, 0xFF, 0, 0}));     // header beyond the end
  TBitmap32 out = keep;
  // A null buffer is refused even with a nonzero length.
  EXPECT_FALSE(DecodeBmp(nullptr, 100, out));
}
}  // namespace
