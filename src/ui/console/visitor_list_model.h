#pragma once
// The visitor list as a Qt model: one row per Visitor, every cell read from the visitor when the view asks.
// VisitorListModel keeps the rows in arrival order; VisitorListProxy hides the rows outside the focused
// group and orders them by the header's column. A repaint never moves a row: the window says when rows are
// re-filtered and re-sorted. Then only the rows marked since the last time are placed again, each by a
// binary search, which leaves the list as a whole re-sort would at a fraction of the cost with thousands of
// visitors.
#include <QAbstractTableModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/service_time.h"
#include "session/visitor.h"

namespace velquor {

inline constexpr int kVisitorRole = Qt::UserRole + 1;
// The proxy's sort and filter role: a change announced with it re-filters and re-sorts the rows it names;
// changes of the display roles only repaint.
inline constexpr int kVisitorOrderRole = Qt::UserRole + 2;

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
  // Announces a change of the row's place: the proxy re-filters and re-sorts this row alone.
  void AnnounceOrderChange(const Visitor* visitor);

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

class VisitorListProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit VisitorListProxy(QObject* parent = nullptr);
  // The focused group's kind (GroupNone: no row visible). Takes effect at the next Refilter.
  void SetGroupKind(int kind) { groupKind_ = kind; }
  int GroupKind() const { return groupKind_; }
  void setSourceModel(QAbstractItemModel* model) override;
  // The filter box's text: only the group's visitors whose searched fields contain it stay visible (empty:
  // all of them). Re-filters at once when the text changed; the rows keep their order.
  void SetTextFilter(const QString& text);
  const std::string& TextFilter() const { return textFilter_; }
  // Whether the visitor passes both the group and the text filter.
  bool Accepts(const Visitor* visitor) const;
  // Visibility of every row from the group, then the order from the sort column and direction.
  void Refilter();
  // The same result as Refilter when only the given rows changed since the list was last in order (the
  // model's marks): each row is checked against its neighbours and, where needed, hidden, shown or moved on
  // its own. Falls back to Refilter when more than one row is out of place.
  void Reorder(const std::vector<const Visitor*>& changed);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  void Repaint(int sourceRow, int firstColumn, int lastColumn);
  // Whether the proxy row belongs before the other in the current order.
  bool Before(int proxyRow, int otherProxyRow) const;

  int groupKind_ = -1;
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
