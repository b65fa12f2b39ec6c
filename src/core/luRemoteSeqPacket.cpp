#include "luRemoteSeqPacket.h"

std::unique_ptr<TMessagePacket> CreateRemoteSeqKeyPacket(const std::u16string& subtype, int32_t channel) {
  return std::make_unique<TRemoteSeqKeyPacket>(subtype, channel);
}
