// Renders the gradient push button in each of its states, the panel's variants and the live log
// window's bottom bar off screen and writes them as PNG files: one file per picture and one sheet
// with all of them.
//   ui-render [--scale N] [output folder]   (default folder: ui-render-out, scale 1)
#include <png.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "luLiveLog.h"
#include "nvButton.h"
#include "nvPanelUnit.h"
#include "win/Forms.h"
#include "win/UiKernel.h"

namespace {

// Scales by repeating pixels: output pixel (x, y) takes source pixel (x / scale, y / scale), so at
// scale 3 output columns 0 to 2 all copy source column 0. It writes 8-bit RGB with no alpha, and
// on failure prints libpng's message and returns false.
bool WritePng(const std::string& path, const TBitmap32& bmp, int scale) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(bmp.Width() * scale);
  img.height = png_uint_32(bmp.Height() * scale);
  img.format = PNG_FORMAT_RGB;
  // Three bytes per pixel with rows packed end to end, which matches the row stride of 0 passed to
  // png_image_write_to_file.
  std::vector<png_byte> rgb(size_t(img.width) * img.height * 3);
  for (png_uint_32 y = 0; y < img.height; ++y)
    for (png_uint_32 x = 0; x < img.width; ++x) {
      TColor c = bmp.Pixel(int(x) / scale, int(y) / scale);
      png_byte* p = &rgb[(size_t(y) * img.width + x) * 3];
      p[0] = GetRValue(c);
      p[1] = GetGValue(c);
      p[2] = GetBValue(c);
    }
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "ui-render: cannot write %s: %s\n", path.c_str(), img.message);
    return false;
  }
  return true;
}

// Copies the control plus a margin on every side from the form's surface, with coordinates taken
// relative to the form's client origin. For the 76 by 24 button with margin 4, the bitmap is 84 by
// 32. Pending messages are processed first so that the copy shows the state left by the last
// input.
TBitmap32 Grab(TForm& form, TWinControl& c, int margin) {
  UiKernel().ProcessMessages();
  TPoint o = c.ClientToScreen({0, 0});
  TPoint f = form.ClientToScreen({0, 0});
  TBitmap32 b(c.Width() + 2 * margin, c.Height() + 2 * margin);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.SetPixel(x, y, form.Surface().Pixel(o.X - f.X - margin + x, o.Y - f.Y - margin + y));
  return b;
}

struct Picture {
  std::string name;
  TBitmap32 bmp;
};

// A blue no button or panel colour matches, so the corner pixels and every frame edge show.
constexpr TColor kBack = 0xF0D8B0;
// The panels' face: apart from the background, the edge and frame colours and both caption colours.
constexpr TColor kPanelFace = 0xC8C8C8;

// The button is created with the form as owner, and setup runs after Show, so hover, press or
// focus act on a shown control.
Picture RenderButton(const std::string& name, const std::function<void(TForm&, TnvButton&)>& setup) {
  TForm form;
  form.SetBounds(0, 0, 120, 40);
  form.SetColor(kBack);
  auto* b = new TnvButton(&form);
  b->SetBounds(8, 8, 76, 24);
  b->SetParent(&form);
  b->SetCaption(u"Pause");
  form.Show();
  setup(form, *b);
  Picture p{name, Grab(form, *b, 4)};
  // Releases any press that setup started, after the grab and before the form goes out of scope.
  UiKernel().MouseUp(form, TMouseButton::mbLeft, 0, 0);
  return p;
}

// Same layout as RenderButton, with no mouse release because no panel setup presses anything.
Picture RenderPanel(const std::string& name, const std::function<void(TnvPanel&)>& setup) {
  TForm form;
  form.SetBounds(0, 0, 200, 50);
  form.SetColor(kBack);
  auto* p = new TnvPanel(&form);
  p->SetBounds(4, 4, 185, 41);
  p->SetParent(&form);
  p->SetColor(kPanelFace);
  p->SetCaption(u"Panel caption");
  form.Show();
  setup(*p);
  return {name, Grab(form, *p, 4)};
}

// The bar as the window builds it; without a log the window hooks nothing.
Picture RenderLogBar() {
  luLiveLog::TfrmLiveLog window;
  window.Show();
  // A margin of 0 grabs only the bar, not the window around it.
  return {"log-window-bar", Grab(window, *window.nvPanel1, 0)};
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1;
  std::string out = "ui-render-out";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The value is clamped to 1 through 16, and text atoi cannot read gives 0, which becomes 1.
    // Any other argument sets the folder, so the last one wins.
    if (a == "--scale" && i + 1 < argc)
      scale = std::max(1, std::min(16, std::atoi(argv[++i])));
    else
      out = a;
  }
  // The result is ignored, so an existing folder is reused and any other failure shows up as write
  // errors later.
  mkdir(out.c_str(), 0755);
  boost::asio::io_context loop;
  // The kernel is installed before any form is built, because every render step reaches it through
  // UiKernel(). It is removed only after all pictures are taken.
  TUiKernel kernel(loop);
  kernel.UseVirtualClock();
  SetUiKernel(&kernel);

  std::vector<Picture> pics;
  // The point lies inside the button: with the button at (8, 8) it is (38, 18), within the 76 by
  // 24 face.
  auto press = [](TForm& f, TnvButton& b) { UiKernel().MouseDown(f, TMouseButton::mbLeft, b.Left() + 30, b.Top() + 10); };
  auto hover = [](TForm& f, TnvButton& b) { UiKernel().MouseMove(f, b.Left() + 30, b.Top() + 10); };
  pics.push_back(RenderButton("button-normal", [](TForm&, TnvButton&) {}));
  pics.push_back(RenderButton("button-hover", hover));
  pics.push_back(RenderButton("button-pressed", press));
  // The down gradient is set before the press, so the pressed paint uses it.
  pics.push_back(RenderButton("button-pressed-down-gradient", [&](TForm& f, TnvButton& b) {
    b.SetUseDownGradient(true);
    press(f, b);
  }));
  pics.push_back(RenderButton("button-disabled", [](TForm&, TnvButton& b) { b.SetEnabled(false); }));
  pics.push_back(RenderButton("button-hottrack-off", [&](TForm& f, TnvButton& b) {
    b.SetHotTrack(false);
    hover(f, b);
  }));
  pics.push_back(RenderButton("button-hottrack-off-pressed", [&](TForm& f, TnvButton& b) {
    b.SetHotTrack(false);
    press(f, b);
  }));
  pics.push_back(RenderButton("button-focus-frame", [](TForm&, TnvButton& b) {
    b.SetShowFocusRect(true);
    b.SetFocus();
  }));
  pics.push_back(RenderButton("button-group-down", [](TForm&, TnvButton& b) {
    b.SetGroupIndex(1);
    b.SetDown(true);
  }));
  pics.push_back(RenderButton("button-right-aligned", [](TForm&, TnvButton& b) {
    b.SetAlignment(TAlignment::taRightJustify);
  }));
  pics.push_back(RenderButton("button-accelerator", [](TForm&, TnvButton& b) { b.SetCaption(u"&Resume"); }));
  pics.push_back(RenderPanel("panel-no-lines", [](TnvPanel& p) { p.SetDrawLines(0); }));
  pics.push_back(RenderPanel("panel-top-bottom", [](TnvPanel& p) {
    p.SetDrawLines(lpTop | lpBottom);
    p.SetColorShadow(0x00A000);
  }));
  pics.push_back(RenderPanel("panel-frame", [](TnvPanel& p) {
    p.SetColorHighLight(0xFFFFFF);
    p.SetColorShadow(0x404040);
  }));
  pics.push_back(RenderPanel("panel-disabled", [](TnvPanel& p) { p.SetEnabled(false); }));
  pics.push_back(RenderLogBar());

  // The sheet is as wide as the widest picture and stacks every picture with a 4-pixel gap below
  // it, so an 84 by 32 button adds 36 rows.
  int width = 0, height = 0;
  for (const auto& p : pics) {
    width = std::max(width, p.bmp.Width());
    height += p.bmp.Height() + 4;
  }
  // The white fill shows in the gaps and to the right of narrower pictures.
  TBitmap32 sheet(width, height, 0xFFFFFF);
  int y = 0;
  bool ok = true;
  for (const auto& p : pics) {
    for (int r = 0; r < p.bmp.Height(); ++r)
      for (int x = 0; x < p.bmp.Width(); ++x) sheet.SetPixel(x, y + r, p.bmp.Pixel(x, r));
    y += p.bmp.Height() + 4;
    // The write comes before && ok, so every file is still attempted after an earlier failure.
    ok = WritePng(out + "/" + p.name + ".png", p.bmp, scale) && ok;
  }
  ok = WritePng(out + "/sheet.png", sheet, scale) && ok;
  SetUiKernel(nullptr);
  if (ok) std::printf("ui-render: %zu pictures and sheet.png in %s\n", pics.size(), out.c_str());
  // Exits with 1 if any PNG failed to write.
  return ok ? 0 : 1;
}
