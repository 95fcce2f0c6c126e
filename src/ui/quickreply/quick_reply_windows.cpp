/*
 * Adapts TFAQForm to the console's quick-reply view interface and registers a factory that makes
 * such views. The console's calls are forwarded to the form, whose ownership depends on the kind:
 * the view owns a floating form, while a docked one belongs to its Qt parent.
 */
#include "ui/quickreply/quick_reply_windows.h"

#include "ui/app/console_seams.h"
#include "ui/quickreply/faq_edit_form.h"
#include "ui/quickreply/faq_form.h"

namespace velquor {

namespace {

class FAQFormView : public QuickReplyView {
 public:
  FAQFormView(Client& client, QWidget* parent, bool floating) {
    if (floating) {
      // No Qt parent: the floating window must stay up while the console is hidden in the tray.
      own_ = std::make_unique<TFAQForm>(client, true, nullptr);
      form_ = own_.get();
      form_->SetConsoleWindow(parent);
    } else {
      form_ = new TFAQForm(client, false, parent);
    }
  }
  ~FAQFormView() override {
    // Closing first runs the form's closeEvent, which also closes its editor; destruction alone
    // sends no close event.
    if (own_) own_->close();
  }
  QWidget* Widget() override { return form_; }
  void ReloadFAQ(const std::string& localPath) override { form_->ReloadFAQ(localPath); }
  void SetFontSize(int size) override { form_->SetFontSize(size); }
  void SetDockCallback(std::function<void(bool docked)> callback) override {
    form_->SetQuickReplyDocked(std::move(callback));
  }
  void SetInsertCallback(std::function<void(bool send, const std::string& text)> callback) override {
    form_->SetInsertQuickReply(std::move(callback));
  }
  void StartAutoHide() override { form_->tmrTopHide->start(); }
  void StopAutoHide() override { form_->tmrTopHide->stop(); }
  void HotKeyFAQ() override { form_->HotKeyPressed(); }
  bool IsEditing() const override { return form_ && form_->Editor() && form_->Editor()->isVisible(); }

 private:
  std::unique_ptr<TFAQForm> own_;
  // Turns null when the Qt parent deletes a docked form, which IsEditing checks for.
  QPointer<TFAQForm> form_;
};

}  // namespace

void InstallQuickReplyWindows(Client& client) {
  // The current set is fetched and written back with one entry replaced, so the other factories
  // stay. The client is captured by reference and must outlive the factory.
  ConsoleWindowFactories factories = GetConsoleWindowFactories();
  factories.quickReply = [&client](QWidget* parent, bool floating) -> std::unique_ptr<QuickReplyView> {
    return std::make_unique<FAQFormView>(client, parent, floating);
  };
  SetConsoleWindowFactories(std::move(factories));
}

}  // namespace velquor
