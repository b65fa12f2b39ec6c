#pragma once
// The KestoTalk device stand-in with a record of what it saw, for the connection tests.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/devices/KestoTalkDevice.h"
#include "WaitUntil.h"

class TDeviceRecorder {
 public:
  using TKind = TKestoTalkDevice::TKind;
  using TEvent = TKestoTalkDevice::TEvent;

  explicit TDeviceRecorder(uint16_t port = 0)
      : FDevice(port, [this](const TEvent& e) {
          std::lock_guard<std::mutex> g(FLock);
          FEvents.push_back(e);
        }) {}

  bool Start(bool refusing = false) { return FDevice.Start(refusing); }
  TKestoTalkDevice& Device() { return FDevice; }
  uint16_t Port() const { return FDevice.Port(); }

  std::vector<TEvent> Events() {
    std::lock_guard<std::mutex> g(FLock);
    return FEvents;
  }
  std::vector<TEvent> Of(TKind kind) {
    std::vector<TEvent> out;
    for (auto& e : Events())
      if (e.Kind == kind) out.push_back(e);
    return out;
  }
  // The command lines received, keep-alive lines left out.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (auto& e : Of(TKind::Line))
      if (e.Text != "noop") out.push_back(e.Text);
    return out;
  }
  int Noops() {
    int n = 0;
    for (auto& e : Of(TKind::Line)) n += e.Text == "noop";
    return n;
  }
  size_t Count(TKind kind) { return Of(kind).size(); }

 private:
  std::mutex FLock;
  std::vector<TEvent> FEvents;
  TKestoTalkDevice FDevice;  // last: its thread reports into the record above
};
