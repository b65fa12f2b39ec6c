/*
 * Table-driven checks of the support helpers: trailing-character trimming, token and line cutting,
 * character search, the data folder taken from XDG_DATA_HOME, file-stream creation while another
 * holder has the file, file-time conversion, null GUID detection and lenient Base64 decoding. Each
 * table row goes to one helper, and a failure prints that row's input converted to UTF-8.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "TextCodec.h"
#include "nvBase64.h"
#include "nvStringTools.h"
#include "nvTools.h"

// With add true, one backslash is appended only when none is there. With add false, every trailing
// backslash is removed, so a string of backslashes alone becomes empty. Empty input stays empty
// either way.
TEST(SupportTools, AdjustTrailingChar) {
  struct Case {
    const char16_t* text;
    bool add;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\logs", true, u"C:\\logs\\"}, {u"C:\\logs\\", true, u"C:\\logs\\"},
      {u"C:\\logs\\\\", false, u"C:\\logs"}, {u"\\\\\\", false, u""},
      {u"", true, u""},                   {u"", false, u""},
      {u"abc", false, u"abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AdjustTrailingChar(c.text, c.add, u'\\'), c.expected) << Utf16ToUtf8(c.text) << " " << c.add;
}

// With skip true, leading separators are dropped first, so "  Global 12" gives "Global" and leaves
// "12". Without skip, the first space ends an empty token. A nonzero pos cuts there instead:
// "abc;def" with pos 2 gives "a" and leaves "c;def".
TEST(SupportTools, TokenCutters) {
  struct Case {
    const char16_t* text;
    const char16_t* sep;
    int32_t pos;
    bool skip;
    const char16_t* token;
    const char16_t* rest;
  } cases[] = {
      {u"  Global 12", u" ", 0, true, u"Global", u"12"},
      {u"  Global 12", u" ", 0, false, u"", u" Global 12"},
      {u"abc", u";", 0, false, u"abc", u""},
      {u"abc;def", u";", 2, false, u"a", u"c;def"},
      {u"abc;def", u";", 0, false, u"abc", u"def"},
      {u"abc", u"", 0, true, u"abc", u""},
      {u"ab", u";", 9, false, u"ab", u""},  // a position past the end takes everything
      {u"   ", u" ", 0, true, u"", u""},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(FetchToken(text, c.sep, c.pos, c.skip), c.token) << Utf16ToUtf8(c.text);
    EXPECT_EQ(text, c.rest) << Utf16ToUtf8(c.text);
  }
  // The whole two-character separator is removed. Once no separator remains, the call takes the
  // rest and empties the string.
  std::u16string lines = u"line1\r\nline2";
  EXPECT_EQ(FetchUntil(lines, u"\r\n", 0), u"line1");
  EXPECT_EQ(lines, u"line2");
  EXPECT_EQ(FetchUntil(lines, u"\r\n", 0), u"line2");
  EXPECT_EQ(lines, u"");
  std::u16string t = u"x.y";
  EXPECT_EQ(FetchUntil(t, u"", 0), u"x.y");
  EXPECT_EQ(t, u"");
}

// Positions are 1-based: in "a.b.c" the dots sit at 2 and 4. A start of 0, a negative start, or
// one at or past the last dot gives 0.
TEST(SupportTools, PosCharFrom) {
  struct Case {
    const char16_t* text;
    int32_t start;
    int32_t expected;
  } cases[] = {{u"a.b.c", 3, 4}, {u"a.b.c", 1, 2}, {u"a.b.c", 0, 0}, {u"a.b.c", 6, 0},
               {u"a.b.c", 5, 0}, {u"", 1, 0},      {u"a.b.c", -3, 0}};
  for (const auto& c : cases) EXPECT_EQ(PosCharFrom(c.text, u'.', c.start), c.expected) << c.start;
}

TEST(SupportTools, GetAppDataFolder) {
  // The previous value is restored or unset at the end so later tests see the environment
  // unchanged. Both forms, with and without the trailing slash, must yield exactly one separator.
  const char* old = getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/srv/data/", 1);
  EXPECT_EQ(GetAppDataFolder(), u"/srv/data/Norvane/Lumora/");
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(GetAppDataFolder(), u"/srv/data/Norvane/Lumora/");
  old ? setenv("XDG_DATA_HOME", saved.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

// mkdtemp gives each run its own directory, and the final rm removes it with everything the test
// created.
TEST(SupportTools, TryCreateFileStreamKeepsTheVariableOnFailure) {
  char tmpl[] = "/tmp/lu-tools-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::u16string name = Utf8ToUtf16(dir + "/held.log");
  std::unique_ptr<TFileStream> first;
  ASSERT_TRUE(TryCreateFileStream(name, 0xFF20, first));
  TFileStream* keep = first.get();
  // Another holder denying writers: a second open for writing fails and leaves the variable alone.
  std::unique_ptr<TFileStream> second = std::move(first);
  std::unique_ptr<TFileStream> probe;
  EXPECT_FALSE(TryCreateFileStream(name, 0x22, second));
  EXPECT_EQ(second.get(), keep);
  // A path inside a directory that does not exist fails and leaves the empty pointer empty.
  EXPECT_FALSE(TryCreateFileStream(Utf8ToUtf16(dir + "/missing/x.log"), 0x22, probe));
  EXPECT_EQ(probe, nullptr);
  second.reset();
  // Once the first holder is released, the same open succeeds.
  EXPECT_TRUE(TryCreateFileStream(name, 0x22, probe));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SupportTools, FileTimeAndNullGuid) {
  // 2021-06-01 12:30:45.500 UTC as a file time stays in UTC.
  TDateTimeParts p = DecodeDateTime(FileTimeAsDateTime(UnixTimeToFileTime(1622550645, 500000000)));
  EXPECT_EQ(p.Year, 2021);
  EXPECT_EQ(p.Month, 6);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 12);
  EXPECT_EQ(p.Minute, 30);
  EXPECT_EQ(p.Second, 45);
  EXPECT_EQ(p.MilliSecond, 500);
  // One conversion serves both directions and the age of a file.
  EXPECT_EQ(FileTimeToUnixMSecs(UnixTimeToFileTime(1622550645, 500000000)), 1622550645500);
  // The file-time origin lies this many milliseconds before the Unix epoch.
  EXPECT_EQ(FileTimeToUnixMSecs(0), -11644473600000);
  EXPECT_EQ(FileTimeAsDateTime(UnixTimeToFileTime(0, 0)), static_cast<double>(UnixDateDelta));
  // A value-initialized GUID counts as null; one nonzero byte in its last field is enough to
  // change that.
  TGUID g{};
  EXPECT_TRUE(IsNullGUID(g));
  g.D4[7] = 1;
  EXPECT_FALSE(IsNullGUID(g));
}

// Inputs of 3, 2 and 1 bytes cover zero, one and two pad marks; each encoded result must also
// decode back.
TEST(Base64, EncodeAndLenientDecode) {
  struct Enc {
    const char* in;
    const char* out;
  } enc[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"foobar", "Zm9vYmFy"}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : enc) {
    EXPECT_EQ(Base64Encode(c.in), c.out);
    EXPECT_EQ(Base64Decode(c.out), c.in);
  }
  struct Dec {
    std::string in;
    std::string out;
  } dec[] = {
      {"YW=j", "a"},                                          // a pad mark in the third place ends the group
      {"YWJjYQ", "abc"},                                      // a short last group is ignored
      {"YWJj\r\nYQ==", std::string("abcaf\x10", 6)},          // the break keeps the previous group's values
      {"YQ", ""},
      {"Y", ""},
      {"\r\n\r\n", std::string("\0\0\0", 3)},                 // nothing carried into the first group
      {"YQ==YWJj", "aabc"},                                   // decoding goes on after a padded group
  };
  for (const auto& c : dec) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
  // All 256 byte values, zero and high bytes included, survive a round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  char buf[8];
  // The buffer forms return the count written: 2 input bytes give 4 characters, and "YWJjYQ=="
  // gives 4 bytes.
  EXPECT_EQ(Base64EncodeBuffer("ab", buf, 2), 4);
  EXPECT_EQ(Base64DecodeBuffer("YWJjYQ==", buf, 8), 4);
}
