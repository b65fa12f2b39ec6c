#pragma once
// The device stand-ins with a record of what they saw, for the connection and end-to-end tests.

#include <mutex>
#include <string>
#include <vector>

#include "../../tools/devices/KestoTalkDevice.h"
#include "../../tools/devices/RemoteSeqDevice.h"
#include "WaitUntil.h"

// TDevice: TKestoTalkDevice or TRemoteSeqDevice.
template <class TDevice>
class TDeviceRecorder {
 public:
  using TKind = typename TDevice::TKind;
  using TEvent = typename TDevice::TEvent;

  explicit TDeviceRecorder(uint16_t port = 0)
      : FDevice(port, [this](const TEvent& e) {
          std::lock_guard<std::mutex> g(FLock);
          FEvents.push_back(e);
        }) {}

  bool Start(bool refusing = false) { return FDevice.Start(refusing); }
  TDevice& Device() { return FDevice; }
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
  size_t Count(TKind kind) { return Of(kind).size(); }

 private:
  std::mutex FLock;
  std::vector<TEvent> FEvents;
  TDevice FDevice;  // last: its thread reports into the record above
};

class TKestoTalkRecorder : public TDeviceRecorder<TKestoTalkDevice> {
 public:
  using TDeviceRecorder::TDeviceRecorder;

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
};

class TPacketRecorder : public TDeviceRecorder<TRemoteSeqDevice> {
 public:
  using TDeviceRecorder::TDeviceRecorder;

  // "link: attributes" of every packet but the keep-alive ones.
  std::vector<std::string> Packets() {
    std::vector<std::string> out;
    for (auto& e : Of(TKind::Packet))
      if (e.Type != "noop") out.push_back(std::to_string(e.Connection) + ": " + e.Describe());
    return out;
  }
};
