#include "ui/console/console_dialogs.h"

#include <QPushButton>
#include <QWidget>
#include <string>

#include "app/app_config.h"
#include "session/client.h"
#include "ui/app/config_form.h"
#include "ui/app/qt_text.h"
#include "ui/app/ui_look.h"

namespace velquor {

ConsoleDialogs::ConsoleDialogs(Client& client, QWidget* owner) : client_(client), owner_(owner) {
  guestForm_ = MakeGuestNameView(client_, owner_);
  unreadBox_ = MakeUnreadBoxView(client_, owner_);
  unreadBox_->SetVisitorClick([this](const Visitor* visitor) { emit visitorClicked(visitor); });
}

ConsoleDialogs::~ConsoleDialogs() = default;

void ConsoleDialogs::OpenTransfer(const Visitor* visitor, QPushButton* button) {
  if (visitor == nullptr || !client_.ChattingWithMe(*visitor)) return;
  TransferView* transfer = TransferForm();
  transfer->OpenTransfer(visitor, client_.ServerUrl(), client_.CurrentUser().sessionId,
                         visitor->CurrentChat()->rid);
  QWidget* dialog = transfer->Widget();
  if (dialog == nullptr) return;
  dialog->show();
  PlaceAboveButton(dialog, button);
  dialog->raise();
}

void ConsoleDialogs::OpenGuestName(const Visitor* visitor, QPushButton* button) {
  if (visitor == nullptr) return;
  QWidget* dialog = guestForm_->Widget();
  PlaceAboveButton(dialog, button);
  if (!visitor->guestid.empty()) {
    guestForm_->Prepare(visitor, visitor->guestid, visitor->guestname);
  } else if (visitor->CurrentChat() != nullptr) {
    guestForm_->Prepare(visitor, visitor->vid, std::string());
  } else {
    return;
  }
  if (dialog == nullptr) return;
  dialog->show();
  dialog->raise();
}

void ConsoleDialogs::OpenOptions() {
  if (!configForm_) {
    configForm_ = std::make_unique<TConfigForm>(owner_);
    configForm_->setWindowTitle(Q(client_.CurrentUser().oplogin) + QString::fromUtf8("系统设置 - ") +
                                AppTitle());
  }
  configForm_->SetOnApplied([this] { emit settingsApplied(); });
  configForm_->LoadValues();
  configForm_->show();
  configForm_->raise();
}

bool ConsoleDialogs::OptionsVisible() const {
  return configForm_ && configForm_->isVisible();
}

void ConsoleDialogs::HideForOtherVisitor() {
  if (QWidget* box = unreadBox_->Widget(); box && box->isVisible()) unreadBox_->ShowUnread(false);
}

void ConsoleDialogs::HideVisitorDialogs() {
  if (QWidget* w = guestForm_->Widget()) w->hide();
  if (transferForm_ && transferForm_->Widget()) transferForm_->Widget()->hide();
}

void ConsoleDialogs::CloseVisitorDialogs() {
  if (guestForm_ && guestForm_->Widget()) guestForm_->Widget()->close();
  if (transferForm_ && transferForm_->Widget()) transferForm_->Widget()->close();
}

void ConsoleDialogs::ForgetVisitor(const Visitor* visitor) {
  unreadBox_->ForgetVisitor(visitor);
  guestForm_->ForgetVisitor(visitor);
  if (transferForm_) transferForm_->ForgetVisitor(visitor);
}

TransferView* ConsoleDialogs::TransferForm() {
  if (!transferForm_) transferForm_ = MakeTransferView(owner_);
  return transferForm_.get();
}

}  // namespace velquor
