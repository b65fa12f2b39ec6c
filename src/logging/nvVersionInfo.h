#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct TVERSION_INFO {
  bool IsValid = false;
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool PrivateBuild = false;
  std::u16string Copyrights;
  std::u16string ProductName;
  std::u16string VersionStr;
};

// The layout of the operating system's extended version record, filled from uname.
struct TOSVersionInfoEx {
  uint32_t dwOSVersionInfoSize = 0;
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
  uint16_t wServicePackMajor = 0;
  uint16_t wServicePackMinor = 0;
  uint16_t wSuiteMask = 0;
  uint8_t wProductType = 0;
  uint8_t wReserved = 0;
};

constexpr uint8_t VER_NT_WORKSTATION = 1;
constexpr uint8_t VER_NT_DOMAIN_CONTROLLER = 2;
constexpr uint8_t VER_NT_SERVER = 3;

// The version record an executable carries in its ".nvversion" section: the four version
// numbers, the flag mask and flags, then "language\name=value" strings, each ended by a zero byte.
struct TVersionRecord {
  char Magic[8];
  uint16_t Major, Minor, Release, Build;
  uint32_t FlagsMask, Flags;
  char Strings[240];
};

inline constexpr char kVersionRecordMagic[8] = {'N', 'V', 'V', 'E', 'R', 'S', 'N', '1'};

template <size_t N>
constexpr TVersionRecord MakeVersionRecord(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
                                           uint32_t flagsMask, uint32_t flags, const char (&strings)[N]) {
  static_assert(N <= sizeof(TVersionRecord::Strings), "the strings do not fit the record");
  TVersionRecord r{};
  for (size_t i = 0; i < sizeof r.Magic; ++i) r.Magic[i] = kVersionRecordMagic[i];
  r.Major = major;
  r.Minor = minor;
  r.Release = release;
  r.Build = build;
  r.FlagsMask = flagsMask;
  r.Flags = flags;
  for (size_t i = 0; i < N; ++i) r.Strings[i] = strings[i];
  return r;
}

extern TVERSION_INFO ModuleVersionInfo;
extern TOSVersionInfoEx OSVersionInfo;

// Reads the version record compiled into an executable file; false when the file has none.
bool ReadVersionInfo(const std::u16string& fileName, TVERSION_INFO& info);
void LoadModuleVersionInfo();
void LoadOSVersionInfo();
std::u16string FormatVersion(const TVERSION_INFO& info);
std::u16string GetBetaSuffix();
std::u16string GetVersionString(const std::u16string& prefix);
