/*
 * Builds the packet of one Remote Sequencer key press, channel attribute included.
 */
#include "luRemoteSeqPacket.h"

std::unique_ptr<TXMLPacket> CreateRemoteSeqKeyPacket(const std::u16string& subtype, int32_t channel) {
  std::unique_ptr<TXMLPacket> p(CreateXMLPacket(u"remote", subtype));
  p->Data().AddAttrib(u"channel", channel);
  return p;
}
