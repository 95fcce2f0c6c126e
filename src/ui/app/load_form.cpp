#include "ui/app/load_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QNetworkProxy>
#include <charconv>
#include <cstdio>

#include "app/app_config.h"
#include "app/code_page.h"
#include "app/crash_reporter.h"
#include "app/log.h"
#include "session/client.h"
#include "session/update_service.h"
#include "ui/app/engine_warm_up.h"
#include "ui/app/login_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/app/qt_text.h"

namespace velquor {
namespace {

const char kTag[] = "LoadForm";

// Shared by all load forms and set through a static method, so the console can be registered
// before a TLoadForm exists.
TLoadForm::ConsoleFactory& ConsoleFactoryRef() {
  static TLoadForm::ConsoleFactory factory;
  return factory;
}

TLoadForm::DebugWindowFactory& DebugFactoryRef() {
  static TLoadForm::DebugWindowFactory factory;
  return factory;
}

// The workers hand their packets over through this; it lives as long as the Client, which is never destroyed.
QtMainThreadInvoker* ProcessInvoker() {
  // The initialiser runs once, however many load forms are made, so the Client gets a single
  // invoker. TLoadForm calls this from its member list, ahead of its own use of
  // Client::Instance().
  static QtMainThreadInvoker* invoker = [] {
    auto* created = new QtMainThreadInvoker;
    Client::SetMainThreadInvoker(created);
    return created;
  }();
  return invoker;
}

}  // namespace

void RotateLogFiles(const std::string& logFile, const std::string& previousLogFile) {
  Log::RotateFiles(logFile, previousLogFile);
}

void DeleteOldLogFiles() {
  std::remove("velquor.cdd");
  std::remove("velquor.cdd.2");
}

TLoadForm::TLoadForm(InstallerRunner* installer) : QWidget(nullptr), invoker_(ProcessInvoker()) {
  setObjectName(QStringLiteral("LoadForm"));
  setWindowTitle(QString::fromUtf8("启动窗口"));
  RotateLogFiles(LogFileName(), PreviousLogFileName());
  DeleteOldLogFiles();
  Log::SetFile(LogFileName());
  CrashReporter::Install(
      {AppDirectory() + "/" + std::string(ProductWord()) + "_crash.txt", LogFileName(), LogCopyFileName()},
      ProductWord());
  TFileConfig& config = GetAppConfig();
  Log::SetTrace(config.GetInt(keys::kTrace) == 1);
  QApplication::setApplicationName(Q(ProductName()));
  installerLaunched_ = false;
  PendingUpdateOutcome outcome = RunPendingUpdate(installer, kTag);
  if (outcome == PendingUpdateOutcome::InstallerStarted) {
    installerLaunched_ = true;
  } else if (outcome == PendingUpdateOutcome::NotPending && NeedsMigration(config)) {
    Log::Info(kTag, "老配置转换为新配置");
    MigrateOldSettings(config);
  }
  client_ = &Client::Instance();
  // The embedded browser follows the console's proxy; Qt WebEngine takes the application proxy.
  // Its password is not put there: the pages answer the proxy's request for it themselves (TBrowserPage).
  client_->SetBrowserProxyHook([](const ProxySettings& proxy) {
    if (!proxy.Enabled()) {
      QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
      QNetworkProxy::setApplicationProxy(
          QNetworkProxy(QNetworkProxy::HttpProxy, Q(proxy.host), static_cast<quint16>(proxy.port)));
    }
  });
}

TLoadForm::~TLoadForm() {
  // Deleted here rather than by ~QWidget, which runs after the members are gone: the windows go
  // while consoleLock_ still exists. For a window already gone the pointer is null and delete does
  // nothing.
  delete mainForm_.data();
  delete debugForm_.data();
  delete loginForm_.data();
}

void TLoadForm::SetConsoleFactory(ConsoleFactory factory) {
  ConsoleFactoryRef() = std::move(factory);
}

void TLoadForm::SetDebugWindowFactory(DebugWindowFactory factory) {
  DebugFactoryRef() = std::move(factory);
}

bool TLoadForm::FormCreate() {
  if (installerLaunched_) {
    Log::Info(kTag, "[TLoadForm::FormCreate] the installer takes over");
    return false;
  }
  ApplyStartProxy();
  if (!loginForm_) loginForm_ = new TLoginForm(*client_, this);
  loginForm_->setWindowFlag(Qt::Window, true);
  for (;;) {
    PrepareLoginPass();
    // The result is not used: a successful login also ends through close(), so the dialog's own
    // flags tell the outcome.
    loginForm_->exec();
    int next = AfterLoginDialog();
    // Without a console window the program ends, even though the login succeeded.
    if (next == 1) return mainForm_ != nullptr;
    if (next == -1) {
      close();
      return false;
    }
  }
}

void TLoadForm::ApplyStartProxy() {
  TFileConfig& config = GetAppConfig();
  if (config.GetInt(keys::kProxy) != 1) return;
  bool portValid = false;
  ProxySettings proxy = ProxySettingsFromConfig(config, &portValid);
  // A port that is not a number leaves the proxy off for this start, without a word.
  if (!portValid) return;
  client_->SetProxy(proxy);
}

void TLoadForm::PrepareLoginPass() {
  if (!loginForm_) loginForm_ = new TLoginForm(*client_, this);
  TFileConfig& config = GetAppConfig();
  if (config.GetInt(keys::kFirstRun) != 0) {
    firstRun_ = true;
    config.SetInt(keys::kFirstRun, 0);
    config.Save();
  }
  if (config.GetInt(keys::kRememberPass) != 0) {
    std::string site = config.GetString(keys::kAutoLoginSite);
    std::string oplogin = config.GetString(keys::kAutoLoginUser);
    std::string password = GetProtectedValue(config, keys::kAutoLoginPass);
    // Each value needs at least two bytes; if one is shorter, neither filling nor automatic login
    // takes place.
    if (GbByteLength(site) > 1 && GbByteLength(oplogin) > 1 && GbByteLength(password) > 1) {
      loginForm_->Fill(site, oplogin, password);
      if (config.GetInt(keys::kAutoLogin) != 0) {
        // The fields stay filled in this case, and the operator can still log in by hand.
        if (ConsoleInstanceLock::IsRunning(site, oplogin)) {
          Log::Info(kTag,
                    "[TLoadForm::PrepareLoginPass] a console of " + site + ":" + oplogin + " runs already");
        } else {
          loginForm_->StartLogin(site, oplogin, password);
        }
      }
    }
  }
  if (config.GetInt(keys::kTrace) == 1) client_->SetTrace(true);
}

int TLoadForm::AfterLoginDialog() {
  if (loginForm_->LoggedIn()) {
    CreateConsole();
    return 1;
  }
  // Tested before Closed(), because lbl_regClick asks for another round and then closes the
  // dialog, which sets both flags.
  if (loginForm_->ShowAgain()) return 0;
  if (loginForm_->Closed()) return -1;
  // The dialog was hidden some other way; treat it like a cancel rather than loop on a closed window.
  return -1;
}

void TLoadForm::CreateConsole() {
  const User* user = &client_->CurrentUser();
  std::string site = user ? user->site : loginForm_->Site();
  std::string oplogin = user ? user->oplogin : loginForm_->Operator();
  CrashReporter::SetOperator(site, oplogin);
  // IsRunning was asked before the login, and only for an automatic one; the name is claimed here.
  // A refusal is logged and the console opens all the same.
  if (!consoleLock_.Acquire(site, oplogin)) {
    Log::Warning(kTag, "[TLoadForm::CreateConsole] another console of " + site + ":" + oplogin + " runs");
  }
  if (!ConsoleFactoryRef()) {
    Log::Info(kTag,
              "[TLoadForm::CreateConsole] logged in as " + site + ":" + oplogin + "; no console window");
    return;
  }
  mainForm_ = ConsoleFactoryRef()(*this, firstRun_);
  if (!mainForm_) return;
  mainForm_->show();
  EndEngineWarmUp();
  if (GetAppConfig().GetInt(keys::kDebugServer) == 1 && DebugFactoryRef()) {
    debugForm_ = DebugFactoryRef()(*this, mainForm_);
    if (debugForm_) {
      // The window sets its own caption (the operator number, " DebugServer" and " trace").
      debugForm_->show();
    }
  }
}

void TLoadForm::closeEvent(QCloseEvent* event) {
  if (loginForm_) {
    loginForm_->close();
    delete loginForm_.data();
  }
  if (mainForm_) {
    mainForm_->close();
    delete mainForm_.data();
  }
  if (debugForm_) {
    debugForm_->close();
    delete debugForm_.data();
  }
  event->accept();
}

}  // namespace velquor
