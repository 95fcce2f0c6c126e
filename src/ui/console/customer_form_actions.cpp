// The operator's commands of the console window: the status, the main menu's wiring (the menu is also the
// tray's), the counter buttons and the global hot keys.
#include "app/app_config.h"
#include "ui/console/console_main_menu.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/console_tray.h"
#include "ui/console/customer_form.h"
#include "ui/console/form_tray_host.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/visitor_list_view.h"

namespace velquor {

void TCustomerForm::UpdateCounters() {
  toolBar_->UpdateCounters(client.WaitingCalls(), static_cast<int>(client.UnreadVisitors().size()),
                           client.LeaveMsgCount());
}

void TCustomerForm::NMStatusOnlineClick() {
  if (relogin_.Offline()) return;
  client.StatusOnline();
  menu_->ShowStatus(false);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::NMStatusAwayClick() {
  if (relogin_.Offline()) return;
  client.StatusAway();
  menu_->ShowStatus(true);
  tray_->TrayIconNotify(TrayStateChanged, nullptr);
}

void TCustomerForm::btnCallNumClick() {
  if (client.WaitingCalls() <= 0 || list_->VisibleRowCount() == 0) return;
  list_->FocusFirstRow();
  vstVisitorDblClick();
}

void TCustomerForm::btnMsgNumClick() {
  if (!client.UnreadVisitors().empty()) FocusToNotifyChatNode(client.UnreadVisitors().front());
}

void TCustomerForm::RegisterHotKeys() {
  keyboard_->RegisterHotKeys(quick_->HasFloating());
}

void TCustomerForm::BuildTray() {
  menu_ = new ConsoleMainMenu(this);
  connect(menu_, &ConsoleMainMenu::onlineClicked, this, &TCustomerForm::NMStatusOnlineClick);
  connect(menu_, &ConsoleMainMenu::awayClicked, this, &TCustomerForm::NMStatusAwayClick);
  connect(menu_, &ConsoleMainMenu::acceptTopClicked, this, &TCustomerForm::AcceptTopWaiting);
  connect(menu_, &ConsoleMainMenu::nextUnreadClicked, this, &TCustomerForm::GoToNextUnread);
  connect(menu_, &ConsoleMainMenu::endChatClicked, this, &TCustomerForm::btnEndChatClick);
  connect(menu_, &ConsoleMainMenu::optionsClicked, this, &TCustomerForm::NMConfigClick);
  connect(menu_, &ConsoleMainMenu::codeClicked, this, &TCustomerForm::btnCodeClick);
  connect(menu_, &ConsoleMainMenu::chatHistoryClicked, this, &TCustomerForm::btnChatHistoryClick);
  connect(menu_, &ConsoleMainMenu::consoleClicked, this, &TCustomerForm::btnConsoleClick);
  // 退出 asks first while chats or requests are open.
  connect(menu_, &ConsoleMainMenu::exitClicked, this, &TCustomerForm::mnuExitClick);
  BuildConsoleKeys();

  trayHost_ = std::make_unique<FormTrayHost>(*this);
  tray_ = new ConsoleTray(client, *trayHost_, menu_->Menu(), this);
}

}  // namespace velquor
