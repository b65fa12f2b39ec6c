/*
 * Tests TRegistry, which keeps each key as a values.reg file in registry-export text under
 * XDG_CONFIG_HOME, so SOFTWARE\Norvane\app maps to config/Norvane/app. Typed values round-trip,
 * names match regardless of letter case, reads of the wrong type throw ERegistryException, and a
 * rewrite keeps lines it cannot parse. Key parts are escaped so nothing lands outside the store,
 * files that are not UTF-8 text are read but never written, and all binary values of a key are
 * read or written in one go.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>

#include "Registry.h"

namespace {

class RegistryStore : public ::testing::Test {
 protected:
  // Root is only named here; the first OpenKey with create set makes it.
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
  // Walks Base rather than Root, so a file written beside or above the store would show up.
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
  // Without the create flag a missing key does not open.
  EXPECT_FALSE(reg.OpenKey(u"SOFTWARE\\Norvane\\app", false));
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Norvane\\app", true));
  reg.WriteInteger(u"LogLevelInfoLevel", 6);
  reg.WriteInteger(u"Mask", -1);
  const uint8_t bytes[8] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20};
  reg.WriteBinaryData(u"id \"q\" \\ \n", bytes, 8);
  reg.WriteString(u"Text", u"a \"b\" \\ \u00E9");
  // The value 7 replaces 6 under the first spelling, and the file keeps one line for it.
  reg.WriteInteger(u"loglevelinfolevel", 7);  // names ignore letter case

  const std::string file = Root + "/Norvane/app/values.reg";
  // A new file uses LF endings. Dwords are eight hex digits, so -1 is ffffffff. Quotes and
  // backslashes are escaped, a newline in a name becomes \x0A, binary data is lowercase
  // comma-separated hex, and text is UTF-8.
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
  // Four names, since the case-folded duplicate counts once.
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

// Written by hand with CRLF endings; the hex value continues on the next line after a trailing
// backslash, giving 10 bytes.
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

  // Each case reads a value as a type it does not hold, a malformed dword, a hex(7) value, 10
  // bytes into an 8-byte buffer, or a missing name; every one throws.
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
  EXPECT_NE(Read(Root + "/Vendor/hand/values.reg").find("\"multi\"=hex(7):41,00,00,00\r\n"), std::string::npos);
}

// A part that is ".." or holds a slash is percent-escaped, so SOFTWARE\..\..\escape becomes
// %2E%2E/%2E%2E/escape below Root, and KeyExists finds it by its original name.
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

// The comment line, the open-quote line, the free text and the two-line hex value all survive a
// rewrite, as do the CRLF endings. Replacing keeps a value's place and first spelling, appending
// adds a line at the end, and deleting Blob removes both of its lines.
TEST_F(RegistryStore, RewriteKeepsTheLinesItCannotParse) {
  std::filesystem::create_directories(Root + "/Vendor/kept");
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; settings tuned by hand\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\kept]\r\n"
      "\"Level\"=dword:00000003\r\n"
      "\"broken\r\n"
      "this line means nothing\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "\"twice\"=dword:00000001\r\n";
  struct TCase {
    const char* Name;
    std::function<void(TRegistry&)> Change;
    std::string Expected;  // the file after the change
  };
  const TCase cases[] = {
      {"replace in place", [](TRegistry& r) { r.WriteInteger(u"level", 7); },
       "Windows Registry Editor Version 5.00\r\n\r\n; settings tuned by hand\r\n"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\kept]\r\n\"Level\"=dword:00000007\r\n\"broken\r\n"
       "this line means nothing\r\n\"Blob\"=hex:01,02,\\\r\n  03\r\n\"TWICE\"=dword:00000002\r\n"},
      {"append", [](TRegistry& r) { r.WriteString(u"New", u"x"); },
       "Windows Registry Editor Version 5.00\r\n\r\n; settings tuned by hand\r\n"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\kept]\r\n\"Level\"=dword:00000003\r\n\"broken\r\n"
       "this line means nothing\r\n\"Blob\"=hex:01,02,\\\r\n  03\r\n\"TWICE\"=dword:00000002\r\n\"New\"=\"x\"\r\n"},
      {"delete", [](TRegistry& r) { EXPECT_TRUE(r.DeleteValue(u"blob")); },
       "Windows Registry Editor Version 5.00\r\n\r\n; settings tuned by hand\r\n"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\kept]\r\n\"Level\"=dword:00000003\r\n\"broken\r\n"
       "this line means nothing\r\n\"TWICE\"=dword:00000002\r\n"},
  };
  // Each case starts from the same file, so the changes do not accumulate.
  for (const auto& c : cases) {
    // The first "twice" is shadowed by the second: the rewrite leaves it out.
    std::ofstream(Root + "/Vendor/kept/values.reg", std::ios::binary | std::ios::trunc)
        << head << "\"TWICE\"=dword:00000002\r\n";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Vendor\\kept", false));
    EXPECT_EQ(reg.ReadInteger(u"twice"), 2) << c.Name;
    c.Change(reg);
    EXPECT_EQ(Read(Root + "/Vendor/kept/values.reg"), c.Expected) << c.Name;
  }
}

// UTF-16 with a byte-order mark in either order and Latin-1 text are decoded for reading, while
// UTF-16 without a mark is not. For each of these files every write throws, DeleteValue returns
// false and the bytes stay as they were.
TEST_F(RegistryStore, FileThatIsNoUtf8TextIsReadButNeverRewritten) {
  // As the system's registry editor exports: UTF-16 little-endian with a byte-order mark.
  const std::u16string exported =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\wide]\r\n"
      u"\"LogLevelInfoLevel\"=dword:00000005\r\n\"Name\"=\"caf\u00e9\"\r\n";
  std::string utf16le = "\xFF\xFE";
  std::string utf16be = "\xFE\xFF";
  // Each code unit is split into its low and high byte in both orders; every character here fits
  // one code unit.
  for (char16_t c : exported) {
    utf16le += static_cast<char>(c & 0xFF);
    utf16le += static_cast<char>(c >> 8);
    utf16be += static_cast<char>(c >> 8);
    utf16be += static_cast<char>(c & 0xFF);
  }
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Readable;  // the values read back
  } cases[] = {
      {"UTF-16 LE", utf16le, true},
      {"UTF-16 BE", utf16be, true},
      {"UTF-16 without mark", utf16le.substr(2), false},
      {"Latin-1", "\"Name\"=\"caf\xE9\"\n\"LogLevelInfoLevel\"=dword:00000005\n", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Root + "/Vendor/wide");
    std::filesystem::create_directories(Root + "/Vendor/wide");
    const std::string file = Root + "/Vendor/wide/values.reg";
    std::ofstream(file, std::ios::binary) << c.Bytes;
    TRegistry reg;
    // Opening with create set succeeds on the existing folder, whatever the file's encoding.
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Vendor\\wide", true)) << c.Name;
    if (c.Readable) {
      EXPECT_EQ(reg.ReadInteger(u"LogLevelInfoLevel"), 5) << c.Name;
    }
    const uint8_t one[8] = {1};
    EXPECT_THROW(reg.WriteInteger(u"LogLevelComponents", 0), ERegistryException) << c.Name;
    EXPECT_THROW(reg.WriteString(u"Name", u"x"), ERegistryException) << c.Name;
    EXPECT_THROW(reg.WriteAllBinaryData({{u"id", {one, one + 8}}}), ERegistryException) << c.Name;
    EXPECT_FALSE(reg.DeleteValue(u"Name")) << c.Name;
    EXPECT_EQ(Read(file), c.Bytes) << c.Name;
  }
  // A UTF-8 byte-order mark is still UTF-8 text: it stays, and the file can be written.
  std::ofstream(Root + "/Vendor/wide/values.reg", std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF\"a\"=dword:00000001\n";
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Vendor\\wide", false));
  EXPECT_EQ(reg.ReadInteger(u"a"), 1);
  reg.WriteInteger(u"a", 2);
  EXPECT_EQ(Read(Root + "/Vendor/wide/values.reg"), "\xEF\xBB\xBF\"a\"=dword:00000002\n");
}

// The first write keeps the given order. A later write merges into it: existing names keep their
// place, new names are appended, and an empty vector is stored as hex: with no bytes.
TEST_F(RegistryStore, AllBinaryValuesInOneReadingAndOneWrite) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Vendor\\times", true));
  EXPECT_TRUE(reg.ReadAllBinaryData().empty());
  const TRegBinaryValues first = {{u"b", {1, 2}}, {u"A", {3}}, {u"c", {}}};
  reg.WriteAllBinaryData(first);
  EXPECT_EQ(reg.ReadAllBinaryData(), first);
  // Names ignore letter case: "a" replaces "A" where it stands, under its first spelling.
  reg.WriteAllBinaryData({{u"a", {9}}, {u"d", {4, 4}}});
  const TRegBinaryValues second = {{u"b", {1, 2}}, {u"A", {9}}, {u"c", {}}, {u"d", {4, 4}}};
  EXPECT_EQ(reg.ReadAllBinaryData(), second);
  EXPECT_EQ(Read(Root + "/Vendor/times/values.reg"),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\times]\n"
            "\"b\"=hex:01,02\n\"A\"=hex:09\n\"c\"=hex:\n\"d\"=hex:04,04\n");
  // One value of another type spoils the whole reading.
  reg.WriteInteger(u"e", 1);
  EXPECT_THROW(reg.ReadAllBinaryData(), ERegistryException);
}
