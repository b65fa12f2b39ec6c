/*
 * Converts between TBitmap32 and the Windows BMP byte layout, with wrappers that read or write
 * whole files. EncodeBmp writes a 54-byte header and 24-bit bottom-up rows. DecodeBmp checks each
 * header field and size against the buffer before allocating, builds a colour table for indexed
 * depths, unpacks every row, and replaces out only on success.
 */
#include "gdi/BmpCodec.h"

#include <fstream>
#include <iterator>

namespace {
constexpr int kMaxSide = 16384;

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }
}  // namespace

std::vector<uint8_t> EncodeBmp(const TBitmap32& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  // Three bytes per pixel, padded to a multiple of 4: a width of 5 gives 15 bytes, rounded up to
  // 16.
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(h);
  std::vector<uint8_t> v;
  v.reserve(54 + imageSize);
  v.push_back('B');
  v.push_back('M');
  // The header takes 54 bytes (14 file plus 40 info), and the pixels start right after it.
  Put32(v, 54 + imageSize);
  Put32(v, 0);
  Put32(v, 54);
  Put32(v, 40);  // info header
  Put32(v, uint32_t(w));
  // A positive height marks bottom-up rows, so the loop below writes the last row first.
  Put32(v, uint32_t(h));
  Put16(v, 1);
  Put16(v, 24);
  Put32(v, 0);  // uncompressed
  Put32(v, imageSize);
  Put32(v, 3780);  // 96 dpi in pixels per metre
  Put32(v, 3780);
  Put32(v, 0);
  Put32(v, 0);
  for (int y = h - 1; y >= 0; --y) {
    const TColor* row = bmp.Row(y);
    for (int x = 0; x < w; ++x) {
      v.push_back(GetBValue(row[x]));
      v.push_back(GetGValue(row[x]));
      v.push_back(GetRValue(row[x]));
    }
    for (uint32_t pad = uint32_t(w) * 3; pad < stride; ++pad) v.push_back(0);
  }
  return v;
}

bool DecodeBmp(const uint8_t* data, size_t size, TBitmap32& out) {
  if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t offset = Get32(data + 10);
  const uint32_t headerSize = Get32(data + 14);
  // The info header must be at least 40 bytes and lie within the data; the check uses 64 bits so a
  // huge size cannot wrap.
  if (headerSize < 40 || 14 + uint64_t(headerSize) > size) return false;
  const int32_t w = int32_t(Get32(data + 18));
  const int32_t rawH = int32_t(Get32(data + 22));
  const uint32_t planes = Get16(data + 26), bpp = Get16(data + 28), compression = Get32(data + 30);
  if (planes != 1 || compression != 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  // INT32_MIN is refused because negating it would overflow; a negative height marks top-down
  // rows.
  if (w <= 0 || rawH == 0 || rawH == INT32_MIN) return false;
  const bool topDown = rawH < 0;
  const int32_t h = topDown ? -rawH : rawH;
  if (w > kMaxSide || h > kMaxSide) return false;

  std::vector<TColor> palette;
  if (bpp <= 8) {
    uint32_t count = Get32(data + 46);
    // A count of 0, or more than the depth allows, means a full table, for example 256 entries at
    // 8 bits.
    if (count == 0 || count > (1u << bpp)) count = 1u << bpp;
    const uint64_t palStart = 14 + uint64_t(headerSize);
    if (palStart + uint64_t(count) * 4 > size) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = data + palStart + size_t(i) * 4;
      palette.push_back(RGBColor(p[2], p[1], p[0]));
    }
  }
  // Rows are padded to 32 bits: 10 pixels at 4 bits make 40 bits, rounded up to 64 bits, which is
  // 8 bytes.
  const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  // Every row must lie within the data before any pixel is read.
  if (uint64_t(offset) + stride * uint64_t(h) > size) return false;

  TBitmap32 bmp(w, h);
  for (int32_t fy = 0; fy < h; ++fy) {
    const uint8_t* src = data + offset + stride * uint64_t(fy);
    TColor* row = bmp.Row(topDown ? fy : h - 1 - fy);
    for (int32_t x = 0; x < w; ++x) {
      switch (bpp) {
        case 32:
        case 24: {
          const uint8_t* p = src + size_t(x) * (bpp / 8);
          row[x] = RGBColor(p[2], p[1], p[0]);
          break;
        }
        default: {
          const uint32_t bit = uint32_t(x) * bpp;
          // Pixels are packed from the high bit down: at 4 bits, x = 3 is bit 12, the low nibble
          // of byte 1.
          const uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // An index beyond a short table gives black.
          row[x] = idx < palette.size() ? palette[idx] : 0;
        }
      }
    }
  }
  out = std::move(bmp);
  return true;
}

bool SaveBmpFile(const TBitmap32& bmp, const std::string& path) {
  std::vector<uint8_t> bytes = EncodeBmp(bmp);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Success needs the stream still good after writing and flushing.
  return bool(f.flush());
}

bool LoadBmpFile(const std::string& path, TBitmap32& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return DecodeBmp(bytes.data(), bytes.size(), out);
}
