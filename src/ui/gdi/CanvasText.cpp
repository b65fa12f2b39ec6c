/*
 * Lays out and draws text. Decode turns UTF-16 into code points with an underline mark, and
 * DrawText splits them into lines at CR, LF or CRLF, optionally wraps them with BreakWords and
 * shortens them with AddEllipsis. Layout measures each line, and glyphs are then placed and
 * blended line by line. Face caches the face for the current font, and TextExtent and DrawText
 * hold its lock throughout because glyph lookups fill the face's caches.
 */
#include <algorithm>

#include "IntMath.h"
#include "gdi/Canvas.h"

namespace {
struct Cell {
  char32_t Ch;
  bool Underline;
};
using Cells = std::vector<Cell>;

// UTF-16 to code points; with prefix processing "&x" marks x for underlining and "&&" is "&".
Cells Decode(std::u16string_view s, bool prefix) {
  Cells out;
  out.reserve(s.size());
  bool mark = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // The second '&' of a pair passes through without underline, and a trailing lone '&' is
    // dropped.
    if (prefix && c == U'&' && !mark) {
      mark = true;
      continue;
    }
    out.push_back({c, mark && c != U'&'});
    mark = false;
  }
  return out;
}

class Layout {
 public:
  Layout(TFontFace& face, bool expandTabs) : FFace(face), FTabs(expandTabs) {
    FTabWidth = std::max(1, 8 * face.Metrics().AveCharWidth);
  }

  // The advance of c at x pixels from the start of its line.
  int Advance(const Cell& c, int x) {
    if (c.Ch == U'\t') {
      // Tabs stop at multiples of 8 average widths. With a tab width of 48 at x=50, the advance is
      // 96 - 50 = 46.
      if (FTabs) return (x / FTabWidth + 1) * FTabWidth - x;
      return FFace.Glyph(U' ').Advance;
    }
    if (c.Ch < 0x20) return 0;
    return FFace.Glyph(c.Ch).Advance;
  }
  int Width(const Cells& cells) {
    int x = 0;
    for (const auto& c : cells) x += Advance(c, x);
    return x;
  }

 private:
  TFontFace& FFace;
  bool FTabs;
  int FTabWidth;
};

// Greedy breaking at spaces: a word wider than the line keeps a line of its own. Each word is
// measured once, from where it would start, so long texts take linear time.
void BreakWords(const Cells& para, int maxWidth, Layout& lay, std::vector<Cells>& lines) {
  size_t i = 0;
  Cells line;
  int lineWidth = 0;
  bool any = false;
  while (i < para.size()) {
    size_t ws = i;
    while (i < para.size() && para[i].Ch == U' ') ++i;
    size_t we = i;
    while (we < para.size() && para[we].Ch != U' ') ++we;
    int x = lineWidth;
    for (size_t k = ws; k < we; ++k) x += lay.Advance(para[k], x);
    // The first piece always goes on, as does a run of trailing spaces with no word. A later word
    // that overflows starts a new line without its leading spaces, and keeps that line even if it
    // is too wide alone.
    if (!any || we == i || x <= maxWidth) {
      line.insert(line.end(), para.begin() + long(ws), para.begin() + long(we));
      lineWidth = x;
      any = true;
    } else {
      lines.push_back(std::move(line));
      line.assign(para.begin() + long(i), para.begin() + long(we));
      lineWidth = lay.Width(line);
    }
    i = we;
  }
  while (!line.empty() && line.back().Ch == U' ') line.pop_back();
  // An empty paragraph still yields one empty line.
  lines.push_back(std::move(line));
}

// Keeps the longest start of the line that fits with "..." after it.
void AddEllipsis(Cells& line, int maxWidth, Layout& lay) {
  if (lay.Width(line) <= maxWidth) return;
  const Cells dots{{U'.', false}, {U'.', false}, {U'.', false}};
  const int dotsWidth = lay.Width(dots);
  size_t keep = 0;
  int x = 0;
  while (keep < line.size()) {
    const int next = x + lay.Advance(line[keep], x);
    // If maxWidth is below the width of the dots, nothing is kept and the line becomes just the
    // dots.
    if (next + dotsWidth > maxWidth) break;
    x = next;
    ++keep;
  }
  line.resize(keep);
  line.insert(line.end(), dots.begin(), dots.end());
}
}  // namespace

TFontFace& TCanvas::Face() {
  // Only name, height and the bold and italic bits select a face. Underline and strike-out are
  // drawn by the canvas, so changing them keeps the cached face.
  if (!FFace || FFaceFont.Name != Font.Name || FFaceFont.Height != Font.Height ||
      (FFaceFont.Style & 3) != (Font.Style & 3)) {
    FFace = GetFontFace(Font.Name, Font.Height, Font.Style);
    FFaceFont = Font;
  }
  return *FFace;
}

TTextMetric TCanvas::GetTextMetrics() { return Face().Metrics(); }

TSize TCanvas::TextExtent(std::u16string_view text) {
  TFontFace& face = Face();
  std::lock_guard<std::mutex> g(face.Lock());
  Layout lay(face, false);
  // The height is one line's even if the text holds line breaks, and '&' is measured as it stands.
  return {lay.Width(Decode(text, false)), face.Metrics().Height};
}

void TCanvas::FillRectDev(const TRect& r, TColor c) {
  for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, FTarget->Height()); ++y) FillSpanDev(y, r.Left, r.Right, c);
}

void TCanvas::BlitGlyphDev(const TGlyph& g, int x, int baseline, TColor c, const TRect& lim) {
  if (g.Width == 0 || g.Rows == 0) return;
  const int gx = x + g.Left, gy = baseline - g.Top;
  const int y0 = std::max({gy, lim.Top, 0}), y1 = std::min({gy + g.Rows, lim.Bottom, FTarget->Height()});
  const int x0 = std::max({gx, lim.Left, 0}), x1 = std::min({gx + g.Width, lim.Right, FTarget->Width()});
  if (x0 >= x1 || y0 >= y1) return;
  // Red and blue blend together in one word, green in another; coverage 0..255 maps to 0..256.
  const uint32_t crb = c & 0xFF00FF, cg = c & 0x00FF00;
  auto blendSpan = [&](TColor* row, const uint8_t* cov, int a, int b) {
    for (int px = a; px < b; ++px) {
      const uint32_t k = cov[px - gx];
      if (k == 0) continue;
      // Coverage k becomes weight k + k/128, so 255 gives 256 (pure text colour) and 128 gives
      // 129. The two products per lane sum to at most 255*256, so lanes never carry into each
      // other.
      const uint32_t w = k + (k >> 7), iw = 256 - w;
      const uint32_t d = row[px];
      row[px] = (((crb * w + (d & 0xFF00FF) * iw) >> 8) & 0xFF00FF) | (((cg * w + (d & 0x00FF00) * iw) >> 8) & 0x00FF00);
    }
  };
  for (int y = y0; y < y1; ++y) {
    TColor* row = FTarget->Row(y);
    const uint8_t* cov = g.Coverage.data() + size_t(y - gy) * size_t(g.Width);
    if (!FClip) {
      blendSpan(row, cov, x0, x1);
      continue;
    }
    for (const auto& s : FClip->RowSpans(y)) {
      int a = std::max(x0, s.X0), b = std::min(x1, s.X1);
      if (a < b) blendSpan(row, cov, a, b);
    }
  }
}

void TCanvas::TextOut(int x, int y, std::u16string_view text) {
  // Left-aligned and unclipped, so the rectangle's far corner does not matter.
  TRect r{x, y, x, y};
  DrawText(text, r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

int TCanvas::DrawText(std::u16string_view text, TRect& r, uint32_t flags) {
  TFontFace& face = Face();
  std::lock_guard<std::mutex> guard(face.Lock());
  const TTextMetric& tm = face.Metrics();
  Layout lay(face, (flags & DT_EXPANDTABS) != 0);
  Cells all = Decode(text, (flags & DT_NOPREFIX) == 0);
  const bool single = (flags & DT_SINGLELINE) != 0;
  const int maxWidth = r.Width();

  std::vector<Cells> lines;
  if (single) {
    lines.push_back(std::move(all));
  } else {
    Cells para;
    auto endPara = [&] {
      if (flags & DT_WORDBREAK)
        BreakWords(para, maxWidth, lay, lines);
      else
        lines.push_back(para);
      para.clear();
    };
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].Ch == U'\r' || all[i].Ch == U'\n') {
        if (all[i].Ch == U'\r' && i + 1 < all.size() && all[i + 1].Ch == U'\n') ++i;
        endPara();
      } else {
        para.push_back(all[i]);
      }
    }
    // Text ending in a line break gets a final empty line, which counts in the height.
    endPara();
  }
  if (flags & DT_END_ELLIPSIS)
    for (auto& l : lines) AddEllipsis(l, maxWidth, lay);

  std::vector<int> widths;
  int widest = 0;
  for (const auto& l : lines) {
    widths.push_back(lay.Width(l));
    widest = std::max(widest, widths.back());
  }
  const int total = int(lines.size()) * tm.Height;
  int top = r.Top;
  // Only single lines are placed vertically. With Top 0, Bottom 20 and a total of 13, top is
  // FloorDiv(7, 2) = 3 and the result is 3 + 13 = 16.
  if (single && (flags & DT_VCENTER))
    top = FloorDiv(r.Top + r.Bottom - total, 2);
  else if (single && (flags & DT_BOTTOM))
    top = r.Bottom - total;
  const int result = (single && (flags & (DT_VCENTER | DT_BOTTOM))) ? top - r.Top + total : total;

  if (flags & DT_CALCRECT) {
    r.Right = r.Left + widest;
    r.Bottom = r.Top + total;
    return result;
  }

  const TColor color = ColorToRGB(Font.Color);
  TRect lim{0, 0, FTarget->Width(), FTarget->Height()};
  // With DT_NOCLIP, lim stays the bitmap. The clip region still applies through FillSpanDev and
  // BlitGlyphDev.
  if (!(flags & DT_NOCLIP)) {
    TRect d = r;
    d.Offset(FOrigin.X, FOrigin.Y);
    lim = IntersectRect(lim, d);
    if (lim.IsEmpty()) return result;
  }
  const bool opaque = Brush.Style == TBrushStyle::bsSolid;
  const TColor back = ColorToRGB(Brush.Color);
  for (size_t li = 0; li < lines.size(); ++li) {
    const int w = widths[li];
    int x = r.Left;
    if (flags & DT_CENTER)
      x = FloorDiv(r.Left + r.Right - w, 2);
    else if (flags & DT_RIGHT)
      x = r.Right - w;
    const int dx = x + FOrigin.X, dy = top + int(li) * tm.Height + FOrigin.Y;
    // Lines below the limit end the loop, since later ones lie lower still; lines above it are
    // skipped.
    if (dy >= lim.Bottom) break;
    if (dy + tm.Height <= lim.Top) continue;
    // The background covers the line's measured width, not the whole rectangle.
    if (opaque) FillRectDev(IntersectRect(lim, Rect(dx, dy, dx + w, dy + tm.Height)), back);
    const int baseline = dy + tm.Ascent;
    int pen = 0;
    for (const auto& c : lines[li]) {
      const int adv = lay.Advance(c, pen);
      // Tabs and other control characters advance the pen but draw no glyph.
      if (c.Ch >= 0x20) BlitGlyphDev(face.Glyph(c.Ch), dx + pen, baseline, color, lim);
      // Underline and strike-out are painted per character across its advance, so they also run
      // under spaces and tabs.
      if (c.Underline || (Font.Style & fsUnderline))
        FillRectDev(IntersectRect(lim, Rect(dx + pen, baseline + tm.UnderlinePos, dx + pen + adv,
                                            baseline + tm.UnderlinePos + tm.UnderlineThickness)),
                    color);
      if (Font.Style & fsStrikeOut) {
        const int sy = baseline - tm.Ascent / 3;
        FillRectDev(IntersectRect(lim, Rect(dx + pen, sy, dx + pen + adv, sy + tm.UnderlineThickness)), color);
      }
      pen += adv;
    }
  }
  return result;
}
