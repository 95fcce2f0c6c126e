#pragma once
// The operator's quick replies as files: the XML the service keeps per operator, read into a tree of
// categories and replies and written back for an upload. Text is UTF-8 here; the files are GB18030 unless
// they declare exactly encoding="UTF-8".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

struct TFAQNodeData {
  static constexpr uint8_t kReply = 0;
  static constexpr uint8_t kCategory = 1;

  uint8_t kind = kReply;
  // The category's name or the reply's title.
  std::string name;
  // The reply's text; empty for a category.
  std::string content;
};

struct FAQNode {
  TFAQNodeData data;
  std::vector<std::unique_ptr<FAQNode>> children;

  bool IsCategory() const { return data.kind == TFAQNodeData::kCategory; }
};

using FAQNodeList = std::vector<std::unique_ptr<FAQNode>>;

struct FAQTree {
  // The root element's children, in document order.
  FAQNodeList nodes;
  // Empty when the whole text was read; otherwise the first error, and `nodes` holds what was built
  // before it.
  std::string error;
};

// Reads a quick-reply XML text (UTF-8, whatever its declaration says). Entities declared in the document
// are resolved; nothing outside the text (external entities, DTDs) is ever loaded.
FAQTree ParseFAQText(std::string_view utf8Xml);

// The bytes of a quick-reply file as UTF-8 text: a file whose XML declaration says exactly encoding="UTF-8"
// is taken as it is, every other file as GB18030.
std::string DecodeFAQBytes(std::string_view bytes);

struct FAQFile {
  // The decoded text; the editor is loaded from it later.
  std::string rawText;
  FAQTree tree;
};

// Reads and parses a local quick-reply file of at most kMaxFAQFileBytes. A file that cannot be read, is not a
// regular file or is larger gives an empty tree and an error, and nothing of it is read.
FAQFile ReadFAQFile(const std::string& path);

// The file text for a tree (UTF-8): the fixed prologue, the nodes as <c n=".."> and <i n="..">, one line.
std::string BuildFAQText(const FAQNodeList& topLevel);

// Writes the text as GB18030 bytes, creating or truncating the file (never through a symbolic link).
// False when the file cannot be written.
bool WriteFAQFile(const std::string& path, std::string_view utf8Text);

// A fresh upload file path in the temporary folder: "ife", day, hour, minute, second, milliseconds of the
// local time, a random number from 1 to 655358 and ".xml". Empty when there is no private temporary folder.
std::string MakeFAQUploadPath();

}  // namespace velquor
