#include "session/visitor_list_reader.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/code_page.h"

#include "app/text_utils.h"
#include "protocol/in_packet.h"

namespace velquor {

namespace {

constexpr size_t kAttributeCount = 18;

ServiceTime ReadTime(std::string_view text, size_t position) {
  int64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument(
        Concat({"attribute ", std::to_string(position), ": '", text, "' is not a valid time"}));
  }
  try {
    return ServiceTime::FromServiceCount(count);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument(
        Concat({"attribute ", std::to_string(position), ": '", text, "' is not a valid time"}));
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

// `a` holds the first values of the element's `count` attributes, kAttributeCount of them when it has as
// many.
std::unique_ptr<Visitor> MakeVisitor(const std::string_view* a, size_t count, std::string_view element,
                                     const std::string& myOpid) {
  if (count < kAttributeCount) {
    throw std::invalid_argument(Concat({"element <", element, "> has ", std::to_string(count),
                                        " attributes, ", std::to_string(kAttributeCount), " are read"}));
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

// The documents the service itself sends, read in one pass without libxml2: an optional XML declaration,
// one root element, elements whose attributes are quoted with " or ', the five predefined entities and
// character references, and text. Whatever else a document holds (a DTD, comments, processing instructions,
// CDATA, namespaces, white space inside an attribute value, names outside ASCII, deep nesting) or whatever
// breaks a rule makes this reader give up, and libxml2 reads the document from the start, its verdict the
// one that stands: this reader answers only for documents all of whose rules it checks.
class PlainListReader {
 public:
  PlainListReader(std::string_view xml, const std::string& myOpid)
      : p_(xml.data()), end_(xml.data() + xml.size()), myOpid_(myOpid) {}

  // The list, or nullopt when libxml2 must read the document.
  std::optional<VisitorListRead> Read() {
    if (!Prologue()) return std::nullopt;
    SkipBlanks();
    if (!Element(0)) return std::nullopt;
    SkipBlanks();
    if (p_ != end_) return std::nullopt;
    VisitorListRead result;
    result.read = true;
    result.visitors = std::move(visitors_);
    result.error = std::move(elementError_);
    return result;
  }

 private:
  static constexpr size_t kMaxDepth = 64;
  // Far beyond any list; more is left to libxml2 and its own limits.
  static constexpr size_t kMaxAttributes = 256;
  static constexpr size_t kMaxNameLength = 1000;

  static bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

  void SkipBlanks() {
    while (p_ != end_ && IsBlank(*p_)) ++p_;
  }
  bool Take(std::string_view text) {
    if (static_cast<size_t>(end_ - p_) < text.size() || std::string_view(p_, text.size()) != text)
      return false;
    p_ += text.size();
    return true;
  }

  bool Name(std::string_view& name) {
    const char* start = p_;
    if (p_ == end_ || !IsNameStart(*p_)) return false;
    while (++p_ != end_ && IsNameChar(*p_)) {
    }
    name = std::string_view(start, static_cast<size_t>(p_ - start));
    return name.size() <= kMaxNameLength;
  }

  // S? '=' S? and a quoted value in the declaration, compared as it stands.
  bool DeclarationValue(std::string_view& value) {
    SkipBlanks();
    if (!Take("=")) return false;
    SkipBlanks();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    const char* start = p_;
    while (p_ != end_ && *p_ != quote) ++p_;
    if (p_ == end_) return false;
    value = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  // <?xml version="1.0" [encoding="name"] [standalone="yes|no"] ?>, or nothing at all.
  bool Prologue() {
    if (!Take("<?xml")) return true;
    if (p_ == end_ || !IsBlank(*p_)) return false;
    std::string_view value;
    SkipBlanks();
    if (!Take("version") || !DeclarationValue(value) || value != "1.0") return false;
    for (std::string_view next : {std::string_view("encoding"), std::string_view("standalone")}) {
      const char* before = p_;
      SkipBlanks();
      if (p_ == before || !Take(next)) {
        p_ = before;
        continue;
      }
      if (!DeclarationValue(value) || value.empty()) return false;
      if (next == "standalone" && value != "yes" && value != "no") return false;
      if (next == "encoding") {
        if (!((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))) return false;
        for (char c : value)
          if (!IsNameChar(c)) return false;
      }
    }
    SkipBlanks();
    return Take("?>");
  }

  // The run of bytes outside ASCII at p_: well-formed UTF-8 of characters XML allows.
  bool Utf8Run() {
    const char* start = p_;
    while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80) ++p_;
    const std::string_view run(start, static_cast<size_t>(p_ - start));
    for (size_t i = 0; i < run.size();) {
      const size_t n = Utf8SequenceLength(run, i);
      // U+FFFE and U+FFFF are no characters of XML.
      const auto byte = [&run, i](size_t k) { return static_cast<unsigned char>(run[i + k]); };
      if (n == 0 || (n == 3 && byte(0) == 0xEF && byte(1) == 0xBF && (byte(2) & 0xFE) == 0xBE)) return false;
      i += n;
    }
    return true;
  }

  // The reference after a '&' at p_, appended to `out` as UTF-8.
  bool Reference(std::string& out) {
    ++p_;
    const char* semicolon = p_;
    while (semicolon != end_ && semicolon - p_ < 12 && *semicolon != ';') ++semicolon;
    if (semicolon == end_ || *semicolon != ';') return false;
    const std::string_view name(p_, static_cast<size_t>(semicolon - p_));
    p_ = semicolon + 1;
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kPredefined) {
      if (name == entity) {
        out += c;
        return true;
      }
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    uint32_t code = 0;
    auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc() || last != digits.data() + digits.size()) return false;
    if (!(code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
          (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF)))
      return false;
    AppendUtf8(out, code);
    return true;
  }

  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // The first byte from p_ on that is `quote`, '&', '<', a control byte or a byte outside ASCII; end_ when
  // there is none. Values and text are mostly plain: sixteen bytes are looked at in one step.
  const char* NextSpecial(char quote) const {
    const char* p = p_;
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<');
    // Signed: bytes below 0x20 and bytes from 0x80 up are both "less than" 0x20.
    const __m128i low = _mm_set1_epi8(0x20);
    for (; end_ - p >= 16; p += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, q), _mm_cmpeq_epi8(chunk, amp)),
                                        _mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmplt_epi8(chunk, low)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    for (; p != end_; ++p) {
      const char c = *p;
      if (c == quote || c == '&' || c == '<' || static_cast<unsigned char>(c) < 0x20 ||
          static_cast<unsigned char>(c) >= 0x80)
        return p;
    }
    return p;
  }

  // The quoted value at p_. `value` is a view into the document, or into `decoded` when it holds references.
  bool AttributeValue(std::string_view& value, std::string& decoded) {
    const char quote = *p_++;
    const char* const start = p_;
    // Once a reference is met the value is put together in `decoded`; `run` is where its next plain bytes
    // begin.
    bool plain = true;
    const char* run = start;
    for (;;) {
      p_ = NextSpecial(quote);
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == quote || c == '&') {
        if (plain && c == '&') {
          decoded.assign(start, p_);
          plain = false;
        } else if (!plain) {
          decoded.append(run, p_);
        }
        if (c == quote) break;
        if (!Reference(decoded)) return false;
        run = p_;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        if (!Utf8Run()) return false;
      } else {
        // '<', or a control byte: white space in a value is turned into blanks, which is libxml2's to do.
        return false;
      }
    }
    value = plain ? std::string_view(start, static_cast<size_t>(p_ - start)) : std::string_view(decoded);
    ++p_;
    // Nothing that long comes from the service, and libxml2 has a limit of its own for it.
    return value.size() < 1'000'000;
  }

  // Text between tags up to the next '<'.
  bool Text() {
    for (;;) {
      p_ = NextSpecial('<');
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '<') return true;
      if (c == '&') {
        scratch_.clear();
        if (!Reference(scratch_)) return false;
      } else if (c == '\n' || c == '\r' || c == '\t') {
        ++p_;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        if (!Utf8Run()) return false;
      } else {
        return false;
      }
    }
  }
  // ']]>' may not stand in text; NextSpecial does not look for it.
  static bool HasCdataEnd(std::string_view text) {
    return text.find("]]>") != std::string_view::npos;
  }

  // The element at p_ ('<' then a name), its content and its end tag. Elements at depth 1 are visitors.
  bool Element(size_t depth) {
    if (depth > kMaxDepth || !Take("<")) return false;
    std::string_view name;
    if (!Name(name)) return false;
    size_t count = 0;
    std::string_view values[kAttributeCount];
    uint64_t seen[4] = {0, 0, 0, 0};
    // Only this element's: its children come after its attributes.
    std::vector<std::string_view>& names = attributeNames_;
    names.clear();
    for (;;) {
      const char* before = p_;
      SkipBlanks();
      if (p_ == end_) return false;
      if (*p_ == '/' || *p_ == '>') break;
      std::string_view attribute;
      // An attribute needs white space before it; a name with ':' or "xmlns" is a namespace matter.
      if (p_ == before || !Name(attribute) || attribute == "xmlns" || ++count > kMaxAttributes) return false;
      // Attribute names must differ: a hash of the name picks a bit, and only names whose bits meet are
      // compared.
      uint32_t hash = 2166136261u;
      for (char c : attribute) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
      const uint64_t bit = uint64_t{1} << (hash & 63);
      uint64_t& word = seen[(hash >> 6) & 3];
      if ((word & bit) != 0 && std::find(names.begin(), names.end(), attribute) != names.end()) return false;
      word |= bit;
      names.push_back(attribute);
      SkipBlanks();
      if (!Take("=")) return false;
      SkipBlanks();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
      std::string_view value;
      const size_t k = count - 1;
      if (!AttributeValue(value, decoded_[k < kAttributeCount ? k : kAttributeCount])) return false;
      if (k < kAttributeCount) values[k] = value;
    }
    if (depth == 1 && elementError_.empty()) {
      try {
        visitors_.push_back(MakeVisitor(values, count, name, myOpid_));
      } catch (const std::exception& e) {
        elementError_ = e.what();
        if (elementError_.empty()) elementError_ = "exception";
      }
    }
    if (Take("/>")) return true;
    if (!Take(">")) return false;
    for (;;) {
      const char* textStart = p_;
      if (!Text() || HasCdataEnd(std::string_view(textStart, static_cast<size_t>(p_ - textStart))))
        return false;
      if (Take("</")) break;
      // Comments, CDATA and processing instructions are left to libxml2.
      if (end_ - p_ < 2 || !IsNameStart(p_[1])) return false;
      if (!Element(depth + 1)) return false;
    }
    std::string_view closing;
    if (!Name(closing) || closing != name) return false;
    SkipBlanks();
    return Take(">");
  }

  const char* p_;
  const char* const end_;
  const std::string& myOpid_;
  std::vector<std::unique_ptr<Visitor>> visitors_;
  std::string elementError_;
  // The attribute names of the element being read, kept for their storage.
  std::vector<std::string_view> attributeNames_;
  // Values that held references, decoded; the last one takes those of attributes that are not read.
  std::string decoded_[kAttributeCount + 1];
  std::string scratch_;
};

}  // namespace

VisitorListRead ReadVisitorListWithLibxml(std::string_view xml, const std::string& myOpid) {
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
      std::string_view views[kAttributeCount];
      for (size_t k = 0; k < kAttributeCount && k < values.size(); ++k) views[k] = values[k];
      visitors.push_back(
          MakeVisitor(views, values.size(), reinterpret_cast<const char*>(element->name), myOpid));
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

VisitorListRead ReadVisitorList(std::string_view xml, const std::string& myOpid) {
  if (std::optional<VisitorListRead> read = PlainListReader(xml, myOpid).Read()) return std::move(*read);
  return ReadVisitorListWithLibxml(xml, myOpid);
}

}  // namespace velquor
