#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Folders.h"
#include "TextCodec.h"
#include "nvVersionInfo.h"

namespace {
TVERSION_INFO Version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  TVERSION_INFO v;
  v.IsValid = true;
  v.Major = major;
  v.Minor = minor;
  v.Release = release;
  v.Build = build;
  return v;
}

// Swaps in a record for the program's own version for the length of a test.
class OwnVersion {
 public:
  explicit OwnVersion(const TVERSION_INFO& v) : FSaved(ModuleVersionInfo) { ModuleVersionInfo = v; }
  ~OwnVersion() { ModuleVersionInfo = FSaved; }

 private:
  TVERSION_INFO FSaved;
};
}  // namespace

TEST(VersionInfo, OwnExecutableCarriesTheProjectVersion) {
  TVERSION_INFO info;
  ASSERT_TRUE(ReadVersionInfo(Utf8ToUtf16(ExecutablePath()), info));
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.Major, LU_TEST_VERSION_MAJOR);
  EXPECT_EQ(info.Minor, LU_TEST_VERSION_MINOR);
  EXPECT_EQ(info.Release, LU_TEST_VERSION_RELEASE);
  EXPECT_EQ(info.Build, LU_TEST_VERSION_BUILD);
  EXPECT_EQ(info.VersionStr, IntToStr(LU_TEST_VERSION_MAJOR) + u"." + IntToStr(LU_TEST_VERSION_MINOR));
  // The strings are kept under another language than the one looked up.
  EXPECT_EQ(info.Copyrights, u"");
  // Filled once before main: the process-wide record matches.
  EXPECT_TRUE(ModuleVersionInfo.IsValid);
  EXPECT_EQ(ModuleVersionInfo.Build, info.Build);
}

TEST(VersionInfo, ReadsTheRecordOfAnotherProgram) {
  TVERSION_INFO info;
  ASSERT_TRUE(ReadVersionInfo(Utf8ToUtf16(LU_VERSION_FIXTURE), info));
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.Major, 3);
  EXPECT_EQ(info.Minor, 2);
  EXPECT_EQ(info.Release, 0);
  EXPECT_EQ(info.Build, 117);
  EXPECT_TRUE(info.PrivateBuild);
  EXPECT_EQ(info.VersionStr, u"3.2");
  // Only the strings kept for U.S. English, code page 1252.
  EXPECT_EQ(info.Copyrights, u"Copyright (C) Fixture");
  EXPECT_EQ(info.ProductName, u"Version fixture");
}

TEST(VersionInfo, FilesWithoutARecordLeaveItCleared) {
  // A file of its own: two runs at once on one machine must not share it.
  char tmpl[] = "/tmp/lu-version-test.XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  const char content[] = "no record here";
  ASSERT_EQ(::write(fd, content, sizeof content - 1), static_cast<ssize_t>(sizeof content - 1));
  ::close(fd);
  std::string text = tmpl;
  for (const std::string& path : {text, std::string("/nonexistent/file"), std::string("/bin/sh")}) {
    TVERSION_INFO info = Version(9, 9, 9, 9);
    EXPECT_FALSE(ReadVersionInfo(Utf8ToUtf16(path), info)) << path;
    EXPECT_FALSE(info.IsValid);
    EXPECT_EQ(info.Major, 0);
    EXPECT_EQ(info.Build, 0);
  }
  std::remove(text.c_str());
}

TEST(VersionInfo, VersionTexts) {
  {
    OwnVersion own(Version(3, 2, 1, 117));
    EXPECT_EQ(GetVersionString(u""), u"3.2 build 117");
    EXPECT_EQ(GetVersionString(u"v"), u"v3.2 build 117");
    // Another record with release 0 gets no suffix while the program's own release is not 0.
    EXPECT_EQ(FormatVersion(Version(1, 0, 0, 5)), u"1.0 build 5");
    EXPECT_EQ(FormatVersion(Version(1, 0, 0, 65535)), u"1.0 build 65535");
  }
  {
    OwnVersion own(Version(3, 2, 0, 117));
    EXPECT_EQ(GetVersionString(u"v"), u"v3.2 build 117 beta");
  }
  {
    OwnVersion own(TVERSION_INFO{});
    EXPECT_EQ(GetVersionString(u""), u"0.0 build 0 beta");
  }
}

TEST(VersionInfo, OperatingSystemRecord) {
  EXPECT_EQ(OSVersionInfo.dwOSVersionInfoSize, sizeof(TOSVersionInfoEx));
  EXPECT_GT(OSVersionInfo.dwMajorVersion, 0u);
  // The numbers of the running kernel's release, as the kernel itself reports it.
  std::string release;
  std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
  const std::string numbers = std::to_string(OSVersionInfo.dwMajorVersion) + "." +
                              std::to_string(OSVersionInfo.dwMinorVersion) + "." +
                              std::to_string(OSVersionInfo.dwBuildNumber);
  EXPECT_EQ(release.substr(0, release.find_first_not_of("0123456789.")), numbers) << release;
  EXPECT_EQ(OSVersionInfo.wProductType, VER_NT_WORKSTATION);
}
