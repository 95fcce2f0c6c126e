#pragma once
// The service's own web pages the console opens in one browser window that shares the session: the records,
// statistics, operators and code pages, the messages left, and the guide an administrator gets at the first
// start. The window is made when first needed: most sessions never open it.
#include <QObject>
#include <memory>

class QTimer;
class QWidget;

namespace velquor {

class Client;
class TWebUIForm;

class ConsoleWebPages : public QObject {
  Q_OBJECT
 public:
  // `owner` owns the window; `firstRun` asks for the guide at the first ShowGuideOnce.
  ConsoleWebPages(Client& client, QWidget* owner, bool firstRun);
  ~ConsoleWebPages() override;

  TWebUIForm* Form();
  // The page of `path` (a "/setting/nav.php?go=...&" address) with the session, brought forward.
  void Open(const char* path);
  // After a re-login: an open window follows the new session.
  void NavigateToSession();
  // At the first show: an administrator gets the style guide, shown ten seconds later.
  void ShowGuideOnce();
  void Hide();
  void Close();

 private:
  Client& client_;
  QWidget* owner_;
  std::unique_ptr<TWebUIForm> webConsole;
  QTimer* tmr_showguide = nullptr;
  bool firstRunGuide = false;
};

}  // namespace velquor
