// The tray icon, its menu and TrayIconNotify. Kinds 0 and 4 set the steady and the re-login looks; the
// notifications of kinds 1 to 3 (balloons, sounds, blinking, the unread box) come with the notifications.
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/app_config.h"
#include "app/log.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

QString AppTitle() {
  return QString::fromUtf8(std::string(ProductName()).c_str());
}

}  // namespace

QIcon ConsoleIcon(int resource) {
  InitConsoleResources();
  const char* name = "tray_main";
  switch (resource) {
    case 1:
      name = "tray_away";
      break;
    case 3:
      name = "tray_msg1";
      break;
    case 4:
      name = "tray_msg2";
      break;
    case 5:
      name = "tray_relogin";
      break;
    case 100 + TabInfo:
      name = "guest";
      break;
    case 100 + TabTrack:
      name = "page";
      break;
    case 100 + TabRecords:
      name = "state_chat_mine";
      break;
    case 100 + TabPage:
      name = "referrer";
      break;
    case 100 + TabMember:
      name = "operator_mine";
      break;
    default:
      break;
  }
  return QIcon(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(name)));
}

void TCustomerForm::BuildTray() {
  pmMainmenu = new QMenu(this);
  pmMainmenu->setObjectName(QStringLiteral("pmMainmenu"));
  mnuOnline = pmMainmenu->addAction(QString::fromUtf8("在线"), this, &TCustomerForm::NMStatusOnlineClick);
  mnuOnline->setCheckable(true);
  mnuOnline->setChecked(true);
  mnuAway = pmMainmenu->addAction(QString::fromUtf8("离开"), this, &TCustomerForm::NMStatusAwayClick);
  mnuAway->setCheckable(true);
  pmMainmenu->addSeparator();
  pmMainmenu->addAction(QString::fromUtf8("选项..."), this, &TCustomerForm::NMConfigClick);
  pmMainmenu->addAction(QString::fromUtf8("获取代码..."), this, &TCustomerForm::btnCodeClick);
  pmMainmenu->addAction(QString::fromUtf8("历史记录..."), this, &TCustomerForm::btnChatHistoryClick);
  pmMainmenu->addAction(QString::fromUtf8("管理控制台..."), this, &TCustomerForm::btnConsoleClick);
  pmMainmenu->addSeparator();
  pmMainmenu->addAction(QString::fromUtf8("退出"), this, &TCustomerForm::TrayExitMnuClick);

  trayIcon = new QSystemTrayIcon(ConsoleIcon(0), this);
  trayIcon->setContextMenu(pmMainmenu);
  connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) BringUp();
  });
  trayIcon->show();

  tmrBlink = new QTimer(this);
  tmrBlink->setInterval(500);
  connect(tmrBlink, &QTimer::timeout, this, [this] {
    if (blinkIcons_.empty()) return;
    blinkIndex_ = (blinkIndex_ + 1) % blinkIcons_.size();
    trayIcon->setIcon(blinkIcons_[blinkIndex_]);
  });
}

QString TCustomerForm::TrayHint() const {
  return trayIcon ? trayIcon->toolTip() : QString();
}

void TCustomerForm::ShowBalloon(const QString& title, const QString& text, int milliseconds) {
  balloons_.push_back({title, text, milliseconds});
  if (balloons_.size() > 16) balloons_.erase(balloons_.begin());
  if (trayIcon && trayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
    trayIcon->showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
  }
}

void TCustomerForm::TrayIconNotify(int kind, Visitor*) {
  if (trayIcon == nullptr) return;
  const User* user = client.user.get();
  switch (kind) {
    case TrayStateChanged: {
      if (client.unreadVisitors.empty()) {
        tmrBlink->stop();
        blinkIcons_.clear();
        trayIcon->setIcon(ConsoleIcon(mnuAway && mnuAway->isChecked() ? 1 : 0));
      }
      QString hint = AppTitle() + QString::fromUtf8("\r\n网站ID: ") +
                     QString::fromUtf8(user ? user->site.c_str() : "") + QString::fromUtf8("\r\n工号: ") +
                     QString::fromUtf8(user ? user->oplogin.c_str() : "") +
                     (user && user->isAdmin ? QString::fromUtf8("\r\n身份: 管理员")
                                            : QString::fromUtf8("\r\n身份: 客服"));
      trayIcon->setToolTip(hint);
      break;
    }
    case TraySessionLost:
      blinkIcons_ = {ConsoleIcon(5), ConsoleIcon(0)};
      blinkIndex_ = 0;
      trayIcon->setIcon(blinkIcons_[0]);
      tmrBlink->start();
      trayIcon->setToolTip(AppTitle() + QStringLiteral("\r\n") +
                           QString::fromUtf8(user ? user->oplogin.c_str() : "") +
                           QString::fromUtf8("已处于离线状态，无法发送消息，正在尝试重新登录。"));
      break;
    default:
      break;
  }
}

// The hot keys come with the notifications; until then the settings only choose the send key.
void TCustomerForm::RegisterHotKeys() {}

void TCustomerForm::UnregisterHotKeys() {}

}  // namespace velquor
