// Working the console from the keyboard: the console's own keys (menu items with shortcuts, also named in
// the tool tips of the buttons that do the same), the keys that reach the list and the editor, the F1 list.
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWebEngineView>

#include "ui/app/keyboard_access.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_keyboard.h"
#include "ui/console/console_keys.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

void TCustomerForm::BuildConsoleKeys() {
  keyboard_ = new ConsoleKeyboard(this, config);
  connect(keyboard_, &ConsoleKeyboard::newestMessageKey, this,
          [this] { chatPane->ChatView()->btnNewMsgClick(); });
  connect(keyboard_, &ConsoleKeyboard::newMessageHotKey, this, [this] { BringUp(); });
  connect(keyboard_, &ConsoleKeyboard::faqHotKey, this, [this] { quick_->HotKeyFAQ(); });
  // A key only, outside the menu: its link is in the transcript, where the failure is.
  actResend = new QAction(QString::fromUtf8("重发失败的消息"), this);
  connect(actResend, &QAction::triggered, this, [this] { chatPane->ResendLastFailed(); });
  actResend->setShortcut(QKeySequence(kResendKey));
  keyboard_->AddWindowKeys(
      {AcceptTopItem(), NextUnreadItem(), EndChatItem(), NewestMessageItem(), actResend});
  toolBar_->AcceptButton()->setToolTip(WithKey("接受对话请求", QKeySequence(kAcceptTopKey)));
  toolBar_->CallNumButton()->setToolTip(WithKey("接受等待的对话", QKeySequence(kAcceptTopKey)));
  toolBar_->MsgNumButton()->setToolTip(WithKey("点击查看下一条聊天消息", QKeySequence(kNextUnreadKey)));
  toolBar_->EndChatButton()->setToolTip(WithKey("关闭正在进行的对话", QKeySequence(kEndChatKey)));
}

void TCustomerForm::BuildKeyboardAccess() {
  connect(keyboard_, &ConsoleKeyboard::visitorListKey, this, [this] { list_->FocusList(); });
  connect(keyboard_, &ConsoleKeyboard::editorKey, this,
          [this] { chatPane->ChatInput()->Browser()->setFocus(Qt::ShortcutFocusReason); });

  toolBar_->MenuButton()->setToolTip(QString::fromUtf8("菜单"));
  chatPane->ChatView()->Browser()->setAccessibleName(QString::fromUtf8("对话记录"));
  chatPane->ChatInput()->Browser()->setAccessibleName(QString::fromUtf8("消息输入框"));
  chatPane->PreMessage()->setAccessibleName(QString::fromUtf8("访客正在输入"));
  NameControlsForReaders(this);
}

void TCustomerForm::AcceptTopWaiting() {
  const Visitor* waiting = list_->TopWaiting();
  if (waiting == nullptr) return;
  FocusToNotifyChatNode(waiting);
  if (FocusedVisitor() != waiting) return;
  vstVisitorDblClick();
}

void TCustomerForm::GoToNextUnread() {
  if (const Visitor* next = commands_->NextUnread(FocusedVisitor())) FocusToNotifyChatNode(next);
}

}  // namespace velquor
