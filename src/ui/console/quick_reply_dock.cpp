#include "ui/console/quick_reply_dock.h"

#include <QVBoxLayout>

#include "ui/app/console_seams.h"

namespace velquor {

QuickReplyDock::QuickReplyDock(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlQuick"));
  setMinimumWidth(150);
  setMaximumWidth(300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QuickReplyDock::~QuickReplyDock() = default;

void QuickReplyDock::Build(QWidget* floatingOwner, bool floating,
                           std::function<void(bool send, const std::string&)> insert) {
  faqDocked = MakeQuickReplyView(this, false);
  layout()->addWidget(faqDocked->Widget());
  faqDocked->SetDockCallback([this](bool docked) { SetDocked(docked); });
  faqDocked->SetInsertCallback(insert);
  faqDocked->Widget()->show();
  faqFloating = MakeQuickReplyView(floatingOwner, true);
  faqFloating->SetDockCallback([this](bool docked) { SetDocked(docked); });
  faqFloating->SetInsertCallback(insert);
  if (QWidget* window = faqFloating->Widget()) {
    window->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    window->resize(238, 420);
  }
  if (floating) {
    faqDocked->Widget()->hide();
    SetDocked(false);
  }
}

void QuickReplyDock::SetDocked(bool docked) {
  if (docked) {
    show();
    faqDocked->Widget()->show();
    faqFloating->StopAutoHide();
    if (QWidget* window = faqFloating->Widget()) window->hide();
  } else {
    hide();
    if (QWidget* window = faqFloating->Widget()) window->show();
    faqFloating->StartAutoHide();
  }
}

void QuickReplyDock::ReloadFAQ(const std::string& path) {
  faqDocked->ReloadFAQ(path);
  faqFloating->ReloadFAQ(path);
}

void QuickReplyDock::SetFontSize(int size) {
  if (faqDocked) faqDocked->SetFontSize(size);
  if (faqFloating) faqFloating->SetFontSize(size);
}

bool QuickReplyDock::IsEditing() const {
  return (faqDocked && faqDocked->IsEditing()) || (faqFloating && faqFloating->IsEditing());
}

void QuickReplyDock::HotKeyFAQ() {
  if (faqFloating) faqFloating->HotKeyFAQ();
}

bool QuickReplyDock::HasFloating() const {
  return faqFloating && faqFloating->Widget();
}

void QuickReplyDock::HideFloating() {
  if (QWidget* window = faqFloating->Widget()) window->hide();
}

void QuickReplyDock::CloseAll() {
  if (faqFloating && faqFloating->Widget()) faqFloating->Widget()->close();
  if (faqDocked && faqDocked->Widget()) faqDocked->Widget()->close();
}

}  // namespace velquor
