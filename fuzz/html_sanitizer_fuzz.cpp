// Feeds arbitrary HTML fragments to the sanitiser and checks its promise on the result, as a browser would
// read it: no element that runs code or loads a document, no event-handler attribute, no script URL; for
// outside HTML, links only to absolute web and mail addresses, pictures only inline or from the service's
// host, and style declarations only of the properties that format text inside its box, with simple values.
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

constexpr std::string_view kServiceHost = "svc.example";

// Kept apart from the sanitiser's own list, so that a slip there shows here.
constexpr std::string_view kStyleProperties[] = {"color",
                                                 "background-color",
                                                 "background",
                                                 "font",
                                                 "font-family",
                                                 "font-size",
                                                 "font-weight",
                                                 "font-style",
                                                 "font-variant",
                                                 "line-height",
                                                 "text-decoration",
                                                 "text-decoration-line",
                                                 "text-decoration-style",
                                                 "text-decoration-color",
                                                 "text-align",
                                                 "vertical-align",
                                                 "margin",
                                                 "margin-top",
                                                 "margin-right",
                                                 "margin-bottom",
                                                 "margin-left",
                                                 "padding",
                                                 "padding-top",
                                                 "padding-right",
                                                 "padding-bottom",
                                                 "padding-left",
                                                 "border",
                                                 "border-top",
                                                 "border-right",
                                                 "border-bottom",
                                                 "border-left",
                                                 "border-width",
                                                 "border-top-width",
                                                 "border-right-width",
                                                 "border-bottom-width",
                                                 "border-left-width",
                                                 "border-style",
                                                 "border-top-style",
                                                 "border-right-style",
                                                 "border-bottom-style",
                                                 "border-left-style",
                                                 "border-color",
                                                 "border-top-color",
                                                 "border-right-color",
                                                 "border-bottom-color",
                                                 "border-left-color",
                                                 "border-collapse",
                                                 "border-spacing"};

std::string Trimmed(std::string_view text) {
  const char* blanks = " \t\n\r\f";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(start, end - start + 1));
}

// The host a browser would ask for a picture: the authority without user and port.
std::string PictureHost(const std::string& compact) {
  size_t start = compact.find("://") + 3;
  std::string authority = compact.substr(start, compact.find_first_of("/?#\\", start) - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority.substr(0, authority.find(':'));
}

void CheckStyle(const std::string& style, const std::string& output) {
  for (std::string_view bad :
       {"\\", "/*", "*/", "url(", "image-set", "expression", "calc(", "var(", "attr(", "env(", "!"})
    if (Lower(style).find(bad) != std::string::npos) Fail("active style survived", style, output);
  size_t start = 0;
  while (start <= style.size()) {
    size_t end = style.find(';', start);
    if (end == std::string::npos) end = style.size();
    const std::string declaration = Trimmed(std::string_view(style).substr(start, end - start));
    start = end + 1;
    if (declaration.empty()) continue;
    const size_t colon = declaration.find(':');
    if (colon == std::string::npos) Fail("style without a property survived", declaration, output);
    const std::string name = Lower(Trimmed(std::string_view(declaration).substr(0, colon)));
    if (std::find(std::begin(kStyleProperties), std::end(kStyleProperties), name) ==
        std::end(kStyleProperties))
      Fail("style property survived", name, output);
    const std::string value = " " + declaration.substr(colon + 1);
    // A sign starts a negative length; inside a word ("sans-serif") a dash is only a letter.
    for (size_t i = 1; i < value.size(); ++i)
      if (value[i] == '-' && std::string_view(" \t\n\r\f,(/").find(value[i - 1]) != std::string_view::npos)
        Fail("a sign survived in a style value", declaration, output);
  }
}

void Check(xmlNode* node, const std::string& output, bool outside) {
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
      const bool web = value.starts_with("http://") || value.starts_with("https://");
      if (outside && attrName == "href" && (name != "a" || !(web || value.starts_with("mailto:"))))
        Fail("link to the console's own page or a file survived", value, output);
      if (outside && attrName == "src" &&
          (name != "img" ||
           !(value.starts_with("data:image/png") || value.starts_with("data:image/jpeg") ||
             value.starts_with("data:image/gif") ||
             (web && value.find('\\') == std::string::npos && PictureHost(value) == kServiceHost))))
        Fail("picture from elsewhere survived", value, output);
      if (attrName == "style") CheckStyle(raw ? reinterpret_cast<const char*>(raw) : "", output);
      xmlFree(raw);
    }
    Check(node->children, output, outside);
  }
}

void CheckOutput(const std::string& output, bool outside) {
  // Read the result back the way a view reads it, inside a body of its own. (A plain text search would be
  // wrong: "<script>" inside a quoted attribute value is only text to a browser.)
  std::string document = "<html><head><meta charset=\"utf-8\"></head><body>" + output + "</body></html>";
  xmlDoc* doc = htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                               HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return;
  xmlNode* root = xmlDocGetRootElement(doc);
  // The wrapper's own meta element is allowed; everything below the body is the sanitiser's.
  for (xmlNode* part = root ? root->children : nullptr; part != nullptr; part = part->next)
    if (part->type == XML_ELEMENT_NODE && Lower(reinterpret_cast<const char*>(part->name)) == "body")
      Check(part->children, output, outside);
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  CheckOutput(velquor::SanitizeHtml(html, kServiceHost), true);
  CheckOutput(velquor::SanitizeOperatorHtml(html), false);
  return 0;
}
