/*
 * Helpers for paths, text and time: the per-user data folder, adding or trimming a trailing
 * character, cutting tokens off the front of a string by 1-based positions where 0 means none,
 * opening file streams without raising, and file-time conversions.
 */
#include "nvTools.h"

#include "Folders.h"
#include "TextCodec.h"

std::u16string GetAppDataFolder() {
  std::string base = LocalAppDataFolder();
  if (base.empty()) return {};
  // AdjustTrailingChar leaves exactly one '/' between base and subfolder, whether or not base
  // already ended in one.
  return AdjustTrailingChar(Utf8ToUtf16(base), true, u'/') + u"Norvane/Lumora/";
}

std::u16string AdjustTrailingChar(const std::u16string& text, bool add, char16_t ch) {
  if (text.empty()) return text;
  // Adding puts on at most one ch. Removing, below, strips every trailing ch, so "a//" becomes
  // "a".
  if (add) return text.back() == ch ? text : text + ch;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ch) --end;
  return text.substr(0, end);
}

static int32_t FirstPos(const std::u16string& text, const std::u16string& sep) {
  // An empty separator counts as not found, which also keeps FetchToken's skip loop from spinning.
  if (sep.empty()) return 0;
  size_t p = text.find(sep);
  return p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

static std::u16string CutAt(std::u16string& text, int32_t position, size_t sepLen) {
  // position is 1-based and above 0: for "ab,cd" with "," at position 3, "ab" is returned and text
  // becomes "cd". The erase is clamped to the text's size.
  size_t keep = static_cast<size_t>(position - 1);
  std::u16string result = text.substr(0, keep);
  size_t drop = keep + sepLen;
  text.erase(0, drop < text.size() ? drop : text.size());
  return result;
}

std::u16string FetchToken(std::u16string& text, const std::u16string& separator, int32_t position, bool skip) {
  if (position <= 0) {
    position = FirstPos(text, separator);
    if (skip) {
      // ",,a" loses both leading separators before "a" is cut. Skipping happens only when no
      // position was given.
      while (position == 1) {
        text.erase(0, separator.size());
        position = FirstPos(text, separator);
      }
    }
  }
  if (position <= 0) {
    std::u16string result;
    result.swap(text);
    return result;
  }
  return CutAt(text, position, separator.size());
}

int32_t PosCharFrom(const std::u16string& text, char16_t ch, int32_t start) {
  if (start < 1 || static_cast<size_t>(start) > text.size()) return 0;
  size_t p = text.find(ch, static_cast<size_t>(start - 1));
  return p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

bool TryCreateFileStream(const std::u16string& fileName, uint16_t mode, std::unique_ptr<TFileStream>& stream) {
  try {
    stream = std::make_unique<TFileStream>(fileName, mode);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {
constexpr int64_t kFileTimeToUnixSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
}

int64_t FileTimeToUnixMSecs(uint64_t fileTime) {
  // Divides 100-ns ticks by 10000 to get milliseconds, truncating, then shifts the epoch:
  // 116444736000000000 becomes 0.
  return static_cast<int64_t>(fileTime / 10000) - kFileTimeToUnixSeconds * 1000;
}

TDateTime FileTimeAsDateTime(uint64_t fileTime) {
  return MSecsToDateTime(FileTimeToUnixMSecs(fileTime) + UnixDateDelta * MSecsPerDay);
}

uint64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds) {
  // Nanoseconds below 100 ns are dropped: seconds 0 and nanoseconds 250 give 11644473600 × 10^7 +
  // 2.
  return static_cast<uint64_t>((seconds + kFileTimeToUnixSeconds) * 10000000LL + nanoseconds / 100);
}
