#include "ConnectionsTestLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TextCodec.h"
#include "WaitUntil.h"
#include "nvLogFile.h"

namespace {

std::mutex gLock;
std::vector<std::u16string> gLines;
std::atomic<int> gSyncSeen{0};
int gSyncSent = 0;
bool gOwnLog = false;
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

std::string TempRoot() {
  static std::string root = [] {
    char tmpl[] = "/tmp/conntest-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return root;
}

}  // namespace

void StartLogCapture() {
  if (GetLogFile() == nullptr) {
    // The log's settings go to a store of the test's own unless the suite has set one.
    setenv("XDG_CONFIG_HOME", (TempRoot() + "/config").c_str(), 0);
    ASSERT_TRUE(InitLogFile(Utf8ToUtf16(TempRoot() + "/logs/"), u"conntest", u"v1.0", lrDaily, 31, 0, false));
    gOwnLog = true;
  }
  ClearCapturedLog();
  GetLogFile()->ChangeOnLog(OnLine);
}

void StopLogCapture() {
  if (GetLogFile() == nullptr) return;
  GetLogFile()->ChangeOnLog(nullptr);
  if (gOwnLog) {
    CloseLogFile();
    gOwnLog = false;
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
