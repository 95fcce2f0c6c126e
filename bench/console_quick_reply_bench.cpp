// The "/" list of quick replies with 1,000 replies: one keystroke's search alone and with the list widget
// filled and painted, against a plain pass over the same texts in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <string>

#include "session/composer_search.h"
#include "ui/console/quick_reply_popup.h"

using namespace velquor;

namespace {

// 20 categories of 50 replies, Chinese and ASCII mixed, about 80 bytes of text each.
FAQTree MakeReplies() {
  FAQTree tree;
  for (int c = 0; c < 20; ++c) {
    auto category = std::make_unique<FAQNode>();
    category->data = {TFAQNodeData::kCategory, "分类 " + std::to_string(c), {}};
    for (int r = 0; r < 50; ++r) {
      auto reply = std::make_unique<FAQNode>();
      const int n = c * 50 + r;
      reply->data = {TFAQNodeData::kReply, (n % 3 ? "Reply " : "回复 ") + std::to_string(n),
                     "您好，感谢您的咨询。Order " + std::to_string(n * 7919) + " ships within " +
                         std::to_string(n % 9 + 1) + " days；退换货请联系客服。"};
      category->children.push_back(std::move(reply));
    }
    tree.nodes.push_back(std::move(category));
  }
  return tree;
}

const char* const kQueries[] = {"r", "re", "rep", "reply 9", "退", "退换", "order 12", "zzz"};

// The anchor: every title and text read once, as any search must.
void BM_AnchorReadAllText(benchmark::State& state) {
  const FAQTree tree = MakeReplies();
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& category : tree.nodes) {
      for (const auto& reply : category->children) {
        found += reply->data.name.find('9') != std::string::npos;
        found += reply->data.content.find('9') != std::string::npos;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_AnchorReadAllText)->Unit(benchmark::kMicrosecond);

void BM_FindQuickReplies(benchmark::State& state) {
  const FAQTree tree = MakeReplies();
  size_t i = 0;
  for (auto _ : state) {
    auto matches = FindQuickReplies(tree.nodes, kQueries[i++ % std::size(kQueries)], 50);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_FindQuickReplies)->Unit(benchmark::kMicrosecond);

// What the operator waits for: the query changed, the list refilled and painted.
void BM_PopupKeystroke(benchmark::State& state) {
  TQuickReplyPopup popup(nullptr);
  popup.SetReplies(MakeReplies());
  popup.Open(QPoint(0, 0), QString());
  size_t i = 0;
  for (auto _ : state) {
    popup.QueryEdit()->setText(QString::fromUtf8(kQueries[i++ % std::size(kQueries)]));
    popup.List()->viewport()->repaint();
  }
}
BENCHMARK(BM_PopupKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
