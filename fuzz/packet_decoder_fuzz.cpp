// The packet receive side: arbitrary bytes framed into packets. Byte 0 seeds how the rest is cut
// into pieces, byte 1 chooses whether streaming data is read or left to be skipped and whether
// each packet is sent again and read back. Limits are lower than a link's so inputs stay small.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvXMLClientServer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Look(TXMLPacket& p) {
  volatile size_t sink = p.PacketType().size() + p.PacketSubType().size() + p.MessageID().D1;
  if (const TXMLElement* root = p.Data().Root())
    for (int32_t i = 0; i < root->AttributeCount(); ++i) sink = sink + root->Attributes().GetValue(i).Value().size();
  for (auto& s : p.Streams()) sink = sink + static_cast<size_t>(s->Size());
  (void)sink;
}

// Sent again and read back. Only a body that reads back as it was written must give the same
// packet: the lenient reader may read the writer's text of a garbled document differently.
void RoundTrip(TXMLPacket& p) {
  for (auto& s : p.Streams()) s->SetPosition(0);
  TEncodedPacket enc;
  if (!EncodePacket(p, enc)) return;
  TPacketDecoder d;
  d.Append(enc.Head.data(), enc.Head.size());
  std::unique_ptr<TXMLPacket> q;
  int32_t invalid = 0;
  TPacketDecoder::TResult r = d.Next(q, invalid);
  if (r != TPacketDecoder::TResult::Packet) return;
  std::string before, after;
  p.Data().SaveToString(before, true);
  q->Data().SaveToString(after, true);
  if (before != after) return;
  Check(q->PacketType() == p.PacketType() && q->PacketSubType() == p.PacketSubType());
  Check(q->StreamCount() == p.StreamCount());
  Check(d.Available() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t rng = data[0] * 2654435761u + 1;
  const bool readStreaming = data[1] & 1, roundTrip = data[1] & 2;
  data += 2;
  size -= 2;
  TPacketDecoder d(TPacketLimits{1 << 20, 256 << 10});
  size_t at = 0;
  while (at < size) {
    rng = rng * 1103515245u + 12345u;
    size_t piece = 1 + (rng >> 16) % (data[-2] & 0x80 ? 1500 : 17);
    if (piece > size - at) piece = size - at;
    d.Append(data + at, piece);
    at += piece;
    for (;;) {
      std::unique_ptr<TXMLPacket> p;
      int32_t invalid = 0;
      TPacketDecoder::TResult r = d.Next(p, invalid);
      if (r == TPacketDecoder::TResult::NeedMore) break;
      if (r == TPacketDecoder::TResult::InvalidSize) {
        Check(invalid < 0);
        continue;
      }
      if (r == TPacketDecoder::TResult::Malformed) {
        d.Reset();
        break;
      }
      Look(*p);
      if (readStreaming) {
        uint8_t buf[512];
        for (int32_t i = 0; i < d.StreamingCount(); ++i) {
          int64_t before = d.StreamingSize(i);
          int32_t n = d.ReadStreaming(buf, sizeof buf, i);
          Check(n >= 0 && n <= before && d.StreamingSize(i) == before - n);
        }
      }
      if (roundTrip) RoundTrip(*p);
    }
  }
  return 0;
}
