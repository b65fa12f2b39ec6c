#pragma once
#include "gdi/Canvas.h"

// A vertical gradient, one pen line per row from top to bottom colour (only the three low bytes
// of each colour count). The pen keeps the last row's colour.
void DrawGradient(TCanvas& canvas, TRect rect, TColor top, TColor bottom);
