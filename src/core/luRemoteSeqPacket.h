#pragma once
// The Remote Sequencer packet of one key press: type "remote", the preset proper as "subtype"
// (left out when empty) and the "channel" attribute. This is the one place where the key handler
// meets the packet layer.
#include <cstdint>
#include <memory>
#include <string>

#include "nvXMLClientServer.h"

std::unique_ptr<TXMLPacket> CreateRemoteSeqKeyPacket(const std::u16string& subtype, int32_t channel);
