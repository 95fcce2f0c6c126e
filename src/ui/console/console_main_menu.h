#pragma once
// The console's main menu, which is also the tray icon's: the status (在线, 离开), the console keys, the
// options and the service's pages, and 退出. Tests and operators know its items by their place: the order
// is kept as it is.
#include <QObject>

class QAction;
class QMenu;
class QWidget;

namespace velquor {

class ConsoleMainMenu : public QObject {
  Q_OBJECT
 public:
  // The menu is the window's child, as the tray takes it.
  explicit ConsoleMainMenu(QWidget* owner);

  // The status as the items show it; the service's status is the window's to set.
  void ShowStatus(bool away);
  bool IsAway() const;

  QMenu* Menu() const { return menu_; }
  QAction* OnlineItem() const { return online_; }
  QAction* AwayItem() const { return away_; }
  QAction* AcceptTopItem() const { return acceptTop_; }
  QAction* NextUnreadItem() const { return nextUnread_; }
  QAction* EndChatItem() const { return endChat_; }

 signals:
  void onlineClicked();
  void awayClicked();
  void acceptTopClicked();
  void nextUnreadClicked();
  void endChatClicked();
  void optionsClicked();
  void codeClicked();
  void chatHistoryClicked();
  void consoleClicked();
  void exitClicked();

 private:
  QMenu* menu_ = nullptr;
  QAction* online_ = nullptr;
  QAction* away_ = nullptr;
  QAction* acceptTop_ = nullptr;
  QAction* nextUnread_ = nullptr;
  QAction* endChat_ = nullptr;
};

}  // namespace velquor
