// The canvas against cairo: the same picture drawn by each, in the same process, with the same
// font file (DejaVu Sans at 11-pixel characters, grey anti-aliasing, light hinting).
#include <benchmark/benchmark.h>

#include <string>

#include "gdi/Canvas.h"

#ifdef LU_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {
// One row of the live log: its size and a typical message.
constexpr int kRowWidth = 638, kRowHeight = 18;
const char kLine[] = "[INFO] Connected to 127.0.0.1:7788 (KestoTalk) after 3 attempts, queue 0";
const char16_t kLine16[] = u"[INFO] Connected to 127.0.0.1:7788 (KestoTalk) after 3 attempts, queue 0";

void BM_TextLine_Canvas(benchmark::State& state) {
  TBitmap32 bmp(kRowWidth, kRowHeight, 0xC2C2C2);
  TCanvas cv(bmp);
  cv.Font.Name = "DejaVu Sans";
  cv.Font.Height = -11;
  cv.Font.Color = clBlack;
  cv.Brush.Style = TBrushStyle::bsClear;
  const TRect cell = Rect(2, 0, kRowWidth - 2, kRowHeight);
  for (auto _ : state) {
    TRect r = cell;
    benchmark::DoNotOptimize(cv.DrawText(kLine16, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sizeof(kLine) - 1));
}
BENCHMARK(BM_TextLine_Canvas);

#ifdef LU_HAVE_CAIRO
void BM_TextLine_Cairo(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kRowWidth, kRowHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xC2 / 255.0, 0xC2 / 255.0, 0xC2 / 255.0);
  cairo_paint(cr);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, fo);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The same clip and vertical centring as the canvas's single line.
  cairo_rectangle(cr, 2, 0, kRowWidth - 4, kRowHeight);
  cairo_clip(cr);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  const double baseline = (kRowHeight - (fe.ascent + fe.descent)) / 2 + fe.ascent;
  for (auto _ : state) {
    cairo_move_to(cr, 2, baseline);
    cairo_show_text(cr, kLine);
    benchmark::ClobberMemory();
  }
  cairo_surface_flush(surface);
  state.SetItemsProcessed(state.iterations() * int64_t(sizeof(kLine) - 1));
  cairo_font_options_destroy(fo);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_TextLine_Cairo);
#endif
}  // namespace

BENCHMARK_MAIN();
