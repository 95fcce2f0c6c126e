#pragma once
// The console's tray icon and what it tells the operator: the notifier's balloons, sounds and blinking,
// driven by one record of the notification settings that the window fills when it reads its settings.
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "ui/console/tray_notifier.h"

class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QWidget;

namespace velquor {

class Client;
class UnreadBoxView;
class Visitor;

// TrayIconNotify kinds.
enum TrayNotifyKind : int {
  TrayStateChanged = 0,
  TrayNewVisitor = 1,
  TrayNewChat = 2,
  TrayNewMessage = 3,
  TraySessionLost = 4,
};

class ConsoleTray : public QObject {
  Q_OBJECT
 public:
  // `menu` is the tray icon's menu; `owner` the window the icon belongs to.
  ConsoleTray(Client& client, TrayNotifierHost& host, QMenu* menu, QWidget* owner);
  ~ConsoleTray() override;

  void SetSettings(const TrayNotifySettings& settings);
  const TrayNotifySettings& Settings() const { return notifier_->settings; }
  void SetUnreadBox(UnreadBoxView* box) { notifier_->SetUnreadBox(box); }

  // Kinds 1 to 3 belong to the notifications (balloons, sounds, blinking).
  void TrayIconNotify(int kind, const Visitor* visitor);
  void TrayIconClick();

  struct Balloon {
    QString title;
    QString text;
    int milliseconds;
  };
  void ShowBalloon(const QString& title, const QString& text, int milliseconds);
  // Balloons raised lately (the last few), newest last.
  const std::vector<Balloon>& Balloons() const { return balloons_; }

  QString Hint() const;
  // The icon is shown in a tray: a hidden window can be found again from there.
  bool CanHideInto() const;
  // Neither a status-notifier host nor an XEmbed tray: says once, in a box owned by `owner`, why the window
  // went to the task bar.
  void SayOnceThereIsNoTray(QWidget* owner);
  // The window's close button: puts `window` away into the tray, or, with no tray to find it again in, to
  // the task bar. `firstRun` asks for a balloon at the first time, telling where the window went.
  void TipAtFirstHide(bool firstRun) { firstHideTip_ = firstRun; }
  void PutAway(QWidget* window);
  QSystemTrayIcon* Icon() const { return trayIcon; }
  TrayNotifier* Notifier() const { return notifier_.get(); }

 private:
  QSystemTrayIcon* trayIcon = nullptr;
  std::unique_ptr<SystemTray> tray_;
  std::unique_ptr<TrayNotifier> notifier_;
  std::vector<Balloon> balloons_;
  QMessageBox* noTrayNotice_ = nullptr;
  bool firstHideTip_ = false;
};

}  // namespace velquor
