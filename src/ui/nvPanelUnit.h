#pragma once
#include <cstdint>
#include <functional>

#include "gdi/Canvas.h"
#include "win/Controls.h"

enum TLinePosition : uint8_t { lpTop = 1, lpBottom = 2, lpLeft = 4, lpRight = 8 };
using TLines = uint8_t;  // a set of TLinePosition
constexpr TLines lpAll = lpTop | lpBottom | lpLeft | lpRight;

using TDrawMethod = std::function<void(TCanvas& canvas)>;

// A container panel that paints itself off screen in one go: its colour (or its parent's picture
// when Transparent), edge lines or a 1-pixel bevel frame in colours of its own, a single-line
// caption, then whatever OnDrawFace adds. It can ask for the Tab and arrow keys.
class TnvPanel : public TCustomPanel {
 public:
  explicit TnvPanel(TComponent* owner = nullptr);

  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  TColor ColorHighLight() const { return FColorHighlight; }
  TColor ColorShadow() const { return FColorShadow; }
  // Index 0: ColorHighLight, 1: ColorShadow. Repaints even when the colour stays.
  void SetColorIndex(int index, TColor c);
  void SetColorHighLight(TColor c) { SetColorIndex(0, c); }
  void SetColorShadow(TColor c) { SetColorIndex(1, c); }
  TLines DrawLines() const { return FDrawLines; }
  void SetDrawLines(TLines lines);
  bool WantTabs = false;
  bool WantArrows = false;
  TDrawMethod OnDrawFace;

  void WndProc(TMessage& msg) override;

 protected:
  void Paint() override;

 private:
  bool FTransparent = false;
  TColor FColorHighlight = 0x535353;
  TColor FColorShadow = 0x535353;
  TLines FDrawLines = lpAll;
};
