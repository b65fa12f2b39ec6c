// Packets per second on one thread: a key press ("Main Intro" on channel 0, 63 bytes) built with
// CreateXMLPacket and framed, and a stream of key presses decoded (parsed, attributes read,
// freed), fed whole and in 1500-byte pieces.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "nvXMLClientServer.h"

namespace {

constexpr int kBatch = 1000;

void BM_KeyPressBuildAndFrame(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u"Intro"));
    p->Data().AddAttrib(u"channel", 0);
    TEncodedPacket enc;
    if (!EncodePacket(*p, enc)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(enc.Head.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyPressBuildAndFrame);

std::vector<uint8_t> KeyPresses() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kBatch; ++i) {
    std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", u"Intro"));
    p->Data().AddAttrib(u"channel", i % 16);
    TEncodedPacket enc;
    EncodePacket(*p, enc);
    bytes.insert(bytes.end(), enc.Head.begin(), enc.Head.end());
  }
  return bytes;
}

void BM_KeyPressDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = KeyPresses();
  const size_t piece = state.range(0) ? static_cast<size_t>(state.range(0)) : bytes.size();
  for (auto _ : state) {
    TPacketDecoder d;
    int n = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      d.Append(bytes.data() + at, std::min(piece, bytes.size() - at));
      std::unique_ptr<TXMLPacket> p;
      int32_t invalid = 0;
      while (d.Next(p, invalid) == TPacketDecoder::TResult::Packet) {
        benchmark::DoNotOptimize(p->PacketSubType().size());
        ++n;
      }
    }
    if (n != kBatch) state.SkipWithError("lost packets");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_KeyPressDecode)->Arg(0)->Arg(1500);

}  // namespace

BENCHMARK_MAIN();
