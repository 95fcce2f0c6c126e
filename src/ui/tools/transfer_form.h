#pragma once
// "转接对话": the service's transfer page in a small tool window above the "转接" button. The page does the
// work; the console only opens it and closes it when the page asks (a navigation to "me:://close..." or the
// page closing its own window). Closing only hides it: it is reused for the next transfer.
#include <QString>
#include <string>

#include "ui/app/console_seams.h"
#include "ui/browser/browser_form.h"

namespace velquor {

class TTransferForm : public TBrowserForm, public TransferView {
  Q_OBJECT
 public:
  explicit TTransferForm(QWidget* owner);

  // The transfer page for one chat of `visitor` (remembered only to close the dialog when it goes).
  static std::string TransferUrl(const std::string& serverUrl, const std::string& sessionId,
                                 const std::string& vid, const std::string& rid);
  void Open(const Visitor* visitor, const std::string& url);
  void OpenTransfer(const Visitor* visitor, const std::string& serverUrl, const std::string& sessionId,
                    const std::string& rid) override;

  // Every navigation of the page, before it happens; true cancels it.
  bool BrowserBeforeNavigate2(const QString& url);

  QWidget* Widget() override { return this; }
  void ForgetVisitor(const Visitor* visitor) override;

 private:
  const Visitor* visitor_ = nullptr;
};

}  // namespace velquor
