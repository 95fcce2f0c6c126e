#include "ui/tools/tool_windows.h"

#include "ui/app/load_form.h"
#include "ui/console/customer_form.h"
#include "ui/tools/debug_form.h"
#include "ui/tools/screen_snap_form.h"

namespace velquor {

void ScreenSnapTool::Capture(QWidget*, std::function<void(bool ok, const std::string& jpegPath)> done) {
  // The form frees itself once it has reported; it is a desktop-wide window of its own, not the console's.
  auto* form = new TScreenSnapForm();
  form->OnSnapDone = [done = std::move(done)](TScreenSnapForm& snap, bool sent) {
    if (done) done(sent, sent ? snap.SnapFile : std::string());
  };
  form->show();
}

void InstallToolWindows() {
  ConsoleWindowFactories factories = GetConsoleWindowFactories();
  factories.screenCapture = [] { return std::make_unique<ScreenSnapTool>(); };
  SetConsoleWindowFactories(std::move(factories));

  TLoadForm::SetDebugWindowFactory([](TLoadForm& owner, QWidget* console) -> QWidget* {
    auto* customerForm = qobject_cast<TCustomerForm*>(console);
    return new TDebugForm(owner.GetClient(), customerForm ? customerForm->AutoUpdateTimer() : nullptr);
  });
}

}  // namespace velquor
