#include "ConnectionsTestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "CoreTestSupport.h"
#include "TextCodec.h"
#include "WaitUntil.h"
#include "nvLogFile.h"

namespace {

std::mutex gLock;
std::vector<std::u16string> gLines;
std::atomic<int> gSyncSeen{0};
int gSyncSent = 0;
const std::u16string kSync = u"--- capture sync ";

void OnLine(const TDateTime&, const std::u16string& text) {
  // The hook receives the level tag in front of the text when the line went to the file.
  std::u16string msg = text;
  if (msg.size() >= 14 && msg[0] == u'[') msg = msg.substr(14);
  if (msg.rfind(kSync, 0) == 0) {
    ++gSyncSeen;
    return;
  }
  std::lock_guard<std::mutex> g(gLock);
  gLines.push_back(msg);
}

// The folder of the log this capture opened itself; removed once that log is closed.
std::unique_ptr<TTempFolder> gOwnFolder;

}  // namespace

void StartLogCapture() {
  if (GetLogFile() == nullptr) {
    // The log's settings go to the process's own home (CoreTestSupport), never the user's.
    gOwnFolder = std::make_unique<TTempFolder>();
    ASSERT_FALSE(gOwnFolder->Path().empty());
    const std::u16string logs = Utf8ToUtf16(gOwnFolder->Path() + "/logs/");
    ASSERT_TRUE(InitLogFile(logs, u"conntest", u"v1.0", lrDaily, 31, 0, false));
  }
  ClearCapturedLog();
  GetLogFile()->ChangeOnLog(OnLine);
}

void StopLogCapture() {
  if (GetLogFile() != nullptr) GetLogFile()->ChangeOnLog(nullptr);
  if (gOwnFolder) {
    CloseLogFile();  // the writer keeps its file open until then
    gOwnFolder.reset();
  }
}

void ClearCapturedLog() {
  std::lock_guard<std::mutex> g(gLock);
  gLines.clear();
}

void SyncCapturedLog() {
  int n = ++gSyncSent;
  LogMessage(kSync + IntToStr(n), ilInfo, 1, u"", nullptr);
  EXPECT_TRUE(WaitUntil([n] { return gSyncSeen.load() >= n; })) << "log lines did not arrive";
}

std::vector<std::u16string> CapturedLogLines() {
  std::lock_guard<std::mutex> g(gLock);
  return gLines;
}

int CountCapturedLines(const std::u16string& prefix) {
  int n = 0;
  for (auto& l : CapturedLogLines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

bool WaitCapturedLines(const std::u16string& prefix, int count) {
  return WaitUntil([&] { return CountCapturedLines(prefix) >= count; });
}
