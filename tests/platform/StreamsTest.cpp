/*
 * Checks the memory and file streams, directory creation, the data-folder lookup and GUID text
 * against expected results. The TempDir fixture makes a fresh private directory under /tmp for
 * each test and deletes it afterwards, so the file tests never see each other's files. The folder
 * test changes two environment variables and puts them back as they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Folders.h"
#include "Guid.h"
#include "Streams.h"

namespace {
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so tmpl must be a writable array; a null result stops
    // the test before FDir is set.
    char tmpl[] = "/tmp/lu-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + FDir + "'").c_str()); }
  std::string FDir;
};
}  // namespace

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  m.SetPosition(1);
  char buf[8] = {};
  // From position 1 of a 5-byte stream only 4 bytes remain, so Read returns 4 of the 8 asked and
  // throws nothing; at the end it returns 0.
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(m.Read(buf, 8), 0);
  m.SetPosition(3);
  // ReadBuffer, unlike Read, needs the full count: from position 3 only 2 of 3 bytes remain, so it
  // throws.
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  m.SetSize(2);
  // Shrinking to 2 pulls the position back from 3 to the new end.
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(m.Size(), 2);
}

TEST_F(TempDir, FileStreamModesAndSharing) {
  std::string name = FDir + "/a.log";
  // The file does not exist yet, so opening it without fmCreate throws.
  EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
  {
    TFileStream created(name, fmCreate | fmShareDenyWrite);
    created.WriteBuffer("abc", 3);
    EXPECT_TRUE(created.FlushToDisk());
    // While the file is held denying writers, a second writer is refused and the file is not emptied.
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(name, fmCreate | fmShareDenyWrite), EFOpenError);
    TFileStream reader(name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(reader.Size(), 3);
  }
  struct stat st{};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The created file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TFileStream again(name, fmOpenReadWrite | fmShareDenyWrite);
  again.Seek(0, TSeekOrigin::soEnd);
  again.WriteBuffer("d", 1);
  EXPECT_EQ(again.Size(), 4);
}

TEST_F(TempDir, ForceDirectoriesMakesPrivateLevels) {
  std::string path = FDir + "/x/y/z";
  EXPECT_TRUE(ForceDirectories(path));
  struct stat st{};
  ASSERT_EQ(stat((FDir + "/x/y").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ForceDirectories(path));  // already there
  ASSERT_EQ(std::system(("touch '" + FDir + "/file'").c_str()), 0);
  EXPECT_FALSE(ForceDirectories(FDir + "/file/sub"));
}

TEST(Folders, LocalAppDataFromEnvironment) {
  const char* oldXdg = getenv("XDG_DATA_HOME");
  const char* oldHome = getenv("HOME");
  std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/data/x");
  setenv("XDG_DATA_HOME", "relative", 1);  // a relative XDG path is ignored
  setenv("HOME", "/home/op/", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/home/op/.local/share");
  // Each variable gets back its old value, or is unset if it had none, so later tests see the
  // environment unchanged.
  oldXdg ? setenv("XDG_DATA_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

TEST(Guid, StringFormsAndRandom) {
  TGUID g;
  ASSERT_TRUE(TryStringToGUID(u"{0a1B2c3D-4e5F-6789-abCD-ef0123456789}", g));
  EXPECT_EQ(g.D1, 0x0A1B2C3Du);
  EXPECT_EQ(g.D4[7], 0x89);
  EXPECT_EQ(GUIDToString(g), u"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}");
  TGUID keep = g;
  for (const char16_t* bad : {u"", u"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", u"{0A1B2C3D-4E5F-6789-ABCD-EF012345678G}",
                              u"{0A1B2C3D+4E5F-6789-ABCD-EF0123456789}"}) {
    EXPECT_FALSE(TryStringToGUID(bad, g));
    EXPECT_EQ(g, keep);
  }
  EXPECT_FALSE(CreateGUID() == CreateGUID());
}
