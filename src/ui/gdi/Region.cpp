/*
 * Implements the band storage and set operations of TRegion. Regions are built by appending bands
 * from top to bottom through AddBand, which merges a band into the previous one when the two touch
 * and have equal spans; UpdateBounds then recomputes the bounding rectangle. Combine cuts both
 * operands at every distinct band edge, reads each slab's spans from either region with RowSpans,
 * and merges them with CombineRow under the operation's predicate. RoundRect, Frame, Intersect,
 * Union and Subtract build their results through these paths.
 */
#include "gdi/Region.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
using Span = TRegion::Span;

// Boolean combination of two sorted span lists in one merge of their edges.
template <typename Pred>
void CombineRow(std::span<const Span> a, std::span<const Span> b, Pred keep, std::vector<Span>& out) {
  out.clear();
  // Each span contributes two edges, X0 at an even index and X1 at an odd one, so walking the
  // edges in order toggles inA or inB at each one.
  const size_t na = a.size() * 2, nb = b.size() * 2;
  auto edgeA = [&](size_t i) { return (i & 1) ? a[i / 2].X1 : a[i / 2].X0; };
  auto edgeB = [&](size_t i) { return (i & 1) ? b[i / 2].X1 : b[i / 2].X0; };
  size_t pa = 0, pb = 0;
  bool inA = false, inB = false, in = false;
  int start = 0;
  while (pa < na || pb < nb) {
    const int x = std::min(pa < na ? edgeA(pa) : INT_MAX, pb < nb ? edgeB(pb) : INT_MAX);
    // All edges at the same x are consumed together, so a span ending where another begins leaves
    // no zero-width gap; e.g. a=[0,5) and b=[5,9) under Or: x=0 turns on, x=5 toggles both, x=9
    // closes, giving one span [0,9).
    while (pa < na && edgeA(pa) == x) { inA = !inA; ++pa; }
    while (pb < nb && edgeB(pb) == x) { inB = !inB; ++pb; }
    const bool now = keep(inA, inB);
    if (now && !in) start = x;
    // A span opens where the predicate turns true and closes where it turns false, so the output
    // spans are sorted, disjoint and never touch.
    if (!now && in) out.push_back({start, x});
    in = now;
  }
}
}  // namespace

void TRegion::AddBand(int top, int bottom, std::span<const Span> spans) {
  // Empty span lists and empty row ranges add nothing, so no band is stored without spans.
  if (spans.empty() || bottom <= top) return;
  if (!FBands.empty()) {
    Band& last = FBands.back();
    // Merging needs the new rows to start exactly at the last band's bottom and the span lists to
    // be equal; the four-iterator std::equal also checks the counts. This keeps the form
    // canonical, which operator== relies on.
    if (last.Bottom == top && std::equal(spans.begin(), spans.end(), FSpans.begin() + last.First,
                                         FSpans.begin() + last.First + last.Count)) {
      last.Bottom = bottom;
      return;
    }
  }
  // Spans are appended, so callers must add bands top to bottom for RowSpans' binary search to
  // hold.
  FBands.push_back({top, bottom, uint32_t(FSpans.size()), uint32_t(spans.size())});
  FSpans.insert(FSpans.end(), spans.begin(), spans.end());
}

void TRegion::UpdateBounds() {
  if (FBands.empty()) {
    FBounds = TRect{};
    return;
  }
  // Spans in a band are sorted, so its first span holds the leftmost X0 and its last the rightmost
  // X1; top and bottom come from the first and last bands.
  int l = INT_MAX, r = INT_MIN;
  for (const Band& b : FBands) {
    l = std::min(l, FSpans[b.First].X0);
    r = std::max(r, FSpans[b.First + b.Count - 1].X1);
  }
  FBounds = TRect{l, FBands.front().Top, r, FBands.back().Bottom};
}

TRegion TRegion::FromRect(const TRect& r) {
  TRegion g;
  if (r.IsEmpty()) return g;
  const Span s{r.Left, r.Right};
  g.AddBand(r.Top, r.Bottom, {&s, 1});
  g.FBounds = r;
  return g;
}

TRegion TRegion::RoundRect(const TRect& r, int ew, int eh) {
  if (r.IsEmpty()) return TRegion{};
  ew = std::min(ew, r.Width());
  eh = std::min(eh, r.Height());
  // ew and eh are first clamped to the rectangle, so e.g. a 10 x 4 rectangle with 6 x 6 corners
  // uses 6 x 4.
  if (ew < 2 || eh < 2) return FromRect(r);
  const int h = r.Height();
  const double rx = ew / 2.0, ry = eh / 2.0;
  // Only the top eh/2 rows and the mirrored bottom eh/2 rows are inset; for an odd eh the middle
  // row keeps full width.
  const int cornerRows = eh / 2;
  // Inset of each corner row from the left and right edges.
  std::vector<int> inset(size_t(cornerRows), 0);
  for (int i = 0; i < cornerRows; ++i) {
    if (ew <= 2 && eh <= 2) {
      inset[size_t(i)] = 1;
    } else {
      // Worked example for ew = eh = 6: rx = ry = 3; row 0 gives dy 0.833 and inset lround(1.34) =
      // 1, rows 1 and 2 give 0.40 and 0.04, both 0.
      double dy = (ry - (i + 0.5)) / ry;  // the ellipse at the middle of this pixel row
      inset[size_t(i)] = int(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy))));
    }
  }
  TRegion g;
  for (int i = 0; i < h; ++i) {
    // k is the row's distance from the nearer edge inside a corner, -1 in the middle; e.g. h = 4
    // with two corner rows gives 0, 1, 1, 0.
    int k = i < cornerRows ? i : (h - 1 - i < cornerRows ? h - 1 - i : -1);
    int in = k >= 0 ? inset[size_t(k)] : 0;
    const Span s{r.Left + in, r.Right - in};
    // Rows are added one at a time; AddBand merges consecutive rows with equal spans, such as the
    // full-width middle rows, into one band.
    if (s.X1 > s.X0) g.AddBand(r.Top + i, r.Top + i + 1, {&s, 1});
  }
  g.UpdateBounds();
  return g;
}

std::span<const TRegion::Span> TRegion::RowSpans(int y) const {
  // Finds the first band whose exclusive bottom lies below y; y is in it only when its top is at
  // most y, otherwise y falls in a gap or past the last band.
  auto it = std::upper_bound(FBands.begin(), FBands.end(), y, [](int v, const Band& b) { return v < b.Bottom; });
  if (it == FBands.end() || it->Top > y) return {};
  return SpansOf(*it);
}

bool TRegion::Contains(int x, int y) const {
  std::span<const Span> s = RowSpans(y);
  // The first span whose X1 exceeds x; x is inside only if that span also starts at or before x.
  auto it = std::upper_bound(s.begin(), s.end(), x, [](int v, const Span& sp) { return v < sp.X1; });
  return it != s.end() && it->X0 <= x;
}

void TRegion::Offset(int dx, int dy) {
  if (FBands.empty()) return;
  for (Band& b : FBands) { b.Top += dy; b.Bottom += dy; }
  for (Span& s : FSpans) { s.X0 += dx; s.X1 += dx; }
  FBounds.Offset(dx, dy);
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, Op op) {
  // Empty operands are handled first: a union with an empty side is the other side, an empty a or
  // an intersection with an empty b gives nothing, and subtracting nothing returns a.
  if (op == Op::Or) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
  }
  if (a.IsEmpty() || (op == Op::And && b.IsEmpty())) return TRegion{};
  if (op == Op::AndNot && b.IsEmpty()) return a;
  // Every row between two consecutive band edges of either region has the same spans in each.
  std::vector<int> edges;
  edges.reserve((a.FBands.size() + b.FBands.size()) * 2);
  for (const Band& x : a.FBands) { edges.push_back(x.Top); edges.push_back(x.Bottom); }
  for (const Band& x : b.FBands) { edges.push_back(x.Top); edges.push_back(x.Bottom); }
  std::sort(edges.begin(), edges.end());
  // Sorted distinct edges; e.g. bands [0,4) and [2,6) give slabs [0,2), [2,4) and [4,6).
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  TRegion g;
  std::vector<Span> row;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const int y0 = edges[i], y1 = edges[i + 1];
    // Sampling the slab's top row suffices because no band edge lies inside the slab.
    std::span<const Span> sa = a.RowSpans(y0), sb = b.RowSpans(y0);
    switch (op) {
      case Op::And:
        if (sa.empty() || sb.empty()) continue;
        CombineRow(sa, sb, [](bool p, bool q) { return p && q; }, row);
        break;
      case Op::Or:
        CombineRow(sa, sb, [](bool p, bool q) { return p || q; }, row);
        break;
      case Op::AndNot:
        if (sa.empty()) continue;
        CombineRow(sa, sb, [](bool p, bool q) { return p && !q; }, row);
        break;
    }
    // An empty result row adds nothing, and equal neighbouring slabs merge, so the result stays
    // canonical.
    g.AddBand(y0, y1, row);
  }
  g.UpdateBounds();
  return g;
}

TRegion TRegion::Intersect(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::And); }
TRegion TRegion::Union(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::Or); }
TRegion TRegion::Subtract(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::AndNot); }

TRegion TRegion::Frame(int w, int h) const {
  if (IsEmpty() || (w <= 0 && h <= 0)) return TRegion{};
  w = std::max(w, 0);
  h = std::max(h, 0);
  TRegion inner = *this;
  // A pixel stays in inner only when the pixels w columns left and right and h rows up and down of
  // it are also in the region; subtracting inner leaves the frame.
  const int moves[4][2] = {{w, 0}, {-w, 0}, {0, h}, {0, -h}};
  for (const auto& m : moves) {
    // A zero w or h makes two of the moves the identity, which would change nothing.
    if (m[0] == 0 && m[1] == 0) continue;
    TRegion moved = *this;
    moved.Offset(m[0], m[1]);
    inner = Intersect(inner, moved);
  }
  return Subtract(*this, inner);
}
