#pragma once
// The Remote Sequencer device stand-in with a record of what it saw, for the connection tests.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/devices/RemoteSeqDevice.h"
#include "WaitUntil.h"

// The device with a record of what it saw.
class TPacketRecorder {
 public:
  using TKind = TRemoteSeqDevice::TKind;
  using TEvent = TRemoteSeqDevice::TEvent;

  explicit TPacketRecorder(uint16_t port = 0)
      : FDevice(port, [this](const TRemoteSeqDevice::TEvent& e) {
          std::lock_guard<std::mutex> g(FLock);
          FEvents.push_back(e);
        }) {}
  bool Start(bool refusing = false) { return FDevice.Start(refusing); }
  TRemoteSeqDevice& Device() { return FDevice; }
  uint16_t Port() const { return FDevice.Port(); }
  std::vector<TRemoteSeqDevice::TEvent> Of(TKind kind) {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<TRemoteSeqDevice::TEvent> out;
    for (auto& e : FEvents)
      if (e.Kind == kind) out.push_back(e);
    return out;
  }
  size_t Count(TKind kind) { return Of(kind).size(); }
  // "link: attributes" of every packet but the keep-alive ones.
  std::vector<std::string> Packets() {
    std::vector<std::string> out;
    for (auto& e : Of(TKind::Packet))
      if (e.Type != "noop") out.push_back(std::to_string(e.Connection) + ": " + e.Describe());
    return out;
  }

 private:
  std::mutex FLock;
  std::vector<TRemoteSeqDevice::TEvent> FEvents;
  TRemoteSeqDevice FDevice;  // last: its thread reports into the record above
};

