// The logging call and the log writer against spdlog's asynchronous logger with a daily file sink,
// and the floor of one write(2) plus fdatasync per line.
//
// The writer and floor files go to $LU_BENCH_DIR (default /tmp), which should be on a real disk so
// that the disk flush costs what it costs in use. The call benchmarks log to /dev/shm where there
// is one: every LogMessage asks for a disk flush, and draining the queue between batches on a
// disk would take most of the run without changing the cost of the call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "TextCodec.h"
#include "nvLogFile.h"

#ifdef LU_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

const std::string kText = "Remote Seq: Connecting to 127.0.0.1:9000";
const std::u16string kText16 = Utf8ToUtf16(kText);
// Producers post in batches and wait for the writer between them, so no queue ever fills and
// every call measured is a successful post (4 threads x 2000 stay below the 10,000 limit).
constexpr int kBatch = 2000;

std::string gFolder;      // on disk
std::string gFastFolder;  // memory-backed when available
std::atomic<int64_t> gPosted{0};
std::atomic<int64_t> gWritten{0};

bool WaitWritten(int64_t target) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (gWritten.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// ---- our log ----

void StartOurLogIn(const std::string& folder) {
  gPosted = 0;
  gWritten = 0;
  InitLogFile(Utf8ToUtf16(folder + "/ours/"), u"lustreamdeck", u"v1.0 build 1", lrDaily, 31, 0, false);
  GetLogFile()->ChangeOnLog([](const TDateTime&, const std::u16string&) { gWritten.fetch_add(1); });
}
void StartOurLog(const benchmark::State&) { StartOurLogIn(gFolder); }
void StartOurFastLog(const benchmark::State&) { StartOurLogIn(gFastFolder); }

// Each run starts without the last one's files, and with nothing of it left to write back, so
// one run's disk writes do not land in the next one's flushes.
void Clean(const char* name) {
  std::error_code ec;
  std::filesystem::remove_all(gFolder + name, ec);
  std::filesystem::remove_all(gFastFolder + name, ec);
  ::sync();
}

void StopOurLog(const benchmark::State&) {
  CloseLogFile();
  Clean("/ours");
}

void BM_LogMessage(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    LogMessage(kText16);
    if (++n == kBatch) {
      state.PauseTiming();
      if (!WaitWritten(gPosted.fetch_add(n) + n)) state.SkipWithError("writer stalled");
      n = 0;
      state.ResumeTiming();
    }
  }
  gPosted.fetch_add(n);
}
BENCHMARK(BM_LogMessage)->Setup(StartOurFastLog)->Teardown(StopOurLog)->Threads(1)->Threads(4)->UseRealTime();

// Lines per second of the writer thread: a burst is queued while the writer is held at the
// output hook (the log's lock), then timed from its release until the last line is written.
void BM_WriterLines(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  const int burst = flush ? 200 : kBatch;
  for (auto _ : state) {
    state.PauseTiming();
    GetLogFile()->Lock();
    int64_t target = gPosted.fetch_add(burst) + burst;
    for (int i = 0; i < burst; ++i) GetLogFile()->Log(kText16, flush);
    state.ResumeTiming();
    GetLogFile()->UnLock();
    if (!WaitWritten(target)) state.SkipWithError("writer stalled");
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_WriterLines)->Setup(StartOurLog)->Teardown(StopOurLog)->ArgName("flush")->Arg(0)->Arg(1)->UseRealTime();

// Sustained lines per second: one thread logs 20,000 lines as fast as the writer takes them,
// keeping at most 8,000 in the queue (below its limit, so none is dropped), timed until the
// last one is written. Every line asks for a disk flush when flush is 1: the writer flushes
// once per batch it takes from its queue.
void BM_WriterSustained(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  constexpr int kLines = 20000, kChunk = 1000, kInQueue = 8000;
  for (auto _ : state) {
    const int64_t first = gPosted.load();
    for (int sent = 0; sent < kLines; sent += kChunk) {
      while (gPosted.load() - gWritten.load() > kInQueue - kChunk) std::this_thread::yield();
      for (int i = 0; i < kChunk; ++i) GetLogFile()->Log(kText16, flush);
      gPosted.fetch_add(kChunk);
    }
    if (!WaitWritten(first + kLines)) state.SkipWithError("writer stalled");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_WriterSustained)
    ->Setup(StartOurLog)
    ->Teardown(StopOurLog)
    ->ArgName("flush")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef LU_HAVE_SPDLOG
// ---- spdlog ----

// Counts the lines the backend has passed on; it stands after the file sink. Its gate holds the
// backend the way the log's lock holds our writer.
std::mutex gGate;
class TCountingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    std::lock_guard<std::mutex> g(gGate);
    gWritten.fetch_add(1);
  }
  void flush_() override {}
};

std::shared_ptr<spdlog::async_logger> gSpd;

void StartSpdlogIn(const std::string& folder) {
  gPosted = 0;
  gWritten = 0;
  std::filesystem::create_directories(folder + "/spdlog");
  spdlog::init_thread_pool(10000, 1);
  auto file = std::make_shared<spdlog::sinks::daily_file_sink_mt>(folder + "/spdlog/lustreamdeck.log", 0, 0,
                                                                   false, 31);
  spdlog::sinks_init_list sinks{file, std::make_shared<TCountingSink>()};
  gSpd = std::make_shared<spdlog::async_logger>("bench", sinks, spdlog::thread_pool(),
                                                spdlog::async_overflow_policy::block);
  // One flush per line: the same single write(2) per line as our writer without disk flush.
  gSpd->flush_on(spdlog::level::info);
}
void StartSpdlog(const benchmark::State&) { StartSpdlogIn(gFolder); }
void StartFastSpdlog(const benchmark::State&) { StartSpdlogIn(gFastFolder); }

void StopSpdlog(const benchmark::State&) {
  gSpd.reset();
  spdlog::shutdown();
  Clean("/spdlog");
}

void BM_SpdlogAsyncCall(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    gSpd->info(kText);
    if (++n == kBatch) {
      state.PauseTiming();
      if (!WaitWritten(gPosted.fetch_add(n) + n)) state.SkipWithError("backend stalled");
      n = 0;
      state.ResumeTiming();
    }
  }
  gPosted.fetch_add(n);
}
BENCHMARK(BM_SpdlogAsyncCall)->Setup(StartFastSpdlog)->Teardown(StopSpdlog)->Threads(1)->Threads(4)->UseRealTime();

void BM_SpdlogWriterLines(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    gGate.lock();
    int64_t target = gPosted.fetch_add(kBatch) + kBatch;
    for (int i = 0; i < kBatch; ++i) gSpd->info(kText);
    state.ResumeTiming();
    gGate.unlock();
    if (!WaitWritten(target)) state.SkipWithError("backend stalled");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SpdlogWriterLines)->Setup(StartSpdlog)->Teardown(StopSpdlog)->UseRealTime();
#endif

// ---- the floor: one write(2) and one fdatasync per line of the same length ----

void BM_RawWriteFdatasync(benchmark::State& state) {
  Clean("/raw.log");
  const std::string line = "10-12-26 09:08:07.123: [ Info      ] " + kText + "\r\n";
  const std::string path = gFolder + "/raw.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
    ::fdatasync(fd);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWriteFdatasync)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("LU_BENCH_DIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lulogbench.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  gFolder = tmpl;
  std::string fast = "/dev/shm/lulogbench.XXXXXX";
  gFastFolder = access("/dev/shm", W_OK) == 0 && mkdtemp(fast.data()) ? fast : gFolder;
  // The log's filter and repeat table live in a private store for the run.
  setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  std::filesystem::remove_all(gFastFolder, ec);
  return 0;
}
