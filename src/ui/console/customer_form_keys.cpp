// Working the console from the keyboard: the filter box over the visitor list and the console's own keys
// (menu items with shortcuts, also named in the tool tips of the buttons that do the same).
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/browser/browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"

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

// Escape in the box empties it (the list shows the whole group again); a second Escape is the window's.
class FilterBoxKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      auto* box = static_cast<QLineEdit*>(watched);
      if (!box->text().isEmpty()) {
        box->clear();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

QWidget* TCustomerForm::BuildVisitorFilter() {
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
  edtVisitorFilter->installEventFilter(new FilterBoxKeys(edtVisitorFilter));
  connect(edtVisitorFilter, &QLineEdit::textChanged, this, &TCustomerForm::SetVisitorFilter);
  layout->addWidget(edtVisitorFilter);
  vstVisitor->setParent(pane);
  layout->addWidget(vstVisitor, 1);
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    edtVisitorFilter->setFocus(Qt::ShortcutFocusReason);
    edtVisitorFilter->selectAll();
  });
  return pane;
}

void TCustomerForm::SetVisitorFilter(const QString& text) {
  if (edtVisitorFilter->text() != text) {
    edtVisitorFilter->setText(text);  // comes back here through textChanged
    return;
  }
  proxy_->SetTextFilter(text);
}

void TCustomerForm::ClearVisitorFilter() {
  if (edtVisitorFilter) edtVisitorFilter->clear();
}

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
  // The transcript's 有新消息 marker does the same and names the key.
  actNewestMsg = pmMainmenu->addAction(QString::fromUtf8("滚动到最新消息"), this,
                                       [this] { chatPane->ChatView()->btnNewMsgClick(); });
  actNewestMsg->setShortcut(QKeySequence(TChatBrowserForm::kNewestMessageKey));
  for (QAction* action : {actAcceptTop, actNextUnread, actEndChat, actNewestMsg}) {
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
  for (int row = 0; row < VisibleRowCount() && waiting == nullptr; ++row) {
    const Visitor* visitor = VisibleVisitorAt(row);
    if (visitor && visitor->state == VisitorCalling) waiting = visitor;
  }
  for (size_t row = 0; row < model_->Rows().size() && waiting == nullptr; ++row) {
    const Visitor* visitor = model_->Rows()[row];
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
