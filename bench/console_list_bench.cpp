// The console's visitor list with 10,000 visitors: a rebuild from the full list (model, filter, order and the
// view's layout), a re-sort by a text, a state and a time column, and a keystroke in the filter box. Runs on
// the offscreen platform.
#include <benchmark/benchmark.h>

#include <QHeaderView>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "session/visitor.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

using namespace velquor;

namespace {

std::vector<std::unique_ptr<Visitor>> MakeVisitors(int count) {
  static const char* regions[] = {"北京市", "上海市", "广东省深圳市", "湖北省武汉市", "Singapore"};
  static const char* engines[] = {"百度", "谷歌", "360搜索", "", "搜狗"};
  std::vector<std::unique_ptr<Visitor>> visitors;
  for (int i = 0; i < count; ++i) {
    auto v = std::make_unique<Visitor>();
    v->vid = "v" + std::to_string(i);
    v->state = (i % 7 == 0) ? VisitorCalling : (i % 5 == 0) ? VisitorChatOthers : VisitorBrowsing;
    v->ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256);
    v->region = regions[i % 5];
    v->keyname = engines[i % 5];
    v->keyvalue = i % 3 ? "在线客服 演示" : "";
    v->pageTitle = "产品页 " + std::to_string(i % 97) + " - 演示商城";
    v->pageUrl = "http://shop.example/p/" + std::to_string(i);
    v->refer_url = "http://www.baidu.com/s?wd=" + std::to_string(i);
    v->firstSeen = ServiceTime::FromServiceCount(1772600000 - i);
    if (v->state != VisitorBrowsing) {
      ChatSession& chat = v->AddChat(1);
      chat.requestTime = ServiceTime::FromServiceCount(1772600000 - (i * 7919) % 3600);
      chat.chatStartTime = chat.requestTime;
      chat.opname = "小李";
      chat.oplogin = "1001";
    }
    v->AddPage(v->pageTitle, v->pageUrl, v->firstSeen);
    visitors.push_back(std::move(v));
  }
  return visitors;
}

// The view, with the layout it puts off until the next turn of the event loop at hand.
struct ListView : QTreeView {
  using QTreeView::executeDelayedItemsLayout;
};

struct ListFixture {
  ListFixture() {
    model = new VisitorListModel(&view);
    proxy = new VisitorListProxy(&view);
    proxy->setSourceModel(model);
    proxy->SetGroupKind(GroupAll);
    proxy->sort(ColState, Qt::DescendingOrder);
    view.setModel(proxy);
    view.setItemDelegate(new VisitorRowDelegate(&view));
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.resize(1048, 275);
    view.show();
  }
  void Rebuild(const std::vector<std::unique_ptr<Visitor>>& visitors) {
    std::vector<const Visitor*> rows;
    rows.reserve(visitors.size());
    for (const auto& v : visitors) rows.push_back(v.get());
    model->Reset(rows);
    // What the window then sees: the laid-out and painted view.
    view.doItemsLayout();
    view.viewport()->repaint();
  }
  ListView view;
  VisitorListModel* model;
  VisitorListProxy* proxy;
};

void BM_RebuildFullList(benchmark::State& state) {
  auto visitors = MakeVisitors(static_cast<int>(state.range(0)));
  ListFixture list;
  for (auto _ : state) {
    list.Rebuild(visitors);
    benchmark::DoNotOptimize(list.proxy->rowCount());
  }
}
BENCHMARK(BM_RebuildFullList)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Resort(benchmark::State& state) {
  auto visitors = MakeVisitors(10000);
  ListFixture list;
  list.Rebuild(visitors);
  int column = static_cast<int>(state.range(0));
  bool ascending = false;
  for (auto _ : state) {
    ascending = !ascending;
    list.proxy->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    list.view.viewport()->repaint();
  }
}
BENCHMARK(BM_Resort)->Arg(ColState)->Arg(ColRegion)->Arg(ColChatDuration)->Unit(benchmark::kMillisecond);

// One arrival as the window takes it: the proxy places the new row, then the changed rows are checked.
void BM_AddOneToFullList(benchmark::State& state) {
  auto visitors = MakeVisitors(10000);
  auto extra = MakeVisitors(1);
  ListFixture list;
  list.Rebuild(visitors);
  for (auto _ : state) {
    list.model->AddRow(extra[0].get());
    list.proxy->Reorder(list.model->TakeMarks());
    list.view.viewport()->repaint();
    state.PauseTiming();
    list.model->RemoveRow(extra[0].get());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddOneToFullList)->Unit(benchmark::kMillisecond);

// One visitor changing state (a chat request, a chat start or end): its row alone is hidden, shown or moved.
// The view is never exposed here, so the repaint draws nothing; with `laidOut` the view also lays its rows
// out again as it would before the next paint.
void StateChanges(benchmark::State& state, int listed, bool laidOut = false) {
  auto visitors = MakeVisitors(listed);
  ListFixture list;
  list.Rebuild(visitors);
  size_t i = 0;
  for (auto _ : state) {
    Visitor* v = visitors[(i++ * 7919) % visitors.size()].get();
    v->state = v->state == VisitorCalling ? VisitorBrowsing : VisitorCalling;
    list.model->MarkForReorder(v);
    list.proxy->Reorder(list.model->TakeMarks());
    list.view.viewport()->repaint();
    if (laidOut) list.view.executeDelayedItemsLayout();
  }
}

void BM_StateChangeInFullList(benchmark::State& state) {
  StateChanges(state, 10000);
}
BENCHMARK(BM_StateChangeInFullList)->Unit(benchmark::kMillisecond);

// The same change with 1,000 and 50,000 listed, to see what of it grows with the list.
void BM_StateChangeListed(benchmark::State& state) {
  StateChanges(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_StateChangeListed)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same with the view's own share: a moved row makes a tree view lay out every row again.
void BM_StateChangeListedLaidOut(benchmark::State& state) {
  StateChanges(state, static_cast<int>(state.range(0)), true);
}
BENCHMARK(BM_StateChangeListedLaidOut)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The same change followed by a whole re-filter and re-sort, as for a group change or a header click.
void BM_StateChangeFullRefilter(benchmark::State& state) {
  auto visitors = MakeVisitors(10000);
  ListFixture list;
  list.Rebuild(visitors);
  size_t i = 0;
  for (auto _ : state) {
    Visitor* v = visitors[(i++ * 7919) % visitors.size()].get();
    v->state = v->state == VisitorCalling ? VisitorBrowsing : VisitorCalling;
    list.proxy->Refilter();
    list.view.viewport()->repaint();
  }
}
BENCHMARK(BM_StateChangeFullRefilter)->Unit(benchmark::kMillisecond);

// A keystroke in the filter box: the group's rows narrowed again by a text (each step types or rubs out one
// more character, Chinese and ASCII), laid out and painted as the window shows them.
void BM_FilterKeystroke(benchmark::State& state) {
  auto visitors = MakeVisitors(10000);
  ListFixture list;
  list.Rebuild(visitors);
  const QString steps[] = {QStringLiteral("1"),       QStringLiteral("10.0"),        QString::fromUtf8("深"),
                           QString::fromUtf8("深圳"), QString::fromUtf8("演示商城"), QString()};
  size_t i = 0;
  for (auto _ : state) {
    list.proxy->SetTextFilter(steps[i++ % std::size(steps)]);
    list.view.doItemsLayout();
    list.view.viewport()->repaint();
    benchmark::DoNotOptimize(list.proxy->rowCount());
  }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
