// The log's repeat-limit table ("Log Times") with 10,000 message IDs: loading it when a log is
// built, saving it when the log is freed, and the registry store's one-reading / one-write calls
// underneath. The store lives under $LU_BENCH_DIR (default /tmp), which should be a real disk:
// a save ends in an fsync.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Registry.h"
#include "TextCodec.h"
#include "nvLogFile.h"

namespace {

const std::u16string kTimesKey = u"SOFTWARE\\Norvane\\lustreamdeck\\Log Times";

std::string gRoot;

TRegBinaryValues Table(int64_t count) {
  TRegBinaryValues values;
  values.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const double stamp = 46000.5 + static_cast<double>(i) / 86400.0;
    const auto* p = reinterpret_cast<const uint8_t*>(&stamp);
    values.emplace_back(u"Remote Seq: message id " + IntToStr(i), std::vector<uint8_t>(p, p + sizeof stamp));
  }
  return values;
}

// A fresh store holding count IDs in the log's table.
void FillStore(int64_t count) {
  std::error_code ec;
  std::filesystem::remove_all(gRoot + "/config", ec);
  TRegistry reg;
  if (!reg.OpenKey(kTimesKey, true)) std::abort();
  reg.WriteAllBinaryData(Table(count));
}

std::unique_ptr<TnvLogFile> NewLog() {
  return std::make_unique<TnvLogFile>(Utf8ToUtf16(gRoot + "/logs/"), u"lustreamdeck", u"v1", lrDaily, 31, 0,
                                      u"LogFile");
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Building a log reads its filter and the whole table.
void BM_LogTimesLoad(benchmark::State& state) {
  FillStore(state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto log = NewLog();
    state.SetIterationTime(Seconds(start));
    state.PauseTiming();
    log.reset();
    state.ResumeTiming();
  }
  state.counters["ids"] = static_cast<double>(state.range(0));
}

// Freeing a log (never started) saves the whole table.
void BM_LogTimesSave(benchmark::State& state) {
  FillStore(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto log = NewLog();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    log.reset();
    state.SetIterationTime(Seconds(start));
  }
  state.counters["ids"] = static_cast<double>(state.range(0));
}

void BM_StoreReadAll(benchmark::State& state) {
  FillStore(state.range(0));
  TRegistry reg;
  if (!reg.OpenKey(kTimesKey, false)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(reg.ReadAllBinaryData());
}

void BM_StoreWriteAll(benchmark::State& state) {
  FillStore(state.range(0));
  const TRegBinaryValues values = Table(state.range(0));
  TRegistry reg;
  if (!reg.OpenKey(kTimesKey, false)) std::abort();
  for (auto _ : state) reg.WriteAllBinaryData(values);
}

BENCHMARK(BM_LogTimesLoad)->Arg(1200)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogTimesSave)->Arg(1200)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReadAll)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreWriteAll)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("LU_BENCH_DIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/luregbench.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  gRoot = tmpl;
  setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
  return 0;
}
