#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "DateTime.h"
#include "Streams.h"
#include "ThreadMessageQueue.h"
#include "Threads.h"
#include "nvLogCommon.h"

namespace nvLogFile {

// The output hook: receives the time stamp and the text of each entry that passed the filter.
using TLogEvent = std::function<void(const TDateTime& TimeStamp, const std::u16string& Msg)>;

// One entry of the live cache: the text handed to the hook and the entry's time stamp.
struct TLiveCacheItem {
  std::u16string Msg;
  TDateTime TimeStamp = 0;
};
using TLiveCache = std::deque<TLiveCacheItem>;

// A file time: 100-ns intervals since 1601-01-01, as two halves, low half first.
struct TFileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// One file met while pruning.
struct TFileItem {
  TFileTime FileTime;  // creation time
  std::u16string FileName;  // without folder
};

// Reports a file's creation time as a file time; false falls back to the file system's own.
using TFileTimeQuery = std::function<bool(const std::string& fileName, uint64_t& fileTime)>;
// Forces a log file's data to disk in place of the stream's own flush.
using TDiskFlush = std::function<void(TFileStream& Stream)>;

// The process-wide log: a thread that takes the queued entries in order, filters them, writes
// them to the log file and hands them to the output hook.
class TnvLogFile : public TThread {
 public:
  // Reads the filter and the repeat times from the registry store; a value of the wrong type
  // raises ERegistryException. The thread starts with WaitForStart, after construction, so a
  // derived log's WriteHeader never runs on a half-built object.
  TnvLogFile(const std::u16string& Path, const std::u16string& BaseName, const std::u16string& VersionString,
             TLogRotation LogRotation, int64_t MaxFiles, int64_t MaxSize, const std::u16string& ThreadName);
  ~TnvLogFile() override;

  // Starts the thread unless it runs, and waits until it can take messages.
  void WaitForStart();

  // The queuing operations: they stamp the entry with the current local time and post it.
  // A post that fails (full queue, ended thread) drops the entry silently.
  void Log(const std::u16string& Msg, bool Flush, TInfoLevel InfoLevel = ilInfo, uint32_t Components = 1,
           const std::u16string& ID = {}, PLogFrequency Frequency = nullptr);
  // Attaches the bytes of Stream from its position to its end (base64 text of them when asked
  // for and Stream is a memory stream, whose position then does not move).
  void Log(const std::u16string& Msg, TStream& Stream, bool ABase64Encode, TInfoLevel InfoLevel = ilInfo,
           uint32_t Components = 1, const std::u16string& ID = {}, PLogFrequency Frequency = nullptr);
  // Attaches the lines, each followed by CR LF, in Windows-1252.
  void Log(const std::u16string& Msg, const std::vector<std::u16string>& Lines, TInfoLevel InfoLevel = ilInfo,
           uint32_t Components = 1, const std::u16string& ID = {}, PLogFrequency Frequency = nullptr);

  // The log's lock (re-entrant): guards the output hook and the live cache.
  void Lock();
  void UnLock();
  void ChangeOnLog(TLogEvent Value);
  // Takes no lock: only safe while the writer cannot add to the cache.
  void ClearLiveCache();

  std::u16string GetLogLevelRegPath() const;
  std::u16string GetLogTimesRegPath() const;
  TLogLevel ReinitLogLevelFromReg();
  // Asks the writer thread to re-read the filter.
  void ReinitLogLevel();
  void SetComponents(uint32_t Value);
  void SetInfoLevel(TInfoLevel Value);
  static void PutInfoLevelInBounds(TInfoLevel& InfoLevel);
  void ChangeImageSubfolder(const std::u16string& Value);

  std::u16string Extension() const;
  void SetExtension(const std::u16string& Value);
  // Read it while holding the log's lock.
  const TLiveCache& LiveCache() const { return FLiveCache; }
  bool UseDebugString() const { return FUseDebugString.load(); }
  void SetUseDebugString(bool Value) { FUseDebugString.store(Value); }
  int32_t LiveCacheCount() const { return FLiveCacheCount.load(); }
  void SetLiveCacheCount(int32_t Value) { FLiveCacheCount.store(Value); }
  TLogEvent OnLog() const;
  std::u16string ThreadName() const;
  void SetThreadName(const std::u16string& Value);
  std::u16string ImageSubfolder() const;
  bool UseLiveCache() const { return FUseLiveCache.load(); }
  void SetUseLiveCache(bool Value) { FUseLiveCache.store(Value); }
  TInfoLevel InfoLevel() const { return FLogLevel.InfoLevel.load(); }
  uint32_t Components() const { return FLogLevel.Components.load(); }

  // Test hook: replaces the creation-time lookup used when pruning (empty: the file system's).
  static void SetFileTimeQueryForTest(TFileTimeQuery Query);
  // Test hook: replaces the disk flush of the log file (empty: the stream's own).
  static void SetDiskFlushForTest(TDiskFlush Flush);

 protected:
  void Execute() override;
  // Handles what was queued before, then ends the thread. A derived log calls it in its own
  // destructor, so the thread never calls an override of a part already destroyed.
  void Stop();
  // Writes the header line into the log's open file.
  virtual void WriteHeader(TStream& Stream);

 private:
  friend bool InitLogFile(const std::u16string&, const std::u16string&, const std::u16string&, TLogRotation,
                          int64_t, int64_t, bool);
  friend void CloseLogFile();

  struct TAtomicLogLevel {
    std::atomic<uint32_t> Components{0};
    std::atomic<TInfoLevel> InfoLevel{ilEmergency};
  };

  TnvLogFile(const std::u16string& Path, const std::u16string& BaseName, const std::u16string& VersionString,
             TLogRotation LogRotation, int64_t MaxFiles, int64_t MaxSize, const std::u16string& ThreadName,
             TThreadMessageQueue* Queue);

  void HandleLogObject(std::unique_ptr<nvLogCommon::TLogObject> Entry);
  bool AcceptLogObject(nvLogCommon::TLogObject& Entry);
  bool IsThrottled(const std::u16string& ID, const TLogFrequency& Frequency);
  void InitLogLevelFromReg();
  void LoadLogTimes();
  void SaveLogTimes();
  void PostLogObject(std::unique_ptr<nvLogCommon::TLogObject> Entry);

  void WriteLogObject(nvLogCommon::TLogObject& Entry);
  void CutBackFile();
  void FlushPending();
  TFileStream* GetFileStream(TDateTime TimeStamp);
  const std::u16string& FileNameFor(TDateTime TimeStamp);
  void LineStart(TDateTime TimeStamp, std::string& Line);
  void DeleteOldFiles(const std::u16string& Path, const std::u16string& Extension, bool ByAge);
  static void WriteLine(TStream& Stream, const std::string& S);
  static int CompareFileItems(const TFileItem& A, const TFileItem& B);

  std::u16string FPath;
  std::u16string FBaseName;
  std::u16string FVersionString;
  TDateTime FStartTime = 0;
  std::u16string FExtension;
  TLogRotation FLogRotation;
  int64_t FMaxFiles;
  int64_t FMaxSize;
  std::u16string FCurrentFileName;
  std::unique_ptr<TFileStream> FFileStream;
  int64_t FFileEnd = 0;         // the end of the last whole entry in the open file
  bool FBrokenLine = false;     // a failed write left a part line that could not be cut off
  bool FFlushPending = false;   // a line of the batch asked for a disk flush
  std::atomic<bool> FUseDebugString{false};
  TLogEvent FOnLog;
  std::atomic<int32_t> FLiveCacheCount{0};
  TLiveCache FLiveCache;
  mutable std::recursive_mutex FLock;
  mutable std::mutex FOnLogRead;  // lets OnLog be read without waiting for the log's lock
  std::u16string FThreadName;
  TEvent FStartupEvent{true, false};
  std::u16string FImageSubfolder;
  std::atomic<bool> FUseLiveCache{true};
  TAtomicLogLevel FLogLevel;
  std::unordered_map<std::u16string, TDateTime> FMsgTimeDict;

  // Formatting caches of the writer thread: the file name of the last day seen, and the line's
  // time stamp up to the seconds for the last second and time separator seen.
  int64_t FNameDay = INT64_MIN;
  std::u16string FName;
  int64_t FStampSecond = INT64_MIN;
  char16_t FStampSeparator = 0;
  std::string FStampText;

  // The writer's queue; the process-wide log uses one that lives as long as the process.
  std::unique_ptr<TThreadMessageQueue> FOwnQueue;
  TThreadMessageQueue* FQueue;
};

// The process-wide log. Creates it unless one exists (then false); a registry value of the wrong
// type raises and no log exists afterwards.
bool InitLogFile(const std::u16string& Path, const std::u16string& BaseName, const std::u16string& VersionString,
                 TLogRotation LogRotation, int64_t MaxFiles, int64_t MaxSize, bool UseDebugString);
// Queues the message for the process-wide log; without a log, or when the post fails, it is
// dropped. Never raises, never waits for the disk.
void LogMessage(const std::u16string& Msg, TInfoLevel InfoLevel = ilInfo, uint32_t Components = 1,
                const std::u16string& ID = {}, PLogFrequency Frequency = nullptr);
// Takes the same arguments as LogMessage and does nothing.
inline void DbgLog(const std::u16string&, TInfoLevel = ilInfo, uint32_t = 1, const std::u16string& = {},
                   PLogFrequency = nullptr) {}
// The process-wide log, or null before InitLogFile and after CloseLogFile.
TnvLogFile* GetLogFile();
// Stops the writer after every message queued before, frees the log; a no-op without one.
void CloseLogFile();

}  // namespace nvLogFile

using nvLogFile::CloseLogFile;
using nvLogFile::DbgLog;
using nvLogFile::GetLogFile;
using nvLogFile::InitLogFile;
using nvLogFile::LogMessage;
using nvLogFile::TnvLogFile;
