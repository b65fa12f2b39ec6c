#pragma once
// A 24-bit bitmap in memory: rows of width * 3 bytes, red, green, blue, top row first.
#include <cstdint>
#include <memory>
#include <vector>

class TBitmap24 {
 public:
  // The most pixels a bitmap may hold; bigger dimensions are refused before any allocation.
  static constexpr uint64_t MaxPixels = 64ull * 1024 * 1024;

  TBitmap24() = default;
  // An empty bitmap when the size is refused (see Valid).
  TBitmap24(int32_t width, int32_t height);

  static bool SizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= MaxPixels;
  }

  bool Valid() const { return FWidth > 0 && FHeight > 0; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  size_t RowBytes() const { return static_cast<size_t>(FWidth) * 3; }
  uint8_t* Row(int32_t y) { return FPixels.data() + static_cast<size_t>(y) * RowBytes(); }
  const uint8_t* Row(int32_t y) const { return FPixels.data() + static_cast<size_t>(y) * RowBytes(); }
  // 0x00BBGGRR, the colour layout of the user interface.
  uint32_t Pixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t color);

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint8_t> FPixels;
};

// JPEG through libjpeg-turbo. Quality is clamped to 1..100. Both report failure by result.
bool EncodeJPEG(const TBitmap24& bitmap, int32_t quality, std::vector<uint8_t>& out);
// Null for data that is no JPEG image, that breaks off, or whose size TBitmap24 refuses.
std::unique_ptr<TBitmap24> DecodeJPEG(const uint8_t* data, size_t size);
