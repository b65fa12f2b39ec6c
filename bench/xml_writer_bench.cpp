// XML writer throughput: our document writer against pugixml writing the same tree, both
// compact (no indentation, no declaration), UTF-8, into a memory buffer.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include "TextCodec.h"
#include "nvXMLUnicode.h"

namespace {

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The same tree as a pugixml document: elements, attributes in order, text after the children
// (where our writer puts it), CDATA sections.
void Copy(const TXMLElement& from, pugi::xml_node to) {
  for (int i = 0; i < from.AttributeCount(); ++i) {
    const TXMLAttribute& a = from.Attributes().GetValue(i);
    to.append_attribute(Utf16ToUtf8(a.Name()).c_str()).set_value(Utf16ToUtf8(a.Value()).c_str());
  }
  for (int i = 0; i < from.Count(); ++i) {
    const TXMLElement& c = *from.GetElement(i);
    if (c.Name() == u"#CDATA") {
      to.append_child(pugi::node_cdata).set_value(Utf16ToUtf8(c.Text().Value()).c_str());
      continue;
    }
    Copy(c, to.append_child(Utf16ToUtf8(c.Name()).c_str()));
  }
  if (!from.Text().Value().empty())
    to.append_child(pugi::node_pcdata).set_value(Utf16ToUtf8(from.Text().Value()).c_str());
}

struct Pair {
  TXMLUnicode ours;
  pugi::xml_document theirs;
  Pair() { ours.SetWriteDocType(false); }
  void Mirror() { Copy(*ours.Root(), theirs.append_child(Utf16ToUtf8(ours.Root()->Name()).c_str())); }
};

// The registration packet body, as the packet code builds it.
void BuildPacket(TXMLUnicode& d) {
  d.CreateElement(u"packet", u"");
  d.AddAttrib(u"type", u"remote");
  d.AddAttrib(u"subtype", u"register");
  d.CloseElement();
}

Pair& Packet() {
  static Pair* p = [] {
    auto* r = new Pair;
    BuildPacket(r->ours);
    r->Mirror();
    return r;
  }();
  return *p;
}

// About 10 MB of text: records with attributes, escaped characters, non-ASCII text, CDATA.
Pair& Big() {
  static Pair* p = [] {
    auto* r = new Pair;
    TXMLUnicode& d = r->ours;
    d.CreateElement(u"catalogue", u"");
    d.AddAttrib(u"version", 3);
    for (int i = 0; i < 26000; ++i) {
      d.CreateElement(u"record", u"");
      d.AddAttrib(u"id", i);
      d.AddAttrib(u"name", u"Item " + IntToStr(i) + u" & partners");
      d.AddAttrib(u"price", i * 0.25);
      d.AddAttrib(u"guid", TGUID{static_cast<uint32_t>(i), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}});
      d.WriteElement(u"title", u"Caf\u00e9 \"Lumi\u00e8re\" <live> at 20:00 \u2014 channel " + IntToStr(i % 16));
      d.WriteElement(u"description",
                     u"Lower third for the evening news, shown over the left half of the picture with the "
                     u"station logo on its right; fades in over twelve frames and out over eight frames.");
      d.WriteElement(u"enabled", i % 3 != 0);
      if (i % 10 == 0) d.WriteCDATAElement(u"if (a < b && c > d) { run(); }");
      d.CloseElement();
    }
    d.CloseElement();
    r->Mirror();
    return r;
  }();
  return *p;
}

size_t OurSize(TXMLUnicode& d) {
  TMemoryStream ms;
  d.SaveToStream(ms, false);
  return static_cast<size_t>(ms.Size());
}

// fresh: a new memory buffer per save, as the send path does; otherwise one buffer is emptied
// and reused, so that growing the destination (page faults on a fresh 10 MB) is not measured.
void OursSave(benchmark::State& state, Pair& p, bool fresh) {
  const size_t bytes = OurSize(p.ours);
  TMemoryStream reused;
  for (auto _ : state) {
    TMemoryStream ms;
    TMemoryStream& dest = fresh ? ms : reused;
    dest.Clear();
    bool ok = p.ours.SaveToStream(dest, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(dest.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void PugiSave(benchmark::State& state, Pair& p, bool fresh) {
  size_t bytes = 0;
  StringWriter reused;
  for (auto _ : state) {
    StringWriter w;
    StringWriter& dest = fresh ? w : reused;
    dest.out.clear();
    p.theirs.save(dest, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    bytes = dest.out.size();
    benchmark::DoNotOptimize(dest.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_Packet_Ours(benchmark::State& s) { OursSave(s, Packet(), true); }
void BM_Packet_Pugixml(benchmark::State& s) { PugiSave(s, Packet(), true); }
void BM_Doc10MB_Ours(benchmark::State& s) { OursSave(s, Big(), false); }
void BM_Doc10MB_Pugixml(benchmark::State& s) { PugiSave(s, Big(), false); }


// What the send path does per packet: build the body and write it.
void BM_Packet_BuildAndSave_Ours(benchmark::State& state) {
  for (auto _ : state) {
    TXMLUnicode d;
    d.SetWriteDocType(false);
    BuildPacket(d);
    TMemoryStream ms;
    bool ok = d.SaveToStream(ms, true);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(ms.Memory());
  }
}

BENCHMARK(BM_Packet_Ours);
BENCHMARK(BM_Packet_Pugixml);
BENCHMARK(BM_Packet_BuildAndSave_Ours);
BENCHMARK(BM_Doc10MB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Doc10MB_Pugixml)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
