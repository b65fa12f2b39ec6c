#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "nvHashTable.h"

// The named character references: "apos" and the HTML 4.01 entity set, 253 names in 4797 slots,
// case-sensitive; each bucket's Data holds the character's UTF-16 code. Filled once, on first use,
// and only read afterwards, so any thread may use it.
THashTable& EntityTable();

// Source with each character reference it can resolve replaced, in one pass: a named reference or
// a numeric one up to U+FFFF by one unit, one from U+10000 to U+10FFFF by its surrogate pair, one
// with a minus sign by the low 16 bits of its value. Everything else (numbers above U+10FFFF as
// written included) is copied as written. The result is never longer than Source.
std::u16string DecodeEntities(std::u16string_view Source);
// The same, appended to Dest.
void DecodeEntitiesTo(std::u16string_view Source, std::u16string& Dest);
