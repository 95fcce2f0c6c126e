#pragma once
// The visitor list of the console: the filter-group tree, the filter box and the list with its sort order,
// the hold of that order while the pointer is over it, and the visitor menu. It shows the Client's visitors
// and says which one the operator focused; what the console does with that visitor is the window's.
#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;
class QMenu;
class QSplitter;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquor {

class Client;
class Visitor;
class VisitorListModel;
class VisitorListProxy;
class VisitorRowDelegate;
struct ServiceTime;

class VisitorListView : public QWidget {
  Q_OBJECT
 public:
  VisitorListView(Client& client, QWidget* parent);

  // The group tree's nodes, the root focused.
  void BuildGroupTree();
  // Selects a group node by kind (the group tree's focus).
  void FocusGroup(int kind);
  int FocusedGroupKind() const;
  bool IsVisitorInGroup(const Visitor* visitor) const;

  // The visitor of the focused row, or none.
  const Visitor* FocusedVisitor() const;
  const Visitor* VisibleVisitorAt(int row) const;
  // The request waiting at the top of the list as the operator sees it, or none.
  const Visitor* TopWaiting() const;
  int VisibleRowCount() const;
  const std::vector<const Visitor*>& Rows() const;
  bool HasRow(const Visitor* visitor) const;

  // The list becomes `rows`; nothing is focused.
  void Reset(const std::vector<const Visitor*>& rows);
  void AddRow(const Visitor* visitor);
  // Its row goes; a focused row that goes leaves the list without a focused row rather than moving the
  // focus to a neighbour.
  void RemoveRow(const Visitor* visitor);
  void RepaintRow(const Visitor* visitor);
  void MarkForReorder(const Visitor* visitor);
  void RepaintClockColumns();
  void SetNow(std::function<ServiceTime()> now);

  // Every row's visibility from the focused group, then the whole list in order.
  void RefilterAndSort();
  // The same, for the events: only the rows they changed since the list was last in order are looked at.
  void RefilterAndSortChanged();
  // Re-sorting waits while the pointer is over the list or a button is down on it, and for this long after
  // it left or last moved, so that a row does not move away under a click.
  void SetListHoldInterval(int milliseconds);
  bool IsListOrderHeld() const;
  // The window came up (shown, or restored from minimised): whatever held the order lets go.
  void ComeUp();

  // Goes to the visitor's row, in the 与我对话 group when `inChatMeGroup`, else in all visitors; a filter
  // that hides it is cleared.
  void GoToVisitor(const Visitor* visitor, bool inChatMeGroup);
  // No row focused; focusing the same visitor again afterwards is a change.
  void ClearFocus();
  // The visitor no longer counts as the last one focused.
  void ForgetVisitor(const Visitor* visitor);
  void FocusFirstRow();

  void HeaderClick(int column, Qt::MouseButton button = Qt::LeftButton);
  // The visitor menu for a row (nullptr on empty space); not shown, so that tests can read its items.
  QMenu* PopupMenu(const Visitor* visitor);
  // From the keyboard: the list takes the focus (on its first row when none is focused), and the focused
  // row's menu opens at the row.
  void FocusList();
  void ShowMenuForFocusedRow();

  // The filter box above the list (Ctrl+F focuses it, Escape clears it).
  void SetFilter(const QString& text);
  void ClearFilter();
  QLineEdit* FilterBox() const { return edtVisitorFilter; }

  QTreeView* View() const { return vstVisitor; }
  QTreeWidget* GroupTree() const { return vstVisitorGroup; }
  VisitorListModel* Model() const { return model_; }
  VisitorListProxy* Proxy() const { return proxy_; }

 signals:
  // The operator (or the console) focused another visitor's row.
  void currentVisitorChanged(const Visitor* visitor);
  void visitorActivated();
  // The visitor menu's items.
  void inviteRequested();
  void initialChatRequested();
  void endChatRequested();
  void blockIPRequested();
  void allowIPRequested();
  void transferRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildList();
  QWidget* BuildFilter();
  void GroupFocusChanged();
  void PointerEvent(QEvent* event);
  void ApplyHeldOrder();

  Client& client_;
  QSplitter* visitorsSplitter_ = nullptr;
  QTreeWidget* vstVisitorGroup = nullptr;
  QTreeWidgetItem* groupRoot_ = nullptr;
  QTreeWidgetItem* groupChatMe_ = nullptr;
  QLineEdit* edtVisitorFilter = nullptr;
  QTreeView* vstVisitor = nullptr;
  VisitorListModel* model_ = nullptr;
  VisitorListProxy* proxy_ = nullptr;
  VisitorRowDelegate* delegate_ = nullptr;
  int sortColumn_ = 0;
  Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
  const Visitor* lastFocused_ = nullptr;
  QMenu* pmVisitor = nullptr;
  QTimer* listHold_ = nullptr;
  bool listButtonDown_ = false;
  bool pointerOnList_ = false;
  bool orderPending_ = false;
};

}  // namespace velquor
