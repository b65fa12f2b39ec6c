// The gradient button's paint against cairo drawing the same picture (corner pixels, a clip to the
// face less its corners, one gradient line per row, the 1-pixel border, the centred caption in the
// same font) in the same run; and the button's repaint through the window kernel.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <memory>

#include "gdi/Canvas.h"
#include "nvButton.h"
#include "win/Forms.h"
#include "win/UiKernel.h"

#ifdef LU_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {
constexpr int kW = 76, kH = 24;
const TFont kFont{"DejaVu Sans", -11, 0, clBlack};

void SetUpButton(TnvButton& b) {
  b.SetCaption(u"Pause");
  b.SetFont(kFont);
}

void BM_ButtonPaint_Canvas(benchmark::State& state) {
  TnvButton button;
  SetUpButton(button);
  TBitmap32 bmp(kW, kH, 0xB2B2B2);
  TCanvas cv(bmp);
  for (auto _ : state) {
    int saved = cv.SaveDC();
    button.Perform(WM_PAINT, WPARAM(&cv));
    cv.RestoreDC(saved);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ButtonPaint_Canvas);

// The whole road of a repaint: invalidate, the kernel's paint pass with its erase message, the
// button's paint on the paint bitmap and the copy onto the form's picture.
void BM_ButtonRepaint_Kernel(benchmark::State& state) {
  boost::asio::io_context loop;
  TUiKernel kernel(loop);
  kernel.UseVirtualClock();
  SetUiKernel(&kernel);
  {
    TForm form;
    form.SetBounds(0, 0, 100, 40);
    auto* b = new TnvButton(&form);
    b->SetBounds(8, 8, kW, kH);
    b->SetParent(&form);
    SetUpButton(*b);
    form.Show();
    kernel.ProcessMessages();
    for (auto _ : state) {
      b->Repaint();
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
  }
  kernel.ProcessMessages();
  SetUiKernel(nullptr);
}
BENCHMARK(BM_ButtonRepaint_Kernel);

#ifdef LU_HAVE_CAIRO
void BM_ButtonPaint_Cairo(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, fo);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  const double top[3] = {0xD1, 0xD1, 0xD1}, bottom[3] = {0x92, 0x92, 0x92};
  for (auto _ : state) {
    cairo_save(cr);
    // Corner pixels in the parent colour.
    cairo_set_source_rgb(cr, 0xB2 / 255.0, 0xB2 / 255.0, 0xB2 / 255.0);
    for (auto [x, y] : {std::pair{0, 0}, {0, kH - 1}, {kW - 1, 0}, {kW - 1, kH - 1}}) cairo_rectangle(cr, x, y, 1, 1);
    cairo_fill(cr);
    // The face less its corner pixels as the clip.
    cairo_rectangle(cr, 1, 0, kW - 2, kH);
    cairo_rectangle(cr, 0, 1, kW, kH - 2);
    cairo_clip(cr);
    // One line per row, the colour stepped as the gradient routine steps it.
    const int n = kH;
    float step[3];
    for (int ch = 0; ch < 3; ++ch) step[ch] = float((bottom[ch] - top[ch]) / n);
    for (int i = 0; i < n; ++i) {
      double c[3];
      for (int ch = 0; ch < 3; ++ch) c[ch] = (int(top[ch]) + int(std::ceil(double(step[ch]) * i))) & 0xFF;
      cairo_set_source_rgb(cr, c[2] / 255.0, c[1] / 255.0, c[0] / 255.0);
      cairo_rectangle(cr, 0, i, kW, 1);
      cairo_fill(cr);
    }
    // The 1-pixel border.
    cairo_set_source_rgb(cr, 0x57 / 255.0, 0x57 / 255.0, 0x57 / 255.0);
    cairo_rectangle(cr, 1, 0, kW - 2, 1);
    cairo_rectangle(cr, 1, kH - 1, kW - 2, 1);
    cairo_rectangle(cr, 0, 1, 1, kH - 2);
    cairo_rectangle(cr, kW - 1, 1, 1, kH - 2);
    cairo_fill(cr);
    // The caption, measured, then centred in the face less 5 on each side.
    cairo_text_extents_t te;
    cairo_font_extents_t fe;
    cairo_text_extents(cr, "Pause", &te);
    cairo_font_extents(cr, &fe);
    const double h = fe.ascent + fe.descent;
    const double x = 5 + ((kW - 10) - te.x_advance) / 2;
    const double y = std::floor((5 + (kH - 5) - h) / 2) + fe.ascent;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, "Pause");
    cairo_restore(cr);
    benchmark::ClobberMemory();
  }
  cairo_surface_flush(surface);
  state.SetItemsProcessed(state.iterations());
  cairo_font_options_destroy(fo);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ButtonPaint_Cairo);
#endif
}  // namespace
