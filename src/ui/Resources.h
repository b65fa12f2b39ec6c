#pragma once
#include <cstdint>
#include <span>
#include <string_view>

// Bitmaps compiled into the program, by resource name; empty when there is none by that name.
std::span<const uint8_t> FindBitmapResource(std::string_view name);
