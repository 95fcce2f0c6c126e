// Working the console from the keyboard: the console's own keys (menu items with shortcuts, also named in
// the tool tips of the buttons that do the same), the keys that reach the list and the editor, the F1 list.
#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QWebEngineView>

#include "ui/app/keyboard_access.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_keys.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/key_help_form.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

void TCustomerForm::BuildConsoleKeys() {
  // The transcript's 有新消息 marker does the same and names the key. A key of the window only, as those of
  // the keyboard's other ways round the console: the main menu keeps its items where operators know them.
  actNewestMsg = new QAction(QString::fromUtf8("滚动到最新消息"), this);
  connect(actNewestMsg, &QAction::triggered, this, [this] { chatPane->ChatView()->btnNewMsgClick(); });
  actNewestMsg->setShortcut(QKeySequence(TChatBrowserForm::kNewestMessageKey));
  for (QAction* action : {AcceptTopItem(), NextUnreadItem(), EndChatItem(), actNewestMsg}) {
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    // The menu is also the tray's: the keys work in the window whether or not the menu was ever opened.
    addAction(action);
  }
  toolBar_->AcceptButton()->setToolTip(WithKey("接受对话请求", QKeySequence(kAcceptTopKey)));
  toolBar_->CallNumButton()->setToolTip(WithKey("接受等待的对话", QKeySequence(kAcceptTopKey)));
  toolBar_->MsgNumButton()->setToolTip(WithKey("点击查看下一条聊天消息", QKeySequence(kNextUnreadKey)));
  toolBar_->EndChatButton()->setToolTip(WithKey("关闭正在进行的对话", QKeySequence(kEndChatKey)));
}

void TCustomerForm::BuildKeyboardAccess() {
  const auto shortcut = [this](QKeyCombination key, auto slot) {
    auto* s = new QShortcut(QKeySequence(key), this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(kVisitorListKey, [this] { list_->FocusList(); });
  shortcut(kEditorKey, [this] { chatPane->ChatInput()->Browser()->setFocus(Qt::ShortcutFocusReason); });
  shortcut(kKeyHelpKey, [this] { ShowKeyHelp(); });

  toolBar_->MenuButton()->setToolTip(QString::fromUtf8("菜单"));
  chatPane->ChatView()->Browser()->setAccessibleName(QString::fromUtf8("对话记录"));
  chatPane->ChatInput()->Browser()->setAccessibleName(QString::fromUtf8("消息输入框"));
  chatPane->PreMessage()->setAccessibleName(QString::fromUtf8("访客正在输入"));
  NameControlsForReaders(this);
}

void TCustomerForm::ShowKeyHelp() {
  if (keyHelp_ == nullptr) keyHelp_ = new TKeyHelpForm(this);
  keyHelp_->SetRows(ConsoleKeyRows(), HotKeyRows(config));
  keyHelp_->show();
  keyHelp_->raise();
  keyHelp_->activateWindow();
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
