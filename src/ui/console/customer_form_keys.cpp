// Working the console from the keyboard: the console's own keys (menu items with shortcuts, also named in
// the tool tips of the buttons that do the same).
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {

// Console keys, chosen clear of the global hot keys' defaults (Alt+F2, F2), of the send keys (Enter,
// Ctrl+Enter) and of the editor's own editing keys.
constexpr QKeyCombination kAcceptTopKey(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
constexpr QKeyCombination kNextUnreadKey(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
constexpr QKeyCombination kEndChatKey(Qt::CTRL | Qt::SHIFT | Qt::Key_E);

QString WithKey(const char* text, const QKeySequence& key) {
  return QString::fromUtf8(text) + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + ')';
}

}  // namespace

void TCustomerForm::BuildConsoleKeys() {
  actAcceptTop =
      pmMainmenu->addAction(QString::fromUtf8("接受等待的对话"), this, &TCustomerForm::AcceptTopWaiting);
  actAcceptTop->setShortcut(QKeySequence(kAcceptTopKey));
  actNextUnread =
      pmMainmenu->addAction(QString::fromUtf8("下一个未读对话"), this, &TCustomerForm::GoToNextUnread);
  actNextUnread->setShortcut(QKeySequence(kNextUnreadKey));
  actEndChat =
      pmMainmenu->addAction(QString::fromUtf8("结束当前对话"), this, &TCustomerForm::btnEndChatClick);
  actEndChat->setShortcut(QKeySequence(kEndChatKey));
  for (QAction* action : {actAcceptTop, actNextUnread, actEndChat}) {
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    // The menu is also the tray's: the keys work in the window whether or not the menu was ever opened.
    addAction(action);
  }
  btnAccept->setToolTip(WithKey("接受对话请求", QKeySequence(kAcceptTopKey)));
  btnCallNum->setToolTip(WithKey("接受等待的对话", QKeySequence(kAcceptTopKey)));
  btnMsgNum->setToolTip(WithKey("点击查看下一条聊天消息", QKeySequence(kNextUnreadKey)));
  btnEndChat->setToolTip(WithKey("关闭正在进行的对话", QKeySequence(kEndChatKey)));
}

void TCustomerForm::AcceptTopWaiting() {
  // The top of the list as the operator sees it; a request the group or the filter hides comes after those
  // shown, oldest first.
  const Visitor* waiting = nullptr;
  for (int row = 0; row < list_->VisibleRowCount() && waiting == nullptr; ++row) {
    const Visitor* visitor = list_->VisibleVisitorAt(row);
    if (visitor && visitor->state == VisitorCalling) waiting = visitor;
  }
  for (size_t row = 0; row < list_->Rows().size() && waiting == nullptr; ++row) {
    const Visitor* visitor = list_->Rows()[row];
    if (visitor && visitor->state == VisitorCalling) waiting = visitor;
  }
  if (waiting == nullptr) return;
  FocusToNotifyChatNode(waiting);
  if (FocusedVisitor() != waiting) return;
  vstVisitorDblClick();
}

void TCustomerForm::GoToNextUnread() {
  const UnreadView unread = client.UnreadVisitors();
  if (unread.empty()) return;
  // After the one shown, so that pressing the key again walks through every unread chat.
  const Visitor* next = unread.front();
  const Visitor* shown = FocusedVisitor();
  for (size_t i = 0; i < unread.size(); ++i) {
    if (unread[i] == shown) {
      next = unread[(i + 1) % unread.size()];
      break;
    }
  }
  FocusToNotifyChatNode(next);
}

}  // namespace velquor
