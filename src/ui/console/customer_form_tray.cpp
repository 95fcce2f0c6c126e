// The tray icon, its menu, TrayIconNotify (carried out by the TrayNotifier) and the global hot keys.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/app_config.h"
#include "app/log.h"
#include "platform/hot_keys.h"
#include "platform/sound_player.h"
#include "ui/app/ui_resources.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

// Maps one number to one picture: small codes pick the looks of the tray icon, and 100 plus a tab
// constant picks that tab's picture. A number without a case, such as 0 or 2, keeps the name
// "tray_main", so a wrong code still yields a picture name. For example, 4 gives
// ":/console/tray_msg2.xpm". The resources are initialised first because the path points into
// them.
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
  return ResourceIcon(QStringLiteral(":/console/%1.xpm").arg(QLatin1String(name)));
}

// What the notifier needs of the window.
class FormTrayHost : public TrayNotifierHost {
 public:
  explicit FormTrayHost(TCustomerForm& form) : form_(form) {}
  bool IsAway() const override { return form_.mnuAway && form_.mnuAway->isChecked(); }
  bool IsBackground() const override { return form_.isBackground; }
  int UnreadOtherMsgCount() const override { return form_.unReadOhterMsgCount; }
  bool IsForeground() const override { return form_.IsForeground(); }
  void BringUp() override { form_.BringUp(); }
  void RaiseToTop() override {
    if (form_.OperatorBusy()) return;
    form_.raise();
    form_.activateWindow();
  }
  // One flash: the desktop's attention hint is taken back after a moment.
  void FlashTaskbar() override { QApplication::alert(&form_, 1500); }
  void FocusVisitor(const Visitor* visitor) override { form_.FocusToNotifyChatNode(visitor); }
  QIcon TrayPicture(int resource) const override { return ConsoleIcon(resource); }
  void AcceptRequest(const Visitor& visitor) override { form_.client.AcceptChat(visitor); }

 private:
  TCustomerForm& form_;
};

void TCustomerForm::BuildTray() {
  pmMainmenu = new QMenu(this);
  pmMainmenu->setObjectName(QStringLiteral("pmMainmenu"));
  mnuOnline = pmMainmenu->addAction(QString::fromUtf8("在线"), this, &TCustomerForm::NMStatusOnlineClick);
  mnuOnline->setCheckable(true);
  mnuOnline->setChecked(true);
  mnuAway = pmMainmenu->addAction(QString::fromUtf8("离开"), this, &TCustomerForm::NMStatusAwayClick);
  mnuAway->setCheckable(true);
  pmMainmenu->addSeparator();
  BuildConsoleKeys();
  pmMainmenu->addSeparator();
  pmMainmenu->addAction(QString::fromUtf8("选项..."), this, &TCustomerForm::NMConfigClick);
  pmMainmenu->addAction(QString::fromUtf8("获取代码..."), this, &TCustomerForm::btnCodeClick);
  pmMainmenu->addAction(QString::fromUtf8("历史记录..."), this, &TCustomerForm::btnChatHistoryClick);
  pmMainmenu->addAction(QString::fromUtf8("管理控制台..."), this, &TCustomerForm::btnConsoleClick);
  pmMainmenu->addSeparator();
  pmMainmenu->addAction(QString::fromUtf8("退出"), this, &TCustomerForm::mnuExitClick);

  trayIcon = new QSystemTrayIcon(ConsoleIcon(0), this);
  trayIcon->setContextMenu(pmMainmenu);
  trayIcon->show();
  tray_ = MakeQtSystemTray(trayIcon);
  trayHost_ = std::make_unique<FormTrayHost>(*this);
  notifier_ = std::make_unique<TrayNotifier>(client, *tray_, GetSoundPlayer(), *trayHost_, nullptr);
}

// Empty until BuildTray has made the tray adapter.
QString TCustomerForm::TrayHint() const {
  return tray_ ? tray_->Hint() : QString();
}

// The balloon is recorded even when there is no notifier to show it. The record holds 16 entries:
// a 17th pushes out the oldest.
void TCustomerForm::ShowBalloon(const QString& title, const QString& text, int milliseconds) {
  balloons_.push_back({title, text, milliseconds});
  if (balloons_.size() > 16) balloons_.erase(balloons_.begin());
  if (notifier_) notifier_->ShowBalloon(title, text, milliseconds);
}

void TCustomerForm::TrayIconNotify(int kind, const Visitor* visitor) {
  if (!notifier_) return;
  TrayNotifySettings& s = notifier_->settings;
  s.popupChatForm = confPopupChatForm;
  s.popupNewVisitor = confPopupNewVisitor;
  s.popupNewVisitorNoChina = confPopupNewVisitorNoChina;
  s.popupNewCall = confPopupNewCall;
  s.popupNewCallOther = confPopupNewCallOther;
  s.popupNewMsg = confPopupNewMsg;
  s.soundNewVisitor = confSoundNewVisitor;
  s.soundNewCall = confSoundNewCall;
  s.soundNewCallOther = confSoundNewCallOther;
  s.soundNewMsg = confSoundNewMsg;
  s.soundNewVisitorWav = soundNewVisitorWav;
  s.soundNewCallWav = soundNewCallWav;
  s.soundNewCallOtherWav = soundNewCallOtherWav;
  s.soundNewMsgWav = soundNewMsgWav;
  notifier_->TrayIconNotify(kind, visitor);
}

void TCustomerForm::TrayIconClick() {
  if (notifier_) notifier_->TrayIconClick();
}

// Each run of LoadSettings grabs the keys as they are now set; a key that changed lets go of the old one.
void TCustomerForm::RegisterHotKeys() {
  HotKeys& hotKeys = GetHotKeys();
  hotKeys.Register("HotKeyNewMsg", config.GetInt(keys::kHotKeyNewMsg), [this] { BringUp(); });
  // The FAQ key is registered only when the floating window exists with its widget. If it is made
  // later, this method has to run again for the key to work.
  if (faqFloating && faqFloating->Widget()) {
    hotKeys.Register("HotKeyFAQ", config.GetInt(keys::kHotKeyFAQ), [this] {
      // The key may be pressed long after registration, when faqFloating may have been reset, so
      // it is tested again.
      if (faqFloating) faqFloating->HotKeyFAQ();
    });
  }
}

// The names must match those used in RegisterHotKeys. The registered callbacks capture this form,
// so the keys have to be let go before it is destroyed.
void TCustomerForm::UnregisterHotKeys() {
  GetHotKeys().Unregister("HotKeyNewMsg");
  GetHotKeys().Unregister("HotKeyFAQ");
}

}  // namespace velquor
