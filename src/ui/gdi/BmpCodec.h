#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gdi/Bitmap.h"

// Windows bitmap files: written as 24 bits per pixel, bottom-up; read from 24- or 32-bit
// uncompressed files (bottom-up or top-down) and from 1-, 4- and 8-bit files with a colour table.
// Reading checks every size against the data and rejects pictures over 16384 pixels a side.
std::vector<uint8_t> EncodeBmp(const TBitmap32& bmp);
bool DecodeBmp(const uint8_t* data, size_t size, TBitmap32& out);
bool SaveBmpFile(const TBitmap32& bmp, const std::string& path);
bool LoadBmpFile(const std::string& path, TBitmap32& out);
