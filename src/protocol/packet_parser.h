#pragma once
// Cuts one reply body into its framed packets:
//   0x02 pcmd 0x05 psize 0x05 reserved 0x05 content 0x03
// Keeps no state between calls and may run on several threads at once.
#include <string>

#include "protocol/in_packet.h"

namespace velquor {

// Packets in frame order. Never throws: a frame whose packet cannot be built ends the parse, and the packets
// before it are returned.
InPacketList PacketParser(std::string body);

// Builds the packet of the type a command code names (unknown codes, 3 and 124 give InUnknownPacket). Throws
// ConversionError for a content whose numeric item is not a number.
InPacketPtr MakeInPacket(int pcmd, int contentLength, int psize, std::string pcontent);

}  // namespace velquor
