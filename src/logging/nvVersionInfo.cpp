/*
 * Reads a version record kept in an executable's ".nvversion" ELF section into TVERSION_INFO, and
 * fills two globals at start-up: the version read from ExecutablePath() and the kernel release
 * from uname. kOwnVersion places the record in this program, ReadRecord finds it and checks its
 * bounds, LookupString pulls "key=value" strings out of it, and the formatting functions build
 * display text from ModuleVersionInfo.
 */
#include "nvVersionInfo.h"

#include <elf.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <vector>

#include "Folders.h"
#include "TextCodec.h"

TVERSION_INFO ModuleVersionInfo;
TOSVersionInfoEx OSVersionInfo;

namespace {

constexpr uint32_t VS_FF_PRIVATEBUILD = 8;

// gnu::used keeps the record in the binary though nothing refers to it. The adjacent literals
// joined by \0 form one zero-separated list, and the zero-filled rest of Strings ends it.
[[gnu::used, gnu::section(".nvversion")]] constexpr TVersionRecord kOwnVersion =
    MakeVersionRecord(LU_VERSION_MAJOR, LU_VERSION_MINOR, LU_VERSION_RELEASE, LU_VERSION_BUILD, 0x3F, 0,
                      "0C0904E4\\LegalCopyright=Copyright (C) Norvane\0"
                      "0C0904E4\\ProductName=luStreamdeck");

bool ReadAt(std::ifstream& f, uint64_t off, void* dst, size_t n, uint64_t fileSize) {
  // Written as n > fileSize - off so that off + n cannot overflow.
  if (off > fileSize || n > fileSize - off) return false;
  f.seekg(static_cast<std::streamoff>(off));
  f.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
  return static_cast<size_t>(f.gcount()) == n;
}

// Finds the ".nvversion" section of a 64-bit ELF file; every offset read from the file is checked.
bool ReadRecord(const std::string& path, TVersionRecord& rec) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  uint64_t size = static_cast<uint64_t>(f.tellg());
  Elf64_Ehdr eh{};
  if (!ReadAt(f, 0, &eh, sizeof eh, size)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!ReadAt(f, eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr), size)) return false;
  const Elf64_Shdr& strs = sh[eh.e_shstrndx];
  if (strs.sh_size > (1u << 20)) return false;
  // The extra zero byte makes strcmp stop inside the buffer even if the last name lacks a
  // terminator. The 1 MiB cap above bounds this allocation.
  std::vector<char> names(strs.sh_size + 1, '\0');
  if (!ReadAt(f, strs.sh_offset, names.data(), strs.sh_size, size)) return false;
  for (const auto& s : sh) {
    // The first section with that name decides the result; later ones are never looked at.
    if (s.sh_name >= strs.sh_size || std::strcmp(&names[s.sh_name], ".nvversion") != 0) continue;
    if (s.sh_type == SHT_NOBITS || s.sh_size < sizeof rec) return false;
    if (!ReadAt(f, s.sh_offset, &rec, sizeof rec, size)) return false;
    return std::memcmp(rec.Magic, kVersionRecordMagic, sizeof kVersionRecordMagic) == 0;
  }
  return false;
}

std::u16string LookupString(const TVersionRecord& rec, const std::string& key) {
  std::string all(rec.Strings, sizeof rec.Strings);
  size_t i = 0;
  // An empty entry (two zero bytes in a row) or the end of the 240 bytes ends the list.
  while (i < all.size() && all[i]) {
    size_t end = all.find('\0', i);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(i, end - i);
    // Matching "key=" rather than key keeps "A" from matching "AB=x". A shorter entry simply
    // compares unequal.
    if (entry.compare(0, key.size() + 1, key + "=") == 0) return Utf8ToUtf16(entry.substr(key.size() + 1));
    i = end + 1;
  }
  return {};
}

std::atomic<bool> gModuleLoaded{false};

// Runs both loaders during static initialization. ModuleVersionInfo and OSVersionInfo are defined
// earlier in this file, so they are already constructed when written.
[[maybe_unused]] const bool kLoadedAtStart = (LoadModuleVersionInfo(), LoadOSVersionInfo(), true);

}  // namespace

bool ReadVersionInfo(const std::u16string& fileName, TVERSION_INFO& info) {
  // Cleared first, so a failure leaves IsValid false and every field empty.
  info = TVERSION_INFO{};
  try {
    TVersionRecord rec{};
    if (!ReadRecord(Utf16ToUtf8(fileName), rec)) return false;
    info.Major = rec.Major;
    info.Minor = rec.Minor;
    info.Release = rec.Release;
    info.Build = rec.Build;
    info.PrivateBuild = (rec.FlagsMask & rec.Flags & VS_FF_PRIVATEBUILD) != 0;
    // U.S. English, code page 1252, as the lookup always asked for.
    info.Copyrights = LookupString(rec, "040904E4\\LegalCopyright");
    info.ProductName = LookupString(rec, "040904E4\\ProductName");
    // Only major and minor: 3 and 12 give "3.12".
    info.VersionStr = IntToStr(info.Major) + u"." + IntToStr(info.Minor);
    info.IsValid = true;
    return true;
  } catch (...) {
    return false;
  }
}

void LoadModuleVersionInfo() {
  // Only the first call reads. Later ones return at once, even when that read failed.
  if (gModuleLoaded.exchange(true)) return;
  try {
    ReadVersionInfo(Utf8ToUtf16(ExecutablePath()), ModuleVersionInfo);
  } catch (...) {
  }
}

void LoadOSVersionInfo() {
  OSVersionInfo = TOSVersionInfoEx{};
  OSVersionInfo.dwOSVersionInfoSize = sizeof(TOSVersionInfoEx);
  utsname u{};
  if (uname(&u) != 0) return;
  unsigned a = 0, b = 0, c = 0;
  // Fields the release does not supply stay 0: "5.15" gives 5, 15, 0.
  std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
  OSVersionInfo.dwMajorVersion = a;
  OSVersionInfo.dwMinorVersion = b;
  OSVersionInfo.dwBuildNumber = c;
  OSVersionInfo.dwPlatformId = 2;
  OSVersionInfo.wProductType = VER_NT_WORKSTATION;
}

std::u16string GetBetaSuffix() { return ModuleVersionInfo.Release == 0 ? u" beta" : u""; }

std::u16string FormatVersion(const TVERSION_INFO& info) {
  // Major 2, Minor 5 and Build 118, with this module's Release at 0, give "2.5 build 118 beta".
  return IntToStr(info.Major) + u"." + IntToStr(info.Minor) + u" build " + IntToStr(info.Build) + GetBetaSuffix();
}

std::u16string GetVersionString(const std::u16string& prefix) { return prefix + FormatVersion(ModuleVersionInfo); }
