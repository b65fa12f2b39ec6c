#pragma once
#include <utility>
#include <vector>

#include "gdi/Graphics.h"

// A set of pixels, held as sorted, disjoint, non-touching [x0, x1) spans per row.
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

  bool IsEmpty() const { return FRows.empty(); }
  // True when the region is one rectangle (or empty).
  bool IsRect() const;
  TRect BoundsRect() const { return FBounds; }
  bool Contains(int x, int y) const;
  // The spans of row y (empty outside the region).
  const std::vector<Span>& RowSpans(int y) const;

  void Offset(int dx, int dy);
  static TRegion Intersect(const TRegion& a, const TRegion& b);
  static TRegion Union(const TRegion& a, const TRegion& b);
  static TRegion Subtract(const TRegion& a, const TRegion& b);
  // The pixels of the region that lie within w columns or h rows of its outside.
  TRegion Frame(int w, int h) const;

  friend bool operator==(const TRegion& a, const TRegion& b) {
    return a.FTop == b.FTop && a.FRows == b.FRows;
  }

 private:
  enum class Op { And, Or, AndNot };
  static TRegion Combine(const TRegion& a, const TRegion& b, Op op);
  void Normalize();

  int FTop = 0;
  std::vector<std::vector<Span>> FRows;  // row FTop + i
  TRect FBounds{};
};
