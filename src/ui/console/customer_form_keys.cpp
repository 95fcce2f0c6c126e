// Working the console from the keyboard: the filter box over the visitor list and the console's own keys
// (menu items with shortcuts, also named in the tool tips of the buttons that do the same).
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/app_config.h"
#include "app/file_config.h"
#include "ui/app/hot_key_edit.h"
#include "ui/app/keyboard_access.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/customer_form.h"
#include "ui/console/key_help_form.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

// Console keys, chosen clear of the global hot keys' defaults (Alt+F2, F2), of the send keys (Enter,
// Ctrl+Enter) and of the editor's own editing keys.
constexpr QKeyCombination kAcceptTopKey(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
constexpr QKeyCombination kNextUnreadKey(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
constexpr QKeyCombination kEndChatKey(Qt::CTRL | Qt::SHIFT | Qt::Key_E);
constexpr QKeyCombination kResendKey(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
// Where the operator's attention goes from anywhere in the window: the list and the message editor.
constexpr QKeyCombination kVisitorListKey(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
constexpr QKeyCombination kEditorKey(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
constexpr QKeyCombination kKeyHelpKey(Qt::Key_F1);

QString KeyText(const QKeySequence& key) {
  return key.toString(QKeySequence::NativeText);
}

QString WithKey(const char* text, const QKeySequence& key) {
  return QString::fromUtf8(text) + QStringLiteral(" (") + KeyText(key) + ')';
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
  VisitorListKeys(QObject* parent, TCustomerForm& form) : QObject(parent), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        form_.vstVisitorDblClick();
        return true;
      }
      if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
          (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        form_.ShowVisitorMenuForFocusedRow();
        return true;
      }
    } else if (event->type() == QEvent::ContextMenu &&
               static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
      form_.ShowVisitorMenuForFocusedRow();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TCustomerForm& form_;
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
  edtVisitorFilter->installEventFilter(new FilterBoxKeys(edtVisitorFilter, [this] { FocusVisitorList(); }));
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
  // The transcript's 有新消息 marker does the same and names the key. A key of the window only, as those of
  // the keyboard's other ways round the console: the main menu keeps its items where operators know them.
  actNewestMsg = new QAction(QString::fromUtf8("滚动到最新消息"), this);
  connect(actNewestMsg, &QAction::triggered, this, [this] { chatPane->ChatView()->btnNewMsgClick(); });
  actNewestMsg->setShortcut(QKeySequence(TChatBrowserForm::kNewestMessageKey));
  // A key only, outside the menu: its link is in the transcript, where the failure is.
  actResend = new QAction(QString::fromUtf8("重发失败的消息"), this);
  connect(actResend, &QAction::triggered, this, [this] { chatPane->ResendLastFailed(); });
  actResend->setShortcut(QKeySequence(kResendKey));
  for (QAction* action : {actAcceptTop, actNextUnread, actEndChat, actNewestMsg, actResend}) {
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

std::vector<KeyHelpRow> TCustomerForm::ConsoleKeyRows() {
  const auto row = [](const QString& keys, const char* what) {
    return KeyHelpRow{keys, QString::fromUtf8(what)};
  };
  return {
      row(KeyText(QKeySequence(kVisitorListKey)), "到访客列表"),
      row(KeyText(QKeySequence(QKeySequence::Find)), "查找访客（在查找框中按 ↓ 进入列表，Esc 清空）"),
      row(QString::fromUtf8("↑ ↓"), "在访客列表中选择访客"),
      row(QStringLiteral("Enter"), "接受所选访客的对话请求（同双击）"),
      row(QString::fromUtf8("Shift+F10 / 菜单键"), "所选访客的菜单：邀请、强制、关闭、阻止、允许、转接"),
      row(KeyText(QKeySequence(kAcceptTopKey)), "接受等待的对话"),
      row(KeyText(QKeySequence(kNextUnreadKey)), "下一个未读对话"),
      row(KeyText(QKeySequence(kEndChatKey)), "结束当前对话"),
      row(KeyText(QKeySequence(kResendKey)), "重发当前对话中最近一条发送失败的消息（同点击“重发”）"),
      row(KeyText(QKeySequence(kEditorKey)), "到消息输入框"),
      row(KeyText(QKeySequence(TChatBrowserForm::kNewestMessageKey)), "滚动到最新消息（同“有新消息”）"),
      row(QStringLiteral("/"), "在空白输入框中：快捷回复列表（↑ ↓ 选择，Enter 放入输入框）"),
      row(QString::fromUtf8("Enter 或 Ctrl+Enter"), "发送消息（按 ↓ 按钮中的选择）"),
      row(QStringLiteral("Tab / Shift+Tab"), "下一个 / 上一个控件（也离开消息输入框）"),
      row(QStringLiteral("Esc"), "关闭对话框和网页窗口"),
      row(KeyText(QKeySequence(kKeyHelpKey)), "本窗口：快捷键一览"),
  };
}

std::vector<KeyHelpRow> TCustomerForm::HotKeyRows() const {
  const auto row = [this](const char* key, const char* what) {
    const QString text = THotKeyEdit::DisplayText(config.GetInt(key));
    return KeyHelpRow{text.isEmpty() ? QString::fromUtf8("（未设置）") : text, QString::fromUtf8(what)};
  };
  return {row(keys::kHotKeyNewMsg, "提取新消息（在任何程序中）"),
          row(keys::kHotKeyFAQ, "显示独立的快捷回复窗口（在任何程序中）")};
}

void TCustomerForm::BuildKeyboardAccess() {
  vstVisitor->installEventFilter(new VisitorListKeys(vstVisitor, *this));
  const auto shortcut = [this](QKeyCombination key, void (TCustomerForm::*slot)()) {
    auto* s = new QShortcut(QKeySequence(key), this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(kVisitorListKey, &TCustomerForm::FocusVisitorList);
  shortcut(kEditorKey, &TCustomerForm::FocusMessageEditor);
  shortcut(kKeyHelpKey, &TCustomerForm::ShowKeyHelp);

  vstVisitor->setAccessibleName(QString::fromUtf8("访客列表"));
  vstVisitorGroup->setAccessibleName(QString::fromUtf8("筛选访客"));
  btnMenu->setToolTip(QString::fromUtf8("菜单"));
  tbcVisitorDetail->setAccessibleName(QString::fromUtf8("访客详情"));
  detailView->Browser()->setAccessibleName(QString::fromUtf8("访客详情"));
  chatPane->ChatView()->Browser()->setAccessibleName(QString::fromUtf8("对话记录"));
  chatPane->ChatInput()->Browser()->setAccessibleName(QString::fromUtf8("消息输入框"));
  chatPane->PreMessage()->setAccessibleName(QString::fromUtf8("访客正在输入"));
  NameControlsForReaders(this);
}

void TCustomerForm::FocusVisitorList() {
  vstVisitor->setFocus(Qt::ShortcutFocusReason);
  if (!vstVisitor->currentIndex().isValid() && vstVisitor->model()->rowCount() > 0)
    vstVisitor->setCurrentIndex(vstVisitor->model()->index(0, 0));
}

void TCustomerForm::FocusMessageEditor() {
  chatPane->ChatInput()->Browser()->setFocus(Qt::ShortcutFocusReason);
}

void TCustomerForm::ShowVisitorMenuForFocusedRow() {
  const QModelIndex index = vstVisitor->currentIndex();
  if (!index.isValid()) return;
  auto* visitor = static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>());
  QMenu* menu = vstVisitorGetPopupMenu(visitor);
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

void TCustomerForm::ShowKeyHelp() {
  if (keyHelp_ == nullptr) keyHelp_ = new TKeyHelpForm(this);
  keyHelp_->SetRows(ConsoleKeyRows(), HotKeyRows());
  keyHelp_->show();
  keyHelp_->raise();
  keyHelp_->activateWindow();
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
