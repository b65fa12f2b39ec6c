#include "gdi/Region.h"

#include <algorithm>
#include <cmath>

namespace {
const std::vector<TRegion::Span> kNoSpans;

using Spans = std::vector<TRegion::Span>;

// Boolean combination of two sorted span lists by sweeping their edges.
Spans CombineRow(const Spans& a, const Spans& b, int op) {
  Spans out;
  std::vector<int> edges;
  edges.reserve((a.size() + b.size()) * 2);
  for (auto& s : a) { edges.push_back(s.X0); edges.push_back(s.X1); }
  for (auto& s : b) { edges.push_back(s.X0); edges.push_back(s.X1); }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    int x = edges[i];
    while (ia < a.size() && a[ia].X1 <= x) ++ia;
    while (ib < b.size() && b[ib].X1 <= x) ++ib;
    bool inA = ia < a.size() && a[ia].X0 <= x;
    bool inB = ib < b.size() && b[ib].X0 <= x;
    bool in = op == 0 ? (inA && inB) : op == 1 ? (inA || inB) : (inA && !inB);
    if (!in) continue;
    if (!out.empty() && out.back().X1 == x)
      out.back().X1 = edges[i + 1];
    else
      out.push_back({x, edges[i + 1]});
  }
  return out;
}
}  // namespace

TRegion TRegion::FromRect(const TRect& r) {
  TRegion g;
  if (r.IsEmpty()) return g;
  g.FTop = r.Top;
  g.FRows.assign(size_t(r.Height()), Spans{{r.Left, r.Right}});
  g.FBounds = r;
  return g;
}

TRegion TRegion::RoundRect(const TRect& r, int ew, int eh) {
  TRegion g = FromRect(r);
  if (g.IsEmpty()) return g;
  ew = std::min(ew, r.Width());
  eh = std::min(eh, r.Height());
  if (ew < 2 || eh < 2) return g;
  const int h = r.Height();
  const double rx = ew / 2.0, ry = eh / 2.0;
  const int cornerRows = eh / 2;
  for (int i = 0; i < cornerRows; ++i) {
    int inset;
    if (ew <= 2 && eh <= 2) {
      inset = 1;
    } else {
      // Horizontal inset of the ellipse at the middle of this pixel row.
      double dy = (ry - (i + 0.5)) / ry;
      inset = int(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy))));
    }
    if (inset <= 0) continue;
    for (int row : {i, h - 1 - i}) {
      auto& s = g.FRows[size_t(row)];
      int x0 = r.Left + inset, x1 = r.Right - inset;
      if (x1 <= x0)
        s.clear();
      else
        s = Spans{{x0, x1}};
    }
  }
  g.Normalize();
  return g;
}

bool TRegion::IsRect() const {
  if (FRows.empty()) return true;
  const Spans& first = FRows.front();
  if (first.size() != 1) return false;
  for (auto& row : FRows)
    if (row != first) return false;
  return true;
}

const std::vector<TRegion::Span>& TRegion::RowSpans(int y) const {
  if (y < FTop || y >= FTop + int(FRows.size())) return kNoSpans;
  return FRows[size_t(y - FTop)];
}

bool TRegion::Contains(int x, int y) const {
  const Spans& s = RowSpans(y);
  auto it = std::upper_bound(s.begin(), s.end(), x, [](int v, const Span& sp) { return v < sp.X1; });
  return it != s.end() && it->X0 <= x;
}

void TRegion::Offset(int dx, int dy) {
  if (FRows.empty()) return;
  FTop += dy;
  for (auto& row : FRows)
    for (auto& s : row) { s.X0 += dx; s.X1 += dx; }
  FBounds.Offset(dx, dy);
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, Op op) {
  TRegion g;
  int top, bottom;
  if (op == Op::And) {
    top = std::max(a.FTop, b.FTop);
    bottom = std::min(a.FTop + int(a.FRows.size()), b.FTop + int(b.FRows.size()));
  } else if (op == Op::Or) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    top = std::min(a.FTop, b.FTop);
    bottom = std::max(a.FTop + int(a.FRows.size()), b.FTop + int(b.FRows.size()));
  } else {
    top = a.FTop;
    bottom = a.FTop + int(a.FRows.size());
  }
  if (bottom <= top) return g;
  g.FTop = top;
  g.FRows.resize(size_t(bottom - top));
  int code = op == Op::And ? 0 : op == Op::Or ? 1 : 2;
  for (int y = top; y < bottom; ++y) g.FRows[size_t(y - top)] = CombineRow(a.RowSpans(y), b.RowSpans(y), code);
  g.Normalize();
  return g;
}

TRegion TRegion::Intersect(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::And); }
TRegion TRegion::Union(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::Or); }
TRegion TRegion::Subtract(const TRegion& a, const TRegion& b) { return Combine(a, b, Op::AndNot); }

TRegion TRegion::Frame(int w, int h) const {
  if (IsEmpty() || (w <= 0 && h <= 0)) return w <= 0 && h <= 0 ? TRegion{} : *this;
  w = std::max(w, 0);
  h = std::max(h, 0);
  TRegion inner = *this;
  for (auto [dx, dy] : {std::pair{w, 0}, std::pair{-w, 0}, std::pair{0, h}, std::pair{0, -h}}) {
    if (dx == 0 && dy == 0) continue;
    TRegion moved = *this;
    moved.Offset(dx, dy);
    inner = Intersect(inner, moved);
  }
  return Subtract(*this, inner);
}

void TRegion::Normalize() {
  // Drop empty rows at both ends and recompute the bounds.
  size_t first = 0, last = FRows.size();
  while (first < last && FRows[first].empty()) ++first;
  while (last > first && FRows[last - 1].empty()) --last;
  if (first == last) {
    FRows.clear();
    FTop = 0;
    FBounds = TRect{};
    return;
  }
  FRows = std::vector<Spans>(FRows.begin() + long(first), FRows.begin() + long(last));
  FTop += int(first);
  int l = FRows.front().empty() ? 0 : FRows.front().front().X0, r = l;
  bool any = false;
  for (auto& row : FRows) {
    if (row.empty()) continue;
    if (!any) { l = row.front().X0; r = row.back().X1; any = true; }
    l = std::min(l, row.front().X0);
    r = std::max(r, row.back().X1);
  }
  FBounds = TRect{l, FTop, r, FTop + int(FRows.size())};
}
