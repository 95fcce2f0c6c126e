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

// More changed rows than this are placed by a whole re-sort: each row placed on its own searches around
// the others not placed yet, which grows with their number.
constexpr size_t kMostRowsPlacedAlone = 16;

// Gives null for an invalid index, so the caller has to test the result.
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
    // A name's position is the icon number that data() looks up, so the order here must follow the
    // numbers VisitorCellIcon returns.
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
  return CellData(rows_[static_cast<size_t>(index.row())], index.column(), role);
}

QVariant VisitorListModel::CellData(const Visitor* visitor, int column, int role) const {
  if (role == kVisitorRole) return QVariant::fromValue(static_cast<void*>(const_cast<Visitor*>(visitor)));
  if (visitor == nullptr) return {};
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

// Marks nothing, unlike RepaintRow, so these columns changing does not put any row up for
// reordering. The row number -1 stands for all rows.
void VisitorListModel::RepaintColumns(int first, int last) {
  if (rows_.empty()) return;
  if (isSignalConnected(QMetaMethod::fromSignal(&VisitorListModel::RepaintRequested)))
    emit RepaintRequested(-1, first, last);
  else
    emit dataChanged(index(0, first), index(static_cast<int>(rows_.size()) - 1, last), {Qt::DisplayRole});
}

void VisitorListModel::MarkForReorder(const Visitor* visitor) {
  if (!HasRow(visitor)) return;
  // The set keeps a visitor from being listed twice, while the vector keeps the order of marking.
  if (markedSet_.insert(visitor).second) marked_.push_back(visitor);
}

std::vector<const Visitor*> VisitorListModel::TakeMarks() {
  std::vector<const Visitor*> marked;
  marked.swap(marked_);
  markedSet_.clear();
  return marked;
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

VisitorListProxy::VisitorListProxy(QObject* parent) : QAbstractProxyModel(parent) {}

void VisitorListProxy::setSourceModel(QAbstractItemModel* model) {
  beginResetModel();
  if (source_) disconnect(source_, nullptr, this, nullptr);
  QAbstractProxyModel::setSourceModel(model);
  source_ = qobject_cast<VisitorListModel*>(model);
  if (source_) {
    connect(source_, &VisitorListModel::RepaintRequested, this, &VisitorListProxy::Repaint);
    connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, &VisitorListProxy::SourceAboutToBeReset);
    connect(source_, &QAbstractItemModel::modelReset, this, &VisitorListProxy::SourceReset);
    connect(source_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { SourceRowsInserted(first, last); });
    connect(source_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { SourceRowsAboutToBeRemoved(first, last); });
  }
  TakeSourceRows();
  endResetModel();
}

void VisitorListProxy::TakeSourceRows() {
  arrival_.clear();
  unplaced_.clear();
  if (source_) {
    arrival_.reserve(source_->Rows().size());
    for (const Visitor* visitor : source_->Rows()) arrival_[visitor] = nextArrival_++;
  }
  rows_.Assign(SortedAccepted());
}

void VisitorListProxy::SourceAboutToBeReset() {
  beginResetModel();
}

void VisitorListProxy::SourceReset() {
  TakeSourceRows();
  endResetModel();
}

void VisitorListProxy::SourceRowsInserted(int first, int last) {
  for (int row = first; row <= last; ++row) {
    const Visitor* visitor = source_->VisitorAt(row);
    arrival_[visitor] = nextArrival_++;
    if (!Accepts(visitor)) continue;
    const Row entry = MakeRow(visitor);
    int place = rows_.Size();
    if (dynamic_) {
      place = PlaceFor(entry, {});
    } else {
      unplaced_.push_back(visitor);
    }
    beginInsertRows(QModelIndex(), place, place);
    rows_.Insert(place, entry);
    endInsertRows();
  }
}

void VisitorListProxy::SourceRowsAboutToBeRemoved(int first, int last) {
  for (int row = first; row <= last; ++row) {
    const Visitor* visitor = source_->VisitorAt(row);
    arrival_.erase(visitor);
    ForgetHeldArrival(visitor);
    int shown = rows_.RowOf(visitor);
    if (shown < 0) continue;
    beginRemoveRows(QModelIndex(), shown, shown);
    rows_.Erase(shown);
    endRemoveRows();
  }
}

void VisitorListProxy::Repaint(int sourceRow, int firstColumn, int lastColumn) {
  // Only the views hear of it, and nothing moves.
  if (sourceRow < 0) {
    if (rowCount() > 0)
      emit dataChanged(index(0, firstColumn), index(rowCount() - 1, lastColumn), {Qt::DisplayRole});
    return;
  }
  int row = rows_.RowOf(source_->VisitorAt(sourceRow));
  if (row >= 0) emit dataChanged(index(row, firstColumn), index(row, lastColumn));
}

VisitorListProxy::Row VisitorListProxy::MakeRow(const Visitor* visitor) const {
  Row row{visitor, arrival_.at(visitor), 0, {}};
  if (sortKey_ == SortKey::Number) {
    VisitorSortNumber(*visitor, sortColumn_, row.key);
  } else if (sortKey_ == SortKey::Text) {
    row.text = *VisitorSortText(*visitor, sortColumn_);
  }
  return row;
}

bool VisitorListProxy::Before(const Row& a, const Row& b) const {
  int order = 0;
  if (sortKey_ == SortKey::Number) {
    order = a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
  } else if (sortKey_ == SortKey::Text) {
    order = CompareVisitorTexts(a.text, b.text);
  }
  if (order != 0) return sortOrder_ == Qt::AscendingOrder ? order < 0 : order > 0;
  return a.arrival < b.arrival;
}

std::vector<VisitorListProxy::Row> VisitorListProxy::SortedAccepted() const {
  std::vector<Row> rows;
  if (source_ == nullptr) return rows;
  for (const Visitor* visitor : source_->Rows()) {
    if (Accepts(visitor)) rows.push_back(MakeRow(visitor));
  }
  std::sort(rows.begin(), rows.end(), [this](const Row& a, const Row& b) { return Before(a, b); });
  return rows;
}

int VisitorListProxy::PlaceFor(const Row& entry, const std::vector<int>& skip) const {
  const int count = rows_.Size() - static_cast<int>(skip.size());
  // The i-th shown row that is not skipped.
  auto shownRow = [&skip](int i) {
    for (int skipped : skip) {
      if (skipped > i) break;
      ++i;
    }
    return i;
  };
  int low = 0, high = count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (Before(entry, rows_.RowAt(shownRow(middle)))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  if (low < count) return shownRow(low);
  return count == 0 ? 0 : shownRow(count - 1) + 1;
}

bool VisitorListProxy::IsHeldArrival(const Visitor* visitor) const {
  return std::find(unplaced_.begin(), unplaced_.end(), visitor) != unplaced_.end();
}

void VisitorListProxy::ForgetHeldArrival(const Visitor* visitor) {
  std::erase(unplaced_, visitor);
}

void VisitorListProxy::ShowRows(const std::vector<Row>& rows) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<const Visitor*> visitors;
  visitors.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before)
    visitors.push_back(index.row() < rows_.Size() ? rows_.At(index.row()) : nullptr);
  rows_.Assign(rows);
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    int row = visitors[static_cast<size_t>(i)] ? rows_.RowOf(visitors[static_cast<size_t>(i)]) : -1;
    after.push_back(row < 0 ? QModelIndex() : index(row, before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void VisitorListProxy::Refilter() {
  unplaced_.clear();
  ShowRows(SortedAccepted());
}

void VisitorListProxy::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column;
  sortOrder_ = order;
  int64_t number = 0;
  sortKey_ = column < 0                                     ? SortKey::None
             : VisitorSortNumber(Visitor(), column, number) ? SortKey::Number
             : VisitorSortText(Visitor(), column)           ? SortKey::Text
                                                            : SortKey::None;
  Refilter();
}

void VisitorListProxy::setDynamicSortFilter(bool enable) {
  dynamic_ = enable;
  if (enable && !unplaced_.empty()) Reorder({});
}

void VisitorListProxy::Reorder(const std::vector<const Visitor*>& changed) {
  if (source_ == nullptr) return;
  if (changed.size() + unplaced_.size() > kMostRowsPlacedAlone) return Refilter();
  std::vector<const Visitor*> pending;
  auto add = [&pending](const Visitor* visitor) {
    if (std::find(pending.begin(), pending.end(), visitor) == pending.end()) pending.push_back(visitor);
  };
  for (const Visitor* visitor : changed) {
    if (source_->HasRow(visitor)) add(visitor);
  }
  for (const Visitor* visitor : unplaced_) add(visitor);

  // Rows leaving the list go first: taking a row out never disorders the others.
  std::vector<const Visitor*> staying;
  for (const Visitor* visitor : pending) {
    if (Accepts(visitor)) {
      staying.push_back(visitor);
      continue;
    }
    int shown = rows_.RowOf(visitor);
    if (shown < 0) continue;
    ForgetHeldArrival(visitor);
    beginRemoveRows(QModelIndex(), shown, shown);
    rows_.Erase(shown);
    endRemoveRows();
  }
  // Then each row is placed on its own. The shown rows are in order by the keys they hold (a changed row
  // keeps its old key until it is placed again), except held arrivals, which the search passes over.
  std::vector<int> skip;
  for (const Visitor* visitor : staying) {
    int shown = rows_.RowOf(visitor);
    skip.clear();
    for (const Visitor* held : unplaced_) skip.push_back(held == visitor ? shown : rows_.RowOf(held));
    std::sort(skip.begin(), skip.end());
    const Row entry = MakeRow(visitor);
    int place = PlaceFor(entry, skip);
    ForgetHeldArrival(visitor);
    if (shown < 0) {
      beginInsertRows(QModelIndex(), place, place);
      rows_.Insert(place, entry);
      endInsertRows();
      shown = place;
    } else if (place != shown && place != shown + 1) {
      // Moved rather than taken out and put back, so that a focused or selected row stays so.
      beginMoveRows(QModelIndex(), shown, shown, QModelIndex(), place);
      rows_.Erase(shown);
      shown = place > shown ? place - 1 : place;
      rows_.Insert(shown, entry);
      endMoveRows();
    } else {
      // In its place already; it keeps the number it is now in order by.
      rows_.Replace(shown, entry);
    }
    // Its look follows its state even where its place did not change.
    emit dataChanged(index(shown, 0), index(shown, kVisitorColumnCount - 1));
  }
}

void VisitorListProxy::SetTextFilter(const QString& text) {
  std::string folded = FoldForSearch(text.trimmed().toStdString());
  if (folded == textFilter_) return;
  textFilter_ = std::move(folded);
  if (source_ == nullptr) return;
  // The rows that stay keep their places, even those not re-sorted yet; those that come in are put in order,
  // and held arrivals stay at the end.
  std::vector<Row> staying, coming, held;
  for (const Row& row : rows_.ToVector()) {
    if (!Accepts(row.visitor)) {
      ForgetHeldArrival(row.visitor);
    } else if (IsHeldArrival(row.visitor)) {
      held.push_back(row);
    } else {
      staying.push_back(row);
    }
  }
  for (const Visitor* visitor : source_->Rows()) {
    if (!rows_.Contains(visitor) && Accepts(visitor)) coming.push_back(MakeRow(visitor));
  }
  auto before = [this](const Row& a, const Row& b) { return Before(a, b); };
  std::sort(coming.begin(), coming.end(), before);
  std::vector<Row> shown;
  shown.reserve(staying.size() + coming.size());
  std::merge(staying.begin(), staying.end(), coming.begin(), coming.end(), std::back_inserter(shown), before);
  shown.insert(shown.end(), held.begin(), held.end());
  ShowRows(shown);
}

bool VisitorListProxy::Accepts(const Visitor* visitor) const {
  // The group is tested first, and an empty text filter skips the search through the visitor's
  // fields.
  return IsVisitorInGroupKind(visitor, groupKind_) &&
         (textFilter_.empty() || (visitor != nullptr && VisitorMatchesFolded(*visitor, textFilter_)));
}

QModelIndex VisitorListProxy::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || source_ == nullptr || proxyIndex.row() >= rows_.Size()) return {};
  return source_->IndexOf(rows_.At(proxyIndex.row()), proxyIndex.column());
}

QModelIndex VisitorListProxy::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid() || source_ == nullptr) return {};
  int row = rows_.RowOf(source_->VisitorAt(sourceIndex.row()));
  return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QModelIndex VisitorListProxy::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= rows_.Size() || column < 0 || column >= kVisitorColumnCount)
    return {};
  return createIndex(row, column);
}

QModelIndex VisitorListProxy::parent(const QModelIndex&) const {
  return {};
}

QModelIndex VisitorListProxy::sibling(int row, int column, const QModelIndex&) const {
  return index(row, column);
}

int VisitorListProxy::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_.Size();
}

int VisitorListProxy::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kVisitorColumnCount;
}

bool VisitorListProxy::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid() && rows_.Size() > 0;
}

QVariant VisitorListProxy::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || source_ == nullptr || index.row() >= rows_.Size()) return {};
  return source_->CellData(rows_.At(index.row()), index.column(), role);
}

QVariant VisitorListProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  return source_ ? source_->headerData(section, orientation, role) : QVariant();
}

Qt::ItemFlags VisitorListProxy::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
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
