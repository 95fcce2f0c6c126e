// Drives the transcript entry builders with arbitrary names, texts and times (split at NUL bytes) and reads
// each result back with the HTML parser: it must hold the elements and attributes the entry writes itself
// and nothing else, except in a message part that is sanitised HTML, where only allow-listed elements and
// attributes may appear.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/transcript.h"

namespace {

// What the sanitiser may let through; kept apart from its own lists so that a slip there shows here.
constexpr std::string_view kAllowedElements[] = {
    "a",        "abbr",  "b",   "big",   "blockquote", "br",    "caption", "center", "cite",   "code", "col",
    "colgroup", "dd",    "del", "div",   "dl",         "dt",    "em",      "font",   "h1",     "h2",   "h3",
    "h4",       "h5",    "h6",  "hr",    "i",          "img",   "ins",     "kbd",    "label",  "li",   "nobr",
    "ol",       "p",     "pre", "q",     "s",          "small", "span",    "strike", "strong", "sub",  "sup",
    "table",    "tbody", "td",  "tfoot", "th",         "thead", "tr",      "tt",     "u",      "ul",   "wbr"};
// Matched against names that Attributes has lowered, so entries must be lower case. No "on..."
// handler is listed, so one fails wherever sanitised HTML is expected.
constexpr std::string_view kAllowedAttributes[] = {
    "href",    "src",         "alt",         "title",   "width", "height", "border", "align",
    "valign",  "color",       "face",        "size",    "class", "style",  "target", "colspan",
    "rowspan", "cellpadding", "cellspacing", "bgcolor", "dir",   "lang"};

// How the message part of an entry is made.
enum class Part { Text, Sanitised, Capture };

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // UTF-8 bytes above 0x7F would be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Name(const xmlNode* node) {
  return Lower(reinterpret_cast<const char*>(node->name));
}

std::string Value(const xmlAttr* attr) {
  // Returns an allocated copy with entity references resolved, or null for an attribute without a
  // value, which then reads as "".
  xmlChar* raw = xmlNodeListGetString(attr->doc, attr->children, 1);
  std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return value;
}

// The map makes comparison independent of the order in which attributes were written.
std::map<std::string, std::string> Attributes(const xmlNode* node) {
  std::map<std::string, std::string> out;
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next)
    out[Lower(reinterpret_cast<const char*>(attr->name))] = Value(attr);
  return out;
}

// Looks at one sibling level only and skips text and comments, so the text between the two spans
// of a title does not disturb the counts. A null start gives an empty list.
std::vector<xmlNode*> Elements(xmlNode* first) {
  std::vector<xmlNode*> out;
  for (xmlNode* node = first; node != nullptr; node = node->next)
    if (node->type == XML_ELEMENT_NODE) out.push_back(node);
  return out;
}

struct Checker {
  std::string output;

  [[noreturn]] void Fail(const std::string& what) const {
    std::fprintf(stderr, "%s\n--- output\n%s\n", what.c_str(), output.c_str());
    std::abort();
  }

  // The message is built even when the check passes, so its expression must be valid in both
  // cases.
  void Expect(bool ok, const std::string& what) const {
    if (!ok) Fail(what);
  }

  // An element the entry writes: this name, exactly these attributes.
  void ExpectElement(const xmlNode* node, std::string_view name,
                     const std::map<std::string, std::string>& attributes) const {
    Expect(Name(node) == name, "expected <" + std::string(name) + ">, found <" + Name(node) + ">");
    // Whole maps are compared: a missing attribute, an extra one or a different value each fail.
    Expect(Attributes(node) == attributes, "unexpected attributes on <" + Name(node) + ">");
  }

  void ExpectTextOnly(xmlNode* first, const std::string& where) const {
    // Calls Fail directly rather than Expect, because the message indexes the first element, which
    // does not exist when the check passes.
    if (!Elements(first).empty()) Fail("element <" + Name(Elements(first)[0]) + "> inside " + where);
  }

  // Walks the siblings and recurses into their children, so the lists apply at every depth. Text
  // is accepted anywhere.
  void ExpectSanitised(xmlNode* first) const {
    for (xmlNode* node : Elements(first)) {
      const std::string name = Name(node);
      Expect(std::find(std::begin(kAllowedElements), std::end(kAllowedElements), name) !=
                 std::end(kAllowedElements),
             "element not on the allow-list: " + name);
      for (const auto& [attr, value] : Attributes(node)) {
        Expect(std::find(std::begin(kAllowedAttributes), std::end(kAllowedAttributes), attr) !=
                   std::end(kAllowedAttributes),
               "attribute not on the allow-list: " + name + " " + attr);
        if (attr == "href" || attr == "src") {
          std::string compact;
          for (unsigned char c : value)
            if (c > 0x20) compact.push_back(static_cast<char>(std::tolower(c)));
          for (std::string_view scheme : {"javascript:", "vbscript:", "livescript:"})
            Expect(!compact.starts_with(scheme), "script URL: " + compact);
        }
      }
      ExpectSanitised(node->children);
    }
  }

  void ExpectMessagePart(xmlNode* first, Part part) const {
    switch (part) {
      case Part::Text:
        ExpectTextOnly(first, "a text message part");
        break;
      case Part::Sanitised:
        ExpectSanitised(first);
        break;
      case Part::Capture: {
        std::vector<xmlNode*> links = Elements(first);
        Expect(links.size() == 1, "a capture is one link");
        Expect(Attributes(links[0]).size() == 2 && Attributes(links[0]).count("href") == 1,
               "capture link attributes");
        ExpectElement(links[0], "a", {{"target", "_blank"}, {"href", Attributes(links[0])["href"]}});
        std::vector<xmlNode*> images = Elements(links[0]->children);
        Expect(images.size() == 1, "a capture link holds one picture");
        std::map<std::string, std::string> attributes = Attributes(images[0]);
        ExpectElement(images[0], "img",
                      {{"border", "0"},
                       {"src", attributes["src"]},
                       {"onload",
                        "if(this.width>120)this.width=120;else "
                        "if(this.height>120)this.height=120;"}});
        Expect(attributes["src"] == Attributes(links[0])["href"], "capture link and picture differ");
        ExpectTextOnly(images[0]->children, "the capture picture");
        break;
      }
    }
  }

  // Searches only the root's direct children; gives null when there is no root or no body.
  xmlNode* Body(xmlDoc* doc) const {
    xmlNode* root = xmlDocGetRootElement(doc);
    for (xmlNode* part = root ? root->children : nullptr; part != nullptr; part = part->next)
      if (part->type == XML_ELEMENT_NODE && Name(part) == "body") return part;
    return nullptr;
  }

  // Parses `output` as the views do, inside a body of its own, and runs `check` on the body.
  template <class F>
  void Parse(F check) const {
    // The output goes in unescaped, so markup that slipped through a builder becomes real elements
    // for the checks to find.
    const std::string document =
        "<html><head><meta charset=\"utf-8\"></head><body>" + output + "</body></html>";
    xmlDoc* doc = htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc == nullptr) Fail("does not parse");
    xmlNode* body = Body(doc);
    if (body == nullptr) Fail("no body");
    check(body);
    // The nodes handed to the check belong to this document and must not be kept after it returns.
    xmlFreeDoc(doc);
  }

  // <div class='cls'><div class='titleTag'><span class='nameTag'>name</span>说：<span
  // class='createTime'>(time)
  // </span></div><div class='msg'>part</div></div>
  void ExpectEntry(std::string_view cls, Part part) const {
    Parse([&](xmlNode* body) {
      std::vector<xmlNode*> top = Elements(body->children);
      // Each count is checked before the list is indexed, here and for the two levels below.
      Expect(top.size() == 1, "an entry is one element");
      ExpectElement(top[0], "div", {{"class", std::string(cls)}});
      std::vector<xmlNode*> halves = Elements(top[0]->children);
      Expect(halves.size() == 2, "an entry holds a title and a message");
      ExpectElement(halves[0], "div", {{"class", "titleTag"}});
      ExpectElement(halves[1], "div", {{"class", "msg"}});
      std::vector<xmlNode*> spans = Elements(halves[0]->children);
      Expect(spans.size() == 2, "a title holds a name and a time");
      ExpectElement(spans[0], "span", {{"class", "nameTag"}});
      ExpectElement(spans[1], "span", {{"class", "createTime"}});
      // Name and time must be plain text for every kind of part; only the message div varies.
      ExpectTextOnly(spans[0]->children, "the name");
      ExpectTextOnly(spans[1]->children, "the time");
      ExpectMessagePart(halves[1]->children, part);
    });
  }

  void ExpectNotice() const {
    Parse([&](xmlNode* body) {
      std::vector<xmlNode*> top = Elements(body->children);
      Expect(top.size() == 1, "a notice is one element");
      ExpectElement(top[0], "div", {{"class", "evtMsg"}});
      // The notice's own div is matched exactly, while its content may hold allow-listed markup.
      ExpectSanitised(top[0]->children);
    });
  }

  // No wrapper element is expected: any number of top-level elements may appear, and an empty body
  // passes.
  void ExpectFragment() const {
    Parse([&](xmlNode* body) { ExpectSanitised(body->children); });
  }
};

// Gives exactly the requested number of strings, the last taking the remainder with any NULs in
// it: for three, "a\0b\0c\0d" gives "a", "b" and "c\0d".
std::vector<std::string> SplitAtNul(std::string_view data, size_t parts) {
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(data.substr(0, nul));
    data.remove_prefix(nul + 1);
  }
  out.emplace_back(data);
  // Pads with empty strings when the input had too few separators; "a" alone gives "a", "" and "".
  out.resize(parts);
  return out;
}

}  // namespace

// One input supplies a name, a text and a time, and the same text goes through every builder, so
// each run covers all entry kinds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velquor;
  // The views never see a NUL byte of these texts (a text from the service ends at its item separator).
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts = SplitAtNul(input, 3);
  // Only the last part can still hold NULs; "c\0d" becomes "cd".
  for (std::string& part : parts) part.erase(std::remove(part.begin(), part.end(), '\0'), part.end());
  const std::string& name = parts[0];
  const std::string& text = parts[1];
  const std::string& time = parts[2];

  // The prefix selects the rule: a text that starts with it may render as allow-listed markup, any
  // other must stay free of elements.
  const bool fileOffer = text.starts_with(kFileOfferPrefix);
  Checker{VisitorMsgEntry(name, VisitorMessageHtml(text), time)}.ExpectEntry(
      "outMsg", fileOffer ? Part::Sanitised : Part::Text);
  Checker{OperatorMsgEntry(name, FileSentHtml(text), time)}.ExpectEntry("inMsg", Part::Text);
  Checker{OperatorMsgEntry(name, CaptureSentHtml(text), time)}.ExpectEntry("inMsg", Part::Capture);
  Checker{OperatorMsgEntry(name, OperatorMessageHtml(QuickReplyHtml(text)), time)}.ExpectEntry(
      "inMsg", Part::Sanitised);
  Checker{FailedMessageNotice(text)}.ExpectNotice();
  // Each piece is parsed in a body of its own, so an element left open in one cannot hide anything
  // in the next.
  for (const std::string& entry : SplitServiceTranscript(text)) Checker{entry}.ExpectFragment();
  return 0;
}
