#include "session/visitor_list_reader.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <climits>
#include <stdexcept>

#include "app/text_utils.h"
#include "protocol/in_packet.h"

namespace velquor {

namespace {

constexpr size_t kAttributeCount = 18;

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

// The value of an attribute, entity references resolved. Most values are one text node and are read in
// place; only a value with references is put together by libxml.
std::string AttributeValue(xmlDoc* doc, const xmlAttr* attr) {
  const xmlNode* children = attr->children;
  if (children == nullptr) return {};
  if (children->next == nullptr && children->type == XML_TEXT_NODE) {
    return children->content ? reinterpret_cast<const char*>(children->content) : "";
  }
  xmlChar* value = xmlNodeListGetString(doc, children, 1);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The values of the element's attributes in document order (namespace declarations are not attributes).
void AttributeValues(xmlDoc* doc, const xmlNode* element, std::vector<std::string>& values) {
  values.clear();
  for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
    values.push_back(AttributeValue(doc, attr));
}

std::unique_ptr<Visitor> MakeVisitor(std::vector<std::string>& a, const xmlNode* element,
                                     const std::string& myOpid) {
  if (a.size() < kAttributeCount) {
    throw std::invalid_argument("element <" + std::string(reinterpret_cast<const char*>(element->name)) +
                                "> has " + std::to_string(a.size()) + " attributes, " +
                                std::to_string(kAttributeCount) + " are read");
  }
  auto visitor = std::make_unique<Visitor>();
  visitor->state = VisitorBrowsing;
  visitor->vid = CutVisitorField(a[0]);
  visitor->firstSeen = ReadTime(a[1], 1);
  visitor->ip = CutVisitorField(a[3]);
  visitor->region = CutVisitorField(a[4]);
  visitor->pageUrl = CutVisitorField(a[5]);
  visitor->pageTitle = CutVisitorField(a[6]);
  visitor->refer_url = CutVisitorField(a[7]);
  visitor->keyname = CutVisitorField(a[8]);
  visitor->keyvalue = CutVisitorField(a[9]);
  visitor->guestid = CutVisitorField(a[10]);
  visitor->guestname = CutVisitorField(a[11]);
  visitor->guestextra = CutVisitorField(a[17]);
  if (!a[12].empty()) {
    ServiceTime start = ReadTime(a[16], 16);
    visitor->state = a[13] == myOpid ? VisitorChatMine : VisitorChatOthers;
    ChatSession& chat = visitor->AddChat(2);
    chat.rid = CutVisitorField(a[12]);
    chat.opid = CutVisitorField(a[13]);
    chat.oplogin = CutVisitorField(a[14]);
    chat.opname = CutVisitorField(a[15]);
    chat.requestTime = start;
    chat.chatStartTime = start;
  }
  return visitor;
}

void KeepLastError(void* arg, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  auto* text = static_cast<std::string*>(arg);
  *text = error->message ? Trim(error->message) : std::string("XML error");
  if (error->line > 0) *text += " (line " + std::to_string(error->line) + ")";
}

struct ReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

}  // namespace

VisitorListRead ReadVisitorList(std::string_view xml, const std::string& myOpid) {
  VisitorListRead result;
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    result.error = "the visitor list is too large";
    return result;
  }
  // No XML_PARSE_NOENT: entity references stay nodes and are expanded from the document's own internal
  // subset when a value is read, so no external entity is ever fetched. The text is UTF-8 whatever its
  // declaration says, and is read in place.
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "visitors.xml", "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  if (!reader) {
    result.error = "out of memory";
    return result;
  }
  std::string xmlError;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), &KeepLastError, &xmlError);

  std::vector<std::unique_ptr<Visitor>> visitors;
  std::vector<std::string> values;
  values.reserve(kAttributeCount + 2);
  std::string elementError;
  bool rootSeen = false;
  int status;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader.get());
    if (depth == 0) rootSeen = true;
    // After a bad element the rest is still read through: a list that is not well-formed further on is
    // not read at all, as if it had been parsed whole first.
    if (depth != 1 || !elementError.empty()) continue;
    const xmlNode* element = xmlTextReaderCurrentNode(reader.get());
    if (element == nullptr) continue;
    try {
      // The element's own document pointer: asking the reader for it would hand the document over to us
      // and leave it unfreed.
      AttributeValues(element->doc, element, values);
      visitors.push_back(MakeVisitor(values, element, myOpid));
    } catch (const std::exception& e) {
      elementError = e.what();
      if (elementError.empty()) elementError = "exception";
    }
  }
  if (status != 0 || !rootSeen || !xmlError.empty()) {
    result.error = xmlError.empty() ? "the visitor list is not an XML document" : xmlError;
    return result;
  }
  result.read = true;
  result.visitors = std::move(visitors);
  result.error = std::move(elementError);
  return result;
}

}  // namespace velquor
