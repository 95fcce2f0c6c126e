#include "session/faq_store.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include "app/code_page.h"
#include "app/opened_file.h"
#include "app/private_files.h"
#include "app/text_utils.h"
#include "protocol/out_packet.h"

namespace velquor {

namespace {

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>";

// Builds the tree while the parser runs, so that a document broken half-way keeps its first half.
struct TreeBuilder {
  xmlParserCtxtPtr ctxt = nullptr;
  FAQTree* tree = nullptr;
  // One entry per open element below the root: the node it made, or none inside a reply.
  std::vector<FAQNode*> open;
  int depth = 0;
  std::string error;

  FAQNodeList* ChildrenOfOpen() {
    if (open.empty()) return &tree->nodes;
    FAQNode* parent = open.back();
    if (parent == nullptr || !parent->IsCategory()) return nullptr;
    return &parent->children;
  }
  // The reply whose text is being read: the parent of character data must be a reply element itself.
  FAQNode* ReplyReceivingText() {
    if (open.empty() || open.back() == nullptr) return nullptr;
    return open.back()->IsCategory() ? nullptr : open.back();
  }
};

// The parser's user data is the builder rather than the parser itself: libxml2 falls back to its own
// entity lookup, which fetches external entities, whenever the user data is the parser.
TreeBuilder* BuilderOf(void* ctx) {
  return static_cast<TreeBuilder*>(ctx);
}

// The document's own declarations (the internal subset) are kept by libxml2's handlers.
void OnStartDocument(void* ctx) {
  xmlSAX2StartDocument(BuilderOf(ctx)->ctxt);
}
void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
  xmlSAX2InternalSubset(BuilderOf(ctx)->ctxt, name, externalId, systemId);
}
void OnEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                  xmlChar* content) {
  xmlSAX2EntityDecl(BuilderOf(ctx)->ctxt, name, type, publicId, systemId, content);
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* /*prefix*/, const xmlChar* /*uri*/,
                    int /*nbNamespaces*/, const xmlChar** /*namespaces*/, int nbAttributes,
                    int /*nbDefaulted*/, const xmlChar** attributes) {
  TreeBuilder* b = BuilderOf(ctx);
  ++b->depth;
  if (b->depth == 1) return;  // the root element, whatever its name
  FAQNodeList* siblings = b->ChildrenOfOpen();
  if (siblings == nullptr) {
    // Elements inside a reply are not part of the tree.
    b->open.push_back(nullptr);
    return;
  }
  auto node = std::make_unique<FAQNode>();
  node->data.kind = std::strcmp(reinterpret_cast<const char*>(localname), "c") == 0 ? TFAQNodeData::kCategory
                                                                                    : TFAQNodeData::kReply;
  if (nbAttributes > 0) {
    // localname, prefix, URI, value start, value end: the first attribute names the node, whatever it is
    // called.
    const char* begin = reinterpret_cast<const char*>(attributes[3]);
    const char* end = reinterpret_cast<const char*>(attributes[4]);
    node->data.name.assign(begin, end);
  }
  b->open.push_back(node.get());
  siblings->push_back(std::move(node));
}

void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  TreeBuilder* b = BuilderOf(ctx);
  if (b->depth > 1 && !b->open.empty()) b->open.pop_back();
  --b->depth;
}

void OnCharacters(void* ctx, const xmlChar* text, int length) {
  TreeBuilder* b = BuilderOf(ctx);
  if (FAQNode* reply = b->ReplyReceivingText())
    reply->data.content.append(reinterpret_cast<const char*>(text), length);
}

// Only entities declared inside the document are known; an external one is treated as undeclared and is
// therefore never fetched.
xmlEntityPtr OnGetEntity(void* ctx, const xmlChar* name) {
  if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
  xmlParserCtxtPtr parser = BuilderOf(ctx)->ctxt;
  if (parser->myDoc == nullptr) return nullptr;
  xmlEntityPtr entity = xmlGetDocEntity(parser->myDoc, name);
  if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY) return nullptr;
  return entity;
}

xmlEntityPtr OnGetParameterEntity(void* ctx, const xmlChar* name) {
  xmlParserCtxtPtr parser = BuilderOf(ctx)->ctxt;
  if (parser->myDoc == nullptr) return nullptr;
  xmlEntityPtr entity = xmlGetParameterEntity(parser->myDoc, name);
  if (entity == nullptr || entity->etype != XML_INTERNAL_PARAMETER_ENTITY) return nullptr;
  return entity;
}

void OnStructuredError(void* ctx, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  TreeBuilder* b = BuilderOf(ctx);
  if (b == nullptr || !b->error.empty()) return;
  std::string message = error->message != nullptr ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  b->error = message + " (line " + std::to_string(error->line) + ")";
}

}  // namespace

FAQTree ParseFAQText(std::string_view utf8Xml) {
  FAQTree tree;
  TreeBuilder builder;
  builder.tree = &tree;

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startDocument = OnStartDocument;
  sax.internalSubset = OnInternalSubset;
  sax.entityDecl = OnEntityDecl;
  sax.startElementNs = OnStartElement;
  sax.endElementNs = OnEndElement;
  sax.characters = OnCharacters;
  sax.cdataBlock = OnCharacters;
  sax.ignorableWhitespace = OnCharacters;
  sax.getEntity = OnGetEntity;
  sax.getParameterEntity = OnGetParameterEntity;
  sax.serror = OnStructuredError;

  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &builder, nullptr, 0, nullptr);
  if (ctxt == nullptr) {
    tree.error = "cannot create the XML parser";
    return tree;
  }
  builder.ctxt = ctxt;
  // Entities are replaced by their text; with the handlers above only internal ones exist.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
  constexpr size_t kChunk = 1 << 16;
  size_t offset = 0;
  do {
    size_t n = std::min(kChunk, utf8Xml.size() - offset);
    bool last = offset + n == utf8Xml.size();
    int rc = xmlParseChunk(ctxt, utf8Xml.data() + offset, static_cast<int>(n), last ? 1 : 0);
    offset += n;
    if (rc != 0 || !builder.error.empty() || ctxt->disableSAX) break;
  } while (offset < utf8Xml.size());
  if (builder.error.empty() && !ctxt->wellFormed) builder.error = "malformed XML";
  if (builder.error.empty() && builder.depth == 0 && tree.nodes.empty() && ctxt->myDoc == nullptr)
    builder.error = "no document";
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  tree.error = builder.error;
  return tree;
}

std::string DecodeFAQBytes(std::string_view bytes) {
  // Only this exact spelling marks a UTF-8 file; any other declaration is read as the service's code page.
  // It counts in the declaration only (the text before the first '>'): a reply may quote it, and the file the
  // editor writes around that reply is still GB18030.
  std::string_view declaration = bytes.substr(0, bytes.find('>'));
  if (declaration.find("encoding=\"UTF-8\"") != std::string_view::npos) return std::string(bytes);
  return Gb18030ToUtf8(bytes);
}

FAQFile ReadFAQFile(const std::string& path) {
  FAQFile file;
  // Opened without waiting and judged by the open file, so that a pipe or an oversized file put in its
  // place is refused before a byte is read.
  FileProblem problem = FileProblem::None;
  std::shared_ptr<const OpenedFile> opened = OpenedFile::Open(path, kMaxFAQFileBytes, problem);
  std::string bytes;
  switch (problem) {
    case FileProblem::None:
      if (!opened->ReadAll(bytes)) {
        file.tree.error = "cannot read " + path + ": " + std::strerror(errno);
        return file;
      }
      break;
    case FileProblem::TooLarge:
      file.tree.error = path + " is larger than " + std::to_string(kMaxFAQFileBytes) + " bytes";
      return file;
    case FileProblem::Empty:
      file.tree.error = path + " is empty";
      return file;
    default:
      file.tree.error = "cannot open " + path;
      return file;
  }
  file.rawText = DecodeFAQBytes(bytes);
  file.tree = ParseFAQText(file.rawText);
  return file;
}

namespace {
void AppendNodes(const FAQNodeList& nodes, std::string& out) {
  for (const auto& node : nodes) {
    if (node->IsCategory()) {
      out += "<c n=\"";
      out += EscapeXml(node->data.name);
      out += "\">";
      AppendNodes(node->children, out);
      out += "</c>";
    } else {
      out += "<i n=\"";
      out += EscapeXml(node->data.name);
      out += "\">";
      out += EscapeHtml(node->data.content);
      out += "</i>";
    }
  }
}
}  // namespace

std::string BuildFAQText(const FAQNodeList& topLevel) {
  std::string out(kPrologue);
  AppendNodes(topLevel, out);
  out += "</root>";
  return out;
}

bool WriteFAQFile(const std::string& path, std::string_view utf8Text) {
  int fd = OpenPrivateFile(path, O_TRUNC);
  if (fd < 0) return false;
  std::string bytes = Utf8ToGb18030(utf8Text);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

std::string MakeFAQUploadPath() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%03d", local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, millis);
  // Not seeded from the clock: a name nobody can guess, even where the folder is not private.
  std::random_device device;
  std::uniform_int_distribution<int> pick(1, 655358);
  const std::string folder = PrivateTempDirectory();
  if (folder.empty()) return {};
  return folder + "ife" + stamp + std::to_string(pick(device)) + ".xml";
}

}  // namespace velquor
