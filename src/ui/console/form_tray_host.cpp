#include "ui/console/form_tray_host.h"

#include <QApplication>

#include "ui/console/console_icons.h"
#include "ui/console/console_main_menu.h"
#include "ui/console/customer_form.h"

namespace velquor {

bool FormTrayHost::IsAway() const {
  return form_.menu_ && form_.menu_->IsAway();
}

bool FormTrayHost::IsBackground() const {
  return form_.isBackground;
}

int FormTrayHost::UnreadOtherMsgCount() const {
  return form_.unReadOhterMsgCount;
}

bool FormTrayHost::IsForeground() const {
  return form_.IsForeground();
}

void FormTrayHost::BringUp() {
  form_.BringUp();
}

void FormTrayHost::RaiseToTop() {
  if (form_.OperatorBusy()) return;
  form_.raise();
  form_.activateWindow();
}

// One flash: the desktop's attention hint is taken back after a moment.
void FormTrayHost::FlashTaskbar() {
  QApplication::alert(&form_, 1500);
}

void FormTrayHost::FocusVisitor(const Visitor* visitor) {
  form_.FocusToNotifyChatNode(visitor);
}

QIcon FormTrayHost::TrayPicture(int resource) const {
  return ConsoleIcon(resource);
}

void FormTrayHost::AcceptRequest(const Visitor& visitor) {
  form_.client.AcceptChat(visitor);
}

}  // namespace velquor
