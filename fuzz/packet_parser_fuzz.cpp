// Feeds arbitrary reply bodies to the packet parser: it must return, never crash and never leak, and no
// visitor field of any packet may hold more than the field limit or a broken character the reply did not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/code_page.h"
#include "protocol/packet_parser.h"

namespace {

using namespace velquor;

// Every field cut at the limit is the start of an item of the content, and well-formed when that item is.
void CheckField(const InPacket& packet, std::string_view field) {
  if (GbByteLength(field) > kMaxVisitorFieldBytes) abort();
  if (field.size() > kMaxVisitorFieldBytes / 2 && packet.pcontent.find(field) == std::string_view::npos)
    abort();
  if (IsValidUtf8(packet.pcontent) && !IsValidUtf8(field)) abort();
}

void CheckFields(const InPacket& packet) {
  if (auto* p = dynamic_cast<const InVisitorAddPacket*>(&packet)) {
    for (const std::string_view* f : {&p->vid, &p->ip, &p->guestid, &p->guestname, &p->region, &p->pageTitle,
                                      &p->pageUrl, &p->refer_url, &p->keyname, &p->keyvalue})
      CheckField(packet, *f);
  } else if (auto* p = dynamic_cast<const InVisitorChatPacket*>(&packet)) {
    for (const std::string_view* f :
         {&p->vid, &p->rid, &p->opid, &p->oplogin, &p->opname, &p->ip, &p->region, &p->pageUrl, &p->refer_url,
          &p->keyname, &p->keyvalue, &p->guestid, &p->guestname, &p->pageTitle, &p->guestextra})
      CheckField(packet, *f);
  } else if (auto* p = dynamic_cast<const InVisitorChangePagePacket*>(&packet)) {
    for (const std::string_view* f : {&p->vid, &p->pageUrl, &p->pageTitle}) CheckField(packet, *f);
  } else if (auto* p = dynamic_cast<const InVisitorCallPacket*>(&packet)) {
    for (const std::string_view* f :
         {&p->vid, &p->sessionid, &p->guestid, &p->rid, &p->guestname, &p->callInfo, &p->opid, &p->opname})
      CheckField(packet, *f);
  } else if (auto* p = dynamic_cast<const InVisitorGuestPacket*>(&packet)) {
    for (const std::string_view* f : {&p->guestid, &p->guestname}) CheckField(packet, *f);
  } else if (auto* p = dynamic_cast<const InVisitorSearchwordPacket*>(&packet)) {
    for (const std::string_view* f : {&p->vid, &p->searchword}) CheckField(packet, *f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InPacketList packets = PacketParser(std::string(reinterpret_cast<const char*>(data), size));
  // Touch every packet so that a bad field shows up under the sanitizers.
  size_t total = 0;
  for (const auto& packet : packets) {
    total += packet->pcontent.size() + static_cast<size_t>(packet->pcmd);
    CheckFields(*packet);
  }
  return total == SIZE_MAX ? 1 : 0;
}
