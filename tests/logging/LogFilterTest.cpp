/*
 * Checks how the process-wide log filters entries by level, component mask and per-ID repeat
 * interval, with the filter read from the registry store at Init and reloaded by ReinitLogLevel.
 * Each test writes or spoils typed values under kLevelKey or kTimesKey, starts the log through the
 * fixture, logs entries and calls Sync so the writer has handled them before the probe's messages
 * are checked. The repeat table under kTimesKey is loaded at start and saved on close, so a later
 * run keeps holding the same ID back.
 */
#include "LogTestSupport.h"

using namespace logtest;

namespace {

// Substring match over everything the hook has received so far; callers run Sync first so the
// writer has caught up.
bool Saw(THookProbe& probe, const std::string& text) {
  for (const auto& m : probe.Msgs())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Seeds the repeat table the way the log stores it, the local-time TDateTime of an ID's last entry
// as raw bytes, so it must run before Init for the log to load it.
void WriteLogTime(const std::u16string& id, int64_t utcMs) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kTimesKey, true));
  TDateTime dt = UnixMSecsToLocal(utcMs);
  reg.WriteBinaryData(id, &dt, sizeof dt);
}

}  // namespace

// With no level values stored yet, Init writes 6 for ilInfo and an empty mask. An ilDebug entry is
// dropped even with mask 1, because no component bit is enabled.
TEST_F(LogFixture, FirstStartWritesDefaultFilter) {
  Init();
  EXPECT_EQ(GetLogFile()->InfoLevel(), ilInfo);
  EXPECT_EQ(GetLogFile()->Components(), 0u);
  LogMessage(u"info passes");
  GetLogFile()->Log(u"debug dropped", false, ilDebug, 1);
  Sync();
  EXPECT_TRUE(Saw(Probe, "info passes"));
  EXPECT_FALSE(Saw(Probe, "debug dropped"));
  CloseLogFile();

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kLevelKey, false));
  EXPECT_EQ(reg.ReadInteger(u"LogLevelInfoLevel"), 6);
  EXPECT_EQ(reg.ReadInteger(u"LogLevelComponents"), 0);
  // No entry carried an ID, so the times key exists but holds no values after close.
  ASSERT_TRUE(reg.OpenKey(kTimesKey, false));
  EXPECT_TRUE(reg.GetValueNames().empty());
}

// The expectations show the level taken from its low byte and capped at ilDebug: 0x105 reads as
// ilNotice like 5, 256 as ilEmergency, 255 as ilDebug.
TEST_F(LogFixture, FilterFromRegistryValues) {
  struct Case {
    int32_t infoLevel;
    int32_t components;
    TInfoLevel expected;
    bool infoPasses;  // an ilInfo entry with mask 1, as every entry of the plugin
  } cases[] = {
      {5, 0, ilNotice, false}, {5, 1, ilNotice, true}, {0x105, 0, ilNotice, false},
      {255, 0, ilDebug, true}, {256, 0, ilEmergency, false},
  };
  // Each case gets its own probe text, so a message seen in an earlier case cannot satisfy a later
  // check.
  int n = 0;
  for (const auto& c : cases) {
    RegWriteInteger(kLevelKey, u"LogLevelInfoLevel", c.infoLevel);
    RegWriteInteger(kLevelKey, u"LogLevelComponents", c.components);
    Init();
    EXPECT_EQ(GetLogFile()->InfoLevel(), c.expected) << c.infoLevel;
    std::string text = "probe-" + std::to_string(++n);
    LogMessage(Utf8ToUtf16(text));
    Sync();
    // At ilNotice the ilInfo entry passes only when the mask shares its bit 1, so a matching
    // component lets an entry below the level through.
    EXPECT_EQ(Saw(Probe, text), c.infoPasses) << c.infoLevel << "/" << c.components;
    CloseLogFile();
  }
}

// A value of the wrong type, in the level key or in the repeat table (which takes 8-byte binary
// stamps), makes InitLogFile throw ERegistryException and leaves no log behind.
TEST_F(LogFixture, WrongValueTypeFailsInit) {
  struct Case {
    const char* what;
    std::function<void(TRegistry&, TRegistry&)> write;
  } cases[] = {
      {"level as text", [](TRegistry& level, TRegistry&) { level.WriteString(u"LogLevelInfoLevel", u"6"); }},
      {"mask as bytes",
       [](TRegistry& level, TRegistry&) { level.WriteBinaryData(u"LogLevelComponents", "\1\0\0\0", 4); }},
      {"time of 4 bytes", [](TRegistry&, TRegistry& times) { times.WriteBinaryData(u"id", "\1\2\3\4", 4); }},
      {"time as integer", [](TRegistry&, TRegistry& times) { times.WriteInteger(u"id", 1); }},
  };
  for (const auto& c : cases) {
    // Clears the config folder holding the store, so each case has only its one spoilt value.
    std::filesystem::remove_all(Root + "/config");
    TRegistry level, times;
    ASSERT_TRUE(level.OpenKey(kLevelKey, true));
    ASSERT_TRUE(times.OpenKey(kTimesKey, true));
    c.write(level, times);
    EXPECT_THROW(InitLogFile(Utf8ToUtf16(LogFolder), u"lustreamdeck", u"v1", lrDaily, 31, 0, false),
                 ERegistryException)
        << c.what;
    EXPECT_EQ(GetLogFile(), nullptr) << c.what;
  }
  // Once the store is mended the log starts.
  std::filesystem::remove_all(Root + "/config");
  Init();
  EXPECT_NE(GetLogFile(), nullptr);
}

// While the values are missing, ReinitLogLevel keeps the loaded filter, and SetInfoLevel and
// SetComponents neither change it nor create the values.
TEST_F(LogFixture, ReinitAndPropertyWriters) {
  Init();
  TnvLogFile& log = *GetLogFile();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kLevelKey, false));

  // Values gone: the filter stays as it was.
  ASSERT_TRUE(reg.DeleteValue(u"LogLevelInfoLevel"));
  ASSERT_TRUE(reg.DeleteValue(u"LogLevelComponents"));
  log.ReinitLogLevel();
  Sync();
  EXPECT_EQ(log.InfoLevel(), ilInfo);
  EXPECT_EQ(log.Components(), 0u);
  // The writers act only on values that are present.
  log.SetInfoLevel(ilError);
  log.SetComponents(4);
  EXPECT_EQ(log.InfoLevel(), ilInfo);
  EXPECT_EQ(log.Components(), 0u);
  EXPECT_FALSE(reg.ValueExists(u"LogLevelInfoLevel"));

  // Once reloaded, 3 reads as ilError and the mask as 2.
  reg.WriteInteger(u"LogLevelInfoLevel", 3);
  reg.WriteInteger(u"LogLevelComponents", 2);
  log.ReinitLogLevel();
  Sync();
  EXPECT_EQ(log.InfoLevel(), ilError);
  EXPECT_EQ(log.Components(), 2u);

  // 9 is above ilDebug, so the filter clamps it to ilDebug and the store gets 7, not 9.
  log.SetInfoLevel(static_cast<TInfoLevel>(9));
  log.SetComponents(5);
  EXPECT_EQ(log.InfoLevel(), ilDebug);
  EXPECT_EQ(log.Components(), 5u);
  EXPECT_EQ(reg.ReadInteger(u"LogLevelInfoLevel"), 7);
  EXPECT_EQ(reg.ReadInteger(u"LogLevelComponents"), 5);
}

// A wrong-typed value during ReinitLogLevel does not stop the writer: the spoilt value resets to
// the first-start default, the intact one is still read, and a later entry reaches the hook.
TEST_F(LogFixture, ReinitWithAValueOfTheWrongTypeKeepsTheWriterRunning) {
  const auto asText = [](TRegistry& reg, const std::u16string& name) { reg.WriteString(name, u"abc"); };
  const auto asBytes = [](TRegistry& reg, const std::u16string& name) { reg.WriteBinaryData(name, "\1\0\0\0", 4); };
  struct Case {
    std::u16string name;  // the value spoilt
    std::function<void(TRegistry&, const std::u16string&)> spoil;
    TInfoLevel level;
    uint32_t components;
  } cases[] = {
      // The spoilt value falls back to what a first start writes; the other one is read.
      {u"LogLevelInfoLevel", asText, ilInfo, 2},
      {u"LogLevelComponents", asBytes, ilError, 0},
  };
  for (const auto& c : cases) {
    const std::string what = Utf16ToUtf8(c.name);
    std::filesystem::remove_all(Root + "/config");
    RegWriteInteger(kLevelKey, u"LogLevelInfoLevel", 3);
    RegWriteInteger(kLevelKey, u"LogLevelComponents", 2);
    Init();
    TnvLogFile& log = *GetLogFile();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kLevelKey, false));
    c.spoil(reg, c.name);
    log.ReinitLogLevel();
    Sync();  // the writer is still there to take entries
    EXPECT_EQ(log.InfoLevel(), c.level) << what;
    EXPECT_EQ(log.Components(), c.components) << what;
    // ilError with mask 0 passes both an ilInfo and an ilError filter, so this entry proves the
    // writer is alive in either case.
    log.Log(Utf8ToUtf16("after " + what), false, ilError, 0);
    Sync();
    EXPECT_TRUE(Saw(Probe, "after " + what));
    // The store keeps what the user wrote.
    EXPECT_NE(reg.GetDataType(c.name), TRegDataType::rdInteger) << what;
    CloseLogFile();
  }
}

// Each ID keeps the time of its last written entry, and a dropped entry does not update it.
// Traced: 0 s passes, 5 s is within 10 s and drops, 11 s passes and becomes the reference, 16 s
// drops, 21.5 s is 10.5 s after 11 s and passes.
TEST_F(LogFixture, RepeatLimit) {
  const int64_t t0 = UtcMs(2026, 12, 10, 12);
  TLogFrequency tenSeconds;
  tenSeconds.Seconds = 10;
  struct Step {
    int64_t atMs;
    const char* text;
    bool passes;
  } steps[] = {
      {0, "r-0", true},
      {5000, "r-5", false},
      {11000, "r-11", true},  // the dropped entry did not move the reference
      {16000, "r-16", false},
      {21500, "r-21", true},
  };
  SetClock(t0);
  Init();
  for (const auto& s : steps) {
    SetClock(t0 + s.atMs);
    LogMessage(Utf8ToUtf16(s.text), ilInfo, 1, u"key", &tenSeconds);
    Sync();
    EXPECT_EQ(Saw(Probe, s.text), s.passes) << s.text;
  }
  // Without an ID nothing is held back.
  GetLogFile()->Log(u"no id a", false);
  GetLogFile()->Log(u"no id b", false);
  Sync();
  EXPECT_TRUE(Saw(Probe, "no id a") && Saw(Probe, "no id b"));
  CloseLogFile();

  // The table is saved, and holds the same ID back in the next run.
  TRegistry reg;
  // Close saved the stamp of the last entry that passed, 21.5 s, as 8 bytes of local TDateTime.
  ASSERT_TRUE(reg.OpenKey(kTimesKey, false));
  TDateTime saved = 0;
  EXPECT_EQ(reg.ReadBinaryData(u"key", &saved, sizeof saved), 8);
  EXPECT_EQ(DateTimeToMSecs(saved), DateTimeToMSecs(UnixMSecsToLocal(t0 + 21500)));
  // The new run loads the table at Init; 25 s is only 3.5 s after the saved 21.5 s, so the entry
  // is held back.
  SetClock(t0 + 25000);
  Init();
  LogMessage(u"next run", ilInfo, 1, u"key", &tenSeconds);
  Sync();
  EXPECT_FALSE(Saw(Probe, "next run"));
}

// An entry is held back when its stored stamp lies between now minus the frequency and now.
// clamp-in sits exactly on the lower bound and is held back, while clamp-out is one millisecond
// earlier and passes.
TEST_F(LogFixture, RepeatWindowEdges) {
  const int64_t now = UtcMs(2024, 2, 29, 12);
  TLogFrequency yearAndMonth;
  yearAndMonth.Years = 1;
  yearAndMonth.Months = 1;
  TLogFrequency tenSeconds;
  tenSeconds.Seconds = 10;
  const TLogFrequency zero;
  struct Case {
    const char* id;
    int64_t stored;
    const TLogFrequency* frequency;
    bool passes;
  } cases[] = {
      // Years, then months, each clamped: 29 Feb 2024 -> 28 Feb 2023 -> 28 Jan 2023.
      {"clamp-in", UtcMs(2023, 1, 28, 12), &yearAndMonth, false},
      {"clamp-out", UtcMs(2023, 1, 28, 11, 59, 59, 999), &yearAndMonth, true},
      // A stored time in the future (the clock was set back) holds nothing back.
      {"future", now + MSecsPerDay, &tenSeconds, true},
      {"recent", now - 3000, &tenSeconds, false},
      // Both bounds belong to the window, but no interval holds nothing back, not even a stamp
      // of the very millisecond of the filtering.
      {"same-ms", now, &tenSeconds, false},
      {"zero-same-ms", now, nullptr, true},
      {"zero-counts-same-ms", now, &zero, true},
  };
  // Every stamp goes in before Init loads the table; each case has its own ID, so the windows do
  // not interfere.
  for (const auto& c : cases) WriteLogTime(Utf8ToUtf16(c.id), c.stored);
  SetClock(now);
  Init();
  for (const auto& c : cases) LogMessage(Utf8ToUtf16(std::string("entry ") + c.id), ilInfo, 1, Utf8ToUtf16(c.id), c.frequency);
  Sync();
  for (const auto& c : cases) EXPECT_EQ(Saw(Probe, std::string("entry ") + c.id), c.passes) << c.id;
}
