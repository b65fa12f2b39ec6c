#pragma once
#include <cstdint>
#include <functional>

#include "gdi/Canvas.h"

// Lightness lowered by amount (0..240 scale), at least 0.
TColor DarkerColor(TColor color, uint8_t amount);
// Lightness raised by amount, capped at 255 (240 and above is white).
TColor LighterColor(TColor color, uint8_t amount);

// A frame of width rings inside rect: top and left edges in topLeft, right and bottom edges
// (their corner pixels included) in bottomRight. Sets the pen width to 1.
void DrawBevelFrame(TCanvas& canvas, TRect rect, TColor topLeft, TColor bottomRight, int width);

// Paints a control's parent into canvas as it lies behind the control at (left, top) of the
// parent's client area: the parent's erase and paint run with the viewport moved by the control's
// position and the clip limited to the parent's client area; the canvas state is restored after.
// The window kernel supplies paintParent (erase, then paint, into the given canvas).
void DrawParentBackground(TCanvas& canvas, int left, int top, int parentClientWidth, int parentClientHeight,
                          const std::function<void(TCanvas&)>& paintParent);
