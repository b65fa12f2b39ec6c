#pragma once
#include <cstdint>
#include <vector>

#include "gdi/Graphics.h"

// A 32-bit top-down bitmap: one TColor ($00BBGGRR) per pixel, rows without padding.
class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(int width, int height, TColor fill = 0) { SetSize(width, height, fill); }

  // Negative sizes count as 0; the content is replaced by fill.
  void SetSize(int width, int height, TColor fill = 0);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Outside the bitmap: Pixel gives 0 and SetPixel does nothing.
  TColor Pixel(int x, int y) const {
    return Inside(x, y) ? FPixels[size_t(y) * size_t(FWidth) + size_t(x)] : 0;
  }
  void SetPixel(int x, int y, TColor c) {
    if (Inside(x, y)) FPixels[size_t(y) * size_t(FWidth) + size_t(x)] = c & 0xFFFFFF;
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < FWidth && y < FHeight; }

  TColor* Row(int y) { return FPixels.data() + size_t(y) * size_t(FWidth); }
  const TColor* Row(int y) const { return FPixels.data() + size_t(y) * size_t(FWidth); }
  const std::vector<TColor>& Pixels() const { return FPixels; }

  friend bool operator==(const TBitmap32& a, const TBitmap32& b) {
    return a.FWidth == b.FWidth && a.FHeight == b.FHeight && a.FPixels == b.FPixels;
  }

 private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<TColor> FPixels;
};
