#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "gdi/Graphics.h"

// A set of pixels, held as horizontal bands of rows that share the same sorted, disjoint,
// non-touching [x0, x1) spans; neighbouring equal bands are merged, so equal sets compare equal.
class TRegion {
 public:
  struct Span {
    int X0;
    int X1;
    friend bool operator==(const Span&, const Span&) = default;
  };

  TRegion() = default;
  static TRegion FromRect(const TRect& r);
  // A rectangle with its corners rounded by an ellipse of ew x eh pixels. Up to 2 x 2 the corners
  // lose exactly their corner pixel; below 2 in either direction the rectangle stays square.
  static TRegion RoundRect(const TRect& r, int ew, int eh);

  bool IsEmpty() const { return FBands.empty(); }
  // True when the region is one rectangle (or empty).
  bool IsRect() const { return FBands.size() <= 1 && FSpans.size() <= 1; }
  TRect BoundsRect() const { return FBounds; }
  bool Contains(int x, int y) const;
  // The spans of row y (none outside the region).
  std::span<const Span> RowSpans(int y) const;

  void Offset(int dx, int dy);
  static TRegion Intersect(const TRegion& a, const TRegion& b);
  static TRegion Union(const TRegion& a, const TRegion& b);
  static TRegion Subtract(const TRegion& a, const TRegion& b);
  // The pixels of the region that lie within w columns or h rows of its outside.
  TRegion Frame(int w, int h) const;

  friend bool operator==(const TRegion& a, const TRegion& b) {
    return a.FBands == b.FBands && a.FSpans == b.FSpans;
  }

 private:
  struct Band {
    int Top;
    int Bottom;
    uint32_t First;  // into FSpans
    uint32_t Count;
    friend bool operator==(const Band&, const Band&) = default;
  };
  enum class Op { And, Or, AndNot };
  static TRegion Combine(const TRegion& a, const TRegion& b, Op op);
  std::span<const Span> SpansOf(const Band& b) const { return {FSpans.data() + b.First, b.Count}; }
  // Appends rows [top, bottom) with spans, merging with the last band when equal and adjacent.
  void AddBand(int top, int bottom, std::span<const Span> spans);
  void UpdateBounds();

  std::vector<Band> FBands;
  std::vector<Span> FSpans;
  TRect FBounds{};
};
