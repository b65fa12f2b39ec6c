/*
 * Converts between bytes and hex text, and rebuilds a packet's wire bytes: Encoded runs
 * EncodePacket, then WireImage appends the unread rest of each streaming stream to the head.
 */
#pragma once
// Byte helpers of the packet tests.
#include <cstdint>
#include <string>
#include <vector>

#include "nvXMLClientServer.h"

// The text's bytes as hex digits.
inline std::string Hex(const std::string& text) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Hex digits (blanks ignored) as bytes.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // Any character that is not a hex digit is skipped, not only blanks, and a final unpaired
    // digit is dropped: "4 1" gives the single byte 0x41.
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) { return Hex(std::string(bytes.begin(), bytes.end())); }
inline std::string ToHex(const std::string& bytes) { return Hex(bytes); }

inline int32_t ReadI32(const uint8_t* p) {
  // Little-endian: bytes 01 00 00 80 give 0x80000001, negative as int32; the top byte is widened
  // to unsigned before its shift.
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// What goes on the wire: the framed part, then the streaming streams from their positions.
inline std::vector<uint8_t> WireImage(const TEncodedPacket& enc) {
  std::vector<uint8_t> out = enc.Head;
  for (TStream* s : enc.Streaming) {
    int64_t pos = s->Position();
    std::vector<uint8_t> rest(static_cast<size_t>(s->Size() - pos));
    if (!rest.empty()) s->Read(rest.data(), static_cast<int32_t>(rest.size()));
    // Putting the position back leaves each stream as it was, so a second WireImage yields the
    // same bytes.
    s->SetPosition(pos);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

inline std::string BodyText(const TEncodedPacket& enc) {
  // The body length lies at offset 4 and the body starts at offset 12, so Head must hold at least
  // 12 + n bytes.
  int32_t n = ReadI32(enc.Head.data() + 4);
  return std::string(enc.Head.begin() + 12, enc.Head.begin() + 12 + n);
}

inline std::vector<uint8_t> Encoded(TXMLPacket& p) {
  TEncodedPacket enc;
  // A failed encode gives an empty vector.
  if (!EncodePacket(p, enc)) return {};
  return WireImage(enc);
}
