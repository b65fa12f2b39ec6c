#include <signal.h>
#include <sys/resource.h>

#include <functional>

#include "LogTestSupport.h"

using namespace logtest;

namespace {

const std::string kHeader = "*** lustreamdeck v3.2 build 117 started @ 10-12-26 09:08:07\r\n";
const std::string kStamp = "10-12-26 09:08:07.123: ";

}  // namespace

TEST_F(LogFixture, DayFileHoldsExactBytes) {
  RegWriteInteger(kLevelKey, u"LogLevelComponents", 1);  // levels 7 and 8 pass through the mask
  Init(lrDaily, 31, 0, u"v3.2 build 117 \u20AC\u0141");
  LogMessage(u"caf\u00E9 \U0001F600");
  std::u16string lone = u"lone ";
  lone.push_back(static_cast<char16_t>(0xD800));
  lone += u" end";
  GetLogFile()->Log(lone, false, ilDebug, 1);
  GetLogFile()->Log(u"untagged", false, static_cast<TInfoLevel>(8), 1);
  SetClock(UtcMs(2026, 12, 10, 9, 8, 7, 999));
  TMemoryStream data;
  data.WriteBuffer("abc", 3);
  data.SetPosition(0);
  GetLogFile()->Log(u"with data", data, false, ilError, 1);
  ASSERT_TRUE(Probe.WaitFor("with data"));
  CloseLogFile();

  const std::string expected =
      "*** lustreamdeck v3.2 build 117 \x80? started @ 10-12-26 09:08:07\r\n"
      "10-12-26 09:08:07.123: [ Info      ] caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"
      "10-12-26 09:08:07.123: [ Debug     ] lone \xEF\xBF\xBD end\r\n"
      "10-12-26 09:08:07.123: untagged\r\n"
      "10-12-26 09:08:07.999: [ Error     ] with data\r\n"
      "[OBJECT START]\r\nabc\r\n[OBJECT END]\r\n";
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-10-12-2026")), expected);

  // The hook gets the tagged text; the file and its folder are private to the user.
  auto msgs = Probe.Msgs();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0], "[ Info      ] caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(msgs[2], "untagged");
  struct stat st{};
  ASSERT_EQ(stat(DayFile("lustreamdeck-10-12-2026").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(LogFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFixture, HeaderGoesOnlyIntoAnEmptyFile) {
  struct Case {
    const char* name;
    bool present;
    std::string before;
    std::string expected;
  } cases[] = {
      {"missing", false, "", kHeader + kStamp + "[ Info      ] run\r\n"},
      {"non-empty", true, "older line\r\n", "older line\r\n" + kStamp + "[ Info      ] run\r\n"},
      {"empty", true, "", kHeader + kStamp + "[ Info      ] run\r\n"},
  };
  const std::string file = DayFile("lustreamdeck-10-12-2026");
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.present) {
      ASSERT_TRUE(ForceDirectories(LogFolder));
      WriteBytes(file, c.before);
    }
    Init();
    LogMessage(u"run");
    CloseLogFile();
    EXPECT_EQ(ReadBytes(file), c.expected) << c.name;
  }
}

TEST_F(LogFixture, AttachmentForms) {
  Init();
  TMemoryStream memory;
  memory.WriteBuffer("ABCDEFGHIJKLMNOPQRSTUVWXY", 25);
  memory.SetPosition(10);
  GetLogFile()->Log(u"base64", memory, true);
  EXPECT_EQ(memory.Position(), 10);

  const std::string rawPath = Root + "/raw.bin";
  WriteBytes(rawPath, std::string("\x00\x01\xFFxyz", 6));
  {
    TFileStream file(rawPath, fmOpenRead);
    file.SetPosition(1);
    GetLogFile()->Log(u"file source", file, true);  // base64 only for memory streams
    EXPECT_EQ(file.Position(), 6);
  }
  memory.SetPosition(25);
  GetLogFile()->Log(u"at end", memory, true);
  GetLogFile()->Log(u"lines", std::vector<std::u16string>{u"one", u"zw\u00F6"});
  CloseLogFile();

  const std::string tag = "[ Info      ] ";
  const std::string expected = kHeader +                                                                //
                               kStamp + tag + "base64\r\n[OBJECT START]\r\nS0xNTk9QUVJTVFVWV1hZ\r\n[OBJECT END]\r\n" +  //
                               kStamp + tag + "file source\r\n[OBJECT START]\r\n" + std::string("\x01\xFFxyz", 5) +
                               "\r\n[OBJECT END]\r\n" +                                                    //
                               kStamp + tag + "at end\r\n[OBJECT START]\r\n\r\n[OBJECT END]\r\n" +         //
                               kStamp + tag + "lines\r\n[OBJECT START]\r\none\r\nzw\xF6\r\n\r\n[OBJECT END]\r\n";
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-10-12-2026")), expected);
}

TEST_F(LogFixture, DebugOutputOnlyWhenTheFileIsOpen) {
  std::mutex lock;
  std::vector<std::u16string> debug;
  SetDebugOutputSink([&](const std::u16string& s) {
    std::lock_guard<std::mutex> g(lock);
    debug.push_back(s);
  });
  // The log folder is taken by a file: nothing can be opened and the hook gets untagged text.
  std::string folder = LogFolder.substr(0, LogFolder.size() - 1);
  ASSERT_TRUE(ForceDirectories(folder.substr(0, folder.rfind('/'))));
  WriteBytes(folder, "not a folder");
  ASSERT_TRUE(InitLogFile(Utf8ToUtf16(LogFolder), u"lustreamdeck", u"v1", lrDaily, 31, 0, true));
  Probe.Attach(*GetLogFile());
  LogMessage(u"lost one");
  ASSERT_TRUE(Probe.WaitFor("lost one"));
  // The folder becomes usable, but a failed opening is retried only when the name changes.
  std::filesystem::remove(folder);
  ASSERT_TRUE(ForceDirectories(folder));
  LogMessage(u"lost two");
  ASSERT_TRUE(Probe.WaitFor("lost two"));
  SetClock(UtcMs(2026, 12, 11, 0, 0, 0, 5));
  LogMessage(u"kept");
  ASSERT_TRUE(Probe.WaitFor("kept"));
  CloseLogFile();

  auto msgs = Probe.Msgs();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], "lost one");
  EXPECT_EQ(msgs[1], "lost two");
  EXPECT_EQ(msgs[2], "[ Info      ] kept");
  EXPECT_FALSE(std::filesystem::exists(DayFile("lustreamdeck-10-12-2026")));
  EXPECT_EQ(ReadBytes(DayFile("lustreamdeck-11-12-2026")),
            "*** lustreamdeck v1 started @ 10-12-26 09:08:07\r\n11-12-26 00:00:00.005: [ Info      ] kept\r\n");
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], u"11-12-26 00:00:00.005: [ Info      ] kept\r\n");
}

namespace {

// Lets files of this process grow to at most limit bytes while it lives; a write past it fails
// with EFBIG (SIGXFSZ ignored) after writing what fits, as a full disk does.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit r = FOld;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler;
};

}  // namespace

TEST_F(LogFixture, FailedWriteLeavesNoPartOfItsEntry) {
  struct TCase {
    const char* Name;
    std::function<void(TnvLogFile&)> Write;
  };
  const std::string longText(200, 'x');
  const TCase cases[] = {
      {"line", [&](TnvLogFile& log) { log.Log(Utf8ToUtf16(longText), true); }},
      {"attachment",
       [&](TnvLogFile& log) {
         TMemoryStream data;
         data.WriteBuffer(longText.data(), static_cast<int64_t>(longText.size()));
         data.SetPosition(0);
         log.Log(u"short", data, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = DayFile("lustreamdeck-10-12-2026");
    std::filesystem::remove(file);
    Init();
    LogMessage(u"before");
    Sync();
    const std::string before = ReadBytes(file);
    {
      // Room for part of the entry only.
      TFileSizeLimit limit(before.size() + 40);
      c.Write(*GetLogFile());
      Sync();
    }
    LogMessage(u"after");
    CloseLogFile();
    const std::string text = ReadBytes(file);
    ASSERT_EQ(text.compare(0, before.size(), before), 0) << text;
    // Only the entry that failed is missing (with the marker that came while the disk was full);
    // the next one is a line of its own.
    EXPECT_EQ(text.substr(before.size()), kStamp + "[ Info      ] after\r\n") << text;
  }
}

TEST_F(LogFixture, LinesAskingForAFlushShareOneDiskFlushPerBatch) {
  std::mutex lock;
  std::vector<int64_t> flushedSizes;  // the file's size at each disk flush
  TnvLogFile::SetDiskFlushForTest([&](TFileStream& s) {
    std::lock_guard<std::mutex> g(lock);
    flushedSizes.push_back(s.Size());
  });
  Init();
  // The hook holds the writer at the first entry, so the next ones queue up as one batch.
  std::condition_variable cond;
  bool held = false, released = false;
  int seen = 0;
  GetLogFile()->ChangeOnLog([&](const TDateTime&, const std::u16string& msg) {
    std::unique_lock<std::mutex> l(lock);
    ++seen;
    if (msg.find(u"hold") != std::u16string::npos) {
      held = true;
      cond.notify_all();
      cond.wait(l, [&] { return released; });
    }
    cond.notify_all();
  });
  constexpr int kLines = 500;
  LogMessage(u"hold");
  {
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(10), [&] { return held; }));
  }
  for (int i = 0; i < kLines; ++i) LogMessage(Utf8ToUtf16("line " + std::to_string(i)));
  GetLogFile()->Log(u"no flush", false);
  {
    std::unique_lock<std::mutex> l(lock);
    released = true;
    cond.notify_all();
    // The last entry is done once the hook has seen it; the batch's flush follows at once.
    ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(10), [&] { return seen == kLines + 2; }));
  }
  CloseLogFile();
  TnvLogFile::SetDiskFlushForTest({});
  const std::string text = ReadBytes(DayFile("lustreamdeck-10-12-2026"));
  const std::string last = kStamp + "[ Info      ] line " + std::to_string(kLines - 1) + "\r\n";
  ASSERT_NE(text.find(last), std::string::npos);
  // One flush for the first batch, one for the other 500 lines, each after its last line.
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(flushedSizes.size(), 2u);
  EXPECT_EQ(flushedSizes[0], static_cast<int64_t>(text.find(kStamp + "[ Info      ] line 0\r\n")));
  EXPECT_EQ(flushedSizes[1], static_cast<int64_t>(text.size()));
}
