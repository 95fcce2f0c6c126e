#include "ui/console/visitor_list_model.h"

#include <QColor>
#include <QMetaMethod>
#include <QPalette>
#include <algorithm>
#include <ctime>

#include "app/log.h"
#include "platform/plain_text.h"
#include "session/composer_search.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_resources.h"
#include "ui/console/visitor_cells.h"

namespace velquor {

namespace {

const Visitor* VisitorOf(const QModelIndex& index) {
  return static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>());
}

}  // namespace

void InitConsoleResources() {
  InitUiResources();
}

const std::vector<QIcon>& VisitorIcons() {
  static const std::vector<QIcon> icons = [] {
    InitConsoleResources();
    static constexpr const char* kNames[kVisitorIconCount] = {
        "state_browsing", "state_calling", "state_chat_mine", "state_chat_other", "state_invited",
        "state_left",     "guest",         "operator_mine",   "operator_other",   "page",
        "referrer",       "keyword",       "engine_baidu",    "engine_google",    "engine_sogou",
        "engine_360",     "engine_soso",   "engine_etao"};
    std::vector<QIcon> list;
    for (const char* name : kNames)
      list.push_back(ResourceIcon(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(name))));
    return list;
  }();
  return icons;
}

VisitorListModel::VisitorListModel(QObject* parent)
    : QAbstractTableModel(parent),
      now_([] { return ServiceTime::FromServiceCount(int64_t(std::time(nullptr))); }) {}

int VisitorListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int VisitorListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kVisitorColumnCount;
}

QVariant VisitorListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Visitor* visitor = rows_[static_cast<size_t>(index.row())];
  if (role == kVisitorRole) return QVariant::fromValue(static_cast<void*>(const_cast<Visitor*>(visitor)));
  if (visitor == nullptr) return {};
  int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      try {
        return Q(VisitorCellText(*visitor, column, now_()));
      } catch (const std::exception& e) {
        Log::Error("CustomerForm", "vstVisitorGetText::Column=" + std::to_string(column) + " " + e.what());
        return {};
      }
    case Qt::DecorationRole: {
      int icon = VisitorCellIcon(*visitor, column);
      if (icon < 0) return {};
      return VisitorIcons()[static_cast<size_t>(icon)];
    }
    case Qt::ToolTipRole: {
      std::string hint = VisitorCellHint(*visitor, column);
      if (hint.empty()) return {};
      // Region, page address, search words: the visitor's, shown by a tool tip that guesses rich text.
      return AsPlainText(Q(hint));
    }
    default:
      return {};
  }
}

QVariant VisitorListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return QString::fromUtf8(VisitorColumnSpec(section).caption);
}

void VisitorListModel::Reset(const std::vector<const Visitor*>& visitors) {
  beginResetModel();
  marked_.clear();
  markedSet_.clear();
  rows_ = visitors;
  rowOf_.clear();
  rowOf_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) rowOf_[rows_[i]] = static_cast<int>(i);
  endResetModel();
}

void VisitorListModel::AddRow(const Visitor* visitor) {
  if (visitor == nullptr || HasRow(visitor)) return;
  int row = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), row, row);
  rows_.push_back(visitor);
  rowOf_[visitor] = row;
  endInsertRows();
  // The proxy placed the row by a binary search; rows marked but not yet re-sorted may have misled it.
  MarkForReorder(visitor);
}

void VisitorListModel::RemoveRow(const Visitor* visitor) {
  auto found = rowOf_.find(visitor);
  if (found == rowOf_.end()) return;
  int row = found->second;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  rowOf_.erase(found);
  if (markedSet_.erase(visitor))
    marked_.erase(std::remove(marked_.begin(), marked_.end(), visitor), marked_.end());
  for (size_t i = static_cast<size_t>(row); i < rows_.size(); ++i) rowOf_[rows_[i]] = static_cast<int>(i);
  endRemoveRows();
}

void VisitorListModel::RepaintRow(const Visitor* visitor) {
  QModelIndex first = IndexOf(visitor, 0);
  if (!first.isValid()) return;
  MarkForReorder(visitor);
  // Through the proxy when there is one: a change of the source's data would have it re-filter and re-sort.
  if (isSignalConnected(QMetaMethod::fromSignal(&VisitorListModel::RepaintRequested)))
    emit RepaintRequested(first.row(), 0, kVisitorColumnCount - 1);
  else
    emit dataChanged(first, index(first.row(), kVisitorColumnCount - 1));
}

void VisitorListModel::RepaintColumns(int first, int last) {
  if (rows_.empty()) return;
  if (isSignalConnected(QMetaMethod::fromSignal(&VisitorListModel::RepaintRequested)))
    emit RepaintRequested(-1, first, last);
  else
    emit dataChanged(index(0, first), index(static_cast<int>(rows_.size()) - 1, last), {Qt::DisplayRole});
}

void VisitorListModel::MarkForReorder(const Visitor* visitor) {
  if (!HasRow(visitor)) return;
  if (markedSet_.insert(visitor).second) marked_.push_back(visitor);
}

std::vector<const Visitor*> VisitorListModel::TakeMarks() {
  std::vector<const Visitor*> marked;
  marked.swap(marked_);
  markedSet_.clear();
  return marked;
}

void VisitorListModel::AnnounceOrderChange(const Visitor* visitor) {
  QModelIndex first = IndexOf(visitor, 0);
  if (first.isValid())
    emit dataChanged(first, index(first.row(), kVisitorColumnCount - 1), {kVisitorOrderRole});
}

bool VisitorListModel::HasRow(const Visitor* visitor) const {
  return visitor != nullptr && rowOf_.count(visitor) != 0;
}

QModelIndex VisitorListModel::IndexOf(const Visitor* visitor, int column) const {
  auto found = rowOf_.find(visitor);
  return found == rowOf_.end() ? QModelIndex() : index(found->second, column);
}

const Visitor* VisitorListModel::VisitorAt(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

VisitorListProxy::VisitorListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  // Dynamic, so that an added row and a row announced with the order role find their place by themselves;
  // the display roles are neither sort nor filter role, so a repaint moves nothing.
  setSortRole(kVisitorOrderRole);
  setFilterRole(kVisitorOrderRole);
  setDynamicSortFilter(true);
}

void VisitorListProxy::setSourceModel(QAbstractItemModel* model) {
  if (auto* old = qobject_cast<VisitorListModel*>(sourceModel())) disconnect(old, nullptr, this, nullptr);
  QSortFilterProxyModel::setSourceModel(model);
  if (auto* list = qobject_cast<VisitorListModel*>(model))
    connect(list, &VisitorListModel::RepaintRequested, this, &VisitorListProxy::Repaint);
}

void VisitorListProxy::Repaint(int sourceRow, int firstColumn, int lastColumn) {
  // Announced by the proxy itself, so that only the views hear of it and nothing moves.
  if (sourceRow < 0) {
    if (rowCount() > 0)
      emit dataChanged(index(0, firstColumn), index(rowCount() - 1, lastColumn), {Qt::DisplayRole});
    return;
  }
  QModelIndex row = mapFromSource(sourceModel()->index(sourceRow, 0));
  if (row.isValid()) emit dataChanged(index(row.row(), firstColumn), index(row.row(), lastColumn));
}

void VisitorListProxy::Refilter() {
  invalidate();
}

bool VisitorListProxy::Before(int proxyRow, int otherProxyRow) const {
  QModelIndex a = mapToSource(index(proxyRow, sortColumn()));
  QModelIndex b = mapToSource(index(otherProxyRow, sortColumn()));
  return sortOrder() == Qt::AscendingOrder ? lessThan(a, b) : lessThan(b, a);
}

void VisitorListProxy::Reorder(const std::vector<const Visitor*>& changed) {
  auto* model = static_cast<VisitorListModel*>(sourceModel());
  if (model == nullptr || changed.empty()) return;
  if (sortColumn() < 0) return Refilter();
  // Rows leaving the group go first: taking a row out never disorders the others.
  std::vector<const Visitor*> shown, hidden;
  for (const Visitor* visitor : changed) {
    QModelIndex source = model->IndexOf(visitor);
    if (!source.isValid()) continue;
    bool accepted = Accepts(visitor);
    bool visible = mapFromSource(source).isValid();
    if (visible && !accepted) {
      model->AnnounceOrderChange(visitor);
    } else if (visible) {
      shown.push_back(visitor);
    } else if (accepted) {
      hidden.push_back(visitor);
    }
  }
  // The list is in order when every changed row is in order with its neighbours; at most one row out of
  // place is moved on its own, provided its neighbours are in order with each other.
  const Visitor* misplaced = nullptr;
  const int rows = rowCount();
  for (const Visitor* visitor : shown) {
    int row = mapFromSource(model->IndexOf(visitor)).row();
    bool inOrder = (row == 0 || !Before(row, row - 1)) && (row + 1 >= rows || !Before(row + 1, row));
    if (inOrder) {
      model->RepaintRow(visitor);
      continue;
    }
    if (misplaced != nullptr || (row > 0 && row + 1 < rows && Before(row + 1, row - 1))) {
      model->TakeMarks();
      return Refilter();
    }
    misplaced = visitor;
  }
  // RepaintRow marked the rows again; they are in order now.
  model->TakeMarks();
  if (misplaced) model->AnnounceOrderChange(misplaced);
  // Rows entering the group are put in their place by a binary search over the list, now in order.
  for (const Visitor* visitor : hidden) model->AnnounceOrderChange(visitor);
}

bool VisitorListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  auto* model = static_cast<const VisitorListModel*>(sourceModel());
  return Accepts(model->VisitorAt(sourceRow));
}

void VisitorListProxy::SetTextFilter(const QString& text) {
  std::string folded = FoldForSearch(text.trimmed().toStdString());
  if (folded == textFilter_) return;
  textFilter_ = std::move(folded);
  invalidateFilter();
}

bool VisitorListProxy::Accepts(const Visitor* visitor) const {
  return IsVisitorInGroupKind(visitor, groupKind_) &&
         (textFilter_.empty() || (visitor != nullptr && VisitorMatchesFolded(*visitor, textFilter_)));
}

bool VisitorListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  auto* model = static_cast<const VisitorListModel*>(sourceModel());
  const Visitor* a = model->VisitorAt(left.row());
  const Visitor* b = model->VisitorAt(right.row());
  if (a == nullptr || b == nullptr) return false;
  return CompareVisitors(*a, *b, left.column()) < 0;
}

void VisitorRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const Visitor* visitor = VisitorOf(index);
  if (visitor == nullptr) return;
  bool selected = option->state & QStyle::State_Selected;
  int color = VisitorRowTextColor(*visitor, selected, isMyChat_ && isMyChat_(*visitor));
  if (color >= 0) {
    QColor c(QRgb(static_cast<unsigned>(color)));
    option->palette.setColor(QPalette::Text, c);
    option->palette.setColor(QPalette::HighlightedText, c);
  }
  int fill = VisitorUnreadFill(*visitor);
  if (fill >= 0 && !selected) option->backgroundBrush = QColor(QRgb(static_cast<unsigned>(fill)));
}

}  // namespace velquor
