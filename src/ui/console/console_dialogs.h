#pragma once
// The console's small windows: the guest-name and transfer dialogs of the input bar, the options window and
// the unread-messages box of the tray. Each is made once, the transfer dialog when first asked for (most
// sessions never transfer a chat), and every one of them forgets a visitor that goes.
#include <QObject>
#include <memory>

#include "ui/app/console_seams.h"

class QPushButton;
class QWidget;

namespace velquor {

class Client;
class TConfigForm;
class Visitor;

// The window holds it as a member rather than as a child: the small windows go before the window's
// children, among them the tray that shows the unread box.
class ConsoleDialogs : public QObject {
  Q_OBJECT
 public:
  ConsoleDialogs(Client& client, QWidget* owner);
  ~ConsoleDialogs() override;

  // The transfer dialog for the visitor's chat, above the input bar's button; only for a chat of mine.
  void OpenTransfer(const Visitor* visitor, QPushButton* button);
  // The guest-name dialog above the input bar's button: the guest key known, or the visitor's own while a
  // chat is open.
  void OpenGuestName(const Visitor* visitor, QPushButton* button);
  void OpenOptions();
  bool OptionsVisible() const;
  // Another visitor is shown: the box and the dialogs of the one before go.
  void HideForOtherVisitor();
  void HideVisitorDialogs();
  void CloseVisitorDialogs();
  void ForgetVisitor(const Visitor* visitor);

  UnreadBoxView* UnreadBox() const { return unreadBox_.get(); }
  GuestNameView* GuestForm() const { return guestForm_.get(); }
  TransferView* TransferForm();
  TConfigForm* ConfigForm() const { return configForm_.get(); }

 signals:
  void visitorClicked(const Visitor* visitor);
  void settingsApplied();

 private:
  Client& client_;
  QWidget* owner_;
  std::unique_ptr<GuestNameView> guestForm_;
  std::unique_ptr<TransferView> transferForm_;
  std::unique_ptr<TConfigForm> configForm_;
  std::unique_ptr<UnreadBoxView> unreadBox_;
};

}  // namespace velquor
