#include "app/html_sanitizer.h"
#include "app/text_utils.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace velquor {
namespace {

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Formatting and structure only; nothing here loads a document, runs code or submits anything.
constexpr std::array<std::string_view, 51> kAllowedElements = {
    "a",        "abbr",  "b",   "big",   "blockquote", "br",    "caption", "center", "cite",   "code", "col",
    "colgroup", "dd",    "del", "div",   "dl",         "dt",    "em",      "font",   "h1",     "h2",   "h3",
    "h4",       "h5",    "h6",  "hr",    "i",          "img",   "ins",     "kbd",    "label",  "li",   "nobr",
    "ol",       "p",     "pre", "q",     "s",          "small", "span",    "strike", "strong", "sub",  "sup",
    "table",    "tbody", "td",  "tfoot", "th",         "thead", "tr"};
constexpr std::array<std::string_view, 4> kMoreAllowedElements = {"tt", "u", "ul", "wbr"};

// Their content is code, another document or a form control's state: dropped whole, not unwrapped.
constexpr std::array<std::string_view, 22> kDroppedWithContent = {
    "script",   "style",    "iframe",   "frame", "frameset", "object",  "embed", "applet",
    "noscript", "noframes", "template", "title", "head",     "meta",    "link",  "base",
    "svg",      "math",     "select",   "input", "button",   "textarea"};

constexpr std::array<std::string_view, 20> kAllowedAttributes = {
    "href",   "src",     "alt",     "title",       "width",       "height", "border",
    "align",  "valign",  "color",   "face",        "size",        "class",  "style",
    "target", "colspan", "rowspan", "cellpadding", "cellspacing", "bgcolor"};
constexpr std::array<std::string_view, 2> kMoreAllowedAttributes = {"dir", "lang"};

bool IsAllowedElement(std::string_view name) {
  return OneOf(kAllowedElements, name) || OneOf(kMoreAllowedElements, name);
}

// Browsers ignore control characters and blanks inside a scheme ("java\tscript:"), so the check does too.
bool IsSafeUrl(std::string_view value, bool image) {
  std::string compact;
  for (unsigned char c : value) {
    if (c > 0x20) compact.push_back(static_cast<char>(std::tolower(c)));
  }
  size_t colon = compact.find(':');
  size_t stop = compact.find_first_of("/?#");
  // An entity the parser does not know ("&colon;") could still become a colon in the browser.
  if (compact.find("&colon") != std::string::npos || compact.find("&#") != std::string::npos) return false;
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;  // relative
  std::string scheme = compact.substr(0, colon);
  if (scheme == "http" || scheme == "https") return true;
  if (!image && (scheme == "mailto" || scheme == "ftp")) return true;
  if (image && scheme == "data") {
    return compact.starts_with("data:image/png") || compact.starts_with("data:image/jpeg") ||
           compact.starts_with("data:image/gif");
  }
  return false;
}

// Old engines ran code from style sheets; none of these has a use in a transcript. The writer leaves control
// characters out ("expr\x04ession" is written as "expression"), so the words are looked for in the value
// without them, and without blanks.
bool IsSafeStyle(std::string_view value) {
  std::string compact;
  for (unsigned char c : value) {
    if (c > 0x20) compact.push_back(static_cast<char>(std::tolower(c)));
  }
  for (std::string_view bad :
       {"expression", "javascript:", "vbscript:", "behavior", "-moz-binding", "@import", "url("}) {
    if (compact.find(bad) != std::string::npos) return false;
  }
  return true;
}

std::string AttributeValue(xmlAttr* attr) {
  xmlChar* raw = xmlNodeListGetString(attr->doc, attr->children, 1);
  std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return value;
}

void CleanAttributes(xmlNode* element, const std::string& elementName) {
  xmlAttr* attr = element->properties;
  while (attr) {
    xmlAttr* next = attr->next;
    std::string name = LowerAscii(reinterpret_cast<const char*>(attr->name));
    bool keep = OneOf(kAllowedAttributes, name) || OneOf(kMoreAllowedAttributes, name);
    if (keep && (name == "href" || name == "src")) {
      keep = IsSafeUrl(AttributeValue(attr), name == "src" && elementName == "img");
    } else if (keep && name == "style") {
      keep = IsSafeStyle(AttributeValue(attr));
    }
    if (!keep) xmlRemoveProp(attr);
    attr = next;
  }
}

void CleanChildren(xmlNode* parent) {
  xmlNode* node = parent->children;
  while (node) {
    xmlNode* next = node->next;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      node = next;
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) {  // comments (conditional comments too), processing instructions
      xmlUnlinkNode(node);
      xmlFreeNode(node);
      node = next;
      continue;
    }
    std::string name = LowerAscii(reinterpret_cast<const char*>(node->name));
    if (OneOf(kDroppedWithContent, name)) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else if (!IsAllowedElement(name)) {
      // Unwrap: the children take the element's place and are cleaned in turn.
      CleanChildren(node);
      xmlNode* child = node->children;
      while (child) {
        xmlNode* nextChild = child->next;
        xmlUnlinkNode(child);
        xmlAddPrevSibling(node, child);
        child = nextChild;
      }
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else {
      CleanAttributes(node, name);
      CleanChildren(node);
    }
    node = next;
  }
}

xmlNode* FindBody(xmlNode* node) {
  for (; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && LowerAscii(reinterpret_cast<const char*>(node->name)) == "body")
      return node;
    if (xmlNode* inner = FindBody(node->children)) return inner;
  }
  return nullptr;
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct OutputFree {
  void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
};

}  // namespace

std::string SanitizeHtml(std::string_view html) {
  // The fragment is placed in a body of its own so that leading text and head-only tags land where expected.
  std::string document = "<html><head><meta charset=\"utf-8\"></head><body>";
  document.append(html);
  document.append("</body></html>");
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                     HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  if (!doc) return {};
  xmlNode* body = FindBody(xmlDocGetRootElement(doc.get()));
  if (!body) return {};
  CleanChildren(body);
  std::unique_ptr<xmlOutputBuffer, OutputFree> out(xmlAllocOutputBuffer(nullptr));
  if (!out) return {};
  // Without formatting: the views show div and p text pre-wrapped, so added line breaks would show.
  for (xmlNode* child = body->children; child; child = child->next) {
    htmlNodeDumpFormatOutput(out.get(), doc.get(), child, "UTF-8", 0);
  }
  xmlOutputBufferFlush(out.get());
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                     xmlOutputBufferGetSize(out.get()));
}

}  // namespace velquor
