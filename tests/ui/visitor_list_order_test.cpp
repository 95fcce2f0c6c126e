// The visitor list kept in order row by row: after any run of arrivals, state changes, repaints and
// departures, re-sorting only the changed rows leaves the same rows visible, in order, as a whole re-sort.
#include <QTest>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session/visitor.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

using namespace velquor;

namespace {

// Checks that VisitorListProxy, re-sorting only the rows the model has marked, ends up in the same
// order as a list sorted from scratch. For several columns, directions and groups it fills a list
// with 200 visitors and takes 400 random steps; after each step other than a repaint it builds a
// second list from the same rows and compares the two. The value tables are short on purpose, so
// many rows share a key and ties are common.
const int kStates[] = {VisitorBrowsing,   VisitorChatEnded, VisitorCalling, VisitorChatMine,
                       VisitorChatOthers, VisitorInvited,   VisitorLeft};
const char* kTitles[] = {"首页", "产品价格", "联系我们", "About", "售后服务", "产品中心"};
const char* kRegions[] = {"北京市", "上海市", "广东省深圳市", "Singapore"};

// A model with its sorted proxy on top, used both for the list under test and for the freshly
// sorted one it is measured against.
struct List {
  List(int column, Qt::SortOrder order, int group) {
    proxy.SetGroupKind(group);
    proxy.setSourceModel(&model);
    proxy.sort(column, order);
  }
  // Reads the visitors through the proxy, so the result reflects both its filtering and its order.
  std::vector<const Visitor*> Shown() const {
    std::vector<const Visitor*> shown;
    for (int row = 0; row < proxy.rowCount(); ++row)
      shown.push_back(static_cast<const Visitor*>(proxy.index(row, 0).data(kVisitorRole).value<void*>()));
    return shown;
  }
  // Declared before the proxy so that it is destroyed after it; the proxy refers to it as its
  // source.
  VisitorListModel model;
  VisitorListProxy proxy;
};

}  // namespace

class VisitorListOrderTest : public QObject {
  Q_OBJECT
 private slots:
  void ChangedRowsReSortedAloneMatchAWholeReSort() {
    struct Case {
      int column;
      Qt::SortOrder order;
      int group;
    };
    const Case cases[] = {{ColState, Qt::DescendingOrder, GroupAll},
                          {ColState, Qt::AscendingOrder, GroupChatOthers},
                          {ColPageTitle, Qt::AscendingOrder, GroupAll},
                          {ColRegion, Qt::DescendingOrder, GroupBrowsing}};
    for (const Case& c : cases) {
      // The fixed seed makes every case repeat the same run, so a reported step can be reached
      // again.
      std::mt19937 random(7);
      auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
      // Held by pointer because the model keeps plain addresses, which must stay valid while this
      // vector grows. It is declared before `list` and so outlives it.
      std::vector<std::unique_ptr<Visitor>> visitors;
      auto make = [&] {
        auto v = std::make_unique<Visitor>();
        v->vid = "v" + std::to_string(visitors.size());
        v->state = kStates[pick(7)];
        v->pageTitle = kTitles[pick(6)];
        v->region = kRegions[pick(4)];
        visitors.push_back(std::move(v));
        return visitors.back().get();
      };
      List list(c.column, c.order, c.group);
      std::vector<const Visitor*> rows;
      for (int i = 0; i < 200; ++i) rows.push_back(make());
      list.model.Reset(rows);
      for (int step = 0; step < 400; ++step) {
        Visitor* v = visitors[static_cast<size_t>(pick(static_cast<int>(visitors.size())))].get();
        // Values 3 and 4 both fall to the default, so two steps in five change a state.
        switch (pick(5)) {
          case 0:  // an arrival
            list.model.AddRow(make());
            break;
          case 1: {  // a repaint of a changed page: the row must not move until the next re-sort
            std::vector<const Visitor*> before = list.Shown();
            v->pageTitle = kTitles[pick(6)];
            list.model.RepaintRow(v);
            QCOMPARE(list.Shown(), before);
            // Skips the re-sort and the comparison: the new title may already contradict the row's
            // place. The next Reorder has to catch up, possibly after several repaints.
            continue;
          }
          case 2: {  // several departures at once
            for (int i = 0; i < 3; ++i) {
              // The three picks may hit the same visitor, so marking a row twice must do no harm.
              // Departed visitors stay in `visitors` and can be picked again later.
              Visitor* gone = visitors[static_cast<size_t>(pick(static_cast<int>(visitors.size())))].get();
              gone->state = VisitorLeft;
              list.model.MarkForReorder(gone);
            }
            break;
          }
          default:  // a chat request, start or end
            v->state = kStates[pick(7)];
            list.model.MarkForReorder(v);
            break;
        }
        list.proxy.Reorder(list.model.TakeMarks());

        List whole(c.column, c.order, c.group);
        whole.model.Reset(list.model.Rows());
        std::vector<const Visitor*> shown = list.Shown(), expected = whole.Shown();
        // Checked before the loop, which uses positions from `shown` to index `expected`.
        QCOMPARE(std::set<const Visitor*>(shown.begin(), shown.end()),
                 std::set<const Visitor*>(expected.begin(), expected.end()));
        // Equal keys may sit in another order; the keys themselves must follow the same sequence.
        for (size_t i = 0; i < shown.size(); ++i) {
          int cmp = CompareVisitors(*shown[i], *expected[i], c.column);
          // In the state column only the states must agree, even if CompareVisitors tells the two
          // visitors apart; in other columns it must return 0.
          bool same = c.column == ColState ? shown[i]->state == expected[i]->state : cmp == 0;
          if (!same) QFAIL(qPrintable(QString("step %1: row %2 out of order").arg(step).arg(i)));
        }
      }
    }
  }
};

QTEST_MAIN(VisitorListOrderTest)
#include "visitor_list_order_test.moc"
