// The visitor list and the filter groups of the console window.
#include "ui/console/visitor_list_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "session/client.h"
#include "ui/app/ui_look.h"
#include "ui/console/console_keys.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

constexpr int kGroupKindRole = Qt::UserRole + 1;

// The width a list column needs for `sample` after an icon, with the cell's margins.
int ColumnWidthFor(const QTreeView* view, const QString& sample, bool withIcon) {
  const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  int width = view->fontMetrics().horizontalAdvance(sample) + 2 * margin + 4;
  if (withIcon) width += view->iconSize().width() + margin;
  return width;
}

// Escape in the box empties it (the list shows the whole group again); a second Escape is the window's.
// Down goes on into the list, as it would from the last line of any list's search box.
class FilterBoxKeys : public QObject {
 public:
  FilterBoxKeys(QObject* parent, std::function<void()> down) : QObject(parent), down_(std::move(down)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
      down_();
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      auto* box = static_cast<QLineEdit*>(watched);
      if (!box->text().isEmpty()) {
        box->clear();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> down_;
};

// Keys of the list itself: Enter does what a double click does; the menu key and Shift+F10 open the row's
// menu at the row, not where the pointer happens to be.
class VisitorListKeys : public QObject {
 public:
  VisitorListKeys(QObject* parent, std::function<void()> enter, std::function<void()> menu)
      : QObject(parent), enter_(std::move(enter)), menu_(std::move(menu)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        enter_();
        return true;
      }
      if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
          (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        menu_();
        return true;
      }
    } else if (event->type() == QEvent::ContextMenu &&
               static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
      menu_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> enter_;
  std::function<void()> menu_;
};

const Visitor* VisitorOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>()) : nullptr;
}

}  // namespace

VisitorListView::VisitorListView(Client& client, QWidget* parent) : QWidget(parent), client_(client) {
  setObjectName(QStringLiteral("pnlvisitors"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  visitorsSplitter_ = new QSplitter(Qt::Horizontal, this);
  visitorsSplitter_->setChildrenCollapsible(false);
  visitorsSplitter_->setStyleSheet(QStringLiteral("QSplitter::handle{background-color:#E6EFFA;}"));
  layout->addWidget(visitorsSplitter_);

  vstVisitorGroup = new QTreeWidget(visitorsSplitter_);
  vstVisitorGroup->setObjectName(QStringLiteral("vstVisitorGroup"));
  vstVisitorGroup->setColumnCount(1);
  vstVisitorGroup->setHeaderLabels({QString::fromUtf8("筛选访客")});
  vstVisitorGroup->setHeaderHidden(true);
  vstVisitorGroup->setRootIsDecorated(true);
  vstVisitorGroup->setExpandsOnDoubleClick(true);
  vstVisitorGroup->setMinimumWidth(55);
  vstVisitorGroup->setMaximumWidth(190);
  vstVisitorGroup->setIconSize(QSize(16, 16));
  vstVisitorGroup->setAccessibleName(QString::fromUtf8("筛选访客"));

  BuildList();

  visitorsSplitter_->addWidget(vstVisitorGroup);
  visitorsSplitter_->addWidget(BuildFilter());
  visitorsSplitter_->setStretchFactor(0, 0);
  visitorsSplitter_->setStretchFactor(1, 1);
  visitorsSplitter_->setSizes({173, 1048 - 173});
}

void VisitorListView::BuildList() {
  model_ = new VisitorListModel(this);
  proxy_ = new VisitorListProxy(this);
  proxy_->setSourceModel(model_);
  proxy_->sort(sortColumn_, sortOrder_);

  vstVisitor = new QTreeView(visitorsSplitter_);
  vstVisitor->setObjectName(QStringLiteral("vstVisitor"));
  vstVisitor->setAccessibleName(QString::fromUtf8("访客列表"));
  vstVisitor->setModel(proxy_);
  delegate_ = new VisitorRowDelegate(vstVisitor);
  delegate_->SetMyChatRule([this](const Visitor& visitor) { return client_.IsMyChat(visitor); });
  vstVisitor->setItemDelegate(delegate_);
  vstVisitor->setRootIsDecorated(false);
  vstVisitor->setUniformRowHeights(true);
  vstVisitor->setAllColumnsShowFocus(true);
  vstVisitor->setAlternatingRowColors(true);
  vstVisitor->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstVisitor->setSelectionMode(QAbstractItemView::SingleSelection);
  vstVisitor->setMouseTracking(true);
  vstVisitor->setIconSize(QSize(16, 16));
  vstVisitor->setContextMenuPolicy(Qt::CustomContextMenu);
  vstVisitor->setStyleSheet(QStringLiteral(
      "QTreeView{outline:0;}"
      "QTreeView::item:selected,QTreeView::item:selected:active,QTreeView::item:selected:!active"
      "{background-color:#CFE4F9;border:1px solid #CFE4F9;}"));

  QHeaderView* header = vstVisitor->header();
  header->setFixedHeight(20);
  header->setFont(DesignFont("新宋体", 12));
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(sortColumn_, sortOrder_);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(20);
  for (int column = 0; column < kVisitorColumnCount; ++column) {
    const VisitorColumnInfo& spec = VisitorColumnSpec(column);
    int width = spec.width;
    // The designed widths were measured in a narrower font: a full IPv4 address and a guest name of three
    // Chinese characters (after the guest picture) must not be cut.
    if (column == ColIp)
      width = std::max(width, ColumnWidthFor(vstVisitor, QStringLiteral("255.255.255.255"), false));
    if (column == ColGuest)
      width = std::max(width, ColumnWidthFor(vstVisitor, QString::fromUtf8("王先生"), true));
    if (spec.maxWidth > 0) width = std::min(width, spec.maxWidth);
    if (width > 0) header->resizeSection(column, width);
    vstVisitor->setColumnHidden(column, !spec.shown);
  }
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { HeaderClick(column); });
  // The designed limits of a column's width, kept as the operator drags.
  connect(header, &QHeaderView::sectionResized, this, [header](int column, int, int size) {
    const VisitorColumnInfo& spec = VisitorColumnSpec(column);
    int bounded = size;
    if (spec.minWidth > 0 && bounded < spec.minWidth) bounded = spec.minWidth;
    if (spec.maxWidth > 0 && bounded > spec.maxWidth) bounded = spec.maxWidth;
    if (bounded != size) header->resizeSection(column, bounded);
  });

  connect(vstVisitor->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid()) {
              // No focused row: the window's visitor stays, but focusing the same visitor again is a change.
              lastFocused_ = nullptr;
              return;
            }
            const Visitor* visitor = VisitorOf(current);
            if (visitor == lastFocused_ || visitor == nullptr) return;
            lastFocused_ = visitor;
            emit currentVisitorChanged(visitor);
          });
  connect(vstVisitor, &QTreeView::doubleClicked, this, [this] { emit visitorActivated(); });
  vstVisitor->installEventFilter(new VisitorListKeys(
      vstVisitor, [this] { emit visitorActivated(); }, [this] { ShowMenuForFocusedRow(); }));
  listHold_ = new QTimer(this);
  listHold_->setSingleShot(true);
  listHold_->setInterval(1000);
  connect(listHold_, &QTimer::timeout, this, [this] { ApplyHeldOrder(); });
  vstVisitor->viewport()->setMouseTracking(true);
  vstVisitor->viewport()->installEventFilter(this);
  connect(vstVisitor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QModelIndex index = vstVisitor->indexAt(pos);
    if (!index.isValid()) return;
    vstVisitor->setCurrentIndex(index);
    if (QMenu* menu = PopupMenu(VisitorOf(index))) menu->popup(vstVisitor->viewport()->mapToGlobal(pos));
  });
}

QWidget* VisitorListView::BuildFilter() {
  auto* pane = new QWidget(visitorsSplitter_);
  pane->setObjectName(QStringLiteral("pnlVisitorList"));
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  edtVisitorFilter = new QLineEdit(pane);
  edtVisitorFilter->setObjectName(QStringLiteral("edtVisitorFilter"));
  edtVisitorFilter->setClearButtonEnabled(true);
  edtVisitorFilter->setFixedHeight(22);
  edtVisitorFilter->setPlaceholderText(
      WithKey("查找访客：IP、地区、姓名、编号、页面标题、关键词、来源", QKeySequence(QKeySequence::Find)));
  edtVisitorFilter->installEventFilter(new FilterBoxKeys(edtVisitorFilter, [this] { FocusList(); }));
  connect(edtVisitorFilter, &QLineEdit::textChanged, this, &VisitorListView::SetFilter);
  layout->addWidget(edtVisitorFilter);
  vstVisitor->setParent(pane);
  layout->addWidget(vstVisitor, 1);
  auto* findKey = new QShortcut(QKeySequence::Find, this);
  findKey->setContext(Qt::WindowShortcut);
  connect(findKey, &QShortcut::activated, this, [this] {
    edtVisitorFilter->setFocus(Qt::ShortcutFocusReason);
    edtVisitorFilter->selectAll();
  });
  return pane;
}

void VisitorListView::SetFilter(const QString& text) {
  if (edtVisitorFilter->text() != text) {
    edtVisitorFilter->setText(text);  // comes back here through textChanged
    return;
  }
  proxy_->SetTextFilter(text);
}

void VisitorListView::ClearFilter() {
  if (edtVisitorFilter) edtVisitorFilter->clear();
}

void VisitorListView::BuildGroupTree() {
  vstVisitorGroup->clear();
  const auto& icons = VisitorIcons();
  auto makeItem = [&](const VisitorGroupSpec& spec, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(vstVisitorGroup);
    item->setText(0, QString::fromUtf8(spec.caption));
    item->setIcon(0, icons[static_cast<size_t>(spec.image)]);
    item->setData(0, kGroupKindRole, spec.kind);
    return item;
  };
  groupRoot_ = makeItem(kVisitorGroups[0], nullptr);
  for (size_t i = 1; i < std::size(kVisitorGroups); ++i) {
    QTreeWidgetItem* item = makeItem(kVisitorGroups[i], groupRoot_);
    if (kVisitorGroups[i].kind == GroupChatMine) groupChatMe_ = item;
  }
  connect(vstVisitorGroup, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem*, QTreeWidgetItem*) { GroupFocusChanged(); });
  groupRoot_->setExpanded(true);
  vstVisitorGroup->setCurrentItem(groupRoot_);
}

int VisitorListView::FocusedGroupKind() const {
  QTreeWidgetItem* item = vstVisitorGroup->currentItem();
  return item ? item->data(0, kGroupKindRole).toInt() : GroupNone;
}

void VisitorListView::FocusGroup(int kind) {
  QTreeWidgetItem* target = nullptr;
  if (groupRoot_ && groupRoot_->data(0, kGroupKindRole).toInt() == kind) target = groupRoot_;
  for (int i = 0; groupRoot_ && !target && i < groupRoot_->childCount(); ++i) {
    if (groupRoot_->child(i)->data(0, kGroupKindRole).toInt() == kind) target = groupRoot_->child(i);
  }
  if (target == nullptr || vstVisitorGroup->currentItem() == target) return;
  vstVisitorGroup->setCurrentItem(target);
}

void VisitorListView::GroupFocusChanged() {
  // The focused row goes first, so that a row hidden by the new group does not stay current.
  vstVisitor->selectionModel()->clearCurrentIndex();
  vstVisitor->selectionModel()->clearSelection();
  lastFocused_ = nullptr;
  proxy_->SetGroupKind(FocusedGroupKind());
  proxy_->Refilter();
}

bool VisitorListView::IsVisitorInGroup(const Visitor* visitor) const {
  return model_->HasRow(visitor) && IsVisitorInGroupKind(visitor, FocusedGroupKind());
}

const Visitor* VisitorListView::FocusedVisitor() const {
  return VisitorOf(vstVisitor->currentIndex());
}

const Visitor* VisitorListView::VisibleVisitorAt(int row) const {
  return VisitorOf(proxy_->index(row, 0));
}

const Visitor* VisitorListView::TopWaiting() const {
  // A request the group or the filter hides comes after those shown, oldest first.
  const Visitor* waiting = nullptr;
  for (int row = 0; row < VisibleRowCount() && waiting == nullptr; ++row) {
    const Visitor* visitor = VisibleVisitorAt(row);
    if (visitor && visitor->state == VisitorCalling) waiting = visitor;
  }
  for (size_t row = 0; row < Rows().size() && waiting == nullptr; ++row) {
    const Visitor* visitor = Rows()[row];
    if (visitor && visitor->state == VisitorCalling) waiting = visitor;
  }
  return waiting;
}

int VisitorListView::VisibleRowCount() const {
  return proxy_->rowCount();
}

const std::vector<const Visitor*>& VisitorListView::Rows() const {
  return model_->Rows();
}

bool VisitorListView::HasRow(const Visitor* visitor) const {
  return model_->HasRow(visitor);
}

void VisitorListView::Reset(const std::vector<const Visitor*>& rows) {
  lastFocused_ = nullptr;
  proxy_->SetGroupKind(FocusedGroupKind());
  orderPending_ = false;
  model_->Reset(rows);
}

void VisitorListView::AddRow(const Visitor* visitor) {
  model_->AddRow(visitor);
}

void VisitorListView::RemoveRow(const Visitor* visitor) {
  if (FocusedVisitor() == visitor) vstVisitor->selectionModel()->clearCurrentIndex();
  ForgetVisitor(visitor);
  model_->RemoveRow(visitor);
}

void VisitorListView::RepaintRow(const Visitor* visitor) {
  model_->RepaintRow(visitor);
}

void VisitorListView::MarkForReorder(const Visitor* visitor) {
  model_->MarkForReorder(visitor);
}

void VisitorListView::RepaintClockColumns() {
  model_->RepaintColumns(9, 11);
}

void VisitorListView::SetNow(std::function<ServiceTime()> now) {
  model_->SetNow(std::move(now));
}

void VisitorListView::RefilterAndSort() {
  orderPending_ = false;
  proxy_->SetGroupKind(FocusedGroupKind());
  model_->TakeMarks();
  proxy_->Refilter();
}

void VisitorListView::RefilterAndSortChanged() {
  if (IsListOrderHeld()) {
    // The marks stay; the whole order is applied when the pointer has settled.
    orderPending_ = true;
    return;
  }
  if (FocusedGroupKind() != proxy_->GroupKind()) return RefilterAndSort();
  // Only the rows changed since the list was last in order can be out of place.
  proxy_->Reorder(model_->TakeMarks());
}

void VisitorListView::SetListHoldInterval(int milliseconds) {
  listHold_->setInterval(milliseconds);
}

bool VisitorListView::IsListOrderHeld() const {
  return listButtonDown_ || pointerOnList_ || listHold_->isActive();
}

bool VisitorListView::eventFilter(QObject* watched, QEvent* event) {
  if (vstVisitor && watched == vstVisitor->viewport()) PointerEvent(event);
  return QWidget::eventFilter(watched, event);
}

void VisitorListView::PointerEvent(QEvent* event) {
  switch (event->type()) {
    // An operator who rests the pointer on a row may click it at any moment.
    case QEvent::Enter:
      pointerOnList_ = true;
      break;
    case QEvent::Leave:
      pointerOnList_ = false;
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      listButtonDown_ = true;
      break;
    case QEvent::MouseButtonRelease:
      listButtonDown_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
      break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
      // Also where the window came up under a pointer that never entered it.
      pointerOnList_ = true;
      break;
    default:
      return;
  }
  listHold_->start();
  // Rows that arrive meanwhile are put at the end instead of between the rows under the pointer.
  if (proxy_->dynamicSortFilter()) proxy_->setDynamicSortFilter(false);
}

void VisitorListView::ApplyHeldOrder() {
  // The release of the button, and the pointer leaving the list, start the wait again.
  if (listButtonDown_ || pointerOnList_) return;
  proxy_->setDynamicSortFilter(true);
  if (orderPending_) RefilterAndSort();
}

void VisitorListView::ComeUp() {
  // Nobody aims at a row of a window that was not on screen: the held order goes, so that the requests
  // waiting meanwhile are at the top, where the operator looks first.
  listButtonDown_ = false;
  pointerOnList_ = false;
  listHold_->stop();
  ApplyHeldOrder();
  const Visitor* first = VisibleVisitorAt(0);
  if (first && first->state == VisitorCalling) vstVisitor->scrollToTop();
}

void VisitorListView::GoToVisitor(const Visitor* visitor, bool inChatMeGroup) {
  FocusGroup(inChatMeGroup ? GroupChatMine : GroupAll);
  // A visitor the filter box hides is still the one to go to.
  if (!proxy_->Accepts(visitor)) ClearFilter();
  QModelIndex index = proxy_->mapFromSource(model_->IndexOf(visitor));
  if (!index.isValid()) return;
  vstVisitor->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  vstVisitor->scrollTo(index);
}

void VisitorListView::ClearFocus() {
  vstVisitor->selectionModel()->clearCurrentIndex();
  lastFocused_ = nullptr;
}

void VisitorListView::ForgetVisitor(const Visitor* visitor) {
  if (visitor == nullptr || lastFocused_ == visitor) lastFocused_ = nullptr;
}

void VisitorListView::FocusFirstRow() {
  vstVisitor->selectionModel()->setCurrentIndex(
      proxy_->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  vstVisitor->setFocus();
}

void VisitorListView::HeaderClick(int column, Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  if (!VisitorColumnSpec(column).sortable) {
    vstVisitor->header()->setSortIndicator(sortColumn_, sortOrder_);
    return;
  }
  if (column == sortColumn_) {
    sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  } else {
    sortColumn_ = column;
    sortOrder_ = Qt::AscendingOrder;
  }
  vstVisitor->header()->setSortIndicator(sortColumn_, sortOrder_);
  proxy_->sort(sortColumn_, sortOrder_);
}

QMenu* VisitorListView::PopupMenu(const Visitor* visitor) {
  if (visitor == nullptr) return nullptr;
  if (pmVisitor == nullptr) {
    pmVisitor = new QMenu(this);
    pmVisitor->setObjectName(QStringLiteral("pmVisitor"));
    pmVisitor->addAction(QString::fromUtf8("邀请对话"), this, &VisitorListView::inviteRequested);
    pmVisitor->addAction(QString::fromUtf8("强制对话"), this, &VisitorListView::initialChatRequested);
    pmVisitor->addAction(QString::fromUtf8("关闭对话"), this, &VisitorListView::endChatRequested);
    pmVisitor->addSeparator();
    pmVisitor->addAction(QString::fromUtf8("阻止对话"), this, &VisitorListView::blockIPRequested);
    pmVisitor->addAction(QString::fromUtf8("允许对话"), this, &VisitorListView::allowIPRequested);
    // The input bar's 转接, here too so that the whole chat can be run from the list with the keyboard.
    pmVisitor->addSeparator();
    pmVisitor->addAction(QString::fromUtf8("转接对话..."), this, &VisitorListView::transferRequested);
  }
  const QList<QAction*> items = pmVisitor->actions();
  bool browsing = visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded;
  items[0]->setEnabled(browsing);
  items[1]->setEnabled(browsing);
  items[2]->setEnabled(visitor->state == VisitorChatMine);
  items[4]->setEnabled(true);
  items[5]->setEnabled(true);
  items[7]->setEnabled(client_.ChattingWithMe(*visitor));
  return pmVisitor;
}

void VisitorListView::FocusList() {
  vstVisitor->setFocus(Qt::ShortcutFocusReason);
  if (!vstVisitor->currentIndex().isValid() && vstVisitor->model()->rowCount() > 0)
    vstVisitor->setCurrentIndex(vstVisitor->model()->index(0, 0));
}

void VisitorListView::ShowMenuForFocusedRow() {
  const QModelIndex index = vstVisitor->currentIndex();
  if (!index.isValid()) return;
  QMenu* menu = PopupMenu(VisitorOf(index));
  if (menu == nullptr) return;
  vstVisitor->scrollTo(index);
  const QRect row = vstVisitor->visualRect(index);
  // Opened from the keyboard, the menu starts on its first command that can run, as a menu bar's does.
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && action->isEnabled()) {
      menu->setActiveAction(action);
      break;
    }
  }
  menu->popup(vstVisitor->viewport()->mapToGlobal(row.bottomLeft()));
}

}  // namespace velquor
