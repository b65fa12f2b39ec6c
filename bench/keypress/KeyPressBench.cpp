// Key press end to end: the plugin executable between the Stream Deck stand-in's server and the
// device stand-ins. Latency runs from the moment the stand-in is handed a "keyDown" frame to the
// moment the device has read the whole command line (KestoTalk) or packet (Remote Sequencer); the
// floor is a minimal relay that reads the same frames and writes the lines, or the packets framed
// by hand, from one thread, measured in the same run. The idle
// cost is the plugin's CPU time and memory with 100 KestoTalk links up for 60 s.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/devices/KestoTalkDevice.h"
#include "../../tools/devices/RemoteSeqDevice.h"
#include "StreamDeckAppServer.h"

// The process environment, walked by TPluginProcess to build the environment the plugin starts
// with.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Presses per round. Collect picks its percentiles from this many sorted samples: with 1000, p50
// is sample 500, p99 is sample 990 and the max is sample 999.
constexpr int kPresses = 1000;
constexpr auto kPressInterval = 10ms;  // 100 a second
// Links for the idle test. Each one gets its own device listening on its own port.
constexpr int kIdleLinks = 100;
constexpr auto kIdleTime = 60s;

// Builds the frame by plain concatenation with no escaping, so command must hold no quote or
// backslash. The context is "k" plus the port, so frames for different devices carry different
// contexts. For example, port 40123 gives context "k40123" and "Port":"40123" in the settings.
std::string KeyFrame(const std::string& event, uint16_t port, const std::string& command) {
  return R"({"event":")" + event +
         R"(","action":"com.norvane.luStreamDeck.luKestoTalk","context":"k)" + std::to_string(port) +
         R"(","device":"D1","payload":{"settings":{"Hostname":"127.0.0.1","Port":")" + std::to_string(port) +
         R"(","Command":")" + command + R"("},"coordinates":{"column":0,"row":0},"state":0,"isInMultiAction":false}})";
}

// The device with the arrival time of each command line.
class TTimedDevice {
 public:
  // The callback runs on the device's own thread, so every field it touches is guarded by FLock,
  // and every event wakes the waiters. Lines are keyed by their text. "noop" lines are not
  // recorded, and a line seen twice keeps only its later time.
  TTimedDevice()
      : FDevice(0, [this](const TKestoTalkDevice::TEvent& e) {
          std::lock_guard<std::mutex> g(FLock);
          if (e.Kind == TKestoTalkDevice::TKind::Connected) ++FConnects;
          if (e.Kind == TKestoTalkDevice::TKind::Line && e.Text != "noop") FArrived[e.Text] = e.Time;
          FChanged.notify_all();
        }) {
    // A device that cannot listen makes the whole benchmark fail by exception.
    if (!FDevice.Start()) throw std::runtime_error("device: cannot listen");
  }
  uint16_t Port() const { return FDevice.Port(); }
  // Connections are counted over the object's whole life, so n is cumulative and a reconnect
  // counts again.
  bool WaitConnects(int n, std::chrono::seconds limit = 30s) {
    std::unique_lock<std::mutex> l(FLock);
    return FChanged.wait_for(l, limit, [&] { return FConnects >= n; });
  }
  // Entries are never removed, so a text that already arrived returns its stored time at once.
  // Callers therefore make every text unique per round, with the round name in the tag, so a
  // warm-up arrival is never taken for a measured one.
  bool WaitLine(const std::string& text, Clock::time_point& at, std::chrono::seconds limit = 10s) {
    std::unique_lock<std::mutex> l(FLock);
    if (!FChanged.wait_for(l, limit, [&] { return FArrived.count(text) != 0; })) return false;
    at = FArrived[text];
    return true;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FConnects = 0;
  std::map<std::string, Clock::time_point> FArrived;
  TKestoTalkDevice FDevice;  // last: its thread reports into the fields above
};

class TPluginProcess {
 public:
  explicit TPluginProcess(uint16_t streamDeckPort) {
    // A per-process folder under the temp directory, removed again in the destructor.
    FHome = std::filesystem::temp_directory_path() / ("keypress-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(FHome);
    std::vector<std::string> env;
    // Copies the bench's environment but drops every XDG_ and LUSTREAMDECK_ variable, so the
    // shell's settings cannot reach the plugin. The two XDG homes are then pointed into the
    // private folder.
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("XDG_", 0) != 0 && v.rfind("LUSTREAMDECK_", 0) != 0) env.push_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + FHome.string());
    env.push_back("XDG_CONFIG_HOME=" + (FHome / "config").string());
    // posix_spawn does no PATH search, so LU_PLUGIN_EXE must be a path to the executable. The
    // arguments give the plugin the server port to register on, an id, the register event and
    // empty info.
    std::vector<std::string> args = {LU_PLUGIN_EXE, "-port", std::to_string(streamDeckPort), "-pluginUUID", "bench",
                                     "-registerEvent", "registerPlugin", "-info", "{}"};
    // posix_spawn takes null-terminated char* arrays. These pointers point into args and env,
    // which outlive the call.
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    if (posix_spawn(&FPid, LU_PLUGIN_EXE, nullptr, nullptr, a.data(), e.data()) != 0)
      throw std::runtime_error("cannot start the plugin");
  }
  // Sends SIGTERM, and waitpid then blocks until the child has exited, so no plugin outlives the
  // benchmark. A failure to remove the folder is ignored.
  ~TPluginProcess() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(FHome, ec);
  }
  // User plus system CPU time so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(FPid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> f;
    // Field 2, the command name, sits in parentheses and may hold spaces or ')'. Parsing therefore
    // starts two characters after the last ')', past the ") " that closes it, and each space-ended
    // field after that is pushed in order.
    size_t p = stat.rfind(')') + 2;
    // Worked: utime 250 and stime 50 ticks at 100 ticks a second give (250 + 50) / 100 = 3.0 s.
    for (size_t q; (q = stat.find(' ', p)) != std::string::npos; p = q + 1) f.push_back(stat.substr(p, q - p));
    // Fields 14 and 15 of the line; f[0] is field 3.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // A /proc/<pid>/status value in kB (VmRSS, VmHWM, Threads).
  long Status(const std::string& name) const {
    // Lines read "Name:\tvalue unit". stol skips the tab and stops at " kB", so VmRSS gives
    // kilobytes while Threads gives a plain count. A name that is not found gives -1.
    std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
  }

 private:
  pid_t FPid = -1;
  std::filesystem::path FHome;
};

// The floor: a WebSocket client that takes each frame, turns it into the device's bytes with
// Translate (empty: nothing to send) and writes them to the device, all on one thread.
class TRelay {
 public:
  using TTranslate = std::function<std::string(const std::string& frame)>;
  // The thread starts in the constructor body, after FTranslate is set. The ports are copied into
  // the lambda.
  TRelay(uint16_t streamDeckPort, uint16_t devicePort, TTranslate translate) : FTranslate(std::move(translate)) {
    FThread = std::thread([=, this] { Run(streamDeckPort, devicePort); });
  }
  // Joins the thread, which leaves Run only when a connect, a server read or a device send fails.
  // For that reason the benchmarks call DropLink on the server before the relay goes out of scope.
  ~TRelay() { FThread.join(); }

  // The text after key up to the next quote, or nothing when the frame has no key.
  static std::optional<std::string> Member(const std::string& frame, const std::string& key) {
    // Plain text search with no JSON parsing, and the first occurrence of key wins. For example,
    // key "\"Command\":\"" in ...,"Command":"floor 5"},... gives "floor 5". With no closing quote,
    // the rest of the frame is returned.
    size_t b = frame.find(key);
    if (b == std::string::npos) return std::nullopt;
    b += key.size();
    return frame.substr(b, frame.find('"', b) - b);
  }

 private:
  void Run(uint16_t streamDeckPort, uint16_t devicePort) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), streamDeckPort});
    // TCP_NODELAY on both sockets, so each small frame or line is sent at once rather than held
    // back to be merged.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");

    // A plain blocking socket to the device. If the connect fails, Run returns and the thread ends
    // without relaying anything.
    int dev = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(devicePort);
    if (::connect(dev, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    int one = 1;
    ::setsockopt(dev, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      // Blocking read of one whole message. Any error, such as the server closing the link, ends
      // the loop.
      ws.read(buffer, ec);
      if (ec) break;
      std::string frame = beast::buffers_to_string(buffer.data());
      // Empties the buffer so the next read starts from nothing. Without this, frames would pile
      // up in it.
      buffer.consume(buffer.size());
      std::string out = FTranslate(frame);
      // Frames the translator cannot use, such as those without its key, give an empty string and
      // are dropped.
      if (out.empty()) continue;
      // With MSG_NOSIGNAL, a closed device gives an error return here instead of SIGPIPE ending
      // the process.
      if (::send(dev, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(dev);
  }
  TTranslate FTranslate;
  std::thread FThread;
};

// KestoTalk: the command, as a line.
std::string CommandLine(const std::string& frame) {
  // For example, Command "floor 12" becomes "floor 12\r\n". A frame without Command gives an empty
  // string, which the relay skips.
  auto command = TRelay::Member(frame, "\"Command\":\"");
  return command ? *command + "\r\n" : std::string();
}

// Remote Sequencer: the preset's second word as the subtype of a packet whose header and body
// are put together by hand.
std::string KeyPacket(const std::string& frame) {
  // The key includes "Key ", so Preset "Key run-3" yields subtype "run-3".
  auto subtype = TRelay::Member(frame, "\"Preset\":\"Key ");
  if (!subtype) return {};
  std::string body = "<packet type=\"remote\" subtype=\"" + *subtype + "\" channel=\"0\"/>";
  // A 12-byte header of three 32-bit words, the third left zero.
  std::string packet(12, '\0');
  // Writes v least significant byte first, so the words are little-endian on any host.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Worked: a 50-byte body puts 58 in bytes 0-3 and 50 in bytes 4-7.
  put(0, static_cast<uint32_t>(8 + body.size()));
  put(4, static_cast<uint32_t>(body.size()));
  return packet + body;
}

struct TLatencies {
  double P50 = 0, P99 = 0, Max = 0;  // microseconds
};

// One side of the comparison: a Stream Deck stand-in and a device, with the relay or the plugin
// between them.
struct TSide {
  TStreamDeckAppServer Server;
  TTimedDevice Device;
  // One send time per press, indexed by press number, so Press must be given an i below kPresses.
  std::vector<Clock::time_point> Sent = std::vector<Clock::time_point>(kPresses);
  std::string Tag;

  // The time is taken before Send, so the latency includes building and sending the frame.
  void Press(int i) {
    Sent[i] = Clock::now();
    // The command is the tag plus the number, for example "plugin warm-up 7", which is also the
    // line Collect waits for.
    Server.Send(KeyFrame("keyDown", Device.Port(), Tag + std::to_string(i)));
  }
  // Waits for each press in order, up to 10 s each, and a press that never arrives aborts the
  // benchmark. Each sample is the device's arrival time minus the send time, in microseconds.
  TLatencies Collect() {
    std::vector<double> us;
    for (int i = 0; i < kPresses; ++i) {
      Clock::time_point at;
      if (!Device.WaitLine(Tag + std::to_string(i), at)) throw std::runtime_error("a command line never arrived");
      us.push_back(std::chrono::duration<double, std::micro>(at - Sent[i]).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
  }
};

// Each side gets a press every 10 ms; the two alternate 5 ms apart, so both see the same load.
template <class S>
void Presses(S& a, S& b, const std::string& round) {
  // The round name makes this round's tags differ from all earlier ones, because the devices keep
  // every line they have seen.
  a.Tag = "floor " + round;
  b.Tag = "plugin " + round;
  auto start = Clock::now();
  for (int i = 0; i < kPresses; ++i) {
    // Sleeps until absolute times counted from start, so time spent sending never pushes later
    // presses back. A round of 1000 presses takes about 10 s.
    std::this_thread::sleep_until(start + i * kPressInterval);
    a.Press(i);
    std::this_thread::sleep_until(start + i * kPressInterval + kPressInterval / 2);
    b.Press(i);
  }
}

void BM_KeyPressLatency(benchmark::State& state) {
  for (auto _ : state) {
    TSide floor, plugin;
    // The floor is set up first: the relay must be linked to its server and connected to its
    // device before the plugin starts.
    TRelay relay(floor.Server.Port(), floor.Device.Port(), CommandLine);
    if (!floor.Server.WaitUntil([](const auto& r) { return r.Linked; }, 10s) || !floor.Device.WaitConnects(1))
      throw std::runtime_error("relay not linked");
    // The first message on the plugin's server is taken as its registration.
    TPluginProcess process(plugin.Server.Port());
    if (!plugin.Server.WaitUntil([](const auto& r) { return !r.Messages.empty(); }, 20s))
      throw std::runtime_error("the plugin did not register");
    // willAppear with an empty command carries the device's host and port in its settings. The
    // plugin's connection to that device is awaited before any press.
    plugin.Server.Send(KeyFrame("willAppear", plugin.Device.Port(), ""));
    if (!plugin.Device.WaitConnects(1)) throw std::runtime_error("the plugin did not connect to the device");

    // The warm-up round is collected and its numbers are thrown away, so only the second round is
    // measured.
    Presses(floor, plugin, "warm-up ");
    floor.Collect();
    plugin.Collect();
    Presses(floor, plugin, "");
    TLatencies f = floor.Collect(), p = plugin.Collect();
    // Called before relay leaves scope, because relay's destructor joins a thread that stops only
    // on a failed read or send. Locals then go in reverse order: the plugin process is terminated,
    // then the relay is joined.
    floor.Server.DropLink();

    state.counters["floor_p50_us"] = f.P50;
    state.counters["floor_p99_us"] = f.P99;
    state.counters["floor_max_us"] = f.Max;
    state.counters["plugin_p50_us"] = p.P50;
    state.counters["plugin_p99_us"] = p.P99;
    state.counters["plugin_max_us"] = p.Max;
    // A ratio above 1 means the plugin path is slower than the floor.
    state.counters["p50_ratio"] = p.P50 / f.P50;
    state.counters["p99_ratio"] = p.P99 / f.P99;
  }
}
// One iteration, which takes two rounds of about 10 s each plus start-up, reported in seconds of
// wall time.
BENCHMARK(BM_KeyPressLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Remote Sequencer

std::string PacketKeyFrame(const std::string& event, uint16_t port, const std::string& subtype) {
  // Same layout as KeyFrame, with "Key " before the subtype in Preset and channel "0". The subtype
  // goes in unescaped, so it must hold no quote.
  return R"({"event":")" + event +
         R"(","action":"com.norvane.luStreamDeck.luRemoteSeq","context":"r)" + std::to_string(port) +
         R"(","device":"D1","payload":{"settings":{"Hostname":"127.0.0.1","Port":")" + std::to_string(port) +
         R"(","Preset":"Key )" + subtype +
         R"(","Channel":"0"},"coordinates":{"column":0,"row":0},"state":0,"isInMultiAction":false}})";
}

// The packet device with the arrival time of each key packet, by subtype.
class TTimedPacketDevice {
 public:
  // Only packets of type "remote" are recorded, keyed by subtype. As in TTimedDevice, a repeat
  // keeps the later time.
  TTimedPacketDevice()
      : FDevice(0, [this](const TRemoteSeqDevice::TEvent& e) {
          std::lock_guard<std::mutex> g(FLock);
          if (e.Kind == TRemoteSeqDevice::TKind::Connected) ++FConnects;
          if (e.Kind == TRemoteSeqDevice::TKind::Packet && e.Type == "remote") FArrived[e.SubType] = e.Time;
          FChanged.notify_all();
        }) {
    if (!FDevice.Start()) throw std::runtime_error("device: cannot listen");
  }
  uint16_t Port() const { return FDevice.Port(); }
  // As with WaitLine, a subtype already seen returns at once with its stored time.
  bool WaitPacket(const std::string& subtype, Clock::time_point& at, std::chrono::seconds limit = 10s) {
    std::unique_lock<std::mutex> l(FLock);
    if (!FChanged.wait_for(l, limit, [&] { return FArrived.count(subtype) != 0; })) return false;
    at = FArrived[subtype];
    return true;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FConnects = 0;
  std::map<std::string, Clock::time_point> FArrived;
  TRemoteSeqDevice FDevice;  // last: its thread reports into the fields above
};

struct TPacketSide {
  TStreamDeckAppServer Server;
  TTimedPacketDevice Device;
  std::vector<Clock::time_point> Sent = std::vector<Clock::time_point>(kPresses);
  std::string Tag;

  // The subtype is the tag plus the number, for example "floor run-7". KeyPacket and the plugin
  // both send it as the packet's subtype.
  void Press(int i) {
    Sent[i] = Clock::now();
    Server.Send(PacketKeyFrame("keyDown", Device.Port(), Tag + std::to_string(i)));
  }
  TLatencies Collect() {
    std::vector<double> us;
    for (int i = 0; i < kPresses; ++i) {
      Clock::time_point at;
      if (!Device.WaitPacket(Tag + std::to_string(i), at)) throw std::runtime_error("a key packet never arrived");
      us.push_back(std::chrono::duration<double, std::micro>(at - Sent[i]).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
  }
};

void BM_RemoteSeqKeyPressLatency(benchmark::State& state) {
  for (auto _ : state) {
    TPacketSide floor, plugin;
    TRelay relay(floor.Server.Port(), floor.Device.Port(), KeyPacket);
    // Only the relay's link to the server is awaited here. Its device connect happens in Run
    // before any frame is read.
    if (!floor.Server.WaitUntil([](const auto& r) { return r.Linked; }, 10s)) throw std::runtime_error("relay not linked");
    TPluginProcess process(plugin.Server.Port());
    if (!plugin.Server.WaitUntil([](const auto& r) { return !r.Messages.empty(); }, 20s))
      throw std::runtime_error("the plugin did not register");
    // willAppear passes the device's settings to the plugin.
    plugin.Server.Send(PacketKeyFrame("willAppear", plugin.Device.Port(), "shown"));
    // The link is up once a press goes through.
    Clock::time_point at;
    // Each probe has its own subtype, so a late packet from an earlier probe cannot satisfy a
    // later wait. This allows up to 100 probes of 1 s each.
    for (int i = 0; i < 100; ++i) {
      plugin.Server.Send(PacketKeyFrame("keyDown", plugin.Device.Port(), "probe" + std::to_string(i)));
      if (plugin.Device.WaitPacket("probe" + std::to_string(i), at, 1s)) break;
      if (i == 99) throw std::runtime_error("the plugin did not connect to the device");
    }

    Presses(floor, plugin, "warmup-");
    floor.Collect();
    plugin.Collect();
    Presses(floor, plugin, "run-");
    TLatencies f = floor.Collect(), p = plugin.Collect();
    floor.Server.DropLink();

    state.counters["floor_p50_us"] = f.P50;
    state.counters["floor_p99_us"] = f.P99;
    state.counters["floor_max_us"] = f.Max;
    state.counters["plugin_p50_us"] = p.P50;
    state.counters["plugin_p99_us"] = p.P99;
    state.counters["plugin_max_us"] = p.Max;
    state.counters["p50_ratio"] = p.P50 / f.P50;
    state.counters["p99_ratio"] = p.P99 / f.P99;
  }
}
BENCHMARK(BM_RemoteSeqKeyPressLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleCost100Links(benchmark::State& state) {
  for (auto _ : state) {
    // Held by unique_ptr because each device holds a mutex and a running device, so it cannot be
    // moved inside the vector.
    std::vector<std::unique_ptr<TTimedDevice>> devices;
    for (int i = 0; i < kIdleLinks; ++i) devices.push_back(std::make_unique<TTimedDevice>());
    TStreamDeckAppServer server;
    TPluginProcess process(server.Port());
    if (!server.WaitUntil([](const auto& r) { return !r.Messages.empty(); }, 20s))
      throw std::runtime_error("the plugin did not register");
    // One willAppear per device. The contexts differ by port, so each frame sets up its own link.
    for (auto& d : devices) server.Send(KeyFrame("willAppear", d->Port(), ""));
    for (auto& d : devices)
      if (!d->WaitConnects(1)) throw std::runtime_error("a link did not come up");
    // CPU is read before and after the idle time, so start-up and link set-up stay out of
    // cpu_s_in_60s. cpu_s_total includes them.
    double cpuBefore = process.CpuSeconds();
    std::this_thread::sleep_for(kIdleTime);
    state.counters["cpu_s_in_60s"] = process.CpuSeconds() - cpuBefore;
    state.counters["cpu_s_total"] = process.CpuSeconds();
    // Converts kB to MB. A missing field would show as -1/1024.
    state.counters["rss_MB"] = static_cast<double>(process.Status("VmRSS")) / 1024.0;
    state.counters["peak_rss_MB"] = static_cast<double>(process.Status("VmHWM")) / 1024.0;
    state.counters["threads"] = static_cast<double>(process.Status("Threads"));
  }
}
// One iteration of about 60 s plus start-up.
BENCHMARK(BM_IdleCost100Links)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
