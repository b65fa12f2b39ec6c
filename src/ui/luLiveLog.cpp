/*
 * Implements the live log window and its link to the log writer. The writer thread calls
 * DoLogEvent through the hook that ShowLiveLog or btnPauseClick installs; it appends the row under
 * FLock and posts at most one pending WM_LIVELOG_REFRESH to the window's handle. On the main
 * thread WndProc starts UpdateTimer, whose tick sets the virtual tree's node count to the row
 * count, repaints it and keeps it at the end when it was there. The tree reads cell text back
 * through LogTreeGetText under the same lock, and FormDestroy removes the hook before the row list
 * is freed.
 */
#include "luLiveLog.h"

#include "nvLogFile.h"
#include "luPaintTools.h"
#include "win/UiKernel.h"

namespace luLiveLog {

TfrmLiveLog* LiveLogWindow = nullptr;

namespace {

// Passed to SetOffsetY where the last row should come into view; vertical offsets here are zero or
// negative, as the end test in UpdateTimerTimer shows.
constexpr int32_t ScrollToEnd = -2147483647;
constexpr TColor RowColor = 0xC2C2C2;
constexpr TColor HeaderLineColor = 0x7A7A7A;

TFont TahomaFont() {
  TFont f;
  f.Name = "Tahoma";
  f.Height = -11;
  return f;
}

// Gives both footer buttons the same grey gradient and border; hot tracking on makes them paint
// the hover and pressed colours from these values.
void StyleButton(TnvButton* b) {
  b->SetBorderColor(0x575757);
  b->SetGradientTop(0xD1D1D1);
  b->SetGradientBottom(0x929292);
  b->SetDownGradientTop(0x929292);
  b->SetDownGradientBottom(0xD1D1D1);
  b->SetUseDownGradient(false);
  b->SetDownFontColor(clBlack);
  b->SetFocusEnabled(true);
  b->SetShowFocusRect(false);
  b->SetHotTrack(true);
  b->SetParentColor(true);
}

// The log's lock for one scope; no log, no lock.
class TLogLock {
 public:
  explicit TLogLock(nvLogFile::TnvLogFile* log) : FLog(log) {
    if (FLog) FLog->Lock();
  }
  ~TLogLock() {
    if (FLog) FLog->UnLock();
  }
  // Copying is deleted because each copy would unlock the log once more.
  TLogLock(const TLogLock&) = delete;
  TLogLock& operator=(const TLogLock&) = delete;

 private:
  nvLogFile::TnvLogFile* FLog;
};

}  // namespace

std::u16string FormatLiveLogTime(TDateTime timeStamp) { return FormatDateTime(u"dd-mm-yy hh:nn:ss.zzz", timeStamp); }

TfrmLiveLog::TfrmLiveLog() {
  Name = "frmLiveLog";
  SetCaption(u"Lumora Live Log");
  BorderStyle = TFormBorderStyle::bsSizeToolWin;
  FormStyle = TFormStyle::fsStayOnTop;
  Position = TPosition::poMainFormCenter;
  SetColor(clBtnFace);
  SetFont(TahomaFont());
  SetClientSize(638, 431);

  // The tree holds only a node count; each cell's text is fetched through OnGetText, so the rows
  // live only in FLog.
  LogTree = new TVirtualStringTree(this);
  LogTree->Name = "LogTree";
  LogTree->SetBounds(32, 32, 573, 337);
  LogTree->SetColor(0xA6A6A6);
  LogTree->GridLineColor = 0xD6D6D6;
  LogTree->ShowHorzGridLines = true;
  LogTree->SetHeaderOptions(hoAutoResize | hoColumnResize | hoDrag | hoOwnerDraw | hoVisible);
  LogTree->HeaderFont = TahomaFont();
  LogTree->AddColumn(u"Time Stamp", 130);
  LogTree->AddColumn(u"Log Message", 441);
  LogTree->SetParent(this);
  LogTree->OnGetText = [this](TVirtualStringTree* s, uint32_t n, int c, std::u16string& t) {
    LogTreeGetText(s, n, c, t);
  };
  LogTree->OnBeforeItemErase = [this](TVirtualStringTree* s, TCanvas& cv, uint32_t n, const TRect& r, TColor& col,
                                      TItemEraseAction& a) { LogTreeBeforeItemErase(s, cv, n, r, col, a); };
  LogTree->OnHeaderDrawQueryElements = [this](TVirtualStringTree* s, THeaderPaintInfo& p, THeaderPaintElements& e) {
    LogTreeHeaderDrawQueryElements(s, p, e);
  };
  LogTree->OnAdvancedHeaderDraw = [this](TVirtualStringTree* s, THeaderPaintInfo& p, THeaderPaintElements e) {
    LogTreeAdvancedHeaderDraw(s, p, e);
  };

  // Draws the list's bars in the skinned look, from the scroll state the list publishes.
  nvScrollBar1 = new TnvScrollBar(this);
  nvScrollBar1->Name = "nvScrollBar1";
  nvScrollBar1->SetTarget(LogTree);

  nvPanel1 = new TnvPanel(this);
  nvPanel1->Name = "nvPanel1";
  nvPanel1->SetParent(this);
  nvPanel1->SetBounds(0, 404, 638, 27);
  nvPanel1->SetParentColor(true);
  nvPanel1->SetDrawLines(0);
  nvPanel1->WantTabs = false;
  nvPanel1->WantArrows = false;
  // Docked at the bottom, so LogTree, aligned to the client in FormCreate, fills the rest of the
  // window.
  nvPanel1->SetAlign(TAlign::alBottom);

  btnPause = new TnvButton(this);
  btnPause->Name = "btnPause";
  btnPause->SetParent(nvPanel1);
  btnPause->SetCaption(u"Pause");
  StyleButton(btnPause);
  btnPause->SetAlign(TAlign::alRight);
  btnPause->OnClick = [this](TComponent* s) { btnPauseClick(s); };

  btnClear = new TnvButton(this);
  btnClear->Name = "btnClear";
  btnClear->SetParent(nvPanel1);
  btnClear->SetCaption(u"Clear");
  StyleButton(btnClear);
  btnClear->SetMargins({0, 0, 1, 0});
  btnClear->SetAlignWithMargins(true);
  // btnPause docks right and btnClear fills the remaining width with a one-pixel right margin;
  // nvPanel1Resize keeps btnPause at three quarters of the panel width.
  btnClear->SetAlign(TAlign::alClient);
  btnClear->OnClick = [this](TComponent* s) { btnClearClick(s); };

  UpdateTimer = new TTimer(this);
  UpdateTimer->Name = "UpdateTimer";
  // Starts disabled; WndProc enables it on a refresh request and each tick disables it, so every
  // request yields a single refresh about 20 ms later.
  UpdateTimer->SetEnabled(false);
  UpdateTimer->SetInterval(20);
  UpdateTimer->OnTimer = [this](TComponent* s) { UpdateTimerTimer(s); };

  OnClose = [this](TComponent* s, TCloseAction& a) { FormClose(s, a); };
  nvPanel1->OnResize = [this](TComponent* s) { nvPanel1Resize(s); };
  // Called once by hand, since the resize handler is attached after the panel already has its
  // bounds.
  nvPanel1Resize(nvPanel1);
  FormCreate(this);
  FWnd = Handle();
}

// Destruction runs FormDestroy, so deleting the window through CloseLiveLog or caFree also unhooks
// it from the log.
TfrmLiveLog::~TfrmLiveLog() { FormDestroy(this); }

void TfrmLiveLog::FormCreate(TComponent*) {
  // The row list lives from here until FormDestroy resets it; readers test it for null, so calls
  // after the reset see no rows.
  FLog = std::make_unique<std::vector<std::unique_ptr<TLogObject>>>();
  LogTree->SetAlign(TAlign::alClient);
}

// Closing frees the window instead of hiding it.
void TfrmLiveLog::FormClose(TComponent*, TCloseAction& action) { action = TCloseAction::caFree; }

void TfrmLiveLog::FormDestroy(TComponent*) {
  // After this no hook call is running and none follows.
  if (nvLogFile::TnvLogFile* log = GetLogFile()) log->ChangeOnLog(nullptr);
  if (UpdateTimer) UpdateTimer->SetEnabled(false);
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Reset under FLock so no reader is inside the list while it is freed.
    FLog.reset();
  }
  // Cleared only when it points at this window.
  if (LiveLogWindow == this) LiveLogWindow = nullptr;
}

void TfrmLiveLog::AddLogItem(std::unique_ptr<TLogObject> row) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FLog) return;
  FLog->push_back(std::move(row));
  // Trims the oldest rows from the front; e.g. at 301 rows one is erased and indices 0 to 299 hold
  // the newest 300.
  if (FLog->size() > MaxLiveLogRows) FLog->erase(FLog->begin(), FLog->begin() + ptrdiff_t(FLog->size() - MaxLiveLogRows));
}

void TfrmLiveLog::DoLogEvent(const TDateTime& timeStamp, const std::u16string& text) {
  // Runs with the log locked and then takes FLock, the same log-then-window order btnClearClick
  // uses.
  AddLogItem(std::make_unique<TLogObject>(timeStamp, text));
  // One request at a time; the main thread starts the timer, the hook never waits for it.
  if (!FRefreshPending.exchange(true)) UiKernel().PostMessage(FWnd, WM_LIVELOG_REFRESH);
}

size_t TfrmLiveLog::RowCount() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FLog ? FLog->size() : 0;
}

bool TfrmLiveLog::RowAt(size_t index, TDateTime& timeStamp, std::u16string& text) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FLog || index >= FLog->size()) return false;
  // Fields are copied out under FLock, so the caller holds nothing that points into the list.
  timeStamp = (*FLog)[index]->TimeStamp;
  text = (*FLog)[index]->LogMsg;
  return true;
}

void TfrmLiveLog::WndProc(TMessage& msg) {
  if (msg.Msg == WM_LIVELOG_REFRESH) {
    // Runs on the main thread; a request that arrives while the timer already runs is absorbed by
    // that pending tick.
    if (!UpdateTimer->Enabled()) UpdateTimer->SetEnabled(true);
    msg.Result = 0;
    return;
  }
  TForm::WndProc(msg);
}

void TfrmLiveLog::UpdateTimerTimer(TComponent*) {
  UpdateTimer->SetEnabled(false);
  // Cleared before the count is read: a row appended after the read asks for the next refresh.
  FRefreshPending.store(false);
  // At the end means the lowest reachable offset; e.g. client height 337 and range 600 give -263,
  // and content shorter than the client gives 0. Measured before the node count grows, since new
  // rows raise RangeY.
  const bool atEnd = LogTree->OffsetY() == std::min(0, LogTree->ClientHeight() - LogTree->RangeY());
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Count and repaint happen under FLock so the tree matches the list; trimming shifts every
    // index, so visible rows read their text again.
    LogTree->SetRootNodeCount(uint32_t(FLog ? FLog->size() : 0));
    LogTree->Refresh();
  }
  ++FRefreshCount;
  // Follows new rows only when the view was already at the end; otherwise the scroll position is
  // kept.
  if (atEnd) LogTree->SetOffsetY(ScrollToEnd);
}

void TfrmLiveLog::LogTreeGetText(TVirtualStringTree*, uint32_t node, int column, std::u16string& cellText) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The node index is the row index; a node past the list, possible when rows were trimmed since
  // the last count update, leaves the cell text unchanged.
  if (!FLog || node >= FLog->size()) return;
  const TLogObject& row = *(*FLog)[node];
  if (column == 0)
    cellText = FormatLiveLogTime(row.TimeStamp);
  else if (column == 1)
    cellText = row.LogMsg;
}

void TfrmLiveLog::LogTreeBeforeItemErase(TVirtualStringTree*, TCanvas&, uint32_t, const TRect&, TColor& itemColor,
                                         TItemEraseAction& eraseAction) {
  itemColor = RowColor;
  eraseAction = TItemEraseAction::eaColor;
}

void TfrmLiveLog::LogTreeHeaderDrawQueryElements(TVirtualStringTree*, THeaderPaintInfo&,
                                                 THeaderPaintElements& elements) {
  // Only the background element is requested, so LogTreeAdvancedHeaderDraw is the one drawing step
  // for the header background.
  elements = hpeBackground;
}

void TfrmLiveLog::LogTreeAdvancedHeaderDraw(TVirtualStringTree*, THeaderPaintInfo& paintInfo,
                                            THeaderPaintElements elements) {
  if (!(elements & hpeBackground)) return;
  TCanvas& c = *paintInfo.TargetCanvas;
  const TRect r = paintInfo.PaintRectangle;
  c.Pen.Color = HeaderLineColor;
  // For NoColumn a gradient fills all but the last row, which gets a line; a real column gets only
  // a divider one pixel inside its right edge.
  if (paintInfo.Column == NoColumn) {
    DrawGradient(c, Rect(r.Left, r.Top, r.Right, r.Bottom - 1), 0xC1C1C1, 0xA6A6A6);
    // Set again because DrawGradient leaves the pen on its last row's colour.
    c.Pen.Color = HeaderLineColor;
    c.MoveTo(r.Left, r.Bottom - 1);
    c.LineTo(r.Right, r.Bottom - 1);
  } else {
    c.MoveTo(r.Right - 1, r.Top + 1);
    c.LineTo(r.Right - 1, r.Bottom - 2);
  }
}

void TfrmLiveLog::btnPauseClick(TComponent*) {
  nvLogFile::TnvLogFile* log = GetLogFile();
  if (!log) return;
  TLogLock g(log);
  // Removing or installing the hook under the log's lock means no hook call runs during the swap.
  // Messages logged while paused never reach the window.
  if (log->OnLog()) {
    log->ChangeOnLog(nullptr);
    btnPause->SetCaption(u"Resume");
  } else {
    log->ChangeOnLog([this](const TDateTime& t, const std::u16string& m) { DoLogEvent(t, m); });
    btnPause->SetCaption(u"Pause");
  }
}

void TfrmLiveLog::btnClearClick(TComponent*) {
  // The log's lock before the window lock, the order used everywhere.
  TLogLock logLock(GetLogFile());
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FLog) FLog->clear();
  // The node count drops at once instead of at the next refresh.
  LogTree->SetRootNodeCount(0);
  // Clearing the log's live cache too keeps a window created later by ShowLiveLog from replaying
  // the cleared rows.
  if (nvLogFile::TnvLogFile* log = GetLogFile()) log->ClearLiveCache();
}

void TfrmLiveLog::nvPanel1Resize(TComponent*) {
  // Multiplied in 64 bits before dividing by 4; e.g. width 638 gives 478.
  btnPause->SetWidth(int32_t(int64_t(nvPanel1->Width()) * 3 / 4));
}

void ShowLiveLog() {
  if (!LiveLogWindow) {
    auto* w = new TfrmLiveLog();
    LiveLogWindow = w;
    nvLogFile::TnvLogFile* log = GetLogFile();
    {
      // The cache copy and the hook installation share one lock scope, so the writer, which calls
      // the hook inside this lock, cannot log between them.
      TLogLock g(log);
      if (log) {
        for (const auto& item : log->LiveCache()) w->AddLogItem(std::make_unique<TLogObject>(item.TimeStamp, item.Msg));
        log->ChangeOnLog([w](const TDateTime& t, const std::u16string& m) { w->DoLogEvent(t, m); });
      }
    }
    // Set here directly, since hook refreshes only arrive through the timer.
    w->LogTree->SetRootNodeCount(uint32_t(w->RowCount()));
  }
  LiveLogWindow->Show();
  LiveLogWindow->BringToFront();
  LiveLogWindow->LogTree->SetOffsetY(ScrollToEnd);
}

void CloseLiveLog() {
  // Deleting a null pointer does nothing, so this can be called when no window exists.
  delete LiveLogWindow;
  LiveLogWindow = nullptr;
}

}  // namespace luLiveLog
