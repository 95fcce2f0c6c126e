/*
 * Builds the console's secondary windows behind the interfaces of the header. One function-local
 * set of factories serves all callers; SetConsoleWindowFactories replaces it, and each Make
 * function looks in it at the moment of the call. An installed factory gets the arguments passed
 * on, while an empty slot gives one of the inert classes defined here. A view already made keeps
 * its kind when the factories change later.
 */
#include "ui/app/console_seams.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velquor {

namespace {

ConsoleWindowFactories& Factories() {
  static ConsoleWindowFactories factories;
  return factories;
}

// An empty quick-reply pane until the quick-reply window is there.
class PlainQuickReplyView : public QuickReplyView {
 public:
  // Ownership depends on the mode. A docked pane is a child of `parent` and is deleted by it, so
  // destroying this view leaves the widget in place; a floating one has no Qt parent, and owned_
  // deletes it together with the view.
  PlainQuickReplyView(QWidget* parent, bool floating) {
    widget_ = new QWidget(floating ? nullptr : parent, floating ? Qt::Tool : Qt::Widget);
    widget_->setObjectName(floating ? QStringLiteral("faqFloating") : QStringLiteral("faqDocked"));
    auto* layout = new QVBoxLayout(widget_);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* label = new QLabel(QString::fromUtf8("快捷回复"), widget_);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(label);
    if (floating) owned_.reset(widget_);
  }
  QWidget* Widget() override { return widget_; }
  void ReloadFAQ(const std::string& localPath) override { lastPath_ = localPath; }
  void SetFontSize(int) override {}
  void SetDockCallback(std::function<void(bool)>) override {}
  void SetInsertCallback(std::function<void(bool, const std::string&)>) override {}
  void StartAutoHide() override {}
  void StopAutoHide() override {}

 private:
  QWidget* widget_;
  std::unique_ptr<QWidget> owned_;
  std::string lastPath_;
};

class PlainUnreadBoxView : public UnreadBoxView {
 public:
  QWidget* Widget() override { return nullptr; }
  void ShowUnread(bool) override {}
  void StartAutoHide() override {}
  void SetVisitorClick(std::function<void(const Visitor*)>) override {}
  void ForgetVisitor(const Visitor*) override {}
};

class PlainGuestNameView : public GuestNameView {
 public:
  QWidget* Widget() override { return nullptr; }
  void ForgetVisitor(const Visitor*) override {}
  void Prepare(const Visitor*, const std::string&, const std::string&) override {}
};

class PlainTransferView : public TransferView {
 public:
  QWidget* Widget() override { return nullptr; }
  void ForgetVisitor(const Visitor*) override {}
  void OpenTransfer(const Visitor*, const std::string&, const std::string&, const std::string&) override {}
};

class NoScreenCapture : public ScreenCaptureTool {
 public:
  // Reports a cancelled capture at once, before Capture returns, so a caller waiting for `done` to
  // bring the console back is not left hanging.
  void Capture(QWidget*, std::function<void(bool, const std::string&)> done) override {
    if (done) done(false, std::string());
  }
};

}  // namespace

void SetConsoleWindowFactories(ConsoleWindowFactories factories) {
  // Replaces the whole set: a slot left empty in the new one also drops the factory installed
  // before.
  Factories() = std::move(factories);
}

const ConsoleWindowFactories& GetConsoleWindowFactories() {
  return Factories();
}

std::unique_ptr<QuickReplyView> MakeQuickReplyView(QWidget* parent, bool floating) {
  if (Factories().quickReply) return Factories().quickReply(parent, floating);
  return std::make_unique<PlainQuickReplyView>(parent, floating);
}

std::unique_ptr<UnreadBoxView> MakeUnreadBoxView(Client& client, QWidget* owner) {
  if (Factories().unreadBox) return Factories().unreadBox(client, owner);
  return std::make_unique<PlainUnreadBoxView>();
}

std::unique_ptr<GuestNameView> MakeGuestNameView(Client& client, QWidget* owner) {
  if (Factories().guestName) return Factories().guestName(client, owner);
  return std::make_unique<PlainGuestNameView>();
}

std::unique_ptr<TransferView> MakeTransferView(QWidget* owner) {
  if (Factories().transfer) return Factories().transfer(owner);
  return std::make_unique<PlainTransferView>();
}

std::unique_ptr<ScreenCaptureTool> MakeScreenCaptureTool() {
  if (Factories().screenCapture) return Factories().screenCapture();
  return std::make_unique<NoScreenCapture>();
}

void ShowPicture(QWidget* owner, const QString& path) {
  if (Factories().showPicture) Factories().showPicture(owner, path);
}

}  // namespace velquor
