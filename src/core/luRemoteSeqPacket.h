#pragma once
// The Remote Sequencer packet of one key press: type "remote", the preset proper as "subtype"
// (left out when empty) and the "channel" attribute. This is the one place where the key handler
// meets the packet layer.
#include <cstdint>
#include <memory>
#include <string>

#include "luConnections.h"

// What the packet says until the packet layer's own packet type takes its place here.
class TRemoteSeqKeyPacket : public TMessagePacket {
 public:
  TRemoteSeqKeyPacket(std::u16string subtype, int32_t channel)
      : Subtype(std::move(subtype)), Channel(channel) {}
  const std::u16string Type = u"remote";
  const std::u16string Subtype;
  const int32_t Channel;
};

std::unique_ptr<TMessagePacket> CreateRemoteSeqKeyPacket(const std::u16string& subtype, int32_t channel);
