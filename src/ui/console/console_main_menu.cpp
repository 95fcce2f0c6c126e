#include "ui/console/console_main_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include "ui/console/console_keys.h"

namespace velquor {

ConsoleMainMenu::ConsoleMainMenu(QWidget* owner) : QObject(owner) {
  menu_ = new QMenu(owner);
  menu_->setObjectName(QStringLiteral("pmMainmenu"));
  online_ = menu_->addAction(QString::fromUtf8("在线"), this, &ConsoleMainMenu::onlineClicked);
  online_->setCheckable(true);
  online_->setChecked(true);
  away_ = menu_->addAction(QString::fromUtf8("离开"), this, &ConsoleMainMenu::awayClicked);
  away_->setCheckable(true);
  menu_->addSeparator();
  acceptTop_ =
      menu_->addAction(QString::fromUtf8("接受等待的对话"), this, &ConsoleMainMenu::acceptTopClicked);
  acceptTop_->setShortcut(QKeySequence(kAcceptTopKey));
  nextUnread_ =
      menu_->addAction(QString::fromUtf8("下一个未读对话"), this, &ConsoleMainMenu::nextUnreadClicked);
  nextUnread_->setShortcut(QKeySequence(kNextUnreadKey));
  endChat_ = menu_->addAction(QString::fromUtf8("结束当前对话"), this, &ConsoleMainMenu::endChatClicked);
  endChat_->setShortcut(QKeySequence(kEndChatKey));
  menu_->addSeparator();
  menu_->addAction(QString::fromUtf8("选项..."), this, &ConsoleMainMenu::optionsClicked);
  menu_->addAction(QString::fromUtf8("获取代码..."), this, &ConsoleMainMenu::codeClicked);
  menu_->addAction(QString::fromUtf8("历史记录..."), this, &ConsoleMainMenu::chatHistoryClicked);
  menu_->addAction(QString::fromUtf8("管理控制台..."), this, &ConsoleMainMenu::consoleClicked);
  menu_->addSeparator();
  menu_->addAction(QString::fromUtf8("退出"), this, &ConsoleMainMenu::exitClicked);
}

void ConsoleMainMenu::ShowStatus(bool away) {
  away_->setChecked(away);
  online_->setChecked(!away);
}

bool ConsoleMainMenu::IsAway() const {
  return away_->isChecked();
}

}  // namespace velquor
