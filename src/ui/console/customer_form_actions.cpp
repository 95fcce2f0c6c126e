// The operator's commands of the console window: the tool bar, the visitor menu, the main menu and the
// counter buttons. The status commands and the counters are here; what the chat commands do comes with the
// operator actions.
#include <QMenu>
#include <QPushButton>

#include "ui/console/customer_form.h"

namespace velquor {

namespace {

void SetCounter(QPushButton* button, int count, int width10to99, int width100) {
  button->setText(count == 0 ? QString() : QString::number(count));
  button->setFixedWidth(count == 0 ? 26 : count < 10 ? 32 : count < 100 ? width10to99 : width100);
}

}  // namespace

void TCustomerForm::UpdateCounters() {
  SetCounter(btnCallNum, client.pendingCalls, 38, 38);
  btnCallNum2->setText(btnCallNum->text());
  btnCallNum2->setFixedWidth(btnCallNum->width());
  SetCounter(btnMsgNum, static_cast<int>(client.unreadVisitors.size()), 38, 38);
  btnMsgNum2->setText(btnMsgNum->text());
  btnMsgNum2->setFixedWidth(btnMsgNum->width());
  SetCounter(btnLeavemsg2, client.leaveMsgCount, 38, 44);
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

void TCustomerForm::btnAcceptClick() {}
void TCustomerForm::btnEndChatClick() {}
void TCustomerForm::btnInviteClick() {}
void TCustomerForm::btnInitialChatClick() {}
void TCustomerForm::btnBlockClick() {}
void TCustomerForm::btnAllowClick() {}
void TCustomerForm::btnCallNumClick() {}
void TCustomerForm::btnMsgNumClick() {}
void TCustomerForm::btnLeavemsg2Click() {}
void TCustomerForm::btnChatHistoryClick() {}
void TCustomerForm::btnConsoleClick() {}
void TCustomerForm::btnGuanliClick() {}
void TCustomerForm::btnCodeClick() {}
void TCustomerForm::btnOptionsClick() {}

}  // namespace velquor
