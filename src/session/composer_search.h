#pragma once
// Finding things as the operator types: quick replies for the "/" list and the quick-reply window's filter,
// and visitors for the list's filter box. Matching is "contains", with ASCII letters folded to lower case;
// Chinese text has no case and is compared byte for byte (UTF-8 keeps that exact).
#include <string>
#include <string_view>
#include <vector>

#include "session/faq_store.h"

namespace velquor {

class Visitor;

// The text with A-Z folded to a-z; every other byte as it is.
std::string FoldForSearch(std::string_view text);

struct QuickReplyMatch {
  const FAQNode* reply = nullptr;
  // The names of the categories above the reply, outermost first, joined by " / ".
  std::string category;
  // 0: the title begins with the query, 1: the title contains it, 2: only the text does.
  int rank = 0;
};

// The replies of the whole tree whose title or text contains the query (an empty query matches every
// reply), best first: title prefix, then title, then text; within one rank in tree order. At most `limit`
// results when it is above zero.
std::vector<QuickReplyMatch> FindQuickReplies(const FAQNodeList& tree, std::string_view query,
                                              size_t limit = 0);

// Whether a reply's title or text contains the folded needle (the quick-reply window's filter).
bool QuickReplyMatchesFolded(std::string_view title, std::string_view text, std::string_view foldedNeedle);

// Whether the visitor's IP, region, guest name, guest id, page title, keyword or source (the search engine
// or the referring address) contains the folded needle. An empty needle matches every visitor.
bool VisitorMatchesFolded(const Visitor& visitor, std::string_view foldedNeedle);

}  // namespace velquor
