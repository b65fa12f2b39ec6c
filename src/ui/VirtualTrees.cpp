/*
 * Implements a virtual list that keeps only a row count, column widths and a display order, and
 * draws rows and header on demand. The offsets FOffsetY and FOffsetX are zero or negative and stay
 * within the range minus the client size. Every range or size change clamps them, then Scrolled
 * publishes the scroll info to the window and invalidates. WndProc shrinks the client for the
 * edge, header and bars, and paints that frame through NcPaint and PaintHeader. It turns header
 * presses into column resizing or dragging, and turns wheel, scroll-bar and key input into offset
 * changes through ScrollMessage.
 */
#include "VirtualTrees.h"

#include <algorithm>
#include <climits>

#include "win/UiKernel.h"

namespace {
// Virtual-key codes for Page Up, Page Down, End and Home, handled in KeyDown.
constexpr uint16_t VK_PRIOR_ = 0x21;
constexpr uint16_t VK_NEXT_ = 0x22;
constexpr uint16_t VK_END_ = 0x23;
constexpr uint16_t VK_HOME_ = 0x24;
// One wheel notch reports 120 and scrolls WheelRows rows, so a delta of -240 moves the view 6 rows
// (108 pixels) further down.
constexpr int WheelDelta = 120;
constexpr int WheelRows = 3;
// The plain bars drawn while nothing skins the frame.
constexpr TColor PlainTrack = 0xE8E8E8;
constexpr TColor PlainEdge = 0xA0A0A0;

// Narrows a 64-bit intermediate by clamping, so sums such as a position plus a page cannot wrap.
int ClampInt(int64_t v, int lo, int hi) { return int(std::clamp<int64_t>(v, lo, hi)); }
}  // namespace

TVirtualStringTree::TVirtualStringTree(TComponent* owner) : TCustomControl(owner) {
  SetColor(0xFFFFFF);
  SetTabStop(true);
  FControlStyle |= csOpaque;
  // Both bars are wanted from the start; a component that takes over the frame reads these.
  SetWindowLong(GWL_STYLE, GetWindowLong(GWL_STYLE) | WS_VSCROLL | WS_HSCROLL);
}

void TVirtualStringTree::CreateWnd() {
  TCustomControl::CreateWnd();
  // Once the window exists the bars get the current ranges; before that PublishScrollInfo returns
  // at once.
  PublishScrollInfo();
}

int TVirtualStringTree::RangeY() const {
  // Row count times 18, worked out in 64 bits and capped: 200 rows give 3600, 200 million rows
  // give INT_MAX.
  return int(std::min<int64_t>(int64_t(FRootNodeCount) * DefaultNodeHeight, INT_MAX));
}

int TVirtualStringTree::RangeX() const {
  int64_t w = 0;
  for (const auto& c : FColumns) w += c.Width;
  return int(std::min<int64_t>(w, INT_MAX));
}

// The lowest allowed offset. With ClientHeight 100 and RangeY 360 it is -260; when all rows fit it
// is 0 and nothing scrolls.
int TVirtualStringTree::MinOffsetY() const { return std::min(0, ClientHeight() - RangeY()); }
int TVirtualStringTree::MinOffsetX() const { return std::min(0, ClientWidth() - RangeX()); }

void TVirtualStringTree::SetRootNodeCount(uint32_t count) {
  // Fewer rows can shrink the range, so the offset is clamped before the new state is published.
  if (count == FRootNodeCount) return;
  FRootNodeCount = count;
  ClampOffsets();
  Scrolled();
}

void TVirtualStringTree::SetOffsetY(int v) {
  // Out-of-range requests are clamped, not rejected; an unchanged result neither publishes nor
  // repaints.
  int nv = std::clamp(v, MinOffsetY(), 0);
  if (nv == FOffsetY) return;
  FOffsetY = nv;
  Scrolled();
}

void TVirtualStringTree::SetOffsetX(int v) {
  int nv = std::clamp(v, MinOffsetX(), 0);
  if (nv == FOffsetX) return;
  FOffsetX = nv;
  // The header in the frame follows the horizontal offset, so the frame is repainted as well as
  // the client.
  if (HandleAllocated()) UiKernel().InvalidateFrame(WindowHandle());
  Scrolled();
}

void TVirtualStringTree::ClampOffsets() {
  FOffsetY = std::clamp(FOffsetY, MinOffsetY(), 0);
  FOffsetX = std::clamp(FOffsetX, MinOffsetX(), 0);
}

void TVirtualStringTree::Scrolled() {
  PublishScrollInfo();
  Invalidate();
}

// Ranges run 0..Range-1, with the client size as page and the negated offset as position. With 10
// rows (180 px) in a 100 px client at the lowest offset of -80, nMax is 179, nPage 100 and nPos
// 80.
void TVirtualStringTree::PublishScrollInfo() {
  if (!HandleAllocated()) return;
  TScrollInfo v;
  v.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  v.nMin = 0;
  v.nMax = std::max(0, RangeY() - 1);
  v.nPage = uint32_t(std::max(0, ClientHeight()));
  v.nPos = -FOffsetY;
  UiKernel().SetScrollInfo(WindowHandle(), SB_VERT, v, true);
  TScrollInfo h = v;
  h.nMax = std::max(0, RangeX() - 1);
  h.nPage = uint32_t(std::max(0, ClientWidth()));
  h.nPos = -FOffsetX;
  UiKernel().SetScrollInfo(WindowHandle(), SB_HORZ, h, true);
}

void TVirtualStringTree::Refresh() {
  Invalidate();
  Update();
}

void TVirtualStringTree::SetHeaderOptions(THeaderOptions options) {
  if (options == FHeaderOptions) return;
  // XOR finds the changed bits. Only hoVisible alters the header height and so the frame size,
  // which needs RecalcFrame; other bits only need the frame repainted.
  const bool visibleChanged = ((options ^ FHeaderOptions) & hoVisible) != 0;
  FHeaderOptions = options;
  if (visibleChanged)
    RecalcFrame();
  else if (HandleAllocated())
    UiKernel().InvalidateFrame(WindowHandle());
}

void TVirtualStringTree::AddColumn(const std::u16string& text, int width) {
  // The new column is shown at the right end, and its index is taken before the push, so the first
  // column gets 0. Negative widths are stored as 0.
  FPositions.push_back(ColumnCount());
  FColumns.push_back({text, std::max(0, width)});
  if (HandleAllocated()) UiKernel().InvalidateFrame(WindowHandle());
  ClampOffsets();
  Scrolled();
}

void TVirtualStringTree::SetColumnWidth(int i, int width) {
  if (i < 0 || i >= ColumnCount()) return;
  width = std::max(0, width);
  if (FColumns[size_t(i)].Width == width) return;
  FColumns[size_t(i)].Width = width;
  if (HandleAllocated()) UiKernel().InvalidateFrame(WindowHandle());
  ClampOffsets();
  Scrolled();
}

int TVirtualStringTree::ColumnFromPosition(int position) const {
  if (position < 0 || position >= int(FPositions.size())) return NoColumn;
  return FPositions[size_t(position)];
}

void TVirtualStringTree::MoveColumn(int column, int position) {
  auto from = std::find(FPositions.begin(), FPositions.end(), column);
  if (from == FPositions.end() || position < 0 || position >= int(FPositions.size())) return;
  if (from - FPositions.begin() == position) return;
  // Erasing and then inserting shifts the columns in between: moving the column at position 0 to
  // position 2 of [A,B,C] gives [B,C,A].
  FPositions.erase(from);
  FPositions.insert(FPositions.begin() + position, column);
  // Widths are unchanged, so offsets and scroll info stay as they are; only the header and rows
  // repaint in the new order.
  if (HandleAllocated()) UiKernel().InvalidateFrame(WindowHandle());
  Invalidate();
}

void TVirtualStringTree::Resize() {
  // A new client size can move the minimum offsets, so they are clamped before the new page sizes
  // are published.
  ClampOffsets();
  PublishScrollInfo();
  TCustomControl::Resize();
}

void TVirtualStringTree::Paint() {
  ++FPaintCount;
  TCanvas& c = Canvas();
  const int w = ClientWidth();
  const int h = ClientHeight();
  // Rows are filled to the client's right edge, or to the last column's right edge when that lies
  // further right.
  const int rowRight = std::max(w, RangeX() + FOffsetX);
  TRect clip = c.ClipBox();
  // Only rows that meet the clip box are painted. With clip.Top 40 and FOffsetY -100, first is
  // 140/18 = 7, and that row's top lies at 126-100 = 26.
  int first = std::max(0, (clip.Top - FOffsetY) / DefaultNodeHeight);
  int64_t rowTop = int64_t(first) * DefaultNodeHeight + FOffsetY;
  uint32_t node = uint32_t(first);
  for (; node < FRootNodeCount && rowTop < std::min(h, clip.Bottom); ++node, rowTop += DefaultNodeHeight) {
    TRect item = Rect(0, int(rowTop), rowRight, int(rowTop) + DefaultNodeHeight);
    TColor color = Color();
    TItemEraseAction action = TItemEraseAction::eaDefault;
    // The handler may change the colour and the action: eaColor fills with its colour, eaNone
    // leaves the row unfilled, and eaDefault fills with the list colour.
    if (OnBeforeItemErase) OnBeforeItemErase(this, c, node, item, color, action);
    if (action != TItemEraseAction::eaNone) c.FillRect(item, action == TItemEraseAction::eaColor ? color : Color());
    if (ShowHorzGridLines) {
      c.Pen.Color = GridLineColor;
      c.MoveTo(item.Left, item.Bottom - 1);
      c.LineTo(item.Right, item.Bottom - 1);
    }
    // Cells follow the display order from the horizontal offset; x advances past clipped columns
    // too, so later columns keep their place.
    int x = FOffsetX;
    c.Font = Font();
    c.Brush.Style = TBrushStyle::bsClear;
    for (int col : FPositions) {
      int cw = FColumns[size_t(col)].Width;
      if (x + cw > clip.Left && x < clip.Right) {
        std::u16string text;
        if (OnGetText) OnGetText(this, node, col, text);
        // The cell is inset by TextMargin on each side and stops above the grid line, so a column
        // 8 pixels wide or less draws no text.
        TRect cell = Rect(x + TextMargin, item.Top, x + cw - TextMargin, item.Bottom - 1);
        if (!text.empty() && cell.Right > cell.Left)
          c.DrawText(text, cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
      x += cw;
    }
    c.Brush.Style = TBrushStyle::bsSolid;
  }
  // Clears the client below the last row, clamping a negative top to 0.
  if (rowTop < h) c.FillRect(Rect(0, int(std::max<int64_t>(rowTop, 0)), w, h), Color());
}

void TVirtualStringTree::PaintHeader(TCanvas& c) {
  // The header is the window width minus the two edge pixels, the same span that NcPaint and
  // InHeader use.
  const int w = Width() - 2;
  const int hh = HeaderHeight();
  c.FillRect(Rect(0, 0, w, hh), clBtnFace);
  int x = FOffsetX;
  // With hoOwnerDraw, the query handler may claim the background, and OnAdvancedHeaderDraw then
  // paints it; otherwise a raised edge is drawn.
  auto paintPart = [&](int column, TRect r) {
    THeaderPaintInfo info{&c, column, r};
    THeaderPaintElements elements = 0;
    if ((FHeaderOptions & hoOwnerDraw) && OnHeaderDrawQueryElements) OnHeaderDrawQueryElements(this, info, elements);
    if ((elements & hpeBackground) && OnAdvancedHeaderDraw) {
      OnAdvancedHeaderDraw(this, info, hpeBackground);
    } else {
      // Plates: a raised 1-pixel edge.
      c.Pen.Color = clBtnHighlight;
      c.Polyline({{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right, r.Top}});
      c.Pen.Color = clBtnShadow;
      c.Polyline({{r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left - 1, r.Bottom - 1}});
    }
  };
  for (int col : FPositions) {
    const auto& column = FColumns[size_t(col)];
    TRect r = Rect(x, 0, x + column.Width, hh);
    if (r.Right > 0 && r.Left < w) {
      // Clipping to the plate keeps a long caption or owner drawing out of its neighbours; the
      // saved state is restored afterwards.
      int saved = c.SaveDC();
      c.IntersectClipRect(r);
      paintPart(col, r);
      TRect tr = Rect(r.Left + TextMargin, r.Top, r.Right - TextMargin, r.Bottom);
      c.Font = HeaderFont;
      c.Brush.Style = TBrushStyle::bsClear;
      if (tr.Right > tr.Left)
        c.DrawText(column.Text, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      c.Brush.Style = TBrushStyle::bsSolid;
      c.RestoreDC(saved);
    }
    x += column.Width;
  }
  // The space right of the last column gets a plate of its own, passed to the handlers as
  // NoColumn.
  if (x < w) paintPart(NoColumn, Rect(x, 0, w, hh));
}

void TVirtualStringTree::NcPaint() {
  TCanvas* dc = UiKernel().GetWindowDC(Handle());
  const int w = Width();
  const int h = Height();
  TPoint co = ClientOffset();
  // Flat edge.
  dc->Pen.Color = clBtnShadow;
  dc->Polyline({{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}});
  // The header is rendered into its own bitmap and copied in at (1,1), just inside the flat edge.
  if ((FHeaderOptions & hoVisible) && w > 2) {
    TBitmap32 header(w - 2, HeaderHeight());
    TCanvas hc(header);
    PaintHeader(hc);
    dc->BitBlt(1, 1, header.Width(), header.Height(), header, 0, 0);
  }
  // Plain bars where the frame reserves them; a skinning component draws its own instead.
  const int cw = ClientWidth();
  const int ch = ClientHeight();
  // The style bits decide where the bars are drawn, matching the space that WM_NCCALCSIZE reserved
  // for them.
  const uint32_t style = GetWindowLong(GWL_STYLE);
  if (style & WS_VSCROLL) {
    TRect bar = Rect(co.X + cw, co.Y, w - 1, co.Y + ch);
    dc->FillRect(bar, PlainTrack);
    dc->Pen.Color = PlainEdge;
    dc->MoveTo(bar.Left, bar.Top);
    dc->LineTo(bar.Left, bar.Bottom);
  }
  if (style & WS_HSCROLL) {
    TRect bar = Rect(co.X, co.Y + ch, co.X + cw, h - 1);
    dc->FillRect(bar, PlainTrack);
    dc->Pen.Color = PlainEdge;
    dc->MoveTo(bar.Left, bar.Top);
    dc->LineTo(bar.Right, bar.Top);
  }
  if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) dc->FillRect(Rect(co.X + cw, co.Y + ch, w - 1, h - 1), clBtnFace);
  UiKernel().ReleaseDC(Handle(), dc);
}

int TVirtualStringTree::ColumnEdgeAt(int x) const {
  int edge = FOffsetX;
  for (int col : FPositions) {
    edge += FColumns[size_t(col)].Width;
    // The match is inclusive: with a grip of 3 and an edge at 100, x from 97 to 103 picks that
    // column, and the first edge in display order wins where grips overlap.
    if (x >= edge - ResizeGrip && x <= edge + ResizeGrip) return col;
  }
  return NoColumn;
}

int TVirtualStringTree::ColumnAt(int x) const {
  int left = FOffsetX;
  for (int col : FPositions) {
    const int right = left + FColumns[size_t(col)].Width;
    // Ranges are half-open, so a point on a shared boundary belongs to the column on the right.
    if (x >= left && x < right) return col;
    left = right;
  }
  return NoColumn;
}

bool TVirtualStringTree::InHeader(TPoint windowPoint, TPoint& headerPoint) const {
  // The header lies inside the 1-pixel edge, above the client area.
  headerPoint = {windowPoint.X - 1, windowPoint.Y - 1};
  return (FHeaderOptions & hoVisible) && headerPoint.Y >= 0 && headerPoint.Y < HeaderHeight() && headerPoint.X >= 0 &&
         headerPoint.X < Width() - 2;
}

void TVirtualStringTree::ScrollMessage(int bar, uint32_t code, int thumbPos) {
  const bool vert = bar == SB_VERT;
  // A line is one row vertically and 16 pixels horizontally, a page is the client size, and
  // positions are the negated offsets.
  const int line = vert ? DefaultNodeHeight : 16;
  const int page = vert ? ClientHeight() : ClientWidth();
  const int pos = vert ? -FOffsetY : -FOffsetX;
  int64_t np = pos;
  switch (code) {
    case SB_LINEUP: np = pos - line; break;
    case SB_LINEDOWN: np = pos + line; break;
    case SB_PAGEUP: np = pos - page; break;
    case SB_PAGEDOWN: np = pos + page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: np = thumbPos; break;
    case SB_TOP: np = 0; break;
    case SB_BOTTOM: np = INT_MAX; break;
    default: return;
  }
  // np is clamped to 0..INT_MAX, so paging up from 10 gives 0. SB_BOTTOM's INT_MAX is then clamped
  // by the setter to the last possible offset.
  int off = -ClampInt(np, 0, INT_MAX);
  if (vert)
    SetOffsetY(off);
  else
    SetOffsetX(off);
}

void TVirtualStringTree::KeyDown(uint16_t& key, TShiftState shift) {
  switch (key) {
    case VK_UP: ScrollMessage(SB_VERT, SB_LINEUP, 0); break;
    case VK_DOWN: ScrollMessage(SB_VERT, SB_LINEDOWN, 0); break;
    case VK_PRIOR_: ScrollMessage(SB_VERT, SB_PAGEUP, 0); break;
    case VK_NEXT_: ScrollMessage(SB_VERT, SB_PAGEDOWN, 0); break;
    case VK_HOME_: ScrollMessage(SB_VERT, SB_TOP, 0); break;
    case VK_END_: ScrollMessage(SB_VERT, SB_BOTTOM, 0); break;
    case VK_LEFT: ScrollMessage(SB_HORZ, SB_LINELEFT, 0); break;
    case VK_RIGHT: ScrollMessage(SB_HORZ, SB_LINERIGHT, 0); break;
    default: TCustomControl::KeyDown(key, shift); return;
  }
  key = 0;
}

void TVirtualStringTree::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    // Shrinks the proposed rectangle by the 1-pixel edge, the header and the bars the style asks
    // for. A 200x150 window with a visible header and 17-pixel bars leaves a 181x112 client.
    case WM_NCCALCSIZE: {
      TRect& r = *reinterpret_cast<TRect*>(msg.LParam);
      r.Inflate(-1, -1);
      r.Top += HeaderHeight();
      const uint32_t style = GetWindowLong(GWL_STYLE);
      if (style & WS_VSCROLL) r.Right -= GetSystemMetrics(SM_CXVSCROLL);
      if (style & WS_HSCROLL) r.Bottom -= GetSystemMetrics(SM_CYHSCROLL);
      // When the window is smaller than its frame, the client collapses to zero size instead of
      // turning inside out.
      if (r.Right < r.Left) r.Right = r.Left;
      if (r.Bottom < r.Top) r.Bottom = r.Top;
      msg.Result = 0;
      return;
    }
    case WM_NCPAINT:
      NcPaint();
      msg.Result = 0;
      return;
    case WM_NCHITTEST: {
      // LParam holds screen coordinates; subtracting the window's screen origin gives window
      // coordinates.
      TPoint wp{LParamX(msg.LParam) - WindowRectOnScreen().Left, LParamY(msg.LParam) - WindowRectOnScreen().Top};
      TPoint hp;
      if (InHeader(wp, hp)) {
        // Reporting the header as border keeps presses there as non-client messages, which the
        // case below handles.
        msg.Result = HTBORDER;
        return;
      }
      break;
    }
    case WM_NCLBUTTONDOWN: {
      TPoint wp{LParamX(msg.LParam) - WindowRectOnScreen().Left, LParamY(msg.LParam) - WindowRectOnScreen().Top};
      TPoint hp;
      if (!InHeader(wp, hp)) break;
      // An edge sizes its column; elsewhere the press picks the column up.
      int col = (FHeaderOptions & hoColumnResize) ? ColumnEdgeAt(hp.X) : NoColumn;
      if (col != NoColumn) {
        FSizingColumn = col;
        FSizingStartX = wp.X;
        FSizingStartWidth = FColumns[size_t(col)].Width;
        // Capture keeps the moves and the release coming here while the pointer is outside the
        // control.
        SetMouseCapture(true);
        msg.Result = 0;
        return;
      }
      col = (FHeaderOptions & hoDrag) ? ColumnAt(hp.X) : NoColumn;
      if (col != NoColumn) {
        FDragColumn = col;
        SetMouseCapture(true);
        msg.Result = 0;
        return;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (FSizingColumn != NoColumn) {
        // Client x plus the client offset gives window x, the same coordinates as FSizingStartX. A
        // start width of 80 moved by -100 gives max(10, -20) = 10.
        int x = LParamX(msg.LParam) + ClientOffset().X;
        SetColumnWidth(FSizingColumn, std::max(MinColumnWidth, FSizingStartWidth + x - FSizingStartX));
        msg.Result = 0;
        return;
      }
      break;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      // A release or a lost capture ends either operation, but only a button release can drop a
      // dragged column onto a new position.
      if (FSizingColumn != NoColumn || FDragColumn != NoColumn) {
        const int dragged = FDragColumn;
        FSizingColumn = NoColumn;
        FDragColumn = NoColumn;
        if (msg.Msg == WM_LBUTTONUP) {
          SetMouseCapture(false);
          TPoint hp;
          const TPoint wp{LParamX(msg.LParam) + ClientOffset().X, LParamY(msg.LParam) + ClientOffset().Y};
          // Dropped on another column's header: it takes that column's place.
          const int target = dragged != NoColumn && InHeader(wp, hp) ? ColumnAt(hp.X) : NoColumn;
          if (target != NoColumn && target != dragged)
            MoveColumn(dragged, int(std::find(FPositions.begin(), FPositions.end(), target) - FPositions.begin()));
        }
        msg.Result = 0;
        return;
      }
      break;
    case WM_GETDLGCODE:
      // The arrows scroll the list rather than move the focus.
      msg.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      // A press in the rows takes the focus, so that the keys reach the list.
      if (!Focused()) SetFocus();
      break;
    case WM_MOUSEWHEEL: {
      int delta = int16_t(uint16_t((uint32_t(msg.WParam) >> 16) & 0xFFFF));
      int64_t rows = int64_t(delta) * WheelRows / WheelDelta;
      // The sum is worked out in 64 bits and clamped to int; SetOffsetY then narrows it to the
      // real range.
      SetOffsetY(ClampInt(int64_t(FOffsetY) + rows * DefaultNodeHeight, INT_MIN + 1, 0));
      msg.Result = 0;
      return;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      // The low word of WParam is the scroll code and the high word the 16-bit thumb position.
      ScrollMessage(msg.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ, uint32_t(msg.WParam & 0xFFFF),
                    int(uint16_t((uint32_t(msg.WParam) >> 16) & 0xFFFF)));
      msg.Result = 0;
      return;
    case WM_ERASEBKGND:
      // Erasing is skipped because Paint covers the client itself: it fills each row and the area
      // below them.
      msg.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(msg);
}
