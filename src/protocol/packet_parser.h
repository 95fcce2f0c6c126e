#pragma once
// Cuts one reply body into its framed packets:
//   0x02 pcmd 0x05 psize 0x05 reserved 0x05 content 0x03
// Keeps no state between calls and may run on several threads at once.
#include <string>
#include <string_view>

#include "protocol/in_packet.h"

namespace velquor {

// Packets in frame order. Never throws: a frame whose packet cannot be built ends the parse, and the packets
// before it are returned.
InPacketList PacketParser(std::string body);

// A reply body as the log may show it. In a trace the whole body, with the session ids that the packet
// layouts place in it (a successful login's item 1, another login's item 1) masked, and handed to
// Log::AddSecret so that no later line shows them either; otherwise only its size.
std::string ReplyBodyForLog(std::string_view body);

// Builds the packet of the type a command code names (unknown codes, 3 and 124 give InUnknownPacket). Throws
// ConversionError for a content whose numeric item is not a number.
InPacketPtr MakeInPacket(int pcmd, int contentLength, int psize, PacketContent content);

}  // namespace velquor
