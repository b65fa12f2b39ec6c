/*
 * Encodes a buffer as 32-bit words. Each step first tries a repeat block of two or more equal
 * words, otherwise a literal block, until every whole word is used.
 */
#include "nvRLE.h"

#include <algorithm>
#include <cstring>

namespace {
uint32_t WordAt(const uint8_t* p, uint32_t i) {
  uint32_t w;
  // memcpy reads word i at any alignment, in native byte order.
  std::memcpy(&w, p + static_cast<size_t>(i) * 4, 4);
  return w;
}
}  // namespace

uint32_t GetRLEMaxSize(uint32_t Size) { return Size + Size / 128 + 1; }

uint64_t RLEWorstCaseSize(uint32_t Size) {
  uint64_t w = Size - Size % 4;
  return w + w / 8 + 1;
}

int32_t CountEqual(const uint8_t* Words, uint32_t Count) {
  uint32_t limit = std::min<uint32_t>(Count, 128);
  uint32_t first = WordAt(Words, 0);
  uint32_t n = 1;
  while (n < limit && WordAt(Words, n) == first) ++n;
  return static_cast<int32_t>(n);
}

// Stops only at a word equal to the first, not at adjacent repeats: A B B C gives 4.
int32_t CountUnequal(const uint8_t* Words, uint32_t Count) {
  uint32_t limit = std::min<uint32_t>(Count, 128);
  uint32_t first = WordAt(Words, 0);
  uint32_t n = 1;
  while (n < limit && WordAt(Words, n) != first) ++n;
  return static_cast<int32_t>(n);
}

void RLEEncode(const uint8_t* Source, uint8_t* Dest, uint32_t Size, int32_t& OutSize) {
  uint32_t left = Size / 4;
  const uint8_t* src = Source;
  uint8_t* out = Dest;
  while (left > 0) {
    uint32_t c = static_cast<uint32_t>(CountEqual(src, left));
    if (c >= 2) {
      *out++ = static_cast<uint8_t>((c - 1) | 0x80);
      std::memcpy(out, src, 4);
      out += 4;
    } else {
      c = static_cast<uint32_t>(CountUnequal(src, left));
      *out++ = static_cast<uint8_t>(c - 1);
      std::memcpy(out, src, static_cast<size_t>(c) * 4);
      out += static_cast<size_t>(c) * 4;
    }
    src += static_cast<size_t>(c) * 4;
    left -= c;
  }
  OutSize = static_cast<int32_t>(out - Dest);
}
