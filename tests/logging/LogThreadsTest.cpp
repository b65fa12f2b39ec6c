/*
 * Exercises the writer thread and the global log's lifetime: threads keep their own order, logging
 * before Init or after close is dropped, closing while threads log loses no earlier entry, a
 * derived log starts writing only once built, a throwing hook does not stop the writer, and the
 * live cache keeps the newest entries.
 */
#include <future>
#include <latch>
#include <thread>

#include "LogTestSupport.h"

using namespace logtest;

// The clock is fixed, so every line has the same stamp. Threads may interleave freely, but next[t]
// requires each thread's numbers in order and, with the line count, none missing.
TEST_F(LogFixture, FourThreadsKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  Init();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) LogMessage(Utf8ToUtf16("t" + std::to_string(t) + " " + std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  CloseLogFile();

  auto lines = SplitLines(ReadBytes(DayFile("lustreamdeck-10-12-2026")));
  // One header line plus one line per message.
  ASSERT_EQ(lines.size(), 1u + kThreads * kPerThread);
  std::vector<int> next(kThreads, 0);
  const std::string prefix = "10-12-26 09:08:07.123: [ Info      ] t";
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    int t = 0, n = 0;
    ASSERT_EQ(sscanf(lines[i].c_str() + prefix.size(), "%d %d", &t, &n), 2) << lines[i];
    ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
    ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
}

// A second InitLogFile while a log is open returns false and keeps the first, and a second close
// is harmless. The second run appends to the existing daily file without another header.
TEST_F(LogFixture, LoggingOutsideTheLogsLifetimeIsDropped) {
  LogMessage(u"before init");
  Init();
  EXPECT_FALSE(InitLogFile(u"/nonexistent/", u"other", u"v9", lrNone, 0, 0, false));
  LogMessage(u"while open");
  CloseLogFile();
  CloseLogFile();
  EXPECT_EQ(GetLogFile(), nullptr);
  LogMessage(u"after close");
  // A new log starts over; nothing held back from before shows up.
  Init();
  LogMessage(u"second run");
  CloseLogFile();
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-10-12-2026")),
            "*** lustreamdeck v3.2 build 117 started @ 10-12-26 09:08:07\r\n"
            "10-12-26 09:08:07.123: [ Info      ] while open\r\n"
            "10-12-26 09:08:07.123: [ Info      ] second run\r\n");
}

// The latch holds the close until every thread has logged its numbered lines; closing then lets
// them race it, and stop ends their loops once CloseLogFile has returned. All rounds share one
// daily file, so each round's lines are searched in the whole text.
TEST_F(LogFixture, LogMessageRacingCloseNeverTouchesTheFreedLog) {
  // Bounded in count; the sanitizers catch any use of the freed log. Each thread logs a few
  // numbered lines before the close starts, then races it: those lines must all be in the file.
  constexpr int kThreads = 2;
  constexpr int kBefore = 300;
  for (int round = 0; round < 3; ++round) {
    Init();
    std::latch ready(kThreads);
    std::atomic<bool> closing{false}, stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const std::string tag = "r" + std::to_string(round) + " t" + std::to_string(t) + " ";
        for (int i = 0; i < kBefore; ++i) LogMessage(Utf8ToUtf16(tag + std::to_string(i)));
        ready.count_down();
        while (!closing.load()) std::this_thread::yield();
        for (int i = 0; i < 20000 && !stop.load(); ++i) LogMessage(u"race");
      });
    ready.wait();
    closing = true;
    CloseLogFile();
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(GetLogFile(), nullptr);
  }
  const std::string text = ReadBytes(DayFile("lustreamdeck-10-12-2026"));
  for (int round = 0; round < 3; ++round)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kBefore; ++i) {
        const std::string line = "] r" + std::to_string(round) + " t" + std::to_string(t) + " " + std::to_string(i) + "\r\n";
        ASSERT_NE(text.find(line), std::string::npos) << "lost before the close:" << line;
      }
}

namespace {

// A log class of its own: its header is a text its own constructor sets.
class TTaggedLog : public TnvLogFile {
 public:
  explicit TTaggedLog(const std::u16string& folder)
      : TnvLogFile(folder, u"tagged", u"v1", lrNone, 0, 0, u"TaggedLog"), FTag("tagged header") {
    // Records Started() while the derived constructor runs; the test expects false, so the base
    // constructor has not started the writer.
    StartedWhileBuilding = Started();
  }
  // Stop runs here so the writer ends while FTag and this WriteHeader override still exist.
  ~TTaggedLog() override { Stop(); }
  bool StartedWhileBuilding = true;

 protected:
  // Takes the place of the default started header; the file shows this line before the first
  // entry.
  void WriteHeader(TStream& Stream) override {
    const std::string line = FTag + "\r\n";
    Stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  }

 private:
  std::string FTag;
};

}  // namespace

// Started() stays false after construction and turns true only once WaitForStart returns.
TEST_F(LogFixture, DerivedLogStartsItsThreadOnlyOnceBuilt) {
  {
    TTaggedLog log(Utf8ToUtf16(LogFolder));
    EXPECT_FALSE(log.StartedWhileBuilding);
    EXPECT_FALSE(log.Started());
    log.WaitForStart();
    EXPECT_TRUE(log.Started());
    log.Log(u"first", true);
  }
  EXPECT_EQ(ReadBytes(LogFolder + "tagged.log"), "tagged header\r\n10-12-26 09:08:07.123: [ Info      ] first\r\n");
  // One that never started ends cleanly too.
  { TTaggedLog idle(Utf8ToUtf16(LogFolder)); }
}

// The hook throws on the first entry; the writer still passes the second one on, with its level
// tag but no stamp, and writes it to the file.
TEST_F(LogFixture, RaisingHookDoesNotStopTheNextEntry) {
  Init();
  TnvLogFile& log = *GetLogFile();
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::u16string> seen;
  log.ChangeOnLog([&](const TDateTime&, const std::u16string& msg) {
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(msg);
    }
    cond.notify_all();
    if (msg.find(u"raise") != std::u16string::npos) throw std::runtime_error("hook failure");
  });
  LogMessage(u"raise");
  LogMessage(u"next");
  {
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], u"[ Info      ] next");
  }
  // The writer let go of the log's lock: another thread takes it.
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  std::thread([&log, taken] {
    log.Lock();
    log.UnLock();
    taken->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  CloseLogFile();
  EXPECT_NE(ReadBytes(DayFile("lustreamdeck-10-12-2026")).find("] next\r\n"), std::string::npos);
}

// Three slots and six entries, five cached ones plus the sync marker: only the last three remain,
// oldest first, each with the clock stamp it was logged at.
TEST_F(LogFixture, LiveCacheKeepsTheNewest) {
  Init();
  TnvLogFile& log = *GetLogFile();
  log.SetLiveCacheCount(3);
  for (int i = 1; i <= 5; ++i) {
    SetClock(UtcMs(2026, 12, 10, 9, 8, 7, i));
    LogMessage(Utf8ToUtf16("cached " + std::to_string(i)));
  }
  Sync();
  // Lock keeps the writer from changing the cache while it is copied.
  log.Lock();
  std::vector<std::pair<std::u16string, int64_t>> cache;
  for (const auto& item : log.LiveCache()) cache.emplace_back(item.Msg, DateTimeToMSecs(item.TimeStamp));
  log.UnLock();
  ASSERT_EQ(cache.size(), 3u);  // the sync marker is the newest
  EXPECT_EQ(cache[0].first, u"[ Info      ] cached 4");
  EXPECT_EQ(cache[0].second, DateTimeToMSecs(UnixMSecsToLocal(UtcMs(2026, 12, 10, 9, 8, 7, 4))));
  EXPECT_EQ(cache[1].first, u"[ Info      ] cached 5");

  // With the live cache off neither the cache nor the hook is used; the file still is.
  log.SetUseLiveCache(false);
  LogMessage(u"unseen");
  CloseLogFile();
  for (const auto& m : Probe.Msgs()) EXPECT_EQ(m.find("unseen"), std::string::npos);
  EXPECT_NE(ReadBytes(DayFile("lustreamdeck-10-12-2026")).find("] unseen\r\n"), std::string::npos);
}
