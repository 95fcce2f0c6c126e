/*
 * Searches quick replies and visitors by substring, ignoring ASCII case. FindQuickReplies folds
 * the query once, Collect walks the tree depth first and drops hits into one bucket per rank, and
 * the buckets are then joined in order. The two predicates at the end fold only the text, so a
 * needle still holding an upper-case letter never matches.
 */
#include "session/composer_search.h"

#include <algorithm>

#include "session/visitor.h"

namespace velquor {

namespace {

// Bytes outside A-Z pass unchanged whatever the locale, which keeps multi-byte UTF-8 sequences
// intact.
char FoldChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text contains the already folded needle, folding the text as it goes (no copy per field).
bool ContainsFolded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return FoldChar(a) == b; });
  return it != text.end();
}

bool StartsWithFolded(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i < needle.size(); ++i) {
    if (FoldChar(text[i]) != needle[i]) return false;
  }
  return true;
}

void Collect(const FAQNodeList& nodes, std::string& path, std::string_view needle,
             std::vector<QuickReplyMatch> (&ranks)[3]) {
  for (const auto& node : nodes) {
    if (node->IsCategory()) {
      // All levels share one path buffer: with "A" open, mark is 1, child "B" makes it "A / B",
      // and the resize restores "A" for the next sibling.
      const size_t mark = path.size();
      if (!path.empty()) path += " / ";
      path += node->data.name;
      Collect(node->children, path, needle, ranks);
      path.resize(mark);
      continue;
    }
    int rank = -1;
    // The first test that holds decides, so a reply lands in one bucket only; an empty needle
    // gives rank 0.
    if (StartsWithFolded(node->data.name, needle)) {
      rank = 0;
    } else if (ContainsFolded(node->data.name, needle)) {
      rank = 1;
    } else if (ContainsFolded(node->data.content, needle)) {
      rank = 2;
    }
    // The match borrows the node, so the tree must outlive the results.
    if (rank >= 0) ranks[rank].push_back({node.get(), path, rank});
  }
}

}  // namespace

std::string FoldForSearch(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

std::vector<QuickReplyMatch> FindQuickReplies(const FAQNodeList& tree, std::string_view query, size_t limit) {
  const std::string needle = FoldForSearch(query);
  std::vector<QuickReplyMatch> ranks[3];
  std::string path;
  Collect(tree, path, needle, ranks);
  std::vector<QuickReplyMatch> out;
  out.reserve(ranks[0].size() + ranks[1].size() + ranks[2].size());
  for (auto& rank : ranks) {
    for (auto& match : rank) {
      // The limit applies only after the full walk, because a late title hit outranks an early
      // text hit.
      if (limit > 0 && out.size() >= limit) return out;
      out.push_back(std::move(match));
    }
  }
  return out;
}

bool QuickReplyMatchesFolded(std::string_view title, std::string_view text, std::string_view foldedNeedle) {
  return ContainsFolded(title, foldedNeedle) || ContainsFolded(text, foldedNeedle);
}

bool VisitorMatchesFolded(const Visitor& visitor, std::string_view foldedNeedle) {
  if (foldedNeedle.empty()) return true;
  for (const std::string* field :
       {&visitor.ip, &visitor.region, &visitor.guestname, &visitor.guestid, &visitor.pageTitle,
        &visitor.keyvalue, &visitor.keyname, &visitor.refer_url}) {
    if (ContainsFolded(*field, foldedNeedle)) return true;
  }
  return false;
}

}  // namespace velquor
