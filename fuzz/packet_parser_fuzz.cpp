// Feeds arbitrary reply bodies to the packet parser: it must return, never crash and never leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velquor::InPacketList packets =
      velquor::PacketParser(std::string(reinterpret_cast<const char*>(data), size));
  // Touch every packet so that a bad field shows up under the sanitizers.
  size_t total = 0;
  for (const auto& packet : packets) total += packet->pcontent.size() + static_cast<size_t>(packet->pcmd);
  return total == SIZE_MAX ? 1 : 0;
}
