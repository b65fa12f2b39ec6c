#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "DateTime.h"
#include "Guid.h"
#include "Streams.h"

// The product family's data folder, ending in the separator; empty when the user's local
// application-data folder cannot be named (never a relative path).
std::u16string GetAppDataFolder();

std::u16string AdjustTrailingChar(const std::u16string& text, bool add, char16_t ch);

inline std::u16string PickStr(bool condition, const std::u16string& first, const std::u16string& second) {
  return condition ? first : second;
}

// Cuts the token before the separator (or before position when it is above 0) from the front of
// text; with skip, separators at the start are dropped first. No separator: all of text.
std::u16string FetchToken(std::u16string& text, const std::u16string& separator, int32_t position, bool skip);

// 1-based position of ch at or after start; 0 when start is outside the text or ch is absent.
int32_t PosCharFrom(const std::u16string& text, char16_t ch, int32_t start);

// Opens or creates a file stream; false instead of an error, stream left as it was.
bool TryCreateFileStream(const std::u16string& fileName, uint16_t mode, std::unique_ptr<TFileStream>& stream);

// 100-ns intervals since 1601-01-01, turned into a date-time without any time-zone conversion.
TDateTime FileTimeAsDateTime(uint64_t fileTime);
// A file time as milliseconds since the Unix epoch.
int64_t FileTimeToUnixMSecs(uint64_t fileTime);
// A Unix time (seconds, nanoseconds) as a file time.
uint64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);

inline bool IsNullGUID(const TGUID& g) { return g == GUID_NULL; }
