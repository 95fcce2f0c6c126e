// Feeds arbitrary HTML fragments to the sanitiser and checks its promise on the result, as a browser would
// read it: no element that runs code or loads a document, no event-handler attribute, no script URL.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/html_sanitizer.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& detail, const std::string& output) {
  std::fprintf(stderr, "%s: %s\n--- output\n%s\n", what, detail.c_str(), output.c_str());
  std::abort();
}

// Browsers skip blanks and control characters inside a scheme.
std::string Compact(std::string_view value) {
  std::string out;
  for (unsigned char c : value)
    if (c > 0x20) out.push_back(static_cast<char>(std::tolower(c)));
  return out;
}

void Check(xmlNode* node, const std::string& output) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    std::string name = Lower(reinterpret_cast<const char*>(node->name));
    for (std::string_view bad : {"script", "iframe", "frame", "object", "embed", "applet", "style", "base",
                                 "link", "meta", "svg", "math", "form", "input", "button", "textarea"})
      if (name == bad) Fail("element survived", name, output);
    for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
      std::string attrName = Lower(reinterpret_cast<const char*>(attr->name));
      if (attrName.starts_with("on")) Fail("event handler survived", attrName, output);
      xmlChar* raw = xmlNodeListGetString(node->doc, attr->children, 1);
      std::string value = Compact(raw ? reinterpret_cast<const char*>(raw) : "");
      for (std::string_view scheme : {"javascript:", "vbscript:", "livescript:"})
        if (value.starts_with(scheme) && (attrName == "href" || attrName == "src"))
          Fail("script URL survived", attrName + "=" + value, output);
      if (attrName == "style") {
        std::string style = Lower(raw ? reinterpret_cast<const char*>(raw) : "");
        if (style.find("expression") != std::string::npos || style.find("url(") != std::string::npos ||
            style.find("javascript:") != std::string::npos)
          Fail("active style survived", style, output);
      }
      xmlFree(raw);
    }
    Check(node->children, output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::string output = velquor::SanitizeHtml(html);

  // Read the result back the way a view reads it, inside a body of its own. (A plain text search would be
  // wrong: "<script>" inside a quoted attribute value is only text to a browser.)
  std::string document = "<html><head><meta charset=\"utf-8\"></head><body>" + output + "</body></html>";
  xmlDoc* doc = htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                               HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc != nullptr) {
    xmlNode* root = xmlDocGetRootElement(doc);
    // The wrapper's own meta element is allowed; everything below the body is the sanitiser's.
    for (xmlNode* part = root ? root->children : nullptr; part != nullptr; part = part->next)
      if (part->type == XML_ELEMENT_NODE && Lower(reinterpret_cast<const char*>(part->name)) == "body")
        Check(part->children, output);
    xmlFreeDoc(doc);
  }
  return 0;
}
