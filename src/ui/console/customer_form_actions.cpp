// The operator's commands of the console window: the tool bar, the visitor menu, the main menu, the input
// bar's transfer and guest-name buttons and the counter buttons.
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

#include "app/app_config.h"
#include "ui/app/config_form.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"

namespace velquor {

namespace {

void SetCounter(QPushButton* button, int count, int width10to99, int width100) {
  button->setText(count == 0 ? QString() : QString::number(count));
  button->setFixedWidth(count == 0 ? 26 : count < 10 ? 32 : count < 100 ? width10to99 : width100);
}

}  // namespace

void TCustomerForm::UpdateCounters() {
  const int calls = client.WaitingCalls();
  SetCounter(btnCallNum, calls, 38, 38);
  // The tool bar shows how many requests wait, and only while some do.
  btnCallNum->setVisible(calls > 0);
  btnCallNum2->setText(btnCallNum->text());
  btnCallNum2->setFixedWidth(btnCallNum->width());
  SetCounter(btnMsgNum, static_cast<int>(client.UnreadVisitors().size()), 38, 38);
  btnMsgNum2->setText(btnMsgNum->text());
  btnMsgNum2->setFixedWidth(btnMsgNum->width());
  SetCounter(btnLeavemsg2, client.LeaveMsgCount(), 38, 44);
  btnLeavemsg->setText(btnLeavemsg2->text());
  btnLeavemsg->setFixedWidth(btnLeavemsg2->width());
}

void TCustomerForm::NMStatusOnlineClick() {
  if (isOffline) return;
  client.StatusOnline();
  mnuOnline->setChecked(true);
  mnuAway->setChecked(false);
  TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::NMStatusAwayClick() {
  if (isOffline) return;
  client.StatusAway();
  mnuAway->setChecked(true);
  mnuOnline->setChecked(false);
  TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::btnAcceptClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr || visitor->state != VisitorCalling) return;
  client.AcceptChat(*visitor);
  // The operator answers the question next: the keys go to the editor at once.
  chatPane->FocusInput();
}

void TCustomerForm::vstVisitorDblClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr || (visitor->state != VisitorCalling && visitor->state != VisitorInvited)) return;
  // The waiting count goes down at once; the next counter update brings the service's number.
  if (!btnCallNum->text().isEmpty()) {
    int left = btnCallNum->text().toInt() - 1;
    btnCallNum->setText(left > 0 ? QString::number(left) : QString());
    btnCallNum2->setText(btnCallNum->text());
  }
  client.AcceptChat(*visitor);
  chatPane->FocusInput();
}

void TCustomerForm::btnEndChatClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorChatMine) {
    if (confEndChatConfirm && !Confirm(this, QString::fromUtf8("确认要结束对话吗？"))) return;
    client.CloseChat(*visitor);
  } else if (visitor->state == VisitorChatOthers) {
    ShowMessage(this, AppTitle(), QString::fromUtf8("不能结束他人的对话"), MessageIcon::None);
  }
}

void TCustomerForm::btnInviteClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded) {
    client.InviteChat(*visitor);
  } else {
    ShowMessage(this, AppTitle(), QString::fromUtf8("不能邀请该访客对话"), MessageIcon::None);
  }
}

void TCustomerForm::btnInitialChatClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr) return;
  if (visitor->state == VisitorBrowsing || visitor->state == VisitorChatEnded) {
    client.InitialChat(*visitor);
  } else {
    ShowMessage(this, AppTitle(), QString::fromUtf8("不能强制该访客对话"), MessageIcon::None);
  }
}

void TCustomerForm::NMBlockIPClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr) return;
  const std::string ip = visitor->ip;
  if (!Confirm(this,
               QString::fromUtf8("阻止IP：") + Q(ip) + QString::fromUtf8(" 请求对话吗？\r\n(24小时有效)")))
    return;
  // The box is modal: look the visitor up again rather than trust the pointer across it.
  visitor = FocusedVisitor();
  client.BlockIP(ip);
  if (visitor && visitor->ip == ip && visitor->state == VisitorChatMine) client.CloseChat(*visitor);
}

void TCustomerForm::NMAllowIPClick() {
  const Visitor* visitor = FocusedVisitor();
  if (visitor == nullptr) return;
  const std::string ip = visitor->ip;
  if (!Confirm(this, QString::fromUtf8("允许IP：") + Q(ip) + QString::fromUtf8(" 请求对话吗？"))) return;
  client.AllowIP(ip);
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
  if (client.WaitingCalls() <= 0 || VisibleRowCount() == 0) return;
  QModelIndex first = proxy_->index(0, 0);
  vstVisitor->selectionModel()->setCurrentIndex(
      first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  vstVisitor->setFocus();
  vstVisitorDblClick();
}

void TCustomerForm::btnMsgNumClick() {
  if (!client.UnreadVisitors().empty()) FocusToNotifyChatNode(client.UnreadVisitors().front());
}

void TCustomerForm::OpenWebConsole(const char* path) {
  TWebUIForm* console = WebConsole();
  console->Navigate(client.ServerUrl() + path + "PHPSESSID=" + client.CurrentUser().sessionId);
  console->showNormal();
  console->raise();
}

void TCustomerForm::btnLeavemsg2Click() {
  OpenWebConsole("/setting/nav.php?go=msgoff&");
}

void TCustomerForm::btnChatHistoryClick() {
  OpenWebConsole("/setting/nav.php?go=msg&");
}

void TCustomerForm::btnConsoleClick() {
  OpenWebConsole("/setting/nav.php?go=tongji&");
}

void TCustomerForm::btnGuanliClick() {
  OpenWebConsole("/setting/nav.php?go=kf&");
}

void TCustomerForm::btnCodeClick() {
  OpenWebConsole("/setting/nav.php?go=style&");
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

}  // namespace velquor
