#include "ui/console/visitor_list_model.h"

#include <QColor>
#include <QPalette>
#include <ctime>

#include "app/log.h"
#include "ui/console/visitor_cells.h"

static void InitConsoleQrc() {
  Q_INIT_RESOURCE(console);
}

namespace velquor {

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Visitor* VisitorOf(const QModelIndex& index) {
  return static_cast<Visitor*>(index.data(kVisitorRole).value<void*>());
}

}  // namespace

void InitConsoleResources() {
  static bool done = false;
  if (done) return;
  done = true;
  InitConsoleQrc();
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
      list.emplace_back(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(name)));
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
      return Q(hint);
    }
    default:
      return {};
  }
}

QVariant VisitorListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return QString::fromUtf8(VisitorColumnSpec(section).caption);
}

void VisitorListModel::Reset(const std::vector<Visitor*>& visitors) {
  beginResetModel();
  rows_ = visitors;
  rowOf_.clear();
  rowOf_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    rowOf_[rows_[i]] = static_cast<int>(i);
    rows_[i]->treeNode = this;
  }
  endResetModel();
}

void VisitorListModel::AddRow(Visitor* visitor) {
  if (visitor == nullptr || HasRow(visitor)) return;
  int row = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), row, row);
  rows_.push_back(visitor);
  rowOf_[visitor] = row;
  visitor->treeNode = this;
  endInsertRows();
}

void VisitorListModel::RemoveRow(const Visitor* visitor) {
  auto found = rowOf_.find(visitor);
  if (found == rowOf_.end()) return;
  int row = found->second;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  rowOf_.erase(found);
  for (size_t i = static_cast<size_t>(row); i < rows_.size(); ++i) rowOf_[rows_[i]] = static_cast<int>(i);
  const_cast<Visitor*>(visitor)->treeNode = nullptr;
  endRemoveRows();
}

void VisitorListModel::RepaintRow(const Visitor* visitor) {
  QModelIndex first = IndexOf(visitor, 0);
  if (!first.isValid()) return;
  emit dataChanged(first, index(first.row(), kVisitorColumnCount - 1));
}

void VisitorListModel::RepaintColumns(int first, int last) {
  if (rows_.empty()) return;
  emit dataChanged(index(0, first), index(static_cast<int>(rows_.size()) - 1, last), {Qt::DisplayRole});
}

bool VisitorListModel::HasRow(const Visitor* visitor) const {
  return visitor != nullptr && rowOf_.count(visitor) != 0;
}

QModelIndex VisitorListModel::IndexOf(const Visitor* visitor, int column) const {
  auto found = rowOf_.find(visitor);
  return found == rowOf_.end() ? QModelIndex() : index(found->second, column);
}

Visitor* VisitorListModel::VisitorAt(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

VisitorListProxy::VisitorListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(false);
}

void VisitorListProxy::Refilter() {
  invalidate();
}

bool VisitorListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  auto* model = static_cast<const VisitorListModel*>(sourceModel());
  return IsVisitorInGroupKind(model->VisitorAt(sourceRow), groupKind_);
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
  std::string own = ownOpid_ ? ownOpid_() : std::string();
  bool selected = option->state & QStyle::State_Selected;
  int color = VisitorRowTextColor(*visitor, selected, own);
  if (color >= 0) {
    QColor c(QRgb(static_cast<unsigned>(color)));
    option->palette.setColor(QPalette::Text, c);
    option->palette.setColor(QPalette::HighlightedText, c);
  }
  int fill = VisitorUnreadFill(*visitor);
  if (fill >= 0 && !selected) option->backgroundBrush = QColor(QRgb(static_cast<unsigned>(fill)));
}

}  // namespace velquor
