#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gdi/Canvas.h"
#include "win/Controls.h"

// Header elements an owner-drawn header paints itself (the rest the list draws).
enum THeaderPaintElement : uint32_t {
  hpeBackground = 1,
  hpeDropMark = 2,
  hpeHeaderGlyph = 4,
  hpeSortGlyph = 8,
  hpeText = 16,
};
using THeaderPaintElements = uint32_t;

// How the header behaves. hoAutoResize is kept only: it sizes the auto-size column, and this list
// has none.
enum THeaderOption : uint32_t {
  hoAutoResize = 1,
  hoColumnResize = 2,  // dragging a column's right edge sizes it
  hoDrag = 4,          // dragging a column's header onto another moves it there
  hoOwnerDraw = 8,     // the header paint events are asked
  hoVisible = 16,
};
using THeaderOptions = uint32_t;

constexpr int NoColumn = -1;

// What a header paint handler draws on: the canvas (header coordinates), the column or NoColumn
// for the area right of the last column, and the rectangle.
struct THeaderPaintInfo {
  TCanvas* TargetCanvas = nullptr;
  int Column = NoColumn;
  TRect PaintRectangle{};
};

enum class TItemEraseAction { eaColor, eaDefault, eaNone };

struct TVirtualTreeColumn {
  std::u16string Text;
  int Width = 50;
};

class TVirtualStringTree;
using TVSTGetTextEvent =
    std::function<void(TVirtualStringTree* sender, uint32_t node, int column, std::u16string& cellText)>;
using TVTBeforeItemEraseEvent = std::function<void(TVirtualStringTree* sender, TCanvas& canvas, uint32_t node,
                                                   const TRect& itemRect, TColor& itemColor,
                                                   TItemEraseAction& eraseAction)>;
using TVTHeaderPaintQueryElementsEvent =
    std::function<void(TVirtualStringTree* sender, THeaderPaintInfo& paintInfo, THeaderPaintElements& elements)>;
using TVTAdvancedHeaderPaintEvent =
    std::function<void(TVirtualStringTree* sender, THeaderPaintInfo& paintInfo, THeaderPaintElements elements)>;

// A flat, virtual list of rows of equal height: it stores no texts and asks for every visible cell
// when it paints. The header and a flat 1-pixel edge lie in the non-client frame, so the client
// area holds the rows only. The list publishes its scroll state to its window, so whatever draws
// the bars (the kernel's plain stand-in below, or a skinned component that takes over the frame)
// tracks it, and it answers WM_VSCROLL and WM_HSCROLL by scrolling itself.
class TVirtualStringTree : public TCustomControl {
 public:
  static constexpr int DefaultNodeHeight = 18;
  static constexpr int DefaultHeaderHeight = 19;
  static constexpr int TextMargin = 4;
  // Columns narrower than this cannot be dragged.
  static constexpr int MinColumnWidth = 10;
  // A press this close to a column's right edge starts a resize.
  static constexpr int ResizeGrip = 3;

  explicit TVirtualStringTree(TComponent* owner = nullptr);

  uint32_t RootNodeCount() const { return FRootNodeCount; }
  void SetRootNodeCount(uint32_t count);
  int NodeHeight() const { return DefaultNodeHeight; }
  int HeaderHeight() const { return (FHeaderOptions & hoVisible) ? DefaultHeaderHeight : 0; }
  THeaderOptions HeaderOptions() const { return FHeaderOptions; }
  void SetHeaderOptions(THeaderOptions options);

  // Vertical offset of the rows, zero or negative; a value outside the possible range is clamped to
  // it (min(0, ClientHeight - RangeY) .. 0), so -2147483647 scrolls to the end.
  int OffsetY() const { return FOffsetY; }
  void SetOffsetY(int v);
  int OffsetX() const { return FOffsetX; }
  void SetOffsetX(int v);
  // Total height of all rows; total width of all columns.
  int RangeY() const;
  int RangeX() const;
  // Repaints the whole list now, asking again for every visible text.
  void Refresh();

  int ColumnCount() const { return int(FColumns.size()); }
  void AddColumn(const std::u16string& text, int width);
  // A column keeps its index (the one the events name) wherever it is shown.
  const TVirtualTreeColumn& Column(int i) const { return FColumns[size_t(i)]; }
  void SetColumnWidth(int i, int width);
  // The column shown at a position (0 leftmost), or NoColumn.
  int ColumnFromPosition(int position) const;

  TColor GridLineColor = 0xD6D6D6;
  bool ShowHorzGridLines = true;
  TFont HeaderFont;

  TVSTGetTextEvent OnGetText;
  TVTBeforeItemEraseEvent OnBeforeItemErase;
  TVTHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  TVTAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;

  // The header as painted last (header coordinates), for the frame and for tests.
  void PaintHeader(TCanvas& canvas);
  // How many times the rows were painted (each asks for the visible texts again).
  int PaintCount() const { return FPaintCount; }

  void WndProc(TMessage& msg) override;

 protected:
  void Paint() override;
  void Resize() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void CreateWnd() override;

 private:
  int MinOffsetY() const;
  int MinOffsetX() const;
  void ClampOffsets();
  void PublishScrollInfo();
  void Scrolled();
  void ScrollMessage(int bar, uint32_t code, int thumbPos);
  // Column whose right edge lies within the grip of x (header coordinates), or NoColumn.
  int ColumnEdgeAt(int x) const;
  // Column under x (header coordinates), or NoColumn right of the last one.
  int ColumnAt(int x) const;
  // A window point in header coordinates; false when it lies outside the header.
  bool InHeader(TPoint windowPoint, TPoint& headerPoint) const;
  void MoveColumn(int column, int position);
  void NcPaint();

  uint32_t FRootNodeCount = 0;
  int FOffsetY = 0;
  int FOffsetX = 0;
  THeaderOptions FHeaderOptions = hoColumnResize | hoVisible;
  std::vector<TVirtualTreeColumn> FColumns;
  // Column index at each position, left to right.
  std::vector<int> FPositions;
  int FPaintCount = 0;
  // Column resize by dragging its right edge in the header.
  int FSizingColumn = NoColumn;
  int FSizingStartX = 0;
  int FSizingStartWidth = 0;
  // Column whose header is being dragged.
  int FDragColumn = NoColumn;
};
