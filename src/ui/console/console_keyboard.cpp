#include "ui/console/console_keyboard.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "app/app_config.h"
#include "app/file_config.h"
#include "platform/hot_keys.h"
#include "ui/browser/browser_form.h"
#include "ui/console/console_keys.h"
#include "ui/console/key_help_form.h"

namespace velquor {

ConsoleKeyboard::ConsoleKeyboard(QWidget* window, const TFileConfig& config)
    : QObject(window), window_(window), config_(config) {
  // The transcript's 有新消息 marker does the same and names the key. A key of the window only, as those of
  // the keyboard's other ways round the console: the main menu keeps its items where operators know them.
  newestMsg_ = new QAction(QString::fromUtf8("滚动到最新消息"), window_);
  connect(newestMsg_, &QAction::triggered, this, &ConsoleKeyboard::newestMessageKey);
  newestMsg_->setShortcut(QKeySequence(TChatBrowserForm::kNewestMessageKey));

  const auto shortcut = [this](QKeyCombination key, auto slot) {
    auto* s = new QShortcut(QKeySequence(key), window_);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(kVisitorListKey, &ConsoleKeyboard::visitorListKey);
  shortcut(kEditorKey, &ConsoleKeyboard::editorKey);
  shortcut(kKeyHelpKey, &ConsoleKeyboard::ShowKeyHelp);
}

void ConsoleKeyboard::AddWindowKeys(std::initializer_list<QAction*> actions) {
  for (QAction* action : actions) {
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    // The menu is also the tray's: the keys work in the window whether or not the menu was ever opened.
    window_->addAction(action);
  }
}

void ConsoleKeyboard::RegisterHotKeys(bool withFaq) {
  HotKeys& hotKeys = GetHotKeys();
  hotKeys.Register("HotKeyNewMsg", config_.GetInt(keys::kHotKeyNewMsg), [this] { emit newMessageHotKey(); });
  if (withFaq) hotKeys.Register("HotKeyFAQ", config_.GetInt(keys::kHotKeyFAQ), [this] { emit faqHotKey(); });
}

void ConsoleKeyboard::UnregisterHotKeys() {
  GetHotKeys().Unregister("HotKeyNewMsg");
  GetHotKeys().Unregister("HotKeyFAQ");
}

void ConsoleKeyboard::ShowKeyHelp() {
  if (keyHelp_ == nullptr) keyHelp_ = new TKeyHelpForm(window_);
  keyHelp_->SetRows(ConsoleKeyRows(), HotKeyRows(config_));
  keyHelp_->show();
  keyHelp_->raise();
  keyHelp_->activateWindow();
}

}  // namespace velquor
