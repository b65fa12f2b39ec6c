#include <algorithm>
#include <map>
#include <set>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST_F(LogFixture, FileNamesByRotation) {
  struct Case {
    TLogRotation rotation;
    int64_t clock;
    const char* name;
  } cases[] = {
      {lrNone, UtcMs(2026, 12, 10, 12), "lustreamdeck"},
      {lrDaily, UtcMs(2026, 12, 10, 12), "lustreamdeck-10-12-2026"},
      {lrWeekly, UtcMs(2026, 12, 10, 12), "lustreamdeck-50-2026"},
      // The week-year, so the last days of December never append to January's file.
      {lrWeekly, UtcMs(2024, 12, 31, 12), "lustreamdeck-1-2025"},
      {lrWeekly, UtcMs(2021, 1, 1, 12), "lustreamdeck-53-2020"},
      {lrMonthly, UtcMs(2026, 12, 10, 12), "lustreamdeck-2026-12"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(LogFolder);
    SetClock(c.clock);
    Init(c.rotation);
    LogMessage(u"entry");
    CloseLogFile();
    EXPECT_EQ(FolderEntries(LogFolder), std::set<std::string>{std::string(c.name) + ".log"}) << c.name;
  }
  // An unknown rotation names no file, so nothing is written.
  std::filesystem::remove_all(LogFolder);
  Init(static_cast<TLogRotation>(5));
  LogMessage(u"entry");
  ASSERT_TRUE(Probe.WaitFor("entry"));
  CloseLogFile();
  EXPECT_FALSE(std::filesystem::exists(LogFolder));
}

TEST_F(LogFixture, SwitchAtMidnightAndBack) {
  SetClock(UtcMs(2026, 12, 10, 23, 59, 59, 999));
  Init();
  LogMessage(u"before");
  SetClock(UtcMs(2026, 12, 11, 0, 0, 0, 0));
  LogMessage(u"after");
  // An entry stamped before midnight that reaches the writer late goes back to its own day.
  SetClock(UtcMs(2026, 12, 10, 23, 59, 59, 998));
  ASSERT_TRUE(Probe.WaitFor("after"));
  SetTimeSeparator(u'.');  // the separator as the process holds it when the line is written
  LogMessage(u"late");
  CloseLogFile();
  const std::string header = "*** lustreamdeck v3.2 build 117 started @ 10-12-26 23:59:59\r\n";
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-10-12-2026")),
            header + "10-12-26 23:59:59.999: [ Info      ] before\r\n10-12-26 23.59.59.998: [ Info      ] late\r\n");
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-11-12-2026")),
            header + "11-12-26 00:00:00.000: [ Info      ] after\r\n");
}

TEST_F(LogFixture, SizeRotation) {
  // Limit 0: every entry after the first goes into the next numbered file, each with a header.
  Init(lrSize, 31, 0, u"v1");
  for (const char16_t* m : {u"first", u"second", u"third"}) LogMessage(m);
  CloseLogFile();
  const std::string header = "*** lustreamdeck v1 started @ 10-12-26 09:08:07\r\n";
  const std::string stamp = "10-12-26 09:08:07.123: [ Info      ] ";
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck")), header + stamp + "first\r\n");
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck_1")), header + stamp + "second\r\n");
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck_2")), header + stamp + "third\r\n");

  // Limit 1000: the file in use takes entries until a write leaves it over the limit.
  std::filesystem::remove_all(LogFolder);
  const std::u16string text(300, u'x');
  Init(lrSize, 31, 1000, u"v1");
  for (int i = 0; i < 5; ++i) LogMessage(text);
  CloseLogFile();
  const std::string line = stamp + std::string(300, 'x') + "\r\n";
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck")), header + line + line + line);  // 1066 bytes
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck_1")), header + line + line);
  // A new run finds the base file over the limit and takes the first free number, although
  // the last numbered file has room.
  Init(lrSize, 31, 1000, u"v1");
  LogMessage(u"next run");
  CloseLogFile();
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck_1")), header + line + line);
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck_2")), header + stamp + "next run\r\n");
}

TEST_F(LogFixture, PruningKeepsTheNewestFiles) {
  const std::string dayFile = "lustreamdeck-10-12-2026.log";
  struct Case {
    const char* what;
    int64_t maxFiles;
    bool openFileOldest;
    int firstKept;  // old-NN.log files below this number are deleted
  } cases[] = {
      {"40 files, 31 kept", 31, false, 9},
      // The open file is never deleted; it counts as removed, so one fewer old file goes.
      {"open file oldest", 31, true, 8},
      {"no limit", 0, false, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(LogFolder);
    ASSERT_TRUE(ForceDirectories(LogFolder));
    // Creation times cannot be set, so the lookup is replaced: old-NN.log is NN ticks old.
    std::map<std::string, uint64_t> times;
    for (int i = 0; i < 39; ++i) {
      char name[32];
      snprintf(name, sizeof name, "old-%02d.log", i);
      WriteBytes(LogFolder + name, "x");
      times[LogFolder + name] = 1000 + static_cast<uint64_t>(i);
    }
    WriteBytes(LogFolder + "a.txt", "other");
    times[LogFolder + dayFile] = c.openFileOldest ? 1 : 5000;
    TnvLogFile::SetFileTimeQueryForTest([times](const std::string& name, uint64_t& ft) {
      auto it = times.find(name);
      if (it == times.end()) return false;
      ft = it->second;
      return true;
    });
    Init(lrDaily, c.maxFiles);
    LogMessage(u"entry");
    CloseLogFile();

    std::set<std::string> expected{dayFile, "a.txt"};
    for (int i = c.firstKept; i < 39; ++i) {
      char name[32];
      snprintf(name, sizeof name, "old-%02d.log", i);
      expected.insert(name);
    }
    EXPECT_EQ(FolderEntries(LogFolder), expected) << c.what;
    EXPECT_NE(ReadBytes(LogFolder + dayFile).find("] entry\r\n"), std::string::npos) << c.what;
  }
}
