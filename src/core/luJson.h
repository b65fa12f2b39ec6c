#pragma once
// JSON for the Stream Deck link: parsing and the three member lookups on nlohmann::json, and a
// small compact writer with the two escaping rules the Stream Deck messages use.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

using TJsonValue = nlohmann::json;

// Texts nested deeper than this are not read as JSON, so nothing recurses deeply on them.
constexpr int JsonMaxDepth = 512;

// Parses a whole text as strict JSON; false when it is not JSON (the value is then left null).
bool ParseJson(const std::u16string& text, TJsonValue& value);
bool ParseJson(std::string_view utf8, TJsonValue& value);

// The member's value of any type; nullptr when it is missing or when value is not an object.
const TJsonValue* JsonObject(const TJsonValue* value, std::string_view name);
// A string's text; another type's compact JSON text; empty for a missing member or null.
std::u16string JsonText(const TJsonValue* value, std::string_view name);
// A number (rounded to the nearest integer), true/false as 1/0, a string holding a decimal
// integer; 0 for anything else.
int64_t JsonInteger(const TJsonValue* value, std::string_view name);

enum class TJsonEscaping {
  Minimal,  // only quotation mark, backslash and NUL
  Full,     // control characters, quotation mark, backslash, solidus, and everything from U+0080
};

void JsonEscapeTo(std::u16string& out, std::u16string_view text, TJsonEscaping escaping);

// An object built from name/value pairs (strings or nested objects), written compact.
class TJsonObject {
 public:
  TJsonObject& Add(std::u16string name, std::u16string text);
  TJsonObject& Add(std::u16string name, TJsonObject object);
  bool Empty() const { return FMembers.empty(); }
  std::u16string AsJson(TJsonEscaping escaping) const;
  void WriteTo(std::u16string& out, TJsonEscaping escaping) const;

 private:
  struct TMember {
    std::u16string Name;
    std::u16string Text;
    std::unique_ptr<TJsonObject> Object;  // set for a nested object
  };
  std::vector<TMember> FMembers;
};
