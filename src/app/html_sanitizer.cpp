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

// Where links and pictures may point.
struct UrlRules {
  // Outside HTML shown in a view: absolute web and mail links only, pictures only inline or from the
  // service. Otherwise (the operator's own HTML, meant for the visitor's page) relative links and web
  // pictures stay.
  bool outside = true;
  std::string serviceHost;  // lower case
};

// Blanks and control characters left out, as a browser leaves them out of a scheme and as the writer leaves
// control characters out of the result.
std::string CompactLower(std::string_view value) {
  std::string compact;
  for (unsigned char c : value) {
    if (c > 0x20) compact.push_back(static_cast<char>(std::tolower(c)));
  }
  return compact;
}

bool IsInlinePicture(const std::string& compact) {
  return compact.starts_with("data:image/png") || compact.starts_with("data:image/jpeg") ||
         compact.starts_with("data:image/gif");
}

bool IsSafeUrl(std::string_view value, bool image, const UrlRules& rules) {
  const std::string compact = CompactLower(value);
  // An entity the parser does not know ("&colon;") could still become a colon in the browser.
  if (compact.find("&colon") != std::string::npos || compact.find("&#") != std::string::npos) return false;
  const bool web = compact.starts_with("http://") || compact.starts_with("https://");
  if (rules.outside) {
    // The writer drops leading blanks from an address and %-escapes every other blank and control
    // character in it, so a scheme split by one ("ma\nilto:") reaches the browser as a relative address:
    // the check reads the address as the writer will write it.
    const size_t start = value.find_first_not_of(" \t\n\r");
    const std::string written =
        LowerAscii(value.substr(start == std::string_view::npos ? value.size() : start));
    const bool webWritten = written.starts_with("http://") || written.starts_with("https://");
    if (!image) return webWritten || written.starts_with("mailto:");
    if (IsInlinePicture(written)) return true;
    // A browser reads a backslash as a slash, which would move the host this check sees.
    if (!webWritten || rules.serviceHost.empty() || written.find('\\') != std::string::npos) return false;
    return UrlHost(written) == rules.serviceHost;
  }
  size_t colon = compact.find(':');
  size_t stop = compact.find_first_of("/?#");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;  // relative
  if (web) return true;
  std::string scheme = compact.substr(0, colon);
  if (!image) return scheme == "mailto" || scheme == "ftp";
  return IsInlinePicture(compact);
}

// ---- style

// What a declaration's value may be made of; a value with anything else (a function other than a colour, a
// sign, a stray character) is dropped with its declaration.
enum Allow : unsigned {
  kWord = 1,      // a keyword or a font name: a letter first, then letters, digits, '-' or '_'
  kLength = 2,    // a number without a sign, with a length unit or none
  kColour = 4,    // #rgb, #rrggbb (with alpha too), rgb(), rgba(), hsl(), hsla()
  kQuoted = 8,    // a font name in quotes
  kSlash = 16,    // the font shorthand's size/line-height
  kNonAscii = 32  // font names in Chinese
};

struct StyleProperty {
  std::string_view name;
  unsigned allow;
};

constexpr unsigned kFontNames = kWord | kQuoted | kNonAscii;
constexpr unsigned kBorder = kWord | kLength | kColour;

// Colours, fonts, text decoration, alignment, margins and padding, borders: what formats text inside its own
// box. Nothing positions, transforms, sizes or layers a box, nor loads anything.
constexpr StyleProperty kStyleProperties[] = {
    {"color", kWord | kColour},
    {"background-color", kWord | kColour},
    {"background", kWord | kColour},
    {"font", kFontNames | kLength | kSlash},
    {"font-family", kFontNames},
    {"font-size", kWord | kLength},
    {"font-weight", kWord | kLength},
    {"font-style", kWord},
    {"font-variant", kWord},
    {"line-height", kWord | kLength},
    {"text-decoration", kWord | kColour},
    {"text-decoration-line", kWord},
    {"text-decoration-style", kWord},
    {"text-decoration-color", kWord | kColour},
    {"text-align", kWord},
    // Keywords only: a length would lift the text out of its line.
    {"vertical-align", kWord},
    {"margin", kWord | kLength},
    {"margin-top", kWord | kLength},
    {"margin-right", kWord | kLength},
    {"margin-bottom", kWord | kLength},
    {"margin-left", kWord | kLength},
    {"padding", kWord | kLength},
    {"padding-top", kWord | kLength},
    {"padding-right", kWord | kLength},
    {"padding-bottom", kWord | kLength},
    {"padding-left", kWord | kLength},
    {"border", kBorder},
    {"border-top", kBorder},
    {"border-right", kBorder},
    {"border-bottom", kBorder},
    {"border-left", kBorder},
    {"border-width", kWord | kLength},
    {"border-top-width", kWord | kLength},
    {"border-right-width", kWord | kLength},
    {"border-bottom-width", kWord | kLength},
    {"border-left-width", kWord | kLength},
    {"border-style", kWord},
    {"border-top-style", kWord},
    {"border-right-style", kWord},
    {"border-bottom-style", kWord},
    {"border-left-style", kWord},
    {"border-color", kWord | kColour},
    {"border-top-color", kWord | kColour},
    {"border-right-color", kWord | kColour},
    {"border-bottom-color", kWord | kColour},
    {"border-left-color", kWord | kColour},
    {"border-collapse", kWord},
    {"border-spacing", kLength},
};

constexpr std::array<std::string_view, 12> kLengthUnits = {"",    "px", "pt", "pc", "em", "ex",
                                                           "rem", "ch", "mm", "cm", "in", "%"};

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsCssBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether every part of `value` is of a kind `allow` names. Parts are split at blanks and commas.
bool IsSimpleValue(std::string_view value, unsigned allow) {
  size_t i = 0;
  bool any = false;
  const size_t n = value.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(value[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (IsCssBlank(c) || c == ',') {
      ++i;
      continue;
    }
    any = true;
    if (c == '"' || c == '\'') {
      if (!(allow & kQuoted)) return false;
      size_t close = value.find(static_cast<char>(c), i + 1);
      if (close == std::string_view::npos) return false;
      for (size_t k = i + 1; k < close; ++k) {
        const unsigned char q = at(k);
        if (!IsAsciiLetter(q) && !IsDigit(q) && q != ' ' && q != '-' && q != '_' && q < 0x80) return false;
      }
      i = close + 1;
    } else if (c == '#') {
      if (!(allow & kColour)) return false;
      size_t end = i + 1;
      while (end < n && std::isxdigit(at(end))) ++end;
      const size_t digits = end - i - 1;
      if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return false;
      i = end;
    } else if (IsDigit(c) || c == '.') {
      if (!(allow & kLength)) return false;
      size_t end = i;
      bool dot = false;
      while (end < n && (IsDigit(at(end)) || (at(end) == '.' && !dot))) {
        if (at(end) == '.') dot = true;
        ++end;
      }
      size_t unitEnd = end;
      while (unitEnd < n && (IsAsciiLetter(at(unitEnd)) || at(unitEnd) == '%')) ++unitEnd;
      const std::string unit = LowerAscii(value.substr(end, unitEnd - end));
      if (end == i + (dot ? 1 : 0) || !OneOf(kLengthUnits, unit)) return false;
      i = unitEnd;
    } else if (c == '/') {
      if (!(allow & kSlash)) return false;
      ++i;
    } else if (IsAsciiLetter(c) || (c >= 0x80 && (allow & kNonAscii))) {
      size_t end = i;
      while (end < n && (IsAsciiLetter(at(end)) || IsDigit(at(end)) || at(end) == '-' || at(end) == '_' ||
                         (at(end) >= 0x80 && (allow & kNonAscii))))
        ++end;
      const std::string word = LowerAscii(value.substr(i, end - i));
      if (end < n && at(end) == '(') {
        if (!(allow & kColour) || !OneOf(std::array<std::string_view, 4>{"rgb", "rgba", "hsl", "hsla"}, word))
          return false;
        size_t close = value.find(')', end);
        if (close == std::string_view::npos) return false;
        for (size_t k = end + 1; k < close; ++k) {
          const unsigned char f = at(k);
          if (!IsDigit(f) && !IsAsciiLetter(f) && !IsCssBlank(f) && f != '.' && f != ',' && f != '%' &&
              f != '/')
            return false;
        }
        i = close + 1;
      } else {
        if (!(allow & (kWord | kColour))) return false;
        i = end;
      }
    } else {
      return false;
    }
  }
  return any;
}

// One declaration ("name: value"), or false when its property is not on the list or its value is not simple.
bool IsAllowedDeclaration(std::string_view declaration) {
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string name = LowerAscii(Trim(declaration.substr(0, colon)));
  const std::string value = Trim(declaration.substr(colon + 1));
  for (const StyleProperty& property : kStyleProperties) {
    if (property.name == name) return IsSimpleValue(value, property.allow);
  }
  return false;
}

// The declarations of a style attribute that pass, joined again; "" when none does. A value holding a
// backslash (a CSS escape), a comment or a control character is refused whole: each changes how a browser
// splits the rest, so no part of it can be judged alone.
std::string CleanStyle(std::string_view value, bool* changed) {
  *changed = false;
  for (unsigned char c : value) {
    if ((c < 0x20 && !IsCssBlank(c)) || c == 0x7f || c == '\\') {
      *changed = true;
      return {};
    }
  }
  const std::string compact = CompactLower(value);
  for (std::string_view bad : {"/*", "*/", "url(", "image-set", "expression",
                               "javascript:", "vbscript:", "behavior", "-moz-binding", "@import"}) {
    if (compact.find(bad) != std::string::npos) {
      *changed = true;
      return {};
    }
  }
  std::string kept;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ';';
    if (quote) {
      if (c == quote) quote = 0;
      if (i < value.size()) continue;
    } else if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != ';') continue;
    const std::string declaration = Trim(value.substr(start, i - start));
    start = i + 1;
    if (declaration.empty()) continue;
    if (!IsAllowedDeclaration(declaration)) {
      *changed = true;
      continue;
    }
    if (!kept.empty()) kept += ';';
    kept += declaration;
  }
  return kept;
}

std::string AttributeValue(xmlAttr* attr) {
  xmlChar* raw = xmlNodeListGetString(attr->doc, attr->children, 1);
  std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return value;
}

void CleanAttributes(xmlNode* element, const std::string& elementName, const UrlRules& rules) {
  xmlAttr* attr = element->properties;
  while (attr) {
    xmlAttr* next = attr->next;
    std::string name = LowerAscii(reinterpret_cast<const char*>(attr->name));
    bool keep = OneOf(kAllowedAttributes, name) || OneOf(kMoreAllowedAttributes, name);
    if (keep && name == "href") {
      keep = elementName == "a" && IsSafeUrl(AttributeValue(attr), false, rules);
    } else if (keep && name == "src") {
      keep = elementName == "img" && IsSafeUrl(AttributeValue(attr), true, rules);
    } else if (keep && name == "style") {
      bool changed = false;
      const std::string style = CleanStyle(AttributeValue(attr), &changed);
      keep = !style.empty();
      if (keep && changed) {
        xmlSetProp(element, attr->name, reinterpret_cast<const xmlChar*>(style.c_str()));
      }
    }
    if (!keep) xmlRemoveProp(attr);
    attr = next;
  }
}

void CleanChildren(xmlNode* parent, const UrlRules& rules) {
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
      CleanChildren(node, rules);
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
      CleanAttributes(node, name, rules);
      CleanChildren(node, rules);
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

std::string Sanitize(std::string_view html, const UrlRules& rules) {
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
  CleanChildren(body, rules);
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

}  // namespace

std::string SanitizeHtml(std::string_view html, std::string_view serviceHost) {
  return Sanitize(html, UrlRules{true, LowerAscii(serviceHost)});
}

std::string SanitizeOperatorHtml(std::string_view html) {
  return Sanitize(html, UrlRules{false, {}});
}

}  // namespace velquor
