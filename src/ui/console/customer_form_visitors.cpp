// The visitor list and the filter groups of the console window.
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>

#include "app/log.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

constexpr char kTag[] = "CustomerForm";
// Each group item carries its group kind under this role; FocusedGroupKind and FocusGroup read it
// back, so neither depends on the caption or on the position in the tree.
constexpr int kGroupKindRole = Qt::UserRole + 1;

}  // namespace

// The first entry of kVisitorGroups becomes the root and the rest its children, so that entry must
// stay first. The signal is connected after the items are made, so the handler does not run on a
// half-built tree. Making the root current at the end then runs it once and applies the first
// filter; vstVisitor and proxy_ must exist by then.
void TCustomerForm::BuildGroupTree() {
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
          [this](QTreeWidgetItem*, QTreeWidgetItem*) { vstVisitorGroupFocusChanged(); });
  groupRoot_->setExpanded(true);
  vstVisitorGroup->setCurrentItem(groupRoot_);
}

// With no current item the answer is GroupNone.
int TCustomerForm::FocusedGroupKind() const {
  QTreeWidgetItem* item = vstVisitorGroup->currentItem();
  return item ? item->data(0, kGroupKindRole).toInt() : GroupNone;
}

// Looks at the root, then at its direct children; deeper levels are not searched. An unknown kind,
// or one that is already current, changes nothing. A real change goes through
// vstVisitorGroupFocusChanged, which drops the focused row, so a caller that wants a certain row
// must pick the group first.
void TCustomerForm::FocusGroup(int kind) {
  QTreeWidgetItem* target = nullptr;
  if (groupRoot_ && groupRoot_->data(0, kGroupKindRole).toInt() == kind) target = groupRoot_;
  for (int i = 0; groupRoot_ && !target && i < groupRoot_->childCount(); ++i) {
    if (groupRoot_->child(i)->data(0, kGroupKindRole).toInt() == kind) target = groupRoot_->child(i);
  }
  if (target == nullptr || vstVisitorGroup->currentItem() == target) return;
  vstVisitorGroup->setCurrentItem(target);
}

void TCustomerForm::vstVisitorGroupFocusChanged() {
  // The focused row goes first, so that a row hidden by the new group does not stay current.
  vstVisitor->selectionModel()->clearCurrentIndex();
  vstVisitor->selectionModel()->clearSelection();
  lastFocused_ = nullptr;
  // The proxy keeps its own copy of the group kind, which must be set before the rows are filtered
  // again.
  proxy_->SetGroupKind(FocusedGroupKind());
  proxy_->Refilter();
}

// Tests the row and the group only. A visitor hidden by the filter box can still count as being in
// the group.
bool TCustomerForm::IsVisitorInGroup(const Visitor* visitor) const {
  return model_->HasRow(visitor) && IsVisitorInGroupKind(visitor, FocusedGroupKind());
}

// The model hands the visitor over as a void pointer under kVisitorRole. The result is null
// without a focused row and must not be kept past the removal of that row.
const Visitor* TCustomerForm::FocusedVisitor() const {
  QModelIndex current = vstVisitor->currentIndex();
  if (!current.isValid()) return nullptr;
  return static_cast<const Visitor*>(current.data(kVisitorRole).value<void*>());
}

// The row is counted as shown, after filtering and sorting, not as stored in the model. A row out
// of range gives null.
const Visitor* TCustomerForm::VisibleVisitorAt(int row) const {
  QModelIndex index = proxy_->index(row, 0);
  return index.isValid() ? static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>()) : nullptr;
}

int TCustomerForm::VisibleRowCount() const {
  return proxy_->rowCount();
}

void TCustomerForm::RebuildVisitorList() {
  // The Client has replaced its visitors before telling us: every pointer we held is stale and must not be
  // read, not even to save the editor's draft.
  curVisitor = nullptr;
  lastFocused_ = nullptr;
  // Null means every visitor: the unread box, the guest form and the transfer form drop theirs
  // too.
  ForgetVisitor(nullptr);
  const std::vector<const Visitor*> rows = client.Visitors().ToList();
  proxy_->SetGroupKind(FocusedGroupKind());
  // An order still pending was meant for the rows that are about to be replaced.
  orderPending_ = false;
  model_->Reset(rows);
  Log::Info("CustomerForm",
            "[TCustomerForm::RebuildVisitorList] " + std::to_string(rows.size()) + " visitors");
  // The pane showed a visitor that is gone; it stays empty until a row is focused.
  ShowNoVisitor();
  UpdateCounters();
  // A lone visitor is opened at once, but only when the current group already includes it.
  if (rows.size() == 1 && IsVisitorInGroup(rows.back())) FocusToNotifyChatNode(rows.back());
}

// Does nothing while a visitor is current, so curVisitor has to be cleared before the call, as
// RebuildVisitorList does.
void TCustomerForm::ShowNoVisitor() {
  if (curVisitor != nullptr) return;
  chatPane->ClearChatContent();
  RefreshShownTab();
}

// A visitor already in the list is only repainted, while a new one gets a row and the list is put
// in order. Both paths raise the new-visitor notice. A visitor that becomes the only row, and fits
// the current group, is focused as well.
void TCustomerForm::AddOrRefreshVisitor(const Visitor* visitor) {
  if (model_->HasRow(visitor)) {
    model_->RepaintRow(visitor);
    // Track and page show one visitor at a time, so they are refreshed only when that visitor is
    // the one that changed.
    if (visitor == curVisitor) {
      ShowVisitorTrack(visitor);
      ShowVisitorPage(visitor);
    }
    TrayIconNotify(TrayNewVisitor, visitor);
    return;
  }
  model_->AddRow(visitor);
  RefilterAndSortChanged();
  TrayIconNotify(TrayNewVisitor, visitor);
  if (model_->Rows().size() == 1 && IsVisitorInGroup(visitor)) FocusToNotifyChatNode(visitor);
}

// The full pass covers every row, so the collected marks are taken and thrown away; left in place,
// they would make the next RefilterAndSortChanged move rows that are already in order.
void TCustomerForm::RefilterAndSort() {
  orderPending_ = false;
  proxy_->SetGroupKind(FocusedGroupKind());
  model_->TakeMarks();
  proxy_->Refilter();
}

// The cheaper way to restore order after a few rows changed. While the list is held it only notes
// that work is due, and ApplyHeldOrder does it later.
void TCustomerForm::RefilterAndSortChanged() {
  if (IsListOrderHeld()) {
    // The marks stay; the whole order is applied when the pointer has settled.
    orderPending_ = true;
    return;
  }
  // When the focused group is no longer the one the proxy filters by, any row may appear or
  // vanish, so moving just the marked rows would not be enough.
  if (FocusedGroupKind() != proxy_->GroupKind()) return RefilterAndSort();
  // Only the rows changed since the list was last in order can be out of place.
  proxy_->Reorder(model_->TakeMarks());
}

void TCustomerForm::SetListHoldInterval(int milliseconds) {
  listHold_->setInterval(milliseconds);
}

// The list is held while a mouse button is down over it, and afterwards until the listHold_ timer
// has run out.
bool TCustomerForm::IsListOrderHeld() const {
  return listButtonDown_ || listHold_->isActive();
}

void TCustomerForm::ListPointerEvent(QEvent* event) {
  switch (event->type()) {
    // Qt sends the second press of a double click as its own event type. The release of the first
    // click has cleared listButtonDown_, so this event must set it again.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      listButtonDown_ = true;
      break;
    case QEvent::MouseButtonRelease:
      // On a release, buttons() names the buttons still down. With left and right pressed, letting
      // go of the left one keeps the list held.
      listButtonDown_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
      break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
      break;
    default:
      return;
  }
  // Starting a running timer begins its interval anew, so each pointer event handled here puts off
  // the reordering.
  listHold_->start();
  // Rows that arrive meanwhile are put at the end instead of between the rows under the pointer.
  if (proxy_->dynamicSortFilter()) proxy_->setDynamicSortFilter(false);
}

void TCustomerForm::ApplyHeldOrder() {
  // The release of the button starts the wait again.
  if (listButtonDown_) return;
  proxy_->setDynamicSortFilter(true);
  // Set by RefilterAndSortChanged when it found the list held; the full pass also clears it.
  if (orderPending_) RefilterAndSort();
}

// Makes the visitor's row the current one, changing group and filter where they would hide it.
// Null, or a visitor without a row, clears the focus instead. While OperatorBusy() holds nothing
// moves, so callers cannot count on the visitor being focused afterwards.
void TCustomerForm::FocusToNotifyChatNode(const Visitor* visitor) {
  if (OperatorBusy()) return;
  if (visitor == nullptr || !model_->HasRow(visitor)) {
    vstVisitor->selectionModel()->clearCurrentIndex();
    lastFocused_ = nullptr;
    return;
  }
  // Selecting the row that is already current would signal no change, so what still matters is
  // done directly: the client is told the current visitor, and the tray is updated if nothing is
  // left unread.
  if (FocusedVisitor() == visitor) {
    client.SetCurrentVisitor(curVisitor);
    if (client.UnreadVisitors().empty()) TrayIconNotify(TrayStateChanged, nullptr);
    return;
  }
  try {
    // With confFocusToChatMeGroup on, a visitor in state VisitorChatMine leads to that group; any
    // other state, or the option off, leads to GroupAll. This comes before the row is selected
    // because a change of group clears the selection.
    if (confFocusToChatMeGroup && visitor->state == VisitorChatMine) {
      FocusGroup(GroupChatMine);
    } else {
      FocusGroup(GroupAll);
    }
    // A visitor the filter box hides is still the one to go to.
    if (!proxy_->Accepts(visitor)) ClearVisitorFilter();
    // The view works with proxy rows, so the model's index has to be translated. It is invalid if
    // the row is still filtered out, and then the focus stays cleared or unchanged.
    QModelIndex index = proxy_->mapFromSource(model_->IndexOf(visitor));
    if (!index.isValid()) return;
    vstVisitor->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    vstVisitor->scrollTo(index);
  } catch (const std::exception& e) {
    Log::Error(kTag, std::string("[TCustomerForm::FocusToNotifyChatNode] ") + e.what());
  }
}

// Switches the console to another visitor. The old visitor's draft is saved first, while
// curVisitor still points at it and the editor still holds its text. Null is ignored, so losing
// the focused row alone does not end the current chat.
void TCustomerForm::vstVisitorFocusChanged(const Visitor* visitor) {
  if (visitor == nullptr) return;
  lastFocused_ = visitor;
  TEditBrowserForm* editor = chatPane->ChatInput();
  if (curVisitor) {
    std::string html = editor->GetHtml();
    // "0" is the editor's answer before its document exists: there is no draft to keep.
    client.SetDraft(*curVisitor, html == "0" ? std::string() : html);
  }
  curVisitor = visitor;
  if (!visitor->draftHtml.empty()) editor->SetHtml(visitor->draftHtml);
  client.SetCurrentVisitor(visitor);
  ShowChatContent(visitor);
  RefreshShownTab();
  UpdateCounters();
  if (QWidget* box = unreadBox->Widget(); box && box->isVisible()) unreadBox->ShowUnread(false);
  // Making the visitor current may have emptied the unread list; the notice then lets the tray
  // stop blinking.
  if (client.UnreadVisitors().empty()) TrayIconNotify(TrayStateChanged, nullptr);
  if (QWidget* w = guestForm->Widget()) w->hide();
  if (transferForm && transferForm->Widget()) transferForm->Widget()->hide();
}

// A click on the current sort column reverses the order, and a click on another starts ascending:
// two clicks on a fresh column give ascending, then descending.
void TCustomerForm::vstVisitorHeaderClick(int column, Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  if (!VisitorColumnSpec(column).sortable) {
    // The header moves its arrow on a click by itself, so for a column that cannot be sorted the
    // arrow is put back where the real order is.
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

// The menu is built on first use and kept; only the enabled states are set anew for each visitor.
// Null gives no menu.
QMenu* TCustomerForm::vstVisitorGetPopupMenu(const Visitor* visitor) {
  if (visitor == nullptr) return nullptr;
  if (pmVisitor == nullptr) {
    pmVisitor = new QMenu(this);
    pmVisitor->setObjectName(QStringLiteral("pmVisitor"));
    pmVisitor->addAction(QString::fromUtf8("邀请对话"), this, &TCustomerForm::btnInviteClick);
    pmVisitor->addAction(QString::fromUtf8("强制对话"), this, &TCustomerForm::btnInitialChatClick);
    pmVisitor->addAction(QString::fromUtf8("关闭对话"), this, &TCustomerForm::btnEndChatClick);
    pmVisitor->addSeparator();
    pmVisitor->addAction(QString::fromUtf8("阻止对话"), this, &TCustomerForm::NMBlockIPClick);
    pmVisitor->addAction(QString::fromUtf8("允许对话"), this, &TCustomerForm::NMAllowIPClick);
  }
  const QList<QAction*> items = pmVisitor->actions();
  bool browsing = visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded;
  // The indexes follow the order of the addAction calls above, and the separator counts as item 3,
  // so block and allow are 4 and 5. An entry inserted above shifts these numbers.
  items[0]->setEnabled(browsing);
  items[1]->setEnabled(browsing);
  items[2]->setEnabled(visitor->state == VisitorChatMine);
  items[4]->setEnabled(true);
  items[5]->setEnabled(true);
  return pmVisitor;
}

// Drops pointers to one visitor, or to all of them when given null. Null skips the two calls on
// the client, whose visitors have been replaced by then. The row in the model is not touched;
// ReleaseVisitorRow removes it.
void TCustomerForm::ForgetVisitor(const Visitor* visitor) {
  if (visitor == nullptr || curVisitor == visitor) curVisitor = nullptr;
  if (visitor == nullptr || lastFocused_ == visitor) lastFocused_ = nullptr;
  if (visitor != nullptr) {
    if (client.CurrentVisitor() == visitor) client.SetCurrentVisitor(nullptr);
    client.MarkRead(visitor);
  }
  unreadBox->ForgetVisitor(visitor);
  guestForm->ForgetVisitor(visitor);
  if (transferForm) transferForm->ForgetVisitor(visitor);
}

// The form's own pointers and the row go first, because after DeleteVisitor the pointer may no
// longer be read.
void TCustomerForm::DeleteVisitorRow(const Visitor* visitor) {
  if (visitor == nullptr) return;
  ReleaseVisitorRow(visitor);
  client.DeleteVisitor(visitor);
}

void TCustomerForm::ReleaseVisitorRow(const Visitor* visitor) {
  // Everything that points at the visitor lets go before it is destroyed; a focused row that goes leaves
  // the list without a focused row rather than moving the focus to a neighbour.
  if (FocusedVisitor() == visitor) vstVisitor->selectionModel()->clearCurrentIndex();
  ForgetVisitor(visitor);
  model_->RemoveRow(visitor);
}

// The age runs from firstSeen, not from the last activity, and is cut to whole minutes: 1259
// seconds count as 20 and stay, 1260 count as 21 and go. The second callback takes the visitor out
// of the list and out of every pointer the form holds.
void TCustomerForm::PruneStaleVisitors() {
  int64_t now = ServiceTime::FromServiceCount(nowUtc_()).seconds;
  client.PruneVisitors([now](const Visitor& v) { return (now - v.firstSeen.seconds) / 60 > 20; },
                       [this](const Visitor& v) { ReleaseVisitorRow(&v); });
}

void TCustomerForm::PruneDepartedVisitors() {
  client.PruneDeparted(
      [this](const Visitor& v) { return &v == curVisitor || &v == lastFocused_ || &v == FocusedVisitor(); },
      [this](const Visitor& v) { ReleaseVisitorRow(&v); });
}

}  // namespace velquor
