#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DateTime.h"
#include "VirtualTrees.h"
#include "nvButton.h"
#include "nvPanelUnit.h"
#include "nvScrollBars.h"
#include "win/Forms.h"

namespace luLiveLog {

// One row of the live log window: the log's time stamp of the message and its text.
class TLogObject {
 public:
  TLogObject(TDateTime timeStamp, std::u16string logMsg) : TimeStamp(timeStamp), LogMsg(std::move(logMsg)) {}
  TDateTime TimeStamp;
  std::u16string LogMsg;
};

// Posted by the output hook to the window: the main thread starts UpdateTimer.
constexpr uint32_t WM_LIVELOG_REFRESH = WM_USER + 0x101;
constexpr size_t MaxLiveLogRows = 300;

// The live log window: a stay-on-top tool window that lists the log's messages while the log
// writer writes them, newest at the bottom, the newest 300 kept.
class TfrmLiveLog : public TForm {
 public:
  TfrmLiveLog();
  ~TfrmLiveLog() override;

  TVirtualStringTree* LogTree;
  TnvScrollBar* nvScrollBar1;
  TnvPanel* nvPanel1;
  TnvButton* btnPause;
  TnvButton* btnClear;
  TTimer* UpdateTimer;

  void FormClose(TComponent* sender, TCloseAction& action);
  void FormCreate(TComponent* sender);
  void FormDestroy(TComponent* sender);
  void LogTreeGetText(TVirtualStringTree* sender, uint32_t node, int column, std::u16string& cellText);
  void LogTreeAdvancedHeaderDraw(TVirtualStringTree* sender, THeaderPaintInfo& paintInfo,
                                 THeaderPaintElements elements);
  void LogTreeHeaderDrawQueryElements(TVirtualStringTree* sender, THeaderPaintInfo& paintInfo,
                                      THeaderPaintElements& elements);
  void LogTreeBeforeItemErase(TVirtualStringTree* sender, TCanvas& canvas, uint32_t node, const TRect& itemRect,
                              TColor& itemColor, TItemEraseAction& eraseAction);
  void btnPauseClick(TComponent* sender);
  void btnClearClick(TComponent* sender);
  void UpdateTimerTimer(TComponent* sender);
  void nvPanel1Resize(TComponent* sender);

  // The output hook: runs on the log writer thread, inside the log's lock.
  void DoLogEvent(const TDateTime& timeStamp, const std::u16string& text);
  // Appends under the window lock and keeps the newest 300 rows.
  void AddLogItem(std::unique_ptr<TLogObject> row);

  // Read under the window lock.
  size_t RowCount();
  // The row's fields; false when there is no such row.
  bool RowAt(size_t index, TDateTime& timeStamp, std::u16string& text);
  // How many refreshes UpdateTimerTimer has made.
  int RefreshCount() const { return FRefreshCount; }

  void WndProc(TMessage& msg) override;

 private:
  friend void ShowLiveLog();
  std::recursive_mutex FLock;
  std::unique_ptr<std::vector<std::unique_ptr<TLogObject>>> FLog;
  // Set by the hook when it asks for a refresh, cleared when the refresh starts: one request at a
  // time reaches the main thread.
  std::atomic<bool> FRefreshPending{false};
  // The window's handle, fixed before the hook is set, so the writer thread never creates one.
  HWND FWnd = 0;
  int FRefreshCount = 0;
};

// The one live log window, or null.
extern TfrmLiveLog* LiveLogWindow;

// Creates the window on first use (hooked to the log), shows it, brings it to the front and
// scrolls to the last row. Main thread.
void ShowLiveLog();
// Frees the window if there is one (its hook goes with it); shut-down calls it before the log stops.
void CloseLiveLog();

// Column 0's text: "dd-mm-yy hh:nn:ss.zzz" with the user's time separator.
std::u16string FormatLiveLogTime(TDateTime timeStamp);

}  // namespace luLiveLog

using luLiveLog::LiveLogWindow;
using luLiveLog::ShowLiveLog;
using luLiveLog::TfrmLiveLog;
