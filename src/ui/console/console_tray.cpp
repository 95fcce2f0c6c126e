// The tray icon and TrayIconNotify (carried out by the TrayNotifier).
#include "ui/console/console_tray.h"

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/sound_player.h"
#include "ui/app/qt_text.h"
#include "ui/console/console_icons.h"

namespace velquor {

ConsoleTray::ConsoleTray(Client& client, TrayNotifierHost& host, QMenu* menu, QWidget* owner)
    : QObject(owner) {
  trayIcon = new QSystemTrayIcon(ConsoleIcon(0), owner);
  trayIcon->setContextMenu(menu);
  trayIcon->show();
  tray_ = MakeQtSystemTray(trayIcon);
  notifier_ = std::make_unique<TrayNotifier>(client, *tray_, GetSoundPlayer(), host, nullptr);
}

ConsoleTray::~ConsoleTray() = default;

void ConsoleTray::SetSettings(const TrayNotifySettings& settings) {
  notifier_->settings = settings;
}

bool ConsoleTray::CanHideInto() const {
  return trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void ConsoleTray::SayOnceThereIsNoTray(QWidget* owner) {
  if (noTrayNotice_ != nullptr) return;
  noTrayNotice_ = new QMessageBox(QMessageBox::Information, AppTitle(),
                                  QString::fromUtf8("此桌面没有系统托盘（通知区域），关闭窗口只会把它最小化到"
                                                    "任务栏。要退出程序，请使用主菜单中的“退出”。"),
                                  QMessageBox::Ok, owner);
  noTrayNotice_->setTextFormat(Qt::PlainText);
  noTrayNotice_->setObjectName(QStringLiteral("noTrayNotice"));
  noTrayNotice_->setWindowModality(Qt::NonModal);
  noTrayNotice_->show();
}

void ConsoleTray::PutAway(QWidget* window) {
  // Without a tray the window could never be found again once hidden: minimise it instead.
  if (CanHideInto()) {
    window->hide();
  } else {
    window->showMinimized();
    SayOnceThereIsNoTray(window);
  }
  if (firstHideTip_) {
    firstHideTip_ = false;
    ShowBalloon(QString::fromUtf8("后台运行 ") + AppTitle(),
                QString::fromUtf8("双击图标可显示，右键菜单可退出"), 5000);
  }
}

QString ConsoleTray::Hint() const {
  return tray_->Hint();
}

void ConsoleTray::ShowBalloon(const QString& title, const QString& text, int milliseconds) {
  balloons_.push_back({title, text, milliseconds});
  if (balloons_.size() > 16) balloons_.erase(balloons_.begin());
  notifier_->ShowBalloon(title, text, milliseconds);
}

void ConsoleTray::TrayIconNotify(int kind, const Visitor* visitor) {
  notifier_->TrayIconNotify(kind, visitor);
}

void ConsoleTray::TrayIconClick() {
  notifier_->TrayIconClick();
}

}  // namespace velquor
