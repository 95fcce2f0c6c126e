#include "ui/app/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace velquor {
namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

class QtMessageBoxes : public MessageBoxes {
 public:
  void Show(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon) override {
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    // Texts may carry the service's words (a login refusal, an IP address); a box would guess markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  }

  bool Confirm(QWidget* owner, const QString& text) override {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("提醒"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Ok;
  }

  bool Offer(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
             const QString& action) override {
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    QPushButton* lead = box.addButton(action, QMessageBox::ActionRole);
    box.setDefaultButton(lead);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return box.clickedButton() == lead;
  }
};

MessageBoxes* g_override = nullptr;

}  // namespace

MessageBoxes& GetMessageBoxes() {
  if (g_override) return *g_override;
  static QtMessageBoxes boxes;
  return boxes;
}

void SetMessageBoxes(MessageBoxes* boxes) {
  g_override = boxes;
}

void ShowMessage(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon) {
  GetMessageBoxes().Show(owner, caption, text, icon);
}

bool Confirm(QWidget* owner, const QString& text) {
  return GetMessageBoxes().Confirm(owner, text);
}

bool Offer(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
           const QString& action) {
  return GetMessageBoxes().Offer(owner, caption, text, icon, action);
}

}  // namespace velquor
