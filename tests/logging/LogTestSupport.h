#pragma once
// A log test fixture: private data and config folders through the XDG variables, UTC as the
// local time zone, an injected clock, and a probe on the output hook to wait for the writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "DateTime.h"
#include "DebugOutput.h"
#include "Folders.h"
#include "Registry.h"
#include "TextCodec.h"
#include "nvLogFile.h"
#include "nvTools.h"

namespace logtest {

inline std::atomic<int64_t> gClockMs{0};

// UTC milliseconds of a date and time; with TZ=UTC that is also the local time.
inline int64_t UtcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DaysFromCivil(y, mo, d) * MSecsPerDay + ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find("\r\n", i);
    if (j == std::string::npos) j = text.size();
    lines.push_back(text.substr(i, j - i));
    i = j + 2;
  }
  return lines;
}

// Records what the output hook receives; Wait polls with a generous deadline.
class THookProbe {
 public:
  void Attach(TnvLogFile& log) {
    log.ChangeOnLog([this](const TDateTime& ts, const std::u16string& msg) {
      std::lock_guard<std::mutex> g(FLock);
      FStamps.push_back(ts);
      FMsgs.push_back(Utf16ToUtf8(msg));
      FCond.notify_all();
    });
  }
  // True once the hook has received a message containing text.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> l(FLock);
    return FCond.wait_for(l, std::chrono::seconds(10), [&] {
      for (const auto& m : FMsgs)
        if (m.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> Msgs() {
    std::lock_guard<std::mutex> g(FLock);
    return FMsgs;
  }
  std::vector<TDateTime> Stamps() {
    std::lock_guard<std::mutex> g(FLock);
    return FStamps;
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::vector<std::string> FMsgs;
  std::vector<TDateTime> FStamps;
};

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: every entry of the plugin forces a disk flush.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/lulogtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Root = tmpl;
    setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    SetTimeSeparator(u':');
    SetClock(UtcMs(2026, 12, 10, 9, 8, 7, 123));
    SetClockForTest([] { return gClockMs.load(); });
    LogFolder = Utf16ToUtf8(GetAppDataFolder()) + "luStreamdeck/logs/";
  }

  void TearDown() override {
    CloseLogFile();
    SetClockForTest({});
    TnvLogFile::SetFileTimeQueryForTest({});
    SetDebugOutputSink({});
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }

  static void SetClock(int64_t utcMs) { gClockMs.store(utcMs); }

  // Starts the process-wide log on the fixture's folder with base name "lustreamdeck".
  void Init(TLogRotation rotation = lrDaily, int64_t maxFiles = 31, int64_t maxSize = 0,
            const std::u16string& version = u"v3.2 build 117") {
    ASSERT_TRUE(InitLogFile(Utf8ToUtf16(LogFolder), u"lustreamdeck", version, rotation, maxFiles, maxSize, false));
    Probe.Attach(*GetLogFile());
  }

  // Logs a marker that always passes and waits until the writer has handed it to the hook, so
  // everything queued before it has been handled.
  void Sync() {
    static std::atomic<int> n{0};
    std::string marker = "sync-" + std::to_string(++n);
    GetLogFile()->Log(Utf8ToUtf16(marker), false, ilEmergency, 0xFFFFFFFF);
    ASSERT_TRUE(Probe.WaitFor(marker));
  }

  // Writes a typed value into the registry store before a log reads it.
  static void RegWriteInteger(const std::u16string& key, const std::u16string& name, int32_t value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, value);
  }

  std::string DayFile(const std::string& name) const { return LogFolder + name + ".log"; }

  std::string Root;
  std::string LogFolder;
  THookProbe Probe;
};

inline const std::u16string kLevelKey = u"SOFTWARE\\Norvane\\lustreamdeck";
inline const std::u16string kTimesKey = u"SOFTWARE\\Norvane\\lustreamdeck\\Log Times";

}  // namespace logtest
