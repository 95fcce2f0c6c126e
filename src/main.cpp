// The operator console: the start-up window runs the login, then the console window runs until it closes.
#include <QApplication>

#include "ui/app/load_form.h"
#include "ui/app/ui_look.h"
#include "ui/browser/browser_utils.h"
#include "ui/console/console_window.h"
#include "ui/tools/tool_windows.h"

int main(int argc, char** argv) {
  velquor::BrowserUtils::PrepareEngine();
  QApplication app(argc, argv);
  velquor::BrowserUtils::EngineStarted();
  velquor::InstallQtTranslations();
  velquor::InstallDesignFonts();
  velquor::InstallConsoleWindow();
  velquor::InstallToolWindows();
  velquor::TLoadForm loadForm;
  if (!loadForm.FormCreate()) return 0;
  return app.exec();
}
