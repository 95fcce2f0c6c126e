#pragma once
// Every message box and confirmation of the console goes through here, so that tests can answer them without
// a modal loop. Boxes are topmost and owned by the window that raises them; confirmations ask with OK and
// Cancel under the caption "提醒".
#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

namespace velquor {

enum class MessageIcon { None, Information, Warning, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Show(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon) = 0;
  // True when the operator chose OK.
  virtual bool Confirm(QWidget* owner, const QString& text) = 0;
  // A message with a button that leads on (to the dialog where the cause can be fixed) beside OK; true when
  // the operator chose that button.
  virtual bool Offer(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
                     const QString& action) = 0;
  // A confirmation whose two buttons say what they do; true for `go`. Boxes that answer every confirmation
  // alike need not tell it from Confirm.
  virtual bool Choose(QWidget* owner, const QString& text, const QString& go, const QString& stay) {
    (void)go;
    (void)stay;
    return Confirm(owner, text);
  }
};

// The boxes the program shows unless a test put others in place.
MessageBoxes& GetMessageBoxes();
// Replaces the program's boxes (tests); nullptr restores the real ones. Not owned.
void SetMessageBoxes(MessageBoxes* boxes);

// The Qt box behind every message and question of the console: topmost, owned by `owner`, and wide enough
// for the window manager to show its whole caption.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QMessageBox::StandardButtons buttons);

// Shortcuts for the usual calls.
void ShowMessage(QWidget* owner, const QString& caption, const QString& text,
                 MessageIcon icon = MessageIcon::Warning);
bool Confirm(QWidget* owner, const QString& text);
bool Offer(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
           const QString& action);
bool Choose(QWidget* owner, const QString& text, const QString& go, const QString& stay);

}  // namespace velquor
