// The visitor list kept in order row by row: after any run of arrivals, state changes, repaints, filter
// keystrokes and departures, re-sorting only the changed rows leaves the same rows visible, in order, as a
// whole re-sort, and the model keeps Qt's rules for models while it does.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QTest>
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session/composer_search.h"
#include "session/visitor.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_row_sequence.h"

using namespace velquor;

namespace {

const int kStates[] = {VisitorBrowsing,   VisitorChatEnded, VisitorCalling, VisitorChatMine,
                       VisitorChatOthers, VisitorInvited,   VisitorLeft};
const char* kTitles[] = {"首页", "产品价格", "联系我们", "About", "售后服务", "产品中心"};
const char* kRegions[] = {"北京市", "上海市", "广东省深圳市", "Singapore"};
const char* kFilters[] = {"", "深圳", "产品", "SING", ""};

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

// The whole list sorted afresh by the list's rules, as a reference: the group's visitors that pass the
// filter, in arrival order, then stably sorted by the column in its direction.
std::vector<const Visitor*> SortedAfresh(const std::vector<const Visitor*>& rows, int column,
                                         Qt::SortOrder order, int group, const std::string& foldedFilter) {
  std::vector<const Visitor*> shown;
  for (const Visitor* v : rows) {
    if (IsVisitorInGroupKind(v, group) && (foldedFilter.empty() || VisitorMatchesFolded(*v, foldedFilter)))
      shown.push_back(v);
  }
  std::stable_sort(shown.begin(), shown.end(), [&](const Visitor* a, const Visitor* b) {
    return order == Qt::AscendingOrder ? CompareVisitors(*a, *b, column) < 0
                                       : CompareVisitors(*b, *a, column) < 0;
  });
  return shown;
}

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
                          {ColRegion, Qt::DescendingOrder, GroupBrowsing},
                          {ColFirstSeen, Qt::DescendingOrder, GroupAll}};
    for (const Case& c : cases) {
      std::mt19937 random(7);
      std::unique_ptr<QAbstractItemModelTester> tester;
      auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
      std::vector<std::unique_ptr<Visitor>> visitors;
      auto make = [&] {
        auto v = std::make_unique<Visitor>();
        v->vid = "v" + std::to_string(visitors.size());
        v->state = kStates[pick(7)];
        v->pageTitle = kTitles[pick(6)];
        v->region = kRegions[pick(4)];
        v->firstSeen = ServiceTime::FromServiceCount(1700000000 + pick(5));
        visitors.push_back(std::move(v));
        return visitors.back().get();
      };
      List list(c.column, c.order, c.group);
      tester = std::make_unique<QAbstractItemModelTester>(
          &list.proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
      std::vector<const Visitor*> rows;
      for (int i = 0; i < 200; ++i) rows.push_back(make());
      list.model.Reset(rows);
      for (int step = 0; step < 600; ++step) {
        Visitor* v = visitors[static_cast<size_t>(pick(static_cast<int>(visitors.size())))].get();
        switch (pick(8)) {
          case 0:  // an arrival
            list.model.AddRow(make());
            break;
          case 5: {  // arrivals while the list holds its order: at the end until the hold ends
            list.proxy.setDynamicSortFilter(false);
            std::vector<const Visitor*> arrived;
            for (int i = pick(3); i >= 0; --i) {
              const Visitor* one = make();
              list.model.AddRow(one);
              if (list.proxy.Accepts(one)) arrived.push_back(one);
            }
            if (pick(2)) list.proxy.SetTextFilter(QString::fromUtf8(kFilters[pick(5)]));
            std::vector<const Visitor*> shown = list.Shown();
            std::erase_if(arrived, [&](const Visitor* one) { return !list.proxy.Accepts(one); });
            QVERIFY(std::equal(arrived.rbegin(), arrived.rend(), shown.rbegin()));
            list.proxy.setDynamicSortFilter(true);
            break;
          }
          case 6:  // a keystroke in the filter box
            list.proxy.SetTextFilter(QString::fromUtf8(kFilters[pick(5)]));
            break;
          case 7:  // a row deleted
            if (list.model.HasRow(v)) list.model.RemoveRow(v);
            break;
          case 1: {  // a repaint of a changed page: the row must not move until the next re-sort
            std::vector<const Visitor*> before = list.Shown();
            v->pageTitle = kTitles[pick(6)];
            list.model.RepaintRow(v);
            QCOMPARE(list.Shown(), before);
            continue;
          }
          case 2: {  // several departures at once
            for (int i = 0; i < 3; ++i) {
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
        whole.proxy.SetTextFilter(QString::fromStdString(list.proxy.TextFilter()));
        whole.model.Reset(list.model.Rows());
        std::vector<const Visitor*> shown = list.Shown(), expected = whole.Shown();
        QCOMPARE(std::set<const Visitor*>(shown.begin(), shown.end()),
                 std::set<const Visitor*>(expected.begin(), expected.end()));
        // Equal keys may sit in another order; the keys themselves must follow the same sequence.
        for (size_t i = 0; i < shown.size(); ++i) {
          int cmp = CompareVisitors(*shown[i], *expected[i], c.column);
          bool same = c.column == ColState ? shown[i]->state == expected[i]->state : cmp == 0;
          if (!same)
            QFAIL(qPrintable(
                QString("column %3: step %1: row %2 out of order").arg(step).arg(i).arg(c.column)));
        }
        // Rows of equal keys keep their arrival order, as a sort afresh leaves them.
        QCOMPARE(shown, SortedAfresh(list.model.Rows(), c.column, c.order, c.group, list.proxy.TextFilter()));
      }
    }
  }

  void RowsArePlacedByTheKeysTheyHold() {
    // Entered at 10, 20, ... 80 seconds, shown by the time they entered.
    std::vector<std::unique_ptr<Visitor>> visitors;
    auto make = [&](int64_t seconds) {
      visitors.push_back(std::make_unique<Visitor>());
      visitors.back()->vid = "v" + std::to_string(seconds);
      visitors.back()->firstSeen = ServiceTime::FromServiceCount(seconds);
      return visitors.back().get();
    };
    std::vector<const Visitor*> rows;
    for (int64_t seconds = 10; seconds <= 80; seconds += 10) rows.push_back(make(seconds));
    List list(ColFirstSeen, Qt::AscendingOrder, GroupAll);
    list.model.Reset(rows);
    auto expect = [&] {
      QCOMPARE(list.Shown(), SortedAfresh(list.model.Rows(), ColFirstSeen, Qt::AscendingOrder, GroupAll, ""));
    };

    // Arrivals held at the end, one that belongs near the end and one that belongs on top: placed when
    // the hold ends, each where it belongs, whatever the other held row holds.
    list.proxy.setDynamicSortFilter(false);
    list.model.AddRow(make(75));
    list.model.AddRow(make(0));
    QCOMPARE(list.Shown().back()->vid, std::string("v0"));
    list.proxy.setDynamicSortFilter(true);
    expect();
    list.model.TakeMarks();

    // A change that leaves a row where it is still changes the key it is kept in order by: the 30 becomes
    // a 35, and a 32 that comes later goes before it.
    Visitor* changed = const_cast<Visitor*>(rows[2]);
    changed->firstSeen = ServiceTime::FromServiceCount(35);
    list.model.MarkForReorder(changed);
    list.proxy.Reorder(list.model.TakeMarks());
    list.model.AddRow(make(32));
    list.proxy.Reorder(list.model.TakeMarks());
    expect();
  }

  void RowSequenceMatchesAPlainVector() {
    // Enough rows and changes to split blocks, empty them and put rows at their edges.
    std::mt19937 random(11);
    std::vector<Visitor> pool(3000);
    std::vector<const Visitor*> plain;
    VisitorRowSequence rows;
    size_t next = 0;
    for (int step = 0; step < 6000; ++step) {
      const int size = static_cast<int>(plain.size());
      // Mostly growing at first, then mostly shrinking, down to empty.
      const bool grow = next < pool.size() && (size == 0 || random() % 100 < (step < 3000 ? 70u : 20u));
      if (grow) {
        int at = static_cast<int>(random() % static_cast<unsigned>(size + 1));
        const Visitor* visitor = &pool[next++];
        plain.insert(plain.begin() + at, visitor);
        rows.Insert(at, {visitor, next, 0, {}});
      } else if (size > 0) {
        int at = static_cast<int>(random() % static_cast<unsigned>(size));
        plain.erase(plain.begin() + at);
        rows.Erase(at);
      }
      QCOMPARE(rows.Size(), static_cast<int>(plain.size()));
      if (plain.empty()) continue;
      for (int probe = 0; probe < 4; ++probe) {
        int at = static_cast<int>(random() % plain.size());
        QCOMPARE(rows.At(at), plain[static_cast<size_t>(at)]);
        QCOMPARE(rows.RowOf(plain[static_cast<size_t>(at)]), at);
      }
      QCOMPARE(rows.At(0), plain.front());
      QCOMPARE(rows.RowOf(plain.back()), static_cast<int>(plain.size()) - 1);
    }
    std::vector<const Visitor*> all;
    for (const auto& row : rows.ToVector()) all.push_back(row.visitor);
    QCOMPARE(all, plain);
  }

  void FocusedRowFollowsItsVisitor() {
    std::vector<std::unique_ptr<Visitor>> visitors;
    std::vector<const Visitor*> rows;
    for (int i = 0; i < 600; ++i) {
      visitors.push_back(std::make_unique<Visitor>());
      visitors.back()->vid = "v" + std::to_string(i);
      visitors.back()->state = i % 3 ? VisitorBrowsing : VisitorChatOthers;
      rows.push_back(visitors.back().get());
    }
    List list(ColState, Qt::DescendingOrder, GroupAll);
    list.model.Reset(rows);
    QItemSelectionModel selection(&list.proxy);
    Visitor* focused = visitors[500].get();
    auto focus = [&] { return list.proxy.mapToSource(selection.currentIndex()); };
    selection.setCurrentIndex(list.proxy.mapFromSource(list.model.IndexOf(focused)),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    int moves = 0;
    QObject::connect(&selection, &QItemSelectionModel::currentChanged, [&] { ++moves; });
    // A chat request takes it to the top; others move around it; a whole re-sort keeps it too.
    focused->state = VisitorCalling;
    list.model.MarkForReorder(focused);
    list.proxy.Reorder(list.model.TakeMarks());
    QCOMPARE(list.Shown().front(), focused);
    QCOMPARE(focus(), list.model.IndexOf(focused));
    for (int i = 0; i < 40; ++i) {
      visitors[static_cast<size_t>(i * 7)]->state = VisitorChatMine;
      list.model.MarkForReorder(visitors[static_cast<size_t>(i * 7)].get());
      list.proxy.Reorder(list.model.TakeMarks());
    }
    list.proxy.sort(ColState, Qt::AscendingOrder);
    QCOMPARE(focus(), list.model.IndexOf(focused));
    QVERIFY(selection.isRowSelected(selection.currentIndex().row()));
    QCOMPARE(moves, 0);
  }
};

QTEST_MAIN(VisitorListOrderTest)
#include "visitor_list_order_test.moc"
