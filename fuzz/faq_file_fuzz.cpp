// Feeds arbitrary quick-reply file bytes to the reading path of the quick-reply windows (decode, then parse),
// and checks that a tree written back by the editor reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/code_page.h"
#include "session/faq_store.h"

namespace {

void Describe(const velquor::FAQNodeList& nodes, std::string& out) {
  for (const auto& node : nodes) {
    out += node->IsCategory() ? "c:" : "i:";
    out += node->data.name;
    if (node->IsCategory()) {
      out += '[';
      Describe(node->children, out);
      out += ']';
    } else {
      out += '=';
      out += node->data.content;
    }
    out += ',';
  }
}

std::string Describe(const velquor::FAQTree& tree) {
  std::string out;
  Describe(tree.nodes, out);
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = velquor::DecodeFAQBytes(bytes);
  velquor::FAQTree tree = velquor::ParseFAQText(text);

  // What the editor uploads, read back: the first write may normalise line breaks and blanks that came in
  // through character references; after that, writing and reading again changes nothing.
  std::string written = velquor::BuildFAQText(tree.nodes);
  velquor::FAQTree again = velquor::ParseFAQText(written);
  if (!again.error.empty()) Fail("a written tree does not read back", written, again.error);
  std::string rewritten = velquor::BuildFAQText(again.nodes);
  velquor::FAQTree third = velquor::ParseFAQText(rewritten);
  if (Describe(again) != Describe(third))
    Fail("write and read is not stable", Describe(again), Describe(third));

  // The file on disk is GB18030 under the prologue's gb2312 declaration, and reads back to the same text.
  std::string onDisk = velquor::Utf8ToGb18030(rewritten);
  if (velquor::IsValidUtf8(rewritten) && velquor::DecodeFAQBytes(onDisk) != rewritten)
    Fail("the file bytes do not decode to the written text", rewritten, velquor::DecodeFAQBytes(onDisk));
  return 0;
}
