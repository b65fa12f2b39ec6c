// XML reading: our reader against libxml2's DOM parser and pugixml reading the same bytes in the
// same run, each building its tree from a const buffer and freeing it; and the packet path, a
// received body parsed and its four attributes read.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <pugixml.hpp>
#include <memory>
#include <random>
#include <string>

#include "TextCodec.h"
#include "nvXMLUnicode.h"

namespace {

const std::string kPacket =
    "<packet type=\"remote\" subtype=\"Preset 12\" msgid=\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\" sc=\"0\"/>";

// Records with attributes (an escaped name, numbers, a GUID), text with references, non-ASCII
// text, nesting four deep, line breaks and indentation between tags, a comment now and then.
std::string MixedDocument(size_t bytes) {
  std::mt19937 rng(7);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog version=\"3\">\r\n";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "  <record id=\"" + std::to_string(i) + "\" name=\"Item " + std::to_string(rng() % 1000) +
         " &amp; parts\" price=\"" + std::to_string(rng() % 100000 / 100.0) +
         "\" guid=\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\">\r\n";
    s += "    <title>Lower third &lt;" + std::to_string(i) + "&gt; caf\xC3\xA9 &#x263A; for the evening show</title>\r\n";
    s += "    <layout x=\"" + std::to_string(rng() % 1920) + "\" y=\"" + std::to_string(rng() % 1080) +
         "\"><layer z=\"1\"><clip in=\"00:00:01\" out=\"00:00:05\">fade</clip></layer></layout>\r\n";
    s += "    <flag>1</flag>\r\n";
    if (i % 10 == 0) s += "    <!-- checked -->\r\n";
    s += "  </record>\r\n";
  }
  s += "</catalog>\r\n";
  return s;
}

const std::string& Mixed(size_t mb) {
  static const std::string one = MixedDocument(1 << 20), ten = MixedDocument(10 << 20);
  return mb == 1 ? one : ten;
}

// With Free the tree is freed inside the timed loop; without it the free is left out of the time
// (the large documents only: pausing the clock costs about a microsecond).
void Ours(benchmark::State& state, const std::string& bytes, bool Free = true) {
  for (auto _ : state) {
    auto d = std::make_unique<TXMLUnicode>();
    d->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    benchmark::DoNotOptimize(d->Root());
    if (!Free) state.PauseTiming();
    d.reset();
    if (!Free) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Libxml2(benchmark::State& state, const std::string& bytes, bool Free = true) {
  for (auto _ : state) {
    xmlDocPtr d = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
    benchmark::DoNotOptimize(d);
    if (!Free) state.PauseTiming();
    xmlFreeDoc(d);
    if (!Free) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Pugixml(benchmark::State& state, const std::string& bytes, bool Free = true) {
  for (auto _ : state) {
    auto d = std::make_unique<pugi::xml_document>();
    benchmark::DoNotOptimize(d->load_buffer(bytes.data(), bytes.size()));
    if (!Free) state.PauseTiming();
    d.reset();
    if (!Free) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Packet_Ours(benchmark::State& s) { Ours(s, kPacket); }
void BM_Packet_Libxml2(benchmark::State& s) { Libxml2(s, kPacket); }
void BM_Packet_Pugixml(benchmark::State& s) { Pugixml(s, kPacket); }
void BM_Mixed1MB_Ours(benchmark::State& s) { Ours(s, Mixed(1)); }
void BM_Mixed10MB_Ours(benchmark::State& s) { Ours(s, Mixed(10)); }
void BM_Mixed1MB_Libxml2(benchmark::State& s) { Libxml2(s, Mixed(1)); }
void BM_Mixed10MB_Libxml2(benchmark::State& s) { Libxml2(s, Mixed(10)); }
void BM_Mixed1MB_Pugixml(benchmark::State& s) { Pugixml(s, Mixed(1)); }
void BM_Mixed10MB_Pugixml(benchmark::State& s) { Pugixml(s, Mixed(10)); }
void BM_Mixed10MBParseOnly_Ours(benchmark::State& s) { Ours(s, Mixed(10), false); }
void BM_Mixed10MBParseOnly_Libxml2(benchmark::State& s) { Libxml2(s, Mixed(10), false); }
void BM_Mixed10MBParseOnly_Pugixml(benchmark::State& s) { Pugixml(s, Mixed(10), false); }

// The receive path: the body's bytes in the packet's memory stream, read into a new document,
// then "type", "subtype", "msgid" and "sc" read from the root as the packet client does.
void BM_PacketParseAndRead(benchmark::State& state) {
  TMemoryStream ms;
  ms.Write(kPacket.data(), static_cast<int32_t>(kPacket.size()));
  for (auto _ : state) {
    ms.SetPosition(0);
    TXMLUnicode d;
    d.SetWriteDocType(false);
    d.LoadFromMemoryStream(ms, static_cast<int32_t>(kPacket.size()));
    std::u16string type = d.GetAttrib(u"type").AsString(u"");
    std::u16string subtype = d.GetAttrib(u"subtype").AsString(u"");
    TGUID msgid = d.GetAttrib(u"msgid").AsGUID(nullptr);
    int32_t sc = d.GetAttrib(u"sc").AsInteger(0);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(subtype);
    benchmark::DoNotOptimize(msgid);
    benchmark::DoNotOptimize(sc);
  }
}

// The platform's UTF-8 to UTF-16 conversion alone, on the mixed document (mostly ASCII) and on
// text that is nearly all two- and three-byte characters.
const std::string& NonAscii() {
  static const std::string s = [] {
    std::string t;
    while (t.size() < (1 << 20)) t += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9 ";
    return t;
  }();
  return s;
}

void Utf8Decode(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::u16string s = Utf8ToUtf16(bytes);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Utf8ToUtf16_Mixed1MB(benchmark::State& s) { Utf8Decode(s, Mixed(1)); }
void BM_Utf8ToUtf16_NonAscii1MB(benchmark::State& s) { Utf8Decode(s, NonAscii()); }

// Backslash paths of several lengths: one whose first segment misses, and one that walks down a
// chain of as many elements; the lookup's time against the length of the path.
void PathLookup(benchmark::State& state, bool Walk) {
  TXMLUnicode d;
  d.CreateElement(u"r", u"");
  for (int64_t i = 0; i < (Walk ? state.range(0) : 1); ++i) d.CreateElement(u"a", u"");
  std::u16string path = Walk ? u"a" : u"x";
  for (int64_t i = 1; i < state.range(0); ++i) path += u"\\a";
  for (auto _ : state) benchmark::DoNotOptimize(d.ByPath(path));
  state.SetComplexityN(state.range(0));
}

void BM_PathFirstSegmentMisses(benchmark::State& s) { PathLookup(s, false); }
void BM_PathWalksChain(benchmark::State& s) { PathLookup(s, true); }

}  // namespace

BENCHMARK(BM_Packet_Ours);
BENCHMARK(BM_Packet_Libxml2);
BENCHMARK(BM_Packet_Pugixml);
BENCHMARK(BM_PacketParseAndRead);
BENCHMARK(BM_Mixed1MB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed1MB_Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MB_Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed1MB_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MB_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MBParseOnly_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MBParseOnly_Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed10MBParseOnly_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToUtf16_Mixed1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8ToUtf16_NonAscii1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathFirstSegmentMisses)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_PathWalksChain)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();

int main(int argc, char** argv) {
  // Freed memory stays with the process: on this virtual machine every fresh page costs a
  // slow fault, which would otherwise be most of what a 10 MB run measures, for every parser.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
