#pragma once
#include <map>
#include <string>
#include <vector>

#include "gdi/Bitmap.h"

// Renders a bitmap as rows of characters, one per pixel, from a colour legend; colours not in the
// legend show as '?'.
inline std::vector<std::string> AsciiMap(const TBitmap32& bmp, const std::map<TColor, char>& legend) {
  std::vector<std::string> rows;
  for (int y = 0; y < bmp.Height(); ++y) {
    std::string row;
    for (int x = 0; x < bmp.Width(); ++x) {
      auto it = legend.find(bmp.Pixel(x, y));
      row += it == legend.end() ? '?' : it->second;
    }
    rows.push_back(row);
  }
  return rows;
}
