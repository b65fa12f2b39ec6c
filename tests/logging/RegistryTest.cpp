#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "Registry.h"

namespace {

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/luregtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Base = tmpl;
    Root = Base + "/config";
    setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Base, ec);
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::set<std::string> AllPaths() const {
    std::set<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Base)) paths.insert(e.path().string());
    return paths;
  }
  std::string Base, Root;
};

}  // namespace

TEST_F(RegistryStore, TypedValuesRoundTripAsRegText) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(u"SOFTWARE\\Norvane\\app", false));
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Norvane\\app", true));
  reg.WriteInteger(u"LogLevelInfoLevel", 6);
  reg.WriteInteger(u"Mask", -1);
  const uint8_t bytes[8] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20};
  reg.WriteBinaryData(u"id \"q\" \\ \n", bytes, 8);
  reg.WriteString(u"Text", u"a \"b\" \\ \u00E9");
  reg.WriteInteger(u"loglevelinfolevel", 7);  // names ignore letter case

  const std::string file = Root + "/Norvane/app/values.reg";
  EXPECT_EQ(Read(file),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\app]\n"
            "\"LogLevelInfoLevel\"=dword:00000007\n"
            "\"Mask\"=dword:ffffffff\n"
            "\"id \\\"q\\\" \\\\ \\x0A\"=hex:00,01,7f,80,fe,ff,10,20\n"
            "\"Text\"=\"a \\\"b\\\" \\\\ \xC3\xA9\"\n");

  TRegistry again;
  ASSERT_TRUE(again.OpenKey(u"SOFTWARE\\Norvane\\app", false));
  EXPECT_EQ(again.ReadInteger(u"LOGLEVELINFOLEVEL"), 7);
  EXPECT_EQ(again.ReadInteger(u"Mask"), -1);
  uint8_t back[8] = {};
  EXPECT_EQ(again.ReadBinaryData(u"id \"q\" \\ \n", back, 8), 8);
  EXPECT_EQ(0, memcmp(back, bytes, 8));
  EXPECT_EQ(again.ReadString(u"text"), u"a \"b\" \\ \u00E9");
  EXPECT_EQ(again.GetValueNames().size(), 4u);
  EXPECT_TRUE(again.DeleteValue(u"mask"));
  EXPECT_FALSE(again.ValueExists(u"Mask"));

  // Private to the user; no temporary file stays behind.
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((Root + "/Norvane/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : std::filesystem::directory_iterator(Root + "/Norvane/app"))
    EXPECT_EQ(e.path().filename(), "values.reg");
}

TEST_F(RegistryStore, WrongTypeRaises) {
  std::filesystem::create_directories(Root + "/Vendor/hand");
  std::ofstream(Root + "/Vendor/hand/values.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\hand]\r\n"
         "\"int\"=dword:00000105\r\n"
         "\"text\"=\"six\"\r\n"
         "\"long\"=hex:01,02,03,04,05,06,07,08,\\\r\n  09,0a\r\n"
         "\"bad\"=dword:zz\r\n"
         "\"multi\"=hex(7):41,00,00,00\r\n";
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Vendor\\hand", false));
  EXPECT_EQ(reg.ReadInteger(u"int"), 0x105);
  EXPECT_EQ(reg.GetDataSize(u"long"), 10);
  uint8_t buf[16] = {};
  EXPECT_EQ(reg.ReadBinaryData(u"long", buf, sizeof buf), 10);
  EXPECT_EQ(buf[9], 0x0a);

  struct Case {
    const char16_t* name;
    int kind;  // 0 integer, 1 string, 2 binary into 8 bytes
  } cases[] = {
      {u"text", 0}, {u"int", 1}, {u"long", 0}, {u"bad", 0}, {u"multi", 2}, {u"long", 2}, {u"missing", 0},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(
        {
          uint8_t small[8];
          if (c.kind == 0) reg.ReadInteger(c.name);
          if (c.kind == 1) reg.ReadString(c.name);
          if (c.kind == 2) reg.ReadBinaryData(c.name, small, sizeof small);
        },
        ERegistryException)
        << Utf16ToUtf8(c.name) << " " << c.kind;
  }
  // A value that cannot be read survives a write of another value unchanged.
  reg.WriteInteger(u"new", 1);
  EXPECT_NE(Read(Root + "/Vendor/hand/values.reg").find("\"multi\"=hex(7):41,00,00,00\n"), std::string::npos);
}

TEST_F(RegistryStore, KeyNamesStayInsideTheStore) {
  TRegistry reg;
  // Parts that would climb out or name a folder path are escaped, never followed.
  for (const char16_t* key : {u"SOFTWARE\\..\\..\\escape", u"SOFTWARE\\a/../../b", u"SOFTWARE\\.", u"..\\x"}) {
    ASSERT_TRUE(reg.OpenKey(key, true)) << Utf16ToUtf8(key);
    reg.WriteInteger(u"v", 1);
  }
  // Empty parts and an empty key open nothing.
  for (const char16_t* key : {u"SOFTWARE\\\\x", u"", u"SOFTWARE", u"\\"}) EXPECT_FALSE(reg.OpenKey(key, true));
  for (const auto& p : AllPaths()) EXPECT_EQ(p.compare(0, Root.size(), Root), 0) << p;
  EXPECT_TRUE(std::filesystem::exists(Root + "/%2E%2E/%2E%2E/escape/values.reg"));
  EXPECT_TRUE(std::filesystem::exists(Root + "/a%2F%2E%2E%2F%2E%2E%2Fb/values.reg"));
  EXPECT_TRUE(reg.KeyExists(u"SOFTWARE\\..\\..\\escape"));
  EXPECT_FALSE(reg.KeyExists(u"SOFTWARE\\nothing"));
}
