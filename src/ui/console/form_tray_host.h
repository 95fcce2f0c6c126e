#pragma once
// What the tray's notifier needs of the console window: its state (away, in the background, the unread
// count of the other chats) and the ways it comes up.
#include "ui/console/tray_notifier.h"

namespace velquor {

class TCustomerForm;

class FormTrayHost : public TrayNotifierHost {
 public:
  explicit FormTrayHost(TCustomerForm& form) : form_(form) {}
  bool IsAway() const override;
  bool IsBackground() const override;
  int UnreadOtherMsgCount() const override;
  bool IsForeground() const override;
  void BringUp() override;
  void RaiseToTop() override;
  void FlashTaskbar() override;
  void FocusVisitor(const Visitor* visitor) override;
  QIcon TrayPicture(int resource) const override;
  void AcceptRequest(const Visitor& visitor) override;

 private:
  TCustomerForm& form_;
};

}  // namespace velquor
