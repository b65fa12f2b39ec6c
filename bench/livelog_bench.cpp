// The live log window under load: the log writer flooding 10,000 lines a second with the window
// open (the main thread's CPU share while it keeps the list up to date), and one full repaint of
// the window with 300 rows.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "TextCodec.h"
#include "Unit10.h"
#include "luLiveLog.h"
#include "nvLogFile.h"
#include "win/UiKernel.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A log in a private folder, the process kernel replaced by one on a loop of our own.
struct TLiveLogSetup {
  TLiveLogSetup() {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                       "/lulivelogbench.XXXXXX";
    Root = mkdtemp(tmpl.data()) ? tmpl : std::string();
    setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
    std::filesystem::create_directories(Root + "/logs");
    InitLogFile(Utf8ToUtf16(Root + "/logs/"), u"lustreamdeck", u"v1", lrDaily, 31, 0, false);
    SetUiKernel(&Kernel);
    CreateMainForm()->actionLiveLog->Execute();
  }
  ~TLiveLogSetup() {
    FreeMainForm();
    Kernel.ProcessMessages();
    SetUiKernel(nullptr);
    CloseLogFile();
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }
  std::string Root;
  boost::asio::io_context Loop;
  TUiKernel Kernel{Loop};
};

void InvalidateTree(TWinControl& c) {
  c.Invalidate();
  if (c.HandleAllocated()) UiKernel().InvalidateFrame(c.WindowHandle());
  for (int i = 0; i < c.ControlCount(); ++i) InvalidateTree(*c.Controls(i));
}

// Wall time per iteration is the measure; the main thread's CPU share over the run is the counter.
void BM_LiveLogFlood10kPerSecond(benchmark::State& state) {
  TLiveLogSetup s;
  constexpr int kLinesPerSecond = 10000;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sent{0};
    std::thread feeder([&] {
      auto start = std::chrono::steady_clock::now();
      int64_t n = 0;
      while (!stop.load()) {
        // 10 lines per millisecond, paced against the clock.
        auto due = start + std::chrono::microseconds(n * 1000000 / kLinesPerSecond);
        std::this_thread::sleep_until(due);
        LogMessage(u"Flood line " + Utf8ToUtf16(std::to_string(n)) + u": KestoTalk command sent to device", ilInfo, 1);
        ++n;
      }
      sent.store(n);
    });
    const double cpu0 = ThreadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    s.Loop.restart();
    // The loop keeps running while idle, as the application's does.
    auto guard = boost::asio::make_work_guard(s.Loop);
    s.Loop.run_for(std::chrono::seconds(2));
    guard.reset();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    stop = true;
    feeder.join();
    state.counters["main_cpu_share_pct"] = 100.0 * cpu / wall;
    state.counters["lines_per_s"] = double(sent.load()) / wall;
    state.counters["refreshes"] = LiveLogWindow ? LiveLogWindow->RefreshCount() : 0;
  }
}
BENCHMARK(BM_LiveLogFlood10kPerSecond)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// One full repaint of the window (list with 300 rows, header, bars, panel and buttons).
void BM_LiveLogFullRepaint(benchmark::State& state) {
  TLiveLogSetup s;
  TfrmLiveLog& w = *LiveLogWindow;
  for (int i = 0; i < 300; ++i)
    w.DoLogEvent(46000.0 + i / 86400.0,
                 u"[INFO] KestoTalk command sent to device 10.0.0." + Utf8ToUtf16(std::to_string(i % 250)));
  s.Kernel.UseVirtualClock(0);
  s.Kernel.ProcessMessages();
  s.Kernel.AdvanceBy(25);
  s.Kernel.ProcessMessages();
  if (w.LogTree->RootNodeCount() != 300) state.SkipWithError("rows did not arrive");
  for (auto _ : state) {
    InvalidateTree(w);
    s.Kernel.UpdateAll();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveLogFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
