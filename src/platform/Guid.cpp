/*
 * Formats, parses and generates 16-byte GUIDs. The text form is 38 characters in braces: the first
 * three fields are written as numbers and the last eight bytes as two hex digits each.
 */
#include "Guid.h"

#include <random>

#include "TextCodec.h"

std::u16string GUIDToString(const TGUID& g) {
  std::u16string s = u"{";
  // Gives 8, 4 and 4 digits. D4 is split into 2 bytes, then 6, across the last two groups.
  s += IntToHex(g.D1, 8) + u"-" + IntToHex(g.D2, 4) + u"-" + IntToHex(g.D3, 4) + u"-";
  s += IntToHex(g.D4[0], 2) + IntToHex(g.D4[1], 2) + u"-";
  for (int i = 2; i < 8; ++i) s += IntToHex(g.D4[i], 2);
  s += u"}";
  return s;
}

bool TryStringToGUID(std::u16string_view s, TGUID& g) {
  // Braces are at positions 0 and 37 and hyphens at 9, 14, 19 and 24. The hex groups start at 1,
  // 10, 15, 20 and 25.
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
      s[24] != u'-')
    return false;
  auto hex = [&](size_t pos, size_t len, uint64_t& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      const int d = HexDigitValue(s[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v;
  TGUID r;
  if (!hex(1, 8, v)) return false;
  r.D1 = static_cast<uint32_t>(v);
  if (!hex(10, 4, v)) return false;
  r.D2 = static_cast<uint16_t>(v);
  if (!hex(15, 4, v)) return false;
  r.D3 = static_cast<uint16_t>(v);
  static const size_t kPos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(kPos[i], 2, v)) return false;
    r.D4[i] = static_cast<uint8_t>(v);
  }
  // g is written only on full success; a failure leaves it unchanged.
  g = r;
  return true;
}

TGUID CreateGUID() {
  // One generator per thread, seeded once from random_device, so no locking is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  TGUID g;
  uint64_t a = rng(), b = rng();
  std::memcpy(reinterpret_cast<uint8_t*>(&g), &a, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&g) + 8, &b, 8);
  // Sets the version nibble to 4 and the top variant bits to binary 10, the layout of a random
  // version-4 GUID.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}
