#include "ui/console/console_web_pages.h"

#include <QTimer>

#include "session/client.h"
#include "ui/app/qt_text.h"
#include "ui/browser/browser_form.h"

namespace velquor {

ConsoleWebPages::ConsoleWebPages(Client& client, QWidget* owner, bool firstRun)
    : QObject(owner), client_(client), owner_(owner), firstRunGuide(firstRun) {
  tmr_showguide = new QTimer(this);
  tmr_showguide->setSingleShot(true);
  tmr_showguide->setInterval(10000);
  connect(tmr_showguide, &QTimer::timeout, this, [this] { Form()->show(); });
}

ConsoleWebPages::~ConsoleWebPages() = default;

TWebUIForm* ConsoleWebPages::Form() {
  if (!webConsole) {
    webConsole = std::make_unique<TWebUIForm>(owner_);
    webConsole->SetCaptionSuffix(AppTitle());
    webConsole->ShowToolBar(true);
    webConsole->SetProgressDisplay(true);
    NavigateToSession();
  }
  return webConsole.get();
}

void ConsoleWebPages::Open(const char* path) {
  TWebUIForm* console = Form();
  console->Navigate(client_.ServerUrl() + path + "PHPSESSID=" + client_.CurrentUser().sessionId);
  console->showNormal();
  console->raise();
}

void ConsoleWebPages::NavigateToSession() {
  // Not made yet: it goes to the session then.
  if (!webConsole) return;
  webConsole->Navigate(client_.ServerUrl() +
                       "/setting/session.php?PHPSESSID=" + client_.CurrentUser().sessionId);
}

void ConsoleWebPages::ShowGuideOnce() {
  if (!firstRunGuide) return;
  firstRunGuide = false;
  if (client_.CurrentUser().isAdmin) {
    Form()->Navigate(client_.ServerUrl() + "/setting/nav.php?go=style&" +
                     "PHPSESSID=" + client_.CurrentUser().sessionId + "&action=generate&deptid=0");
    tmr_showguide->start();
  }
}

void ConsoleWebPages::Hide() {
  if (webConsole) webConsole->hide();
}

void ConsoleWebPages::Close() {
  if (webConsole) webConsole->close();
}

}  // namespace velquor
