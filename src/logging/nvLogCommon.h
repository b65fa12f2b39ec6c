#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "DateTime.h"
#include "Streams.h"

// Severity of a message; a lower number is more severe. Values above ilDebug may be queued and
// are written without a level tag.
enum TInfoLevel : uint8_t {
  ilEmergency = 0,
  ilAlert = 1,
  ilCritical = 2,
  ilError = 3,
  ilWarning = 4,
  ilNotice = 5,
  ilInfo = 6,
  ilDebug = 7
};

// The log's filter: a message passes when its level is at most InfoLevel or when its component
// mask shares a bit with Components.
struct TLogLevel {
  uint32_t Components = 0;
  TInfoLevel InfoLevel = ilEmergency;
};

// Shortest repeat interval of a message ID; the counts add up to one interval.
struct TLogFrequency {
  uint16_t Years = 0;
  uint16_t Months = 0;
  uint16_t Weeks = 0;
  uint16_t Days = 0;
  uint16_t Hours = 0;
  uint16_t Minutes = 0;
  uint16_t Seconds = 0;
  uint16_t MilliSeconds = 0;
  bool operator==(const TLogFrequency&) const = default;
};
// No pointer stands for all counts zero.
using PLogFrequency = const TLogFrequency*;

// How the log names and changes its files.
enum TLogRotation : uint8_t { lrNone = 0, lrDaily = 1, lrWeekly = 2, lrMonthly = 3, lrSize = 4 };

namespace nvLogCommon {

// Numbers of the log writer's queue messages (above the first private message number 1024).
constexpr uint32_t WM_LOGOBJECT = 1024 + 100;       // first parameter: the TLogObject
constexpr uint32_t WM_LOGSTOP = 1024 + 102;         // end after the messages queued before it
constexpr uint32_t WM_LOGREINITLEVEL = 1024 + 103;  // first parameter: an empty TLogObject

// One queued log entry. It starts with every field zero or empty and owns its attachment.
class TLogObject {
 public:
  TDateTime& TimeStamp() { return FTimeStamp; }
  std::u16string& Msg() { return FMsg; }
  std::unique_ptr<TMemoryStream>& Stream() { return FStream; }
  bool& Flush() { return FFlush; }
  TInfoLevel& InfoLevel() { return FInfoLevel; }
  uint32_t& Components() { return FComponents; }
  std::u16string& ID() { return FID; }
  TLogFrequency& Frequency() { return FFrequency; }

 private:
  TDateTime FTimeStamp = 0;
  std::u16string FMsg;
  std::unique_ptr<TMemoryStream> FStream;
  bool FFlush = false;
  TInfoLevel FInfoLevel = ilEmergency;
  uint32_t FComponents = 0;
  std::u16string FID;
  TLogFrequency FFrequency;
};

}  // namespace nvLogCommon
