#include "nvLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "DebugOutput.h"
#include "Folders.h"
#include "IntMath.h"
#include "Registry.h"
#include "TextCodec.h"
#include "nvBase64.h"
#include "nvTools.h"

namespace nvLogFile {

using nvLogCommon::TLogObject;
using nvLogCommon::WM_LOGOBJECT;
using nvLogCommon::WM_LOGREINITLEVEL;
using nvLogCommon::WM_LOGSTOP;

namespace {

const char16_t* const kLevelTags[] = {u"[ Emergency ] ", u"[ Alert     ] ", u"[ Critical  ] ", u"[ Error     ] ",
                                      u"[ Warning   ] ", u"[ Notice    ] ", u"[ Info      ] ", u"[ Debug     ] "};

constexpr char16_t kInfoLevelValue[] = u"LogLevelInfoLevel";
constexpr char16_t kComponentsValue[] = u"LogLevelComponents";
// The filter a first start writes.
constexpr TInfoLevel kDefaultInfoLevel = ilInfo;
constexpr uint32_t kDefaultComponents = 0;

std::atomic<TnvLogFile*> gLogFile{nullptr};

// The process-wide log's queue outlives every log, so a LogMessage that races CloseLogFile only
// sees its post fail. Never destroyed.
TThreadMessageQueue& ProcessLogQueue() {
  static auto* queue = new TThreadMessageQueue;
  return *queue;
}

std::mutex& FileTimeQueryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

TFileTimeQuery& FileTimeQueryForTest() {
  static auto* query = new TFileTimeQuery;
  return *query;
}

std::mutex& DiskFlushLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

TDiskFlush& DiskFlushForTest() {
  static auto* flush = new TDiskFlush;
  return *flush;
}

// The current local time; the offset from UTC is looked up once per UTC second and thread.
TDateTime StampNow() {
  thread_local int64_t cachedSecond = INT64_MIN;
  thread_local int64_t cachedOffsetMs = 0;
  const int64_t utc = UtcNowMSecs();
  const int64_t second = FloorDiv<int64_t>(utc, 1000);
  if (second != cachedSecond) {
    cachedOffsetMs = DateTimeToMSecs(UnixMSecsToLocal(second * 1000)) - (second * 1000 + UnixDateDelta * MSecsPerDay);
    cachedSecond = second;
  }
  return MSecsToDateTime(utc + UnixDateDelta * MSecsPerDay + cachedOffsetMs);
}

std::unique_ptr<TLogObject> NewLogObject(const std::u16string& Msg, bool Flush, TInfoLevel InfoLevel,
                                         uint32_t Components, const std::u16string& ID, PLogFrequency Frequency) {
  auto e = std::make_unique<TLogObject>();
  e->TimeStamp() = StampNow();
  e->Msg() = Msg;
  e->Flush() = Flush;
  e->InfoLevel() = InfoLevel;
  e->Components() = Components;
  e->ID() = ID;
  e->Frequency() = Frequency ? *Frequency : TLogFrequency{};
  return e;
}

// A refused post leaves the entry with the caller, who frees it.
void PostTo(TThreadMessageQueue& queue, std::unique_ptr<TLogObject> entry) {
  if (queue.Post(WM_LOGOBJECT, reinterpret_cast<uintptr_t>(entry.get()))) entry.release();
}

// Calendar months back or forth, the day clamped to the length of the target month.
TDateTime IncMonths(TDateTime dt, int64_t months) {
  TDateTimeParts p = DecodeDateTime(dt);
  int64_t index = static_cast<int64_t>(p.Year) * 12 + (p.Month - 1) + months;
  int64_t year = FloorDiv<int64_t>(index, 12);
  int month = static_cast<int>(index - year * 12) + 1;
  int day = std::min(p.Day, DaysInMonth(static_cast<int>(year), month));
  return EncodeDateTime(static_cast<int>(year), month, day, p.Hour, p.Minute, p.Second, p.MilliSecond);
}

// Creation time where the file system keeps one, else the last write.
uint64_t CreationFileTime(const std::string& fileName) {
  {
    std::lock_guard<std::mutex> g(FileTimeQueryLock());
    uint64_t ft = 0;
    if (FileTimeQueryForTest() && FileTimeQueryForTest()(fileName, ft)) return ft;
  }
  struct statx sx{};
  if (::statx(AT_FDCWD, fileName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0)
    return UnixTimeToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return UnixTimeToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

bool PathExists(const std::u16string& fileName, int64_t* size = nullptr) {
  struct stat st{};
  if (::lstat(Utf16ToUtf8(fileName).c_str(), &st) != 0) return false;
  if (size) *size = static_cast<int64_t>(st.st_size);
  return true;
}

// A new empty file, closed at once; a failure shows later, when the file is opened.
void CreateEmptyFile(const std::u16string& fileName) {
  std::unique_ptr<TFileStream> s;
  TryCreateFileStream(fileName, fmCreate | fmShareDenyWrite, s);
}

}  // namespace

TnvLogFile::TnvLogFile(const std::u16string& Path, const std::u16string& BaseName,
                       const std::u16string& VersionString, TLogRotation LogRotation, int64_t MaxFiles,
                       int64_t MaxSize, const std::u16string& ThreadName)
    : TnvLogFile(Path, BaseName, VersionString, LogRotation, MaxFiles, MaxSize, ThreadName, nullptr) {}

TnvLogFile::TnvLogFile(const std::u16string& Path, const std::u16string& BaseName,
                       const std::u16string& VersionString, TLogRotation LogRotation, int64_t MaxFiles,
                       int64_t MaxSize, const std::u16string& ThreadName, TThreadMessageQueue* Queue)
    : FPath(AdjustTrailingChar(Path, true, u'/')),
      FBaseName(BaseName),
      FVersionString(VersionString),
      FExtension(u".log"),
      FLogRotation(LogRotation),
      FMaxFiles(MaxFiles),
      FMaxSize(MaxSize),
      FThreadName(ThreadName) {
  if (Queue) {
    FQueue = Queue;
  } else {
    FOwnQueue = std::make_unique<TThreadMessageQueue>();
    FQueue = FOwnQueue.get();
  }
  InitLogLevelFromReg();
  FStartTime = Now();
  LoadLogTimes();
  // The thread starts in WaitForStart, once the object (a derived one too) is complete: it calls
  // the virtual WriteHeader.
}

TnvLogFile::~TnvLogFile() {
  // The thread stops before the repeat table is saved, so the two never meet.
  Stop();
  try {
    SaveLogTimes();
  } catch (...) {
    // A store that cannot be written loses the repeat times, nothing else.
  }
  FFileStream.reset();
  ClearLiveCache();
}

void TnvLogFile::WaitForStart() {
  Start();
  FStartupEvent.WaitFor(INFINITE);
}

void TnvLogFile::Stop() {
  // A full queue refuses the stop request too: try again while the writer drains it.
  while (!FQueue->Post(WM_LOGSTOP)) {
    if (!Started() || Finished()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WaitFor();
}

void TnvLogFile::Execute() {
  NameCurrentThread(Utf16ToUtf8(ThreadName()));
  LowerCurrentThreadPriority();
  FQueue->Open();
  // However the loop ends, later posts fail and the entries still queued are freed unhandled.
  std::deque<TThreadMessage> batch;
  auto freeEntries = [](const std::deque<TThreadMessage>& msgs) {
    for (const TThreadMessage& m : msgs)
      if (m.Msg == WM_LOGOBJECT || m.Msg == WM_LOGREINITLEVEL) delete reinterpret_cast<TLogObject*>(m.WParam);
  };
  struct TQueueCloser {
    TThreadMessageQueue* Queue;
    std::deque<TThreadMessage>* Batch;
    void (*Free)(const std::deque<TThreadMessage>&);
    ~TQueueCloser() {
      Free(*Batch);  // what the batch still holds after a stop
      Free(Queue->Close());
    }
  } closer{FQueue, &batch, freeEntries};
  FStartupEvent.SetEvent();
  while (!Terminated()) {
    if (!FQueue->GetAll(batch)) break;
    while (!batch.empty() && !Terminated()) {
      TThreadMessage m = batch.front();
      batch.pop_front();
      switch (m.Msg) {
        case WM_LOGOBJECT:
          HandleLogObject(std::unique_ptr<TLogObject>(reinterpret_cast<TLogObject*>(m.WParam)));
          break;
        case WM_LOGSTOP:
          Terminate();
          break;
        case WM_LOGREINITLEVEL: {
          std::unique_ptr<TLogObject> request(reinterpret_cast<TLogObject*>(m.WParam));
          ReinitLogLevelFromReg();
          break;
        }
        default:
          break;
      }
    }
    // One disk flush for every line of the batch that asked for one, before waiting again.
    FlushPending();
  }
}

void TnvLogFile::FlushPending() {
  if (!FFlushPending) return;
  FFlushPending = false;
  if (!FFileStream) return;
  std::lock_guard<std::mutex> g(DiskFlushLock());
  if (DiskFlushForTest())
    DiskFlushForTest()(*FFileStream);
  else
    FFileStream->FlushToDisk();
}

void TnvLogFile::HandleLogObject(std::unique_ptr<TLogObject> Entry) {
  if (!Entry || !AcceptLogObject(*Entry)) return;
  WriteLogObject(*Entry);
  if (!FUseLiveCache.load()) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  try {
    const int32_t count = FLiveCacheCount.load();
    if (count > 0) {
      FLiveCache.push_back({Entry->Msg(), Entry->TimeStamp()});
      while (FLiveCache.size() > static_cast<size_t>(count)) FLiveCache.pop_front();
    }
    if (FOnLog) FOnLog(Entry->TimeStamp(), Entry->Msg());
  } catch (...) {
    // A failing hook must not cost the next entry its turn.
  }
}

bool TnvLogFile::AcceptLogObject(TLogObject& Entry) {
  if (static_cast<uint8_t>(Entry.InfoLevel()) > static_cast<uint8_t>(FLogLevel.InfoLevel.load()) &&
      (Entry.Components() & FLogLevel.Components.load()) == 0)
    return false;
  if (Entry.ID().empty()) return true;
  if (IsThrottled(Entry.ID(), Entry.Frequency())) return false;
  FMsgTimeDict[Entry.ID()] = Entry.TimeStamp();
  return true;
}

bool TnvLogFile::IsThrottled(const std::u16string& ID, const TLogFrequency& Frequency) {
  auto it = FMsgTimeDict.find(ID);
  if (it == FMsgTimeDict.end()) return false;
  // No interval is the single instant of the filtering: a whole-millisecond stamp taken in the
  // same millisecond must not fall into it.
  if (Frequency == TLogFrequency{}) return false;
  const int64_t last = DateTimeToMSecs(it->second);
  TDateTime t = IncMonths(Now(), -12 * static_cast<int64_t>(Frequency.Years));
  t = IncMonths(t, -static_cast<int64_t>(Frequency.Months));
  const int64_t from = DateTimeToMSecs(t) - int64_t{Frequency.Weeks} * 7 * MSecsPerDay -
                       int64_t{Frequency.Days} * MSecsPerDay - int64_t{Frequency.Hours} * 3600000 -
                       int64_t{Frequency.Minutes} * 60000 - int64_t{Frequency.Seconds} * 1000 -
                       int64_t{Frequency.MilliSeconds};
  const int64_t now = DateTimeToMSecs(Now());
  return from <= last && last <= now;
}

void TnvLogFile::PostLogObject(std::unique_ptr<TLogObject> Entry) { PostTo(*FQueue, std::move(Entry)); }

void TnvLogFile::Log(const std::u16string& Msg, bool Flush, TInfoLevel InfoLevel, uint32_t Components,
                     const std::u16string& ID, PLogFrequency Frequency) {
  PostLogObject(NewLogObject(Msg, Flush, InfoLevel, Components, ID, Frequency));
}

void TnvLogFile::Log(const std::u16string& Msg, TStream& Stream, bool ABase64Encode, TInfoLevel InfoLevel,
                     uint32_t Components, const std::u16string& ID, PLogFrequency Frequency) {
  auto e = NewLogObject(Msg, true, InfoLevel, Components, ID, Frequency);
  e->Stream() = std::make_unique<TMemoryStream>();
  const int64_t pos = Stream.Position();
  const int64_t n = std::max<int64_t>(0, Stream.Size() - pos);
  auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
  if (ABase64Encode && memory) {
    e->Stream()->SetSize((n + 2) / 3 * 4);
    if (n > 0) Base64EncodeBuffer(memory->Memory() + pos, e->Stream()->Memory(), static_cast<int32_t>(n));
  } else if (n > 0) {
    e->Stream()->CopyFrom(Stream, n);
  }
  e->Stream()->SetPosition(0);
  PostLogObject(std::move(e));
}

void TnvLogFile::Log(const std::u16string& Msg, const std::vector<std::u16string>& Lines, TInfoLevel InfoLevel,
                     uint32_t Components, const std::u16string& ID, PLogFrequency Frequency) {
  auto e = NewLogObject(Msg, true, InfoLevel, Components, ID, Frequency);
  e->Stream() = std::make_unique<TMemoryStream>();
  std::u16string text;
  for (const auto& line : Lines) text += line + u"\r\n";
  std::string bytes = Utf16ToAnsi(text);
  e->Stream()->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  e->Stream()->SetPosition(0);
  PostLogObject(std::move(e));
}

void TnvLogFile::Lock() { FLock.lock(); }

void TnvLogFile::UnLock() { FLock.unlock(); }

void TnvLogFile::ChangeOnLog(TLogEvent Value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  std::lock_guard<std::mutex> r(FOnLogRead);
  FOnLog = std::move(Value);
}

TLogEvent TnvLogFile::OnLog() const {
  std::lock_guard<std::mutex> r(FOnLogRead);
  return FOnLog;
}

void TnvLogFile::ClearLiveCache() { FLiveCache.clear(); }

std::u16string TnvLogFile::GetLogLevelRegPath() const { return u"SOFTWARE\\Norvane\\" + FBaseName; }

std::u16string TnvLogFile::GetLogTimesRegPath() const { return GetLogLevelRegPath() + u"\\Log Times"; }

void TnvLogFile::PutInfoLevelInBounds(TInfoLevel& InfoLevel) {
  if (static_cast<uint8_t>(InfoLevel) > ilDebug) InfoLevel = ilDebug;
}

static TInfoLevel LevelFromRegValue(int32_t value) {
  auto level = static_cast<TInfoLevel>(static_cast<uint8_t>(value & 0xFF));
  TnvLogFile::PutInfoLevelInBounds(level);
  return level;
}

void TnvLogFile::InitLogLevelFromReg() {
  TRegistry reg;
  if (!reg.OpenKey(GetLogLevelRegPath(), true)) return;
  if (reg.ValueExists(kInfoLevelValue)) {
    FLogLevel.InfoLevel.store(LevelFromRegValue(reg.ReadInteger(kInfoLevelValue)));
  } else {
    reg.WriteInteger(kInfoLevelValue, kDefaultInfoLevel);
    FLogLevel.InfoLevel.store(kDefaultInfoLevel);
  }
  if (reg.ValueExists(kComponentsValue)) {
    FLogLevel.Components.store(static_cast<uint32_t>(reg.ReadInteger(kComponentsValue)));
  } else {
    reg.WriteInteger(kComponentsValue, static_cast<int32_t>(kDefaultComponents));
    FLogLevel.Components.store(kDefaultComponents);
  }
}

// The re-read runs on the writer thread, which must not end over a bad setting: a value that
// cannot be read as an integer counts as the default of a first start (and stays as it is).
static int32_t ReadIntegerOr(const TRegistry& reg, const std::u16string& name, int32_t fallback) {
  try {
    return reg.ReadInteger(name);
  } catch (const ERegistryException&) {
    return fallback;
  }
}

TLogLevel TnvLogFile::ReinitLogLevelFromReg() {
  TRegistry reg;
  if (reg.OpenKey(GetLogLevelRegPath(), false)) {
    if (reg.ValueExists(kInfoLevelValue))
      FLogLevel.InfoLevel.store(LevelFromRegValue(ReadIntegerOr(reg, kInfoLevelValue, kDefaultInfoLevel)));
    if (reg.ValueExists(kComponentsValue))
      FLogLevel.Components.store(
          static_cast<uint32_t>(ReadIntegerOr(reg, kComponentsValue, static_cast<int32_t>(kDefaultComponents))));
  }
  return TLogLevel{FLogLevel.Components.load(), FLogLevel.InfoLevel.load()};
}

void TnvLogFile::ReinitLogLevel() {
  auto request = std::make_unique<TLogObject>();
  if (FQueue->Post(WM_LOGREINITLEVEL, reinterpret_cast<uintptr_t>(request.get()))) request.release();
}

void TnvLogFile::SetInfoLevel(TInfoLevel Value) {
  TRegistry reg;
  if (!reg.OpenKey(GetLogLevelRegPath(), false) || !reg.ValueExists(kInfoLevelValue)) return;
  PutInfoLevelInBounds(Value);
  reg.WriteInteger(kInfoLevelValue, Value);
  FLogLevel.InfoLevel.store(Value);
}

void TnvLogFile::SetComponents(uint32_t Value) {
  TRegistry reg;
  if (!reg.OpenKey(GetLogLevelRegPath(), false) || !reg.ValueExists(kComponentsValue)) return;
  reg.WriteInteger(kComponentsValue, static_cast<int32_t>(Value));
  FLogLevel.Components.store(Value);
}

// The whole table in one reading of its key and one write: it may hold thousands of IDs.
void TnvLogFile::LoadLogTimes() {
  TRegistry reg;
  if (!reg.OpenKey(GetLogTimesRegPath(), true)) return;
  for (const auto& [name, bytes] : reg.ReadAllBinaryData()) {
    TDateTime dt = 0;
    if (bytes.size() != sizeof dt) throw ERegistryException(u"Invalid data type for '" + name + u"'");
    std::memcpy(&dt, bytes.data(), sizeof dt);
    FMsgTimeDict[name] = dt;
  }
}

void TnvLogFile::SaveLogTimes() {
  TRegistry reg;
  if (!reg.OpenKey(GetLogTimesRegPath(), true) || FMsgTimeDict.empty()) return;
  TRegBinaryValues values;
  values.reserve(FMsgTimeDict.size());
  for (const auto& [id, dt] : FMsgTimeDict) {
    const auto* p = reinterpret_cast<const uint8_t*>(&dt);
    values.emplace_back(id, std::vector<uint8_t>(p, p + sizeof dt));
  }
  reg.WriteAllBinaryData(values);
}

void TnvLogFile::ChangeImageSubfolder(const std::u16string& Value) {
  std::u16string folder = AdjustTrailingChar(std::u16string(TrimView(Value)), true, u'/');
  std::lock_guard<std::recursive_mutex> g(FLock);
  FImageSubfolder = folder;
  if (!FPath.empty() && !folder.empty()) ForceDirectories(Utf16ToUtf8(FPath + folder));
}

std::u16string TnvLogFile::ImageSubfolder() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FImageSubfolder;
}

std::u16string TnvLogFile::Extension() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FExtension;
}

void TnvLogFile::SetExtension(const std::u16string& Value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FExtension = Value;
}

std::u16string TnvLogFile::ThreadName() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FThreadName;
}

void TnvLogFile::SetThreadName(const std::u16string& Value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FThreadName = Value;
}

void TnvLogFile::SetFileTimeQueryForTest(TFileTimeQuery Query) {
  std::lock_guard<std::mutex> g(FileTimeQueryLock());
  FileTimeQueryForTest() = std::move(Query);
}

void TnvLogFile::SetDiskFlushForTest(TDiskFlush Flush) {
  std::lock_guard<std::mutex> g(DiskFlushLock());
  DiskFlushForTest() = std::move(Flush);
}

// ---- Log files ----

// Every rotation names files by the day at most, so the name is made once per day.
const std::u16string& TnvLogFile::FileNameFor(TDateTime TimeStamp) {
  const int64_t ms = DateTimeToMSecs(TimeStamp);
  const int64_t day = FloorDiv(ms, MSecsPerDay);
  if (day == FNameDay) return FName;
  switch (FLogRotation) {
    case lrNone:
    case lrSize:
      FName = FBaseName;
      break;
    case lrDaily:
      FName = FBaseName + u"-" + FormatDateTime(u"dd-mm-yyyy", TimeStamp);
      break;
    case lrWeekly: {
      // The ISO week-year, so late December days in week 1 go to the next year's file.
      int weekYear = 0, week = 0;
      DecodeISOWeek(TimeStamp, weekYear, week);
      FName = FBaseName + u"-" + IntToStr(week) + u"-";
      AppendInt(FName, weekYear, 4);
      break;
    }
    case lrMonthly:
      FName = FBaseName + u"-" + FormatDateTime(u"yyyy-mm", TimeStamp);
      break;
    default:
      FName.clear();
  }
  FNameDay = day;
  return FName;
}

// Appends "dd-mm-yy hh:nn:ss.zzz: " in UTF-8; all but the milliseconds is made once per second.
void TnvLogFile::LineStart(TDateTime TimeStamp, std::string& Line) {
  const int64_t ms = DateTimeToMSecs(TimeStamp);
  const int64_t second = FloorDiv<int64_t>(ms, 1000);
  const char16_t separator = TimeSeparator();
  if (second != FStampSecond || separator != FStampSeparator) {
    FStampText = Utf16ToUtf8(FormatDateTime(u"dd-mm-yy hh:nn:ss.", MSecsToDateTime(second * 1000)));
    FStampSecond = second;
    FStampSeparator = separator;
  }
  const int msec = static_cast<int>(ms - second * 1000);
  Line += FStampText;
  Line.push_back(static_cast<char>('0' + msec / 100));
  Line.push_back(static_cast<char>('0' + msec / 10 % 10));
  Line.push_back(static_cast<char>('0' + msec % 10));
  Line += ": ";
}

TFileStream* TnvLogFile::GetFileStream(TDateTime TimeStamp) {
  try {
    const std::u16string& name = FileNameFor(TimeStamp);
    if (name == FCurrentFileName) return FFileStream.get();
    FCurrentFileName = name;
    FlushPending();  // what the old file was asked to keep reaches its disk before it closes
    FFileStream.reset();
    // Without a folder there is nowhere to write (never relative to the working folder).
    if (FPath.empty()) return nullptr;
    const std::u16string ext = Extension();
    std::u16string full = FPath + name + ext;
    ForceDirectories(Utf16ToUtf8(FPath));
    int64_t size = 0;
    if (!PathExists(full, &size)) {
      CreateEmptyFile(full);
    } else if (FLogRotation == lrSize && size > FMaxSize) {
      int64_t n = 1;
      while (PathExists(FPath + name + u"_" + IntToStr(n) + ext)) ++n;
      full = FPath + name + u"_" + IntToStr(n) + ext;
      CreateEmptyFile(full);
    }
    std::unique_ptr<TFileStream> stream;
    if (!TryCreateFileStream(full, fmOpenReadWrite | fmShareDenyWrite, stream)) return nullptr;
    FFileStream = std::move(stream);
    FFileEnd = FFileStream->Seek(0, TSeekOrigin::soEnd);
    FBrokenLine = false;
    if (FLogRotation != lrNone) DeleteOldFiles(FPath, ext, false);
    if (FFileEnd == 0) {
      try {
        WriteHeader(*FFileStream);
      } catch (...) {
        CutBackFile();
        throw;
      }
    }
    FFileEnd = FFileStream->Position();
    if (FFileEnd < 0) throw EStreamError("Stream seek error");
  } catch (...) {
    return nullptr;
  }
  return FFileStream.get();
}

void TnvLogFile::WriteHeader(TStream& Stream) {
  const std::u16string header = u"*** " + FBaseName + u" " + FVersionString + u" started @ " +
                                FormatDateTime(u"dd-mm-yy hh:nn:ss", FStartTime) + u"\r\n";
  const std::string bytes = Utf16ToAnsi(header);
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TnvLogFile::WriteLine(TStream& Stream, const std::string& S) {
  const std::string line = S + "\r\n";
  Stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

void TnvLogFile::WriteLogObject(TLogObject& Entry) {
  TFileStream* stream = GetFileStream(Entry.TimeStamp());
  if (!stream) return;
  try {
    if (static_cast<uint8_t>(Entry.InfoLevel()) <= ilDebug) Entry.Msg().insert(0, kLevelTags[Entry.InfoLevel()]);
    std::string line;
    line.reserve(34 + Entry.Msg().size() * 3);
    // A failed write that could not be cut back left half a line: this entry starts a new one.
    if (FBrokenLine) line += "\r\n";
    LineStart(Entry.TimeStamp(), line);
    if (FUseDebugString.load()) OutputDebugString(Utf8ToUtf16(line) + Entry.Msg() + u"\r\n");
    line += Utf16ToUtf8(Entry.Msg());
    line += "\r\n";
    stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    FBrokenLine = false;
    FFileEnd += static_cast<int64_t>(line.size());
    if (Entry.Stream()) {
      static const std::string kStart = "[OBJECT START]", kEnd = "\r\n[OBJECT END]";
      WriteLine(*stream, kStart);
      const auto& data = Entry.Stream()->Data();
      if (!data.empty()) stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      WriteLine(*stream, kEnd);
      FFileEnd += static_cast<int64_t>(kStart.size() + data.size() + kEnd.size() + 4);
    }
    // The disk flush comes once per batch the writer takes from its queue.
    if (Entry.Flush()) FFlushPending = true;
    if (FLogRotation == lrSize && FFileEnd > FMaxSize) FCurrentFileName.clear();
  } catch (...) {
    // The rest of this entry is lost (a full disk); the next one is written as usual, on a line
    // of its own.
    CutBackFile();
  }
}

// Cuts the open file back to the end of the last whole entry, so no part of a failed one stays.
void TnvLogFile::CutBackFile() {
  if (!FFileStream) return;
  const int64_t end = std::max<int64_t>(FFileEnd, 0);
  try {
    FFileStream->SetSize(end);
    if (FFileStream->Seek(end, TSeekOrigin::soBeginning) == end) {
      FBrokenLine = false;
      return;
    }
  } catch (...) {
  }
  FBrokenLine = true;
}

int TnvLogFile::CompareFileItems(const TFileItem& A, const TFileItem& B) {
  if (A.FileTime.dwHighDateTime != B.FileTime.dwHighDateTime)
    return A.FileTime.dwHighDateTime > B.FileTime.dwHighDateTime ? 1 : -1;
  if (A.FileTime.dwLowDateTime != B.FileTime.dwLowDateTime)
    return A.FileTime.dwLowDateTime > B.FileTime.dwLowDateTime ? 1 : -1;
  return 0;
}

void TnvLogFile::DeleteOldFiles(const std::u16string& Path, const std::u16string& Extension, bool ByAge) {
  if (FMaxFiles <= 0) return;
  const std::string folder = Utf16ToUtf8(Path);
  const std::string ext = Utf16ToUtf8(Extension);
  struct TFound {
    TFileItem Item;
    std::string RawName;  // the bytes of the name, which need not be valid UTF-8
  };
  std::vector<TFound> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    // "*" + extension, letter case aside, as the platform's file search matches it.
    if (name == "." || name == ".." || name.size() < ext.size() ||
        !SameTextAscii(Utf8ToUtf16(name.substr(name.size() - ext.size())), Extension))
      continue;
    const uint64_t ft = CreationFileTime(folder + name);
    found.push_back({{{static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32)}, Utf8ToUtf16(name)}, name});
  }
  ::closedir(dir);
  if (static_cast<int64_t>(found.size()) <= FMaxFiles) return;
  std::sort(found.begin(), found.end(),
            [](const TFound& a, const TFound& b) { return CompareFileItems(a.Item, b.Item) < 0; });
  // The open file is never deleted; it counts as removed, as a file in use would.
  struct stat open{};
  const bool haveOpen = FFileStream && ::fstat(FFileStream->Handle(), &open) == 0;
  int64_t remaining = static_cast<int64_t>(found.size());
  for (size_t i = 0; remaining > FMaxFiles; ++i, --remaining) {
    const TFound& f = found[i];
    const std::string full = folder + f.RawName;
    if (ByAge) {
      const uint64_t ft = (uint64_t{f.Item.FileTime.dwHighDateTime} << 32) | f.Item.FileTime.dwLowDateTime;
      const int64_t unixMs = FileTimeToUnixMSecs(ft);
      const int64_t ageDays = (DateTimeToMSecs(Now()) - DateTimeToMSecs(UnixMSecsToLocal(unixMs))) / MSecsPerDay;
      if (ageDays <= FMaxFiles) continue;
    }
    struct stat st{};
    if (haveOpen && ::lstat(full.c_str(), &st) == 0 && st.st_dev == open.st_dev && st.st_ino == open.st_ino)
      continue;
    ::unlink(full.c_str());
  }
}

// ---- The process-wide log ----

bool InitLogFile(const std::u16string& Path, const std::u16string& BaseName, const std::u16string& VersionString,
                 TLogRotation LogRotation, int64_t MaxFiles, int64_t MaxSize, bool UseDebugString) {
  if (gLogFile.load()) return false;
  // Closes a log that is still open when the process ends.
  static struct TFinalizer {
    ~TFinalizer() { CloseLogFile(); }
  } finalizer;
  std::unique_ptr<TnvLogFile> log(new TnvLogFile(Path, BaseName, VersionString, LogRotation, MaxFiles, MaxSize,
                                                 u"LogFile", &ProcessLogQueue()));
  log->SetUseDebugString(UseDebugString);
  log->WaitForStart();
  gLogFile.store(log.release());
  return true;
}

void LogMessage(const std::u16string& Msg, TInfoLevel InfoLevel, uint32_t Components, const std::u16string& ID,
                PLogFrequency Frequency) {
  if (!gLogFile.load(std::memory_order_acquire)) return;
  try {
    // Only the process-lifetime queue is touched, never the log object itself.
    PostTo(ProcessLogQueue(), NewLogObject(Msg, true, InfoLevel, Components, ID, Frequency));
  } catch (...) {
    // Logging never raises to its callers.
  }
}

TnvLogFile* GetLogFile() { return gLogFile.load(); }

void CloseLogFile() {
  TnvLogFile* log = gLogFile.load();
  if (!log) return;
  log->Stop();
  gLogFile.store(nullptr);
  delete log;
}

}  // namespace nvLogFile
