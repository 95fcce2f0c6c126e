#include "session/visitor_list_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <stdexcept>

#include "app/text_utils.h"

namespace velquor {

namespace {

constexpr size_t kAttributeCount = 18;

std::string LastErrorText(const xmlError* error, std::string_view fallback) {
  if (error == nullptr || error->message == nullptr) return std::string(fallback);
  std::string text = Trim(error->message);
  if (error->line > 0) text += " (line " + std::to_string(error->line) + ")";
  return text;
}

ServiceTime ReadTime(const std::string& text, size_t position) {
  int64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("attribute " + std::to_string(position) + ": '" + text +
                                "' is not a valid time");
  }
  try {
    return ServiceTime::FromServiceCount(count);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("attribute " + std::to_string(position) + ": '" + text +
                                "' is not a valid time");
  }
}

// The values of the element's attributes in document order, entity references resolved.
std::vector<std::string> AttributeValues(xmlDoc* doc, xmlNode* element) {
  std::vector<std::string> values;
  values.reserve(kAttributeCount);
  for (xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
    xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
    values.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  return values;
}

}  // namespace

void VisitorListReader::DocDeleter::operator()(void* doc) const {
  xmlFreeDoc(static_cast<xmlDoc*>(doc));
}

VisitorListReader::VisitorListReader(std::string_view xml) {
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    error_ = "the visitor list is too large";
    return;
  }
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    error_ = "out of memory";
    return;
  }
  // No XML_PARSE_NOENT: entity references stay nodes and are expanded from the document's own internal
  // subset when a value is read, so no external entity is ever fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* doc =
      xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "visitors.xml", "UTF-8", options);
  if (doc == nullptr || !ctxt->wellFormed || xmlDocGetRootElement(doc) == nullptr) {
    error_ = LastErrorText(&ctxt->lastError, "the visitor list is not an XML document");
    if (doc != nullptr) xmlFreeDoc(doc);
  } else {
    doc_.reset(doc);
  }
  xmlFreeParserCtxt(ctxt);
}

VisitorListReader::~VisitorListReader() = default;

std::string VisitorListReader::AppendVisitors(const std::string& myOpid,
                                              std::vector<std::unique_ptr<Visitor>>& out) const {
  if (!doc_) return error_;
  auto* doc = static_cast<xmlDoc*>(doc_.get());
  xmlNode* root = xmlDocGetRootElement(doc);
  try {
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      std::vector<std::string> a = AttributeValues(doc, node);
      if (a.size() < kAttributeCount) {
        throw std::invalid_argument("element <" + std::string(reinterpret_cast<const char*>(node->name)) +
                                    "> has " + std::to_string(a.size()) + " attributes, " +
                                    std::to_string(kAttributeCount) + " are read");
      }
      auto visitor = std::make_unique<Visitor>();
      visitor->state = VisitorBrowsing;
      visitor->vid = std::move(a[0]);
      visitor->firstSeen = ReadTime(a[1], 1);
      visitor->ip = std::move(a[3]);
      visitor->region = std::move(a[4]);
      visitor->pageUrl = std::move(a[5]);
      visitor->pageTitle = std::move(a[6]);
      visitor->refer_url = std::move(a[7]);
      visitor->keyname = std::move(a[8]);
      visitor->keyvalue = std::move(a[9]);
      visitor->guestid = std::move(a[10]);
      visitor->guestname = std::move(a[11]);
      visitor->guestextra = std::move(a[17]);
      if (!a[12].empty()) {
        ServiceTime start = ReadTime(a[16], 16);
        visitor->state = a[13] == myOpid ? VisitorChatMine : VisitorChatOthers;
        ChatSession& chat = visitor->AddChat(2);
        chat.rid = std::move(a[12]);
        chat.opid = std::move(a[13]);
        chat.oplogin = std::move(a[14]);
        chat.opname = std::move(a[15]);
        chat.requestTime = start;
        chat.chatStartTime = start;
      }
      out.push_back(std::move(visitor));
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace velquor
