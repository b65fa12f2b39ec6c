/*
 * Encodes and decodes standard base64 with '=' padding. The encoder maps each 3 bytes to 4
 * alphabet characters. The decoder looks every input byte up in a table built at compile time,
 * which holds a 6-bit value, a pad marker or "none".
 */
#include "nvBase64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = 255;
constexpr uint8_t kNone = 254;

struct DecodeTable {
  uint8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kNone;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    v[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;
}  // namespace

int32_t Base64EncodeBuffer(const void* source, void* dest, int32_t count) {
  if (count <= 0) return 0;
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<char*>(dest);
  int32_t i = 0, o = 0;
  // For example, "Man" is 0x4D616E, which splits into the indices 19, 22, 5 and 46 and gives
  // "TWFu".
  for (; i + 3 <= count; i += 3) {
    uint32_t n = (uint32_t{s[i]} << 16) | (uint32_t{s[i + 1]} << 8) | s[i + 2];
    d[o++] = kAlphabet[n >> 18];
    d[o++] = kAlphabet[(n >> 12) & 63];
    d[o++] = kAlphabet[(n >> 6) & 63];
    d[o++] = kAlphabet[n & 63];
  }
  // One leftover byte yields two characters plus "==", and two leftover bytes yield three
  // characters plus "=".
  int32_t rest = count - i;
  if (rest) {
    uint32_t n = uint32_t{s[i]} << 16;
    if (rest == 2) n |= uint32_t{s[i + 1]} << 8;
    d[o++] = kAlphabet[n >> 18];
    d[o++] = kAlphabet[(n >> 12) & 63];
    d[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    d[o++] = '=';
  }
  return o;
}

std::string Base64Encode(const std::string& bytes) {
  // This is exactly the count Base64EncodeBuffer writes, so its result is not needed. Empty input
  // gives an empty string.
  std::string out(((bytes.size() + 2) / 3) * 4, '\0');
  Base64EncodeBuffer(bytes.data(), out.data(), static_cast<int32_t>(bytes.size()));
  return out;
}

int32_t Base64DecodeBuffer(const void* source, void* dest, int32_t count) {
  if (count <= 0) return 0;
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  // A character outside the alphabet keeps its position's value from the previous group; the
  // first group starts from 0 so nothing is read uninitialised.
  uint8_t val[4] = {0, 0, 0, 0};
  int32_t o = 0;
  for (int32_t g = 0; g + 4 <= count; g += 4) {
    for (int k = 0; k < 4; ++k) {
      uint8_t v = kDecode.v[s[g + k]];
      if (v != kNone) val[k] = v;
    }
    const uint32_t a = val[0], b = val[1], c = val[2], e = val[3];
    d[o++] = static_cast<uint8_t>((a << 2) | (b >> 4));
    // A pad in the third place ends the group after one byte and a pad in the fourth after two, so
    // "TQ==" gives one byte.
    if (c == kPad) continue;
    d[o++] = static_cast<uint8_t>((b << 4) | (c >> 2));
    if (e == kPad) continue;
    d[o++] = static_cast<uint8_t>((c << 6) | e);
  }
  return o;
}

std::string Base64Decode(const std::string& text) {
  // Sized for full groups, then cut to the bytes actually written.
  std::string out((text.size() / 4) * 3, '\0');
  int32_t n = Base64DecodeBuffer(text.data(), out.data(), static_cast<int32_t>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
