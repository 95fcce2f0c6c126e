// Feeds arbitrary documents to the reader of the full visitor list, the way Process_DOWN_VISITOR_ALL does;
// every field it keeps stays within the field limit.
#include <cstddef>
#include <cstdint>
#include <memory>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velquor::VisitorListRead list =
      velquor::ReadVisitorList(std::string_view(reinterpret_cast<const char*>(data), size), "7");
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
