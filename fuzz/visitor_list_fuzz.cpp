// Feeds arbitrary documents to the reader of the full visitor list, the way Process_DOWN_VISITOR_ALL does;
// every field it keeps stays within the field limit, and the reader gives exactly what libxml2 alone gives
// for the same document, whichever of its two ways read it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

#include "app/code_page.h"
#include "app/log.h"
#include "protocol/in_packet.h"
#include "session/visitor_list_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines built from the document go through the secret masking, as in the console.
  velquor::Log::SetSink([](velquor::LogKind, const std::string&, const std::string&) {});
  return 0;
}

namespace {

bool SameChat(const velquor::ChatSession* a, const velquor::ChatSession* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->kind == b->kind && a->rid == b->rid && a->opid == b->opid && a->oplogin == b->oplogin &&
         a->opname == b->opname && a->requestTime == b->requestTime && a->chatStartTime == b->chatStartTime;
}

bool SameVisitor(const velquor::Visitor& a, const velquor::Visitor& b) {
  return a.state == b.state && a.vid == b.vid && a.firstSeen == b.firstSeen && a.ip == b.ip &&
         a.region == b.region && a.pageUrl == b.pageUrl && a.pageTitle == b.pageTitle &&
         a.refer_url == b.refer_url && a.keyname == b.keyname && a.keyvalue == b.keyvalue &&
         a.guestid == b.guestid && a.guestname == b.guestname && a.guestextra == b.guestextra &&
         a.Chats().size() == b.Chats().size() && SameChat(a.CurrentChat(), b.CurrentChat());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  velquor::VisitorListRead list = velquor::ReadVisitorList(xml, "7");
  const velquor::VisitorListRead reference = velquor::ReadVisitorListWithLibxml(xml, "7");
  if (list.read != reference.read || list.visitors.size() != reference.visitors.size()) abort();
  // Why a document was refused may be put differently; why an element stopped the read may not.
  if (list.read && list.error != reference.error) abort();
  for (size_t i = 0; i < list.visitors.size(); ++i) {
    if (!SameVisitor(*list.visitors[i], *reference.visitors[i])) abort();
  }
  const std::string& error = list.error;
  if (!list.read && error.empty()) abort();  // a document that was not read must say why
  if (!list.read && !list.visitors.empty()) abort();
  const auto& visitors = list.visitors;
  if (!error.empty()) velquor::Log::Exception("Client", "    Process_DOWN_VISITOR_ALL exception: " + error);
  size_t total = 0;
  for (const auto& visitor : visitors) {
    total += visitor->vid.size() + visitor->ip.size() + visitor->pageUrl.size() + visitor->guestextra.size();
    // Attributes are cut like the fields of the visitor packets.
    for (const std::string* field :
         {&visitor->vid, &visitor->ip, &visitor->region, &visitor->pageUrl, &visitor->pageTitle,
          &visitor->refer_url, &visitor->keyname, &visitor->keyvalue, &visitor->guestid, &visitor->guestname,
          &visitor->guestextra}) {
      if (velquor::GbByteLength(*field) > velquor::kMaxVisitorFieldBytes || !velquor::IsValidUtf8(*field))
        abort();
    }
    // A chat found in the list is either this operator's or a colleague's.
    if (visitor->CurrentChat() != nullptr && visitor->state != velquor::VisitorChatMine &&
        visitor->state != velquor::VisitorChatOthers)
      abort();
  }
  return total == SIZE_MAX ? 1 : 0;
}
