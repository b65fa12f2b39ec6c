#include "Resources.h"

#include <cstddef>

// Made by the build from res/SBIMG.bmp.
extern const uint8_t kSbImgBmp[];
extern const size_t kSbImgBmpSize;

std::span<const uint8_t> FindBitmapResource(std::string_view name) {
  if (name == "SBIMG") return {kSbImgBmp, kSbImgBmpSize};
  return {};
}
