#pragma once
// A stand-in for the Remote Sequencer side of a graphics engine: the same TCP server as the
// KestoTalk device, with each link's bytes framed into packets by the packet decoder. It reports
// every packet (type, subtype, root attributes in order, size on the wire) and answers nothing
// unless told to send one. Tests, benchmarks and the lumora-device tool share it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KestoTalkDevice.h"
#include "TextCodec.h"
#include "nvXMLClientServer.h"

class TRemoteSeqDevice {
 public:
  enum class TKind { Listening, Connected, Packet, Malformed, Closed, Dropped, Refusing, Accepting, Stalled, Resumed };
  struct TEvent {
    TKind Kind;
    int Connection = 0;
    std::string Text;  // Listening/Connected: the address
    std::string Type, SubType;
    std::vector<std::pair<std::string, std::string>> Attributes;  // the root's, in order
    int64_t WireSize = 0;  // 4 + TotalSize
    int32_t StreamCount = 0;
    std::chrono::steady_clock::time_point Time;

    // "type=remote subtype=Intro channel=0": the root attributes as they stand.
    std::string Describe() const {
      std::string s;
      for (auto& [n, v] : Attributes) s += (s.empty() ? "" : " ") + n + "=" + v;
      return s;
    }
  };
  using TEventHandler = std::function<void(const TEvent&)>;

  TRemoteSeqDevice(uint16_t port, TEventHandler onEvent)
      : FOnEvent(std::move(onEvent)), FDevice(port, [this](const TKestoTalkDevice::TEvent& e) { Forward(e); }) {
    FDevice.SetRawReader([this](int id, const char* data, size_t size) { Read(id, data, size); });
  }
  TRemoteSeqDevice(const TRemoteSeqDevice&) = delete;
  TRemoteSeqDevice& operator=(const TRemoteSeqDevice&) = delete;

  bool Start(bool refusing = false) { return FDevice.Start(refusing); }
  void Stop() { FDevice.Stop(); }
  uint16_t Port() const { return FDevice.Port(); }
  void Refuse() { FDevice.Refuse(); }
  void Accept() { FDevice.Accept(); }
  int Drop() { return FDevice.Drop(); }
  void Stall() { FDevice.Stall(); }
  void Resume() { FDevice.Resume(); }
  void SendBytes(const std::string& bytes) { FDevice.Send(bytes); }
  // Sends a packet to every link: root "packet" with "type", "subtype" unless empty, then attrs.
  bool SendPacket(const std::string& type, const std::string& subtype,
                  const std::vector<std::pair<std::string, std::string>>& attrs = {}) {
    std::unique_ptr<TXMLPacket> p(CreateXMLPacket(Utf8ToUtf16(type), Utf8ToUtf16(subtype)));
    for (auto& [n, v] : attrs) p->Data().AddAttrib(Utf8ToUtf16(n), Utf8ToUtf16(v));
    TEncodedPacket enc;
    if (!EncodePacket(*p, enc)) return false;
    SendBytes(std::string(enc.Head.begin(), enc.Head.end()));
    return true;
  }

  ~TRemoteSeqDevice() { FDevice.Stop(); }

 private:
  void Emit(TEvent e) {
    e.Time = std::chrono::steady_clock::now();
    if (FOnEvent) FOnEvent(e);
  }

  void Forward(const TKestoTalkDevice::TEvent& k) {
    using K = TKestoTalkDevice::TKind;
    TEvent e{};
    e.Connection = k.Connection;
    e.Text = k.Text;
    switch (k.Kind) {
      case K::Listening: e.Kind = TKind::Listening; break;
      case K::Connected:
        FDecoders[k.Connection] = std::make_unique<TPacketDecoder>();
        e.Kind = TKind::Connected;
        break;
      case K::Closed: e.Kind = TKind::Closed; break;
      case K::Dropped: e.Kind = TKind::Dropped; break;
      case K::Refusing: e.Kind = TKind::Refusing; break;
      case K::Accepting: e.Kind = TKind::Accepting; break;
      case K::Stalled: e.Kind = TKind::Stalled; break;
      case K::Resumed: e.Kind = TKind::Resumed; break;
      case K::Line: return;
    }
    if (k.Kind == K::Closed || k.Kind == K::Dropped) FDecoders.erase(k.Connection);
    Emit(std::move(e));
  }

  void Read(int id, const char* data, size_t size) {
    auto it = FDecoders.find(id);
    if (it == FDecoders.end() || !it->second) return;
    TPacketDecoder& d = *it->second;
    d.Append(reinterpret_cast<const uint8_t*>(data), size);
    for (;;) {
      std::unique_ptr<TXMLPacket> p;
      int32_t invalid = 0;
      size_t at = d.Available();
      auto r = d.Next(p, invalid);
      if (r == TPacketDecoder::TResult::NeedMore) break;
      TEvent e{};
      e.Connection = id;
      if (r != TPacketDecoder::TResult::Packet) {
        e.Kind = TKind::Malformed;
        e.Text = r == TPacketDecoder::TResult::InvalidSize ? "invalid size " + std::to_string(invalid)
                                                           : "malformed packet";
        Emit(std::move(e));
        if (r == TPacketDecoder::TResult::Malformed) {
          d.Reset();
          break;
        }
        continue;
      }
      e.Kind = TKind::Packet;
      e.Type = Utf16ToUtf8(p->PacketType());
      e.SubType = Utf16ToUtf8(p->PacketSubType());
      e.StreamCount = p->StreamCount();
      e.WireSize = static_cast<int64_t>(at - d.Available());
      if (const TXMLElement* root = p->Data().Root())
        for (int32_t i = 0; i < root->AttributeCount(); ++i) {
          const TXMLAttribute& a = root->Attributes().GetValue(i);
          e.Attributes.emplace_back(Utf16ToUtf8(a.Name()), Utf16ToUtf8(a.Value()));
        }
      Emit(std::move(e));
    }
  }

  TEventHandler FOnEvent;
  std::map<int, std::unique_ptr<TPacketDecoder>> FDecoders;  // the device thread's
  TKestoTalkDevice FDevice;  // last: its thread uses the fields above
};
