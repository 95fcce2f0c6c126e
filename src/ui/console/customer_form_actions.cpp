// The operator's commands of the console window: the tool bar, the visitor menu, the main menu (also the
// tray's), the input bar's transfer and guest-name buttons, the counter buttons and the global hot keys.
#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "app/app_config.h"
#include "platform/hot_keys.h"
#include "ui/app/config_form.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/console_tray.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

namespace {}  // namespace

void TCustomerForm::UpdateCounters() {
  toolBar_->UpdateCounters(client.WaitingCalls(), static_cast<int>(client.UnreadVisitors().size()),
                           client.LeaveMsgCount());
}

void TCustomerForm::NMStatusOnlineClick() {
  if (relogin_.Offline()) return;
  client.StatusOnline();
  mnuOnline->setChecked(true);
  mnuAway->setChecked(false);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::NMStatusAwayClick() {
  if (relogin_.Offline()) return;
  client.StatusAway();
  mnuAway->setChecked(true);
  mnuOnline->setChecked(false);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::btnTransferClick() {
  const Visitor* visitor = curVisitor;
  if (visitor == nullptr || !client.ChattingWithMe(*visitor)) return;
  TransferView* transfer = TransferForm();
  transfer->OpenTransfer(visitor, client.ServerUrl(), client.CurrentUser().sessionId,
                         visitor->CurrentChat()->rid);
  QWidget* dialog = transfer->Widget();
  if (dialog == nullptr) return;
  dialog->show();
  PlaceAboveButton(dialog, chatPane->TransferButton());
  dialog->raise();
}

void TCustomerForm::btnGuestClick() {
  const Visitor* visitor = curVisitor;
  if (visitor == nullptr) return;
  QWidget* dialog = guestForm->Widget();
  PlaceAboveButton(dialog, chatPane->GuestButton());
  if (!visitor->guestid.empty()) {
    guestForm->Prepare(visitor, visitor->guestid, visitor->guestname);
  } else if (visitor->CurrentChat() != nullptr) {
    guestForm->Prepare(visitor, visitor->vid, std::string());
  } else {
    return;
  }
  if (dialog == nullptr) return;
  dialog->show();
  dialog->raise();
}

void TCustomerForm::btnCallNumClick() {
  if (client.WaitingCalls() <= 0 || list_->VisibleRowCount() == 0) return;
  list_->FocusFirstRow();
  vstVisitorDblClick();
}

void TCustomerForm::btnMsgNumClick() {
  if (!client.UnreadVisitors().empty()) FocusToNotifyChatNode(client.UnreadVisitors().front());
}

void TCustomerForm::NMConfigClick() {
  if (!configForm) {
    configForm = std::make_unique<TConfigForm>(this);
    configForm->setWindowTitle(Q(client.CurrentUser().oplogin) + QString::fromUtf8("系统设置 - ") +
                               AppTitle());
  }
  configForm->SetOnApplied([this] { LoadSettings(); });
  configForm->LoadValues();
  configForm->show();
  configForm->raise();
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

  trayHost_ = std::make_unique<FormTrayHost>(*this);
  tray_ = new ConsoleTray(client, *trayHost_, pmMainmenu, this);
}

// Each run of LoadSettings grabs the keys as they are now set; a key that changed lets go of the old one.
void TCustomerForm::RegisterHotKeys() {
  HotKeys& hotKeys = GetHotKeys();
  hotKeys.Register("HotKeyNewMsg", config.GetInt(keys::kHotKeyNewMsg), [this] { BringUp(); });
  if (quick_->HasFloating())
    hotKeys.Register("HotKeyFAQ", config.GetInt(keys::kHotKeyFAQ), [this] { quick_->HotKeyFAQ(); });
}

void TCustomerForm::UnregisterHotKeys() {
  GetHotKeys().Unregister("HotKeyNewMsg");
  GetHotKeys().Unregister("HotKeyFAQ");
}

}  // namespace velquor
