#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "win/UiKernel.h"

class TForm;

// The modifier keys an X event's state carries (Shift, Control, Alt as Mod1), as the kernel's
// shift state; lock keys and pointer buttons are left out.
TShiftState ShiftStateFromX(unsigned state);
// The kernel's virtual key for an X key symbol, or 0 for keys the kernel does not know.
uint16_t VirtualKeyFromX(unsigned long keysym);

// Packs our colours ($BBGGRR) into the pixels of a TrueColor visual with the given channel
// masks, each channel scaled to its width (5, 6, 8, 10 bits).
class TX11PixelPacker {
 public:
  TX11PixelPacker(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
  uint32_t Pack(TColor c) const { return FRed[c & 0xFF] | FGreen[(c >> 8) & 0xFF] | FBlue[(c >> 16) & 0xFF]; }

 private:
  uint32_t FRed[256], FGreen[256], FBlue[256];
};

// Whether the presenter can draw on a visual: TrueColor with 16 or 32 bits per pixel.
bool X11VisualServed(int visualClass, int bitsPerPixel);

// Shows top-level forms on an X server: one X window per shown form, painted from the form's
// picture, with input turned into the kernel's messages and the window manager's close button
// closing the form. The display is opened when a form is first shown, never before; without a
// display (no DISPLAY, a server that refuses, or one whose visual cannot be served, which is logged
// once) forms stay off screen and nothing fails.
class TX11Presenter : public TFormPresenter {
 public:
  explicit TX11Presenter(TUiKernel& kernel);
  ~TX11Presenter() override;

  void FormShown(TForm& form) override;
  void FormHidden(TForm& form) override;
  void FormPainted(TForm& form, const TRect& r) override;
  void FormDestroyed(TForm& form) override;

  bool Connected() const;
  // The X window of a form (0 when it has none) and whether the server has mapped it.
  unsigned long WindowOf(const TForm& form) const;
  bool Mapped(const TForm& form) const;
  // Handles the events the server has sent; the loop's watch calls it too.
  void ProcessEvents();
  // Waits until the server has handled every request sent.
  void Sync();

 private:
  struct TState;
  struct TWindow;
  bool Open();
  TWindow* Find(const TForm& form) const;
  void PutImage(TWindow& w, const TRect& r);
  void Watch();
  void HandleQueuedLater();

  TUiKernel& FKernel;
  std::unique_ptr<TState> FState;
};
