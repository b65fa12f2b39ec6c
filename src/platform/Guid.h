#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID& o) const { return std::memcmp(this, &o, sizeof(TGUID)) == 0; }
};
static_assert(sizeof(TGUID) == 16);

constexpr TGUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::u16string GUIDToString(const TGUID& g);
// Reads exactly the braced form (hex digits of either case); false for anything else.
bool TryStringToGUID(std::u16string_view s, TGUID& g);
// A new random (version 4) GUID.
TGUID CreateGUID();
