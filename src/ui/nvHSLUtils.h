#pragma once
#include <cstdint>

#include "gdi/Graphics.h"

// Hue, saturation and lightness on the 0..240 scale.
void RGBToHSL(TColor color, uint8_t& hue, uint8_t& saturation, uint8_t& lightness);
// Lightness may run up to 255; from 240 up the result is white.
TColor HSLToRGB(uint8_t hue, uint8_t saturation, uint8_t lightness);
uint16_t MinWord(uint16_t a, uint16_t b);
