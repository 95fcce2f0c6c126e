#include "ui/console/console_window.h"

#include "session/client.h"
#include "ui/app/load_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/console/customer_form.h"

namespace velquor {

void InstallConsoleWindow() {
  TLoadForm::SetConsoleFactory([](TLoadForm& owner, bool firstRun) -> QWidget* {
    // The self-update's hand-overs get their own invoker; it lives as long as the start-up window.
    auto* invoker = new QtMainThreadInvoker(&owner);
    return new TCustomerForm(owner.GetClient(), *invoker, firstRun);
  });
}

}  // namespace velquor
