// Feeds arbitrary documents to the reader of the full visitor list, the way Process_DOWN_VISITOR_ALL does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/log.h"
#include "session/visitor_list_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines built from the document go through the secret masking, as in the console.
  velquor::Log::SetSink([](velquor::LogKind, const std::string&, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  velquor::VisitorListReader reader(xml);
  std::vector<std::unique_ptr<velquor::Visitor>> visitors;
  std::string error = reader.AppendVisitors("7", visitors);
  if (!reader.IsRead() && error.empty()) abort();  // a document that was not read must say why
  if (!error.empty()) velquor::Log::Exception("Client", "    Process_DOWN_VISITOR_ALL exception: " + error);
  size_t total = 0;
  for (const auto& visitor : visitors) {
    total += visitor->vid.size() + visitor->ip.size() + visitor->pageUrl.size() + visitor->guestextra.size();
    // A chat found in the list is either this operator's or a colleague's.
    if (visitor->currentChat != nullptr && visitor->state != velquor::VisitorChatMine &&
        visitor->state != velquor::VisitorChatOthers)
      abort();
  }
  return total == SIZE_MAX ? 1 : 0;
}
