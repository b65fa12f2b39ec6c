/*
 * Parses JSON text into TJsonValue (nlohmann's type) after a nesting-depth pre-check, reads
 * members leniently as text or integers, and writes JSON back out through JsonEscapeTo in Minimal
 * or Full escaping. WriteValue re-serializes parsed values by hand so that strings and keys get
 * the same escaping as TJsonObject, an ordered builder of string and nested-object members.
 */
#include "luJson.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "TextCodec.h"

namespace {

// Nesting depth of a JSON-like text, strings skipped; stops counting past the limit.
bool NestingWithinLimit(std::string_view s) {
  // The count is only a guard against deep recursion in the parser; whether the text is valid JSON
  // is left to the parser.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // The backslash skips the next character, so an escaped quote like \" does not end the
      // string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Fails at the first opening bracket past the limit, before the parser ever sees the text.
      if (++depth > JsonMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Strings and keys are escaped here rather than taken from dump(), so the escaping argument
// decides their form.
void WriteValue(std::u16string& out, const TJsonValue& v, TJsonEscaping escaping) {
  switch (v.type()) {
    case TJsonValue::value_t::string:
      out += u'"';
      JsonEscapeTo(out, Utf8ToUtf16(v.get_ref<const std::string&>()), escaping);
      out += u'"';
      break;
    case TJsonValue::value_t::object: {
      out += u'{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += u',';
        first = false;
        out += u'"';
        JsonEscapeTo(out, Utf8ToUtf16(it.key()), escaping);
        out += u"\":";
        WriteValue(out, it.value(), escaping);
      }
      out += u'}';
      break;
    }
    case TJsonValue::value_t::array: {
      out += u'[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += u',';
        first = false;
        WriteValue(out, item, escaping);
      }
      out += u']';
      break;
    }
    default:
      // Numbers, true, false, null.
      out += Utf8ToUtf16(v.dump());
      break;
  }
}

}  // namespace

bool ParseJson(std::string_view utf8, TJsonValue& value) {
  // Cleared first: on any failure the caller gets null, not its previous value.
  value = nullptr;
  if (!NestingWithinLimit(utf8)) return false;
  // With exceptions off, malformed input yields a discarded value instead of a throw.
  TJsonValue parsed = TJsonValue::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (parsed.is_discarded()) return false;
  value = std::move(parsed);
  return true;
}

bool ParseJson(const std::u16string& text, TJsonValue& value) { return ParseJson(Utf16ToUtf8(text), value); }

// The result points into value and stays valid only while value is unchanged.
const TJsonValue* JsonObject(const TJsonValue* value, std::string_view name) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

std::u16string JsonText(const TJsonValue* value, std::string_view name) {
  const TJsonValue* member = JsonObject(value, name);
  // A missing member and a JSON null both give empty text, just like an empty string.
  if (!member || member->is_null()) return {};
  if (member->is_string()) return Utf8ToUtf16(member->get_ref<const std::string&>());
  std::u16string out;
  WriteValue(out, *member, TJsonEscaping::Full);
  return out;
}

int64_t JsonInteger(const TJsonValue* value, std::string_view name) {
  const TJsonValue* member = JsonObject(value, name);
  if (!member) return 0;
  // Every failure gives 0, so 0 cannot tell a missing member from a zero.
  switch (member->type()) {
    case TJsonValue::value_t::number_integer:
      return member->get<int64_t>();
    case TJsonValue::value_t::number_unsigned:
      return static_cast<int64_t>(member->get<uint64_t>());
    case TJsonValue::value_t::number_float: {
      // Rounds in the current rounding mode, by default to even: 2.5 gives 2, 3.5 gives 4.
      double d = std::nearbyint(member->get<double>());
      // Outside the 64-bit range (or not finite) there is no integer value to give.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
      return static_cast<int64_t>(d);
    }
    case TJsonValue::value_t::boolean:
      return member->get<bool>() ? 1 : 0;
    case TJsonValue::value_t::string: {
      int64_t v = 0;
      return TryDecimalStrToInt64(Utf8ToUtf16(member->get_ref<const std::string&>()), v) ? v : 0;
    }
    default:
      return 0;
  }
}

void JsonEscapeTo(std::u16string& out, std::u16string_view text, TJsonEscaping escaping) {
  static const char16_t kHex[] = u"0123456789abcdef";
  auto unicodeEscape = [&out](char16_t c) {
    out += u"\\u";
    out += kHex[(c >> 12) & 0xF];
    out += kHex[(c >> 8) & 0xF];
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  };
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        continue;
      case u'\\':
        out += u"\\\\";
        continue;
      default:
        break;
    }
    if (escaping == TJsonEscaping::Minimal) {
      if (c == 0)
        unicodeEscape(c);
      else
        out += c;
      continue;
    }
    switch (c) {
      case u'\b':
        out += u"\\b";
        break;
      case u'\t':
        out += u"\\t";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\r':
        out += u"\\r";
        break;
      // Only Full escapes the slash.
      case u'/':
        out += u"\\/";
        break;
      default:
        if (c < 0x20 || c >= 0x80)
          unicodeEscape(c);
        else
          out += c;
        break;
    }
  }
}

// Members keep insertion order; a repeated name is written twice, not merged.
TJsonObject& TJsonObject::Add(std::u16string name, std::u16string text) {
  FMembers.push_back({std::move(name), std::move(text), nullptr});
  return *this;
}

TJsonObject& TJsonObject::Add(std::u16string name, TJsonObject object) {
  FMembers.push_back({std::move(name), {}, std::make_unique<TJsonObject>(std::move(object))});
  return *this;
}

void TJsonObject::WriteTo(std::u16string& out, TJsonEscaping escaping) const {
  out += u'{';
  bool first = true;
  for (const auto& m : FMembers) {
    if (!first) out += u',';
    first = false;
    out += u'"';
    JsonEscapeTo(out, m.Name, escaping);
    out += u"\":";
    // A member holds either a nested object or text; the object takes precedence.
    if (m.Object) {
      m.Object->WriteTo(out, escaping);
    } else {
      out += u'"';
      JsonEscapeTo(out, m.Text, escaping);
      out += u'"';
    }
  }
  out += u'}';
}

std::u16string TJsonObject::AsJson(TJsonEscaping escaping) const {
  std::u16string out;
  WriteTo(out, escaping);
  return out;
}
