#pragma once
// "修改备注姓名": the small window in which the operator gives a visitor the note name under which the
// service remembers it as a guest. Made once with the console window and shown above the "备注" button.
#include <QWidget>
#include <string>

#include "ui/app/console_seams.h"

class QLineEdit;
class QPushButton;

namespace velquor {

class Client;

class TGuestNameForm : public QWidget, public GuestNameView {
  Q_OBJECT
 public:
  TGuestNameForm(Client& client, QWidget* owner);

  // Prepares the dialog for `visitor` (only remembered, to close the dialog when the visitor goes): the key
  // the name is stored under and the name shown. The caller places and shows it.
  void Prepare(const Visitor* visitor, const std::string& guestKey, const std::string& name) override;

  // "确定" and the Enter key in the name field.
  void btnOkClick();

  QWidget* Widget() override { return this; }
  void ForgetVisitor(const Visitor* visitor) override;

  // The key under which the name is stored: the visitor's guestid, or its vid when it is no guest yet.
  std::string GuestKey;
  QLineEdit* edtName;
  QPushButton* btnOk;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Client& client_;
  const Visitor* visitor_ = nullptr;
};

// Moves a tool window so that its bottom-left corner is at the button's top-left corner, on the screen.
}  // namespace velquor
