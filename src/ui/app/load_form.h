#pragma once
// The hidden start-up window "启动窗口": prepares the log, the settings, a waiting update and the Client,
// then runs the login dialog until the operator is logged in or gives up. It owns the windows made after it.
//
// main() runs it like this:
//   QApplication app(argc, argv);
//   TLoadForm loadForm;                       // construction steps
//   if (!loadForm.FormCreate()) return 0;     // installer started, or the login was cancelled
//   return app.exec();                        // the console runs until its window closes
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/app/console_instance_lock.h"
#include "ui/app/login_form.h"

namespace velquor {

class InstallerRunner;
class QtMainThreadInvoker;

class TLoadForm : public QWidget {
  Q_OBJECT
 public:
  // Makes the console window after a successful login. `firstRun` is the first-run indication of this start.
  // The window is owned by the load form and shown by it.
  using ConsoleFactory = std::function<QWidget*(TLoadForm& owner, bool firstRun)>;
  // Makes the debug window when "general/DebugServer" is 1; it gets the console window.
  using DebugWindowFactory = std::function<QWidget*(TLoadForm& owner, QWidget* console)>;

  // Runs the construction steps. `installer` starts a downloaded installer (the real one when null).
  explicit TLoadForm(InstallerRunner* installer = nullptr);
  ~TLoadForm() override;

  static void SetConsoleFactory(ConsoleFactory factory);
  static void SetDebugWindowFactory(DebugWindowFactory factory);

  // Ends the application when an installer was started; otherwise runs the login loop. False when the program
  // should end now (exit code 0), true when the console runs.
  bool FormCreate();

  // One pass of the login loop before the dialog is shown: first-run flag, remembered login, automatic login,
  // trace. Public so that tests can drive the dialog without its modal loop.
  void PrepareLoginPass();
  // The proxy of the settings, when "net/Proxy" is 1 and the port is a number.
  void ApplyStartProxy();
  // What the loop does once the dialog has closed: 1 logged in (console made), 0 show again, -1 give up.
  int AfterLoginDialog();

  bool InstallerLaunched() const { return installerLaunched_; }
  bool FirstRun() const { return firstRun_; }
  TLoginForm* LoginForm() const { return loginForm_; }
  QWidget* MainForm() const { return mainForm_; }
  QWidget* DebugForm() const { return debugForm_; }
  Client& GetClient() const { return *client_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateConsole();

  QtMainThreadInvoker* invoker_;
  Client* client_ = nullptr;
  QPointer<TLoginForm> loginForm_;
  QPointer<QWidget> mainForm_;
  QPointer<QWidget> debugForm_;
  bool installerLaunched_ = false;
  bool firstRun_ = false;
  ConsoleInstanceLock consoleLock_;
};

// Log rotation of the start: the ".2" file is deleted, then the log renamed to it. Failures are ignored.
void RotateLogFiles(const std::string& logFile, const std::string& previousLogFile);
// Files of an earlier version, looked for in the current folder.
void DeleteOldLogFiles();

}  // namespace velquor
