/*
 * Resizes and refills the bitmap with fill masked to 24 bits; any non-positive side empties both.
 */
#include "gdi/Bitmap.h"

void TBitmap32::SetSize(int width, int height, TColor fill) {
  FWidth = width > 0 ? width : 0;
  FHeight = height > 0 ? height : 0;
  if (FWidth == 0 || FHeight == 0) FWidth = FHeight = 0;
  FPixels.assign(size_t(FWidth) * size_t(FHeight), fill & 0xFFFFFF);
}
