#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "gdi/Bitmap.h"
#include "gdi/Fonts.h"
#include "gdi/Graphics.h"
#include "gdi/Region.h"

enum class TPenStyle { psSolid, psClear };
struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::psSolid;
};

enum class TBrushStyle { bsSolid, bsClear };
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
// Height < 0: the character (em) height in pixels; > 0: the cell height (ascent + descent); 0: the
// default of 11-pixel characters.
struct TFont {
  std::string Name = "Tahoma";
  int Height = -11;
  uint8_t Style = 0;
  TColor Color = clWindowText;
  friend bool operator==(const TFont&, const TFont&) = default;
};

// Text flags of DrawText.
enum : uint32_t {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
  DT_RTLREADING = 0x20000,
};

struct TSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// Drawing on a 32-bit bitmap in logical coordinates: device = logical + viewport origin. The clip
// region is held in device coordinates; every operation is clipped to it and to the bitmap.
// Lines leave out their end point.
class TCanvas {
 public:
  explicit TCanvas(TBitmap32& target) : FTarget(&target) {}
  TBitmap32& Target() const { return *FTarget; }

  TPen Pen;
  TBrush Brush;
  TFont Font;

  // Pixels and areas.
  void SetPixel(int x, int y, TColor c);
  // The colour at (x, y), or clNone outside the bitmap or the clip region.
  TColor GetPixel(int x, int y) const;
  // Fills with the brush; a clear brush fills nothing.
  void FillRect(const TRect& r);
  void FillRect(const TRect& r, TColor c);
  void FillRgn(const TRegion& rgn, TColor c);
  // Paints the pixels of rgn that lie within w columns or h rows of its edge.
  void FrameRgn(const TRegion& rgn, TColor c, int w, int h);

  // Lines with the pen.
  void MoveTo(int x, int y) { FPenPos = {x, y}; }
  void LineTo(int x, int y);
  TPoint PenPos() const { return FPenPos; }
  void Polyline(std::span<const TPoint> points);
  void Polyline(std::initializer_list<TPoint> points) {
    Polyline(std::span<const TPoint>(points.begin(), points.size()));
  }

  // Copies w x h pixels from src (its own logical coordinates) to (x, y); source pixels outside the
  // source bitmap are left out.
  void BitBlt(int x, int y, int w, int h, const TCanvas& src, int sx, int sy);
  void BitBlt(int x, int y, int w, int h, const TBitmap32& src, int sx, int sy);

  // Text in Font, anti-aliased, in Font.Color; with a solid brush each line's cell is filled with
  // the brush colour first.
  TTextMetric GetTextMetrics();
  TSize TextExtent(std::u16string_view text);
  int TextWidth(std::u16string_view text) { return TextExtent(text).cx; }
  int TextHeight(std::u16string_view text) { return TextExtent(text).cy; }
  // (x, y) is the top left of the text's cell; no clipping beyond the clip region.
  void TextOut(int x, int y, std::u16string_view text);
  // Formatted text in r (see the DT_ flags). Gives the text's height, or with DT_VCENTER or
  // DT_BOTTOM on a single line the distance from r.Top to the text's bottom. DT_CALCRECT draws
  // nothing and sets r's right and bottom to the text's extent.
  int DrawText(std::u16string_view text, TRect& r, uint32_t flags);

  // Copies the source rectangle (sw x sh at sx, sy) onto the destination rectangle (w x h at x, y),
  // each destination pixel the area-weighted average of the source pixels under it (identical to
  // BitBlt at equal sizes). A negative extent runs from its corner towards lower coordinates
  // (x, x-1, ..., x+w+1), so a sign that differs between source and destination mirrors the copy.
  void StretchBlt(int x, int y, int w, int h, const TCanvas& src, int sx, int sy, int sw, int sh);
  void StretchBlt(int x, int y, int w, int h, const TBitmap32& src, int sx, int sy, int sw, int sh);

  // Viewport, clip, saved states.
  TPoint SetViewportOrg(int x, int y);
  TPoint ViewportOrg() const { return FOrigin; }
  // rgn in device coordinates; none removes the clip region.
  void SelectClipRgn(const TRegion* rgn);
  // Keeps only the part of the clip area inside r (logical coordinates).
  void IntersectClipRect(const TRect& r);
  void ExcludeClipRect(const TRect& r);
  // The clip region in device coordinates, if one is selected.
  const std::optional<TRegion>& ClipRgn() const { return FClip; }
  // The smallest rectangle around the drawable area, in logical coordinates.
  TRect ClipBox() const;
  // Saves pen, brush, font, pen position, viewport and clip; returns the new save depth.
  int SaveDC();
  // A positive level restores that depth, a negative one goes back that many states.
  bool RestoreDC(int level);

 private:
  struct State {
    TPen Pen;
    TBrush Brush;
    TFont Font;
    TPoint PenPos;
    TPoint Origin;
    std::optional<TRegion> Clip;
  };

  // Device coordinates from here on.
  void FillSpanDev(int y, int x0, int x1, TColor c);
  void PlotDev(int x, int y, TColor c);
  bool VisibleDev(int x, int y) const;
  void LineDev(int x0, int y0, int x1, int y1);
  TRegion DrawableRegion() const;
  TFontFace& Face();
  // Blends a glyph with its origin at device (x, baseline), limited to the device rectangle lim.
  void BlitGlyphDev(const TGlyph& g, int x, int baseline, TColor c, const TRect& lim);
  void FillRectDev(const TRect& r, TColor c);

  std::shared_ptr<TFontFace> FFace;
  TFont FFaceFont;

  TBitmap32* FTarget;
  TPoint FPenPos;
  TPoint FOrigin;
  std::optional<TRegion> FClip;
  std::vector<State> FSaved;
};
