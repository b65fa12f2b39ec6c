/*
 * Tests the JSON helpers: the escaper in its minimal and full modes, the compact object writer,
 * the lookups that read a member as text, as an integer or as a nested object, and the parser. The
 * parser must reject malformed text, invalid UTF-8, lone surrogates and nesting deeper than
 * JsonMaxDepth.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TextCodec.h"
#include "luJson.h"

namespace {

// JsonEscapeTo appends to out, which starts empty here, so the result holds only the escaped text.
std::u16string Escaped(std::u16string_view text, TJsonEscaping escaping) {
  std::u16string out;
  JsonEscapeTo(out, text, escaping);
  return out;
}

}  // namespace

TEST(JsonWriter, EscapingRules) {
  struct TCase {
    std::u16string In;
    std::u16string Minimal;
    std::u16string Full;
  };
  const TCase cases[] = {
      {u"plain text", u"plain text", u"plain text"},
      {u"a\"b\\c", u"a\\\"b\\\\c", u"a\\\"b\\\\c"},
      {u"a/b", u"a/b", u"a\\/b"},
      {std::u16string(u"x\0y", 3), u"x\\u0000y", u"x\\u0000y"},
      {u"\b\t\n\f\r", u"\b\t\n\f\r", u"\\b\\t\\n\\f\\r"},
      {u"\x01\x1f", u"\x01\x1f", u"\\u0001\\u001f"},
      {u"\x7f", u"\x7f", u"\x7f"},
      {u"\u00e9\u20ac", u"\u00e9\u20ac", u"\\u00e9\\u20ac"},
      // Each unit of a surrogate pair on its own, lower-case digits.
      {u"\U0001F600", u"\U0001F600", u"\\ud83d\\ude00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(Escaped(c.In, TJsonEscaping::Minimal)), Utf16ToUtf8(c.Minimal)) << Utf16ToUtf8(c.In);
    EXPECT_EQ(Utf16ToUtf8(Escaped(c.In, TJsonEscaping::Full)), Utf16ToUtf8(c.Full)) << Utf16ToUtf8(c.In);
  }
}

TEST(JsonWriter, CompactObjectsWithNestedObjects) {
  TJsonObject inner;
  TJsonObject obj;
  // Add returns the object, so the calls chain. Members keep the order in which they were added,
  // and keys are escaped like values.
  obj.Add(u"event", u"setTitle").Add(u"payload", std::move(inner)).Add(u"k/", u"v\n");
  EXPECT_EQ(Utf16ToUtf8(obj.AsJson(TJsonEscaping::Full)), R"({"event":"setTitle","payload":{},"k\/":"v\n"})");
  EXPECT_EQ(Utf16ToUtf8(obj.AsJson(TJsonEscaping::Minimal)), "{\"event\":\"setTitle\",\"payload\":{},\"k/\":\"v\n\"}");
  EXPECT_EQ(Utf16ToUtf8(TJsonObject().AsJson(TJsonEscaping::Full)), "{}");
}

// JsonText writes a value that is no string as compact JSON, and gives empty text for null or a
// missing member. JsonInteger rounds to the nearest integer (2.6 gives 3, -2.6 gives -3), gives 0
// for 1e300 and -1 for the largest unsigned 64-bit value, reads true as 1, and accepts strings
// only when they are plain decimal.
TEST(JsonLookups, ObjectTextAndInteger) {
  TJsonValue doc;
  ASSERT_TRUE(ParseJson(std::u16string(u"{\"s\":\"t\u00e9xt\",\"n\":7788,\"f\":2.6,\"neg\":-2.6,\"big\":1e300,"
                                       u"\"u\":18446744073709551615,\"t\":true,\"no\":false,\"z\":null,"
                                       u"\"is\":\"42\",\"hex\":\"$1F\",\"x\":\"0x1F\",\"sp\":\" 7\",\"bad\":\"4x\",\"o\":{\"a\":\"/\u00e9\"},"
                                       u"\"a\":[1,\"x\"]}"),
                        doc));
  struct TCase {
    const char* Name;
    const char* Text;
    int64_t Integer;
  };
  const TCase cases[] = {
      {"s", "t\xc3\xa9xt", 0},
      {"n", "7788", 7788},
      {"f", "2.6", 3},
      {"neg", "-2.6", -3},
      {"big", "1e+300", 0},
      {"u", "18446744073709551615", -1},
      {"t", "true", 1},
      {"no", "false", 0},
      {"z", "", 0},
      {"is", "42", 42},
      // Strings are read as decimal integers only.
      {"hex", "$1F", 0},
      {"x", "0x1F", 0},
      {"sp", " 7", 0},
      {"bad", "4x", 0},
      {"o", R"({"a":"\/\u00e9"})", 0},
      {"a", R"([1,"x"])", 0},
      {"missing", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(JsonText(&doc, c.Name)), c.Text) << c.Name;
    EXPECT_EQ(JsonInteger(&doc, c.Name), c.Integer) << c.Name;
  }

  // The object lookup gives a member of any type, and nothing on a value that is no object.
  ASSERT_NE(JsonObject(&doc, "n"), nullptr);
  EXPECT_EQ(JsonObject(&doc, "missing"), nullptr);
  EXPECT_EQ(JsonObject(JsonObject(&doc, "n"), "x"), nullptr);
  EXPECT_EQ(JsonObject(nullptr, "x"), nullptr);
  EXPECT_EQ(Utf16ToUtf8(JsonText(JsonObject(&doc, "o"), "a")), "/\xc3\xa9");
  EXPECT_EQ(JsonText(JsonObject(&doc, "s"), "a"), u"");
  EXPECT_EQ(JsonInteger(JsonObject(&doc, "s"), "a"), 0);
}

TEST(JsonParse, RejectsWhatIsNotJson) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct TCase {
    std::string Text;
    bool Parses;
  };
  const TCase cases[] = {
      {"{\"a\":1}", true},
      {"not json", false},
      {"", false},
      {"{\"a\":", false},
      {"{\"a\":1} trailing", false},
      {"{'a':1}", false},
      {"{\"a\":\"\xff\xfe\"}", false},
      {"{\"a\":\"\\ud800\"}", false},
      {nested(JsonMaxDepth), true},
      {nested(JsonMaxDepth + 1), false},
      {nested(200000), false},
      // Brackets inside strings do not count as nesting.
      {"{\"a\":\"" + std::string(5000, '[') + "\"}", true},
      {"\"" + std::string(1 << 20, 'x') + "\"", true},
  };
  for (const auto& c : cases) {
    // v starts as 5, so a failed parse can be seen to leave null in it.
    TJsonValue v = 5;
    // Only the first 40 characters are printed, because some inputs are a megabyte long.
    EXPECT_EQ(ParseJson(c.Text, v), c.Parses) << c.Text.substr(0, 40);
    if (!c.Parses) {
      EXPECT_TRUE(v.is_null());
    }
  }
}
