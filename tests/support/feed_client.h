#pragma once
// Inbound packets fed to a Client as its push channel and replies hand them over, so that the windows see
// only the event sequences the session really produces. Build the packets by field name (packets.h); a
// visitor a test needs in some state is best reached by the packets that lead there (VisitorArrival, then
// ChatRequest or ChatStart...), and only what no packet can set goes through client_model.h.
#include <utility>

#include "session/client.h"
#include "support/packets.h"

namespace velquor::test {

inline void Feed(Client& client, InPacketPtr packet) {
  InPacketList list;
  list.push_back(std::move(packet));
  client.ProcessPackets(list);
}

// Several packets in one batch, in order, as one reply of the service carries them.
template <PacketBuilder... B>
void Feed(Client& client, const B&... builders) {
  InPacketList list;
  (list.push_back(PacketOf(builders)), ...);
  client.ProcessPackets(list);
}

}  // namespace velquor::test
