#include "ui/app/message_box.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "ui/app/ui_look.h"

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
    MakeMessageBox(owner, ToQt(icon), caption, text, QMessageBox::Ok)->exec();
  }

  bool Confirm(QWidget* owner, const QString& text) override {
    return MakeMessageBox(owner, QMessageBox::Question, QString::fromUtf8("提醒"), text,
                          QMessageBox::Ok | QMessageBox::Cancel)
               ->exec() == QMessageBox::Ok;
  }

  bool Offer(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon,
             const QString& action) override {
    auto box = MakeMessageBox(owner, ToQt(icon), caption, text, QMessageBox::Ok);
    QPushButton* lead = box->addButton(action, QMessageBox::ActionRole);
    box->setDefaultButton(lead);
    box->exec();
    return box->clickedButton() == lead;
  }

  bool Choose(QWidget* owner, const QString& text, const QString& go, const QString& stay) override {
    auto box =
        MakeMessageBox(owner, QMessageBox::Question, QString::fromUtf8("提醒"), text, QMessageBox::NoButton);
    QPushButton* yes = box->addButton(go, QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(stay, QMessageBox::RejectRole);
    yes->setAccessibleName(go);
    no->setAccessibleName(stay);
    // Leaving is the step that cannot be taken back: Enter stays.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    box->exec();
    return box->clickedButton() == yes;
  }
};

MessageBoxes* g_override = nullptr;

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QMessageBox::StandardButtons buttons) {
  auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, owner);
  // Texts may carry the service's words (a login refusal, an IP address, a quick reply's name); a box would
  // guess markup.
  box->setTextFormat(Qt::PlainText);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  // A box sizes itself for its text and buttons only; a short text under a long caption made the window
  // manager cut the caption ("V... 服"). An invisible strut across the box's grid keeps it wide enough.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QMargins margins = grid->contentsMargins();
    const int width = CaptionFitWidth(box.get(), caption) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
  }
  return box;
}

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

bool Choose(QWidget* owner, const QString& text, const QString& go, const QString& stay) {
  return GetMessageBoxes().Choose(owner, text, go, stay);
}

}  // namespace velquor
