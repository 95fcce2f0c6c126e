#pragma once
// The visitor list as Qt models: one row per Visitor, every cell read from the visitor when the view asks.
// VisitorListModel keeps the rows in arrival order; VisitorListProxy shows the rows of the focused group
// that pass the filter box, ordered by the header's column. A repaint never moves a row: the window says
// when rows are re-filtered and re-sorted. Then only the rows marked since the last time are placed again,
// each by a binary search over rows kept in blocks (VisitorRowSequence), so that a state change costs about
// the same with fifty thousand visitors as with a thousand.
#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/service_time.h"
#include "session/visitor.h"
#include "ui/console/visitor_row_sequence.h"

namespace velquor {

inline constexpr int kVisitorRole = Qt::UserRole + 1;

// The list's image list, by VisitorIcon index.
const std::vector<QIcon>& VisitorIcons();
// Registers the console's compiled-in pictures; calling it again does nothing.
void InitConsoleResources();

class VisitorListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit VisitorListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // What a cell of the visitor's row holds for the role; the proxy's rows read it without a lookup.
  QVariant CellData(const Visitor* visitor, int column, int role) const;

  // Replaces every row. The visitors the old rows pointed at may be gone already: nothing of them is read.
  void Reset(const std::vector<const Visitor*>& visitors);
  // Adds a row at the end.
  void AddRow(const Visitor* visitor);
  // Removes the visitor's row (the visitor itself is the caller's to free).
  void RemoveRow(const Visitor* visitor);
  // Repaints the visitor's row, or only the given columns. A repainted row is marked: what is shown in it
  // may order it differently at the next ReorderMarked.
  void RepaintRow(const Visitor* visitor);
  void RepaintColumns(int first, int last);
  // Marks the visitor's row for VisitorListProxy::Reorder (its state or another sort key may have changed).
  void MarkForReorder(const Visitor* visitor);
  // The marked visitors that still have a row, in marking order; the marks are forgotten.
  std::vector<const Visitor*> TakeMarks();

  bool HasRow(const Visitor* visitor) const;
  QModelIndex IndexOf(const Visitor* visitor, int column = 0) const;
  const Visitor* VisitorAt(int row) const;
  const std::vector<const Visitor*>& Rows() const { return rows_; }

  // The service's wall clock for the elapsed-time columns; tests fix it.
  void SetNow(std::function<ServiceTime()> now) { now_ = std::move(now); }
  ServiceTime Now() const { return now_(); }

 signals:
  // A repaint of the source row (-1: every row) in the given columns, for VisitorListProxy.
  void RepaintRequested(int sourceRow, int firstColumn, int lastColumn);

 private:
  std::vector<const Visitor*> rows_;
  std::unordered_map<const Visitor*, int> rowOf_;
  std::vector<const Visitor*> marked_;
  std::unordered_set<const Visitor*> markedSet_;
  std::function<ServiceTime()> now_;
};

class VisitorListProxy : public QAbstractProxyModel {
  Q_OBJECT
 public:
  explicit VisitorListProxy(QObject* parent = nullptr);
  // The focused group's kind (GroupNone: no row visible). Takes effect at the next Refilter.
  void SetGroupKind(int kind) { groupKind_ = kind; }
  int GroupKind() const { return groupKind_; }
  // Takes a VisitorListModel; any other model shows no rows.
  void setSourceModel(QAbstractItemModel* model) override;
  // The filter box's text: only the group's visitors whose searched fields contain it stay visible (empty:
  // all of them). Re-filters at once when the text changed; the rows that stay keep their order.
  void SetTextFilter(const QString& text);
  const std::string& TextFilter() const { return textFilter_; }
  // Whether the visitor passes both the group and the text filter.
  bool Accepts(const Visitor* visitor) const;
  // Visibility of every row from the group, then the order from the sort column and direction.
  void Refilter();
  // The same result as Refilter when only the given rows changed since the list was last in order (the
  // model's marks): each is hidden, shown or moved on its own. Falls back to Refilter for many rows at once.
  void Reorder(const std::vector<const Visitor*>& changed);

  // Sorts by the column (-1: arrival order); equal rows keep their arrival order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }
  Qt::SortOrder sortOrder() const { return sortOrder_; }
  // Off while the list holds its order: an arrival is put at the end rather than in its place. Turning it
  // on again places those arrivals.
  bool dynamicSortFilter() const { return dynamic_; }
  void setDynamicSortFilter(bool enable);

  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void Repaint(int sourceRow, int firstColumn, int lastColumn);
  using Row = VisitorRowSequence::Row;
  Row MakeRow(const Visitor* visitor) const;
  // Whether the first row goes above the second in the current order.
  bool Before(const Row& a, const Row& b) const;
  // The source's rows the group and the filter accept, in the current order.
  std::vector<Row> SortedAccepted() const;
  // Where the row goes among the shown rows, leaving out those at `skip` (ascending): the row it is put
  // before, counted with every shown row.
  int PlaceFor(const Row& entry, const std::vector<int>& skip) const;
  bool IsHeldArrival(const Visitor* visitor) const;
  void ForgetHeldArrival(const Visitor* visitor);
  // Shows exactly `rows`, in that order, as one change of layout that the focused and selected rows follow.
  void ShowRows(const std::vector<Row>& rows);

  // Every row of the source, numbered in arrival order, the accepted ones shown in order.
  void TakeSourceRows();
  void SourceAboutToBeReset();
  void SourceReset();
  void SourceRowsInserted(int first, int last);
  void SourceRowsAboutToBeRemoved(int first, int last);

  VisitorListModel* source_ = nullptr;
  VisitorRowSequence rows_;
  // Arrival order of every row of the source, for ties of the sort keys.
  std::unordered_map<const Visitor*, uint64_t> arrival_;
  uint64_t nextArrival_ = 0;
  // Shown rows not in their place yet, oldest first: arrivals while the order is held, at the end of the
  // shown rows.
  std::vector<const Visitor*> unplaced_;
  int groupKind_ = -1;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  // What the sort column orders by, kept in each row.
  enum class SortKey { None, Number, Text };
  SortKey sortKey_ = SortKey::None;
  bool dynamic_ = true;
  // Folded for matching (session/composer_search.h).
  std::string textFilter_;
};

// Row colours by state and the unread fill, drawn over Qt's own look.
class VisitorRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Whether a visitor's chat is this operator's (the session's rule).
  void SetMyChatRule(std::function<bool(const Visitor&)> isMyChat) { isMyChat_ = std::move(isMyChat); }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  std::function<bool(const Visitor&)> isMyChat_;
};

}  // namespace velquor
