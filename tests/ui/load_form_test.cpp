// The start-up window: its construction steps, the pending update and migration, and the passes of the login
// loop (remembered login, automatic login, a console of the same operator already running, the outcomes).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QTest>
#include <filesystem>

#include "app/app_config.h"
#include "app/log.h"
#include "session/client.h"
#include "session/update_service.h"
#include "support/sim_process.h"
#include "ui/app/console_instance_lock.h"
#include "ui/app/load_form.h"
#include "ui/app/login_form.h"
#include "ui_test_support.h"

using namespace velquor;
namespace fs = std::filesystem;

namespace {

// Writes the bytes exactly as given. Binary mode keeps each "\r\n" of the settings texts
// unchanged, and the length comes from text.size(), so the NUL at the start of the damaged
// settings file is written too.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  QVERIFY(f);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike; comparing with non-empty text therefore also proves that the file exists.
std::string ReadText(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Stands in for the program that would start an installer: it notes the path, reports success and
// starts nothing. The form gets a plain pointer to it, so tests declare it before the form and it
// is destroyed after it.
class RecordingInstaller : public InstallerRunner {
 public:
  bool Run(const std::string& installerPath, const std::string&) override {
    runs.push_back(installerPath);
    return true;
  }
  std::vector<std::string> runs;
};

// The remember flag is set to 1 for every caller while autoLogin varies, so one helper serves both
// the login that is just filled in (0) and the one that starts by itself (1). The password goes
// through SetProtectedValue, the site and user are stored as plain strings.
void RememberLogin(const std::string& site, const std::string& oplogin, const std::string& password,
                   int autoLogin) {
  TFileConfig& config = GetAppConfig();
  config.SetInt(keys::kRememberPass, 1);
  config.SetInt(keys::kAutoLogin, autoLogin);
  config.SetString(keys::kAutoLoginSite, site);
  config.SetString(keys::kAutoLoginUser, oplogin);
  SetProtectedValue(config, keys::kAutoLoginPass, password);
  config.Save();
}

}  // namespace

// Each test prepares files or the shared GetAppConfig(), then builds a TLoadForm, whose
// constructor performs the start-up steps. The login loop is not run as such: a test takes one
// pass by hand, with PrepareLoginPass() before the dialog and AfterLoginDialog() once it has
// closed. The configuration outlives the forms, hence the reset in init().
class LoadFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Names such as "velquor.cdd" are relative, so the tests must run inside the temporary home,
    // or they would create and delete files wherever the program was started.
    QVERIFY(QDir::setCurrent(QString::fromStdString(home.Root())));
#ifdef VELQUOR_SIM_PATH
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{});
    simUrl = QString::fromStdString(sim->BaseUrl());
    // Set before any test builds a form; the last argument replaces a value inherited from the
    // shell. Without the simulator simUrl stays empty, and the automatic login test skips itself.
    setenv("VELQUOR_SERVER_URL", sim->BaseUrl().c_str(), 1);
#endif
  }

  void cleanupTestCase() {
    // The factory is static and may hold a lambda that refers to a test's local variables.
    // Clearing it here covers a test that returned early on a failed check.
    TLoadForm::SetConsoleFactory(nullptr);
    sim.reset();
  }

  void init() {
    home.ResetSettings();
    boxes.shown.clear();
  }

  void ConstructionSteps() {
    WriteText(LogFileName(), "last run\n");
    WriteText(PreviousLogFileName(), "the run before\n");
    WriteText("velquor.cdd", "x");
    WriteText("velquor.cdd.2", "x");
    RecordingInstaller installer;
    TLoadForm form(&installer);
    QCOMPARE(form.windowTitle(), QString::fromUtf8("启动窗口"));
    QVERIFY(!form.isVisible());
    // The logs moved up by one: the text "last run" was in the current log and now stands in the
    // previous one, replacing "the run before".
    QCOMPARE(ReadText(PreviousLogFileName()), std::string("last run\n"));
    QVERIFY(!fs::exists("velquor.cdd"));
    QVERIFY(!fs::exists("velquor.cdd.2"));
    // After the rotation the log is open under its usual name again.
    QCOMPARE(Log::FilePath(), LogFileName());
    QVERIFY(fs::exists(SettingsFileName()));
    QCOMPARE(QApplication::applicationName(), QString::fromUtf8(ProductName().data()));
    QVERIFY(!form.InstallerLaunched());
    QVERIFY(installer.runs.empty());
  }

  void UpdateOfTheRunningVersionIsCleanedUpThenMigration() {
    // A settings file of the earlier format, with a remembered login.
    WriteText(SettingsFileName(),
              "[browser]\r\nhandle_magnets = 1\r\n[gui]\r\nfirst_run = 0\r\nauto_login_domain = oldsite\r\n"
              "auto_login_user = olduser\r\nauto_login_pass = oldpass\r\n");
    OpenAppConfig(GetAppConfig(), SettingsFileName());
    // Marks a download as present; the constructor must bring this back to 0 once it has dealt
    // with the update.
    GetAppConfig().SetInt(keys::kExeDownload, 1);
    // The update's record of its own download: only that file is cleaned up, another one of the folder stays.
    GetAppConfig().SetString("update/ExeFile", "setup-new.bin");
    GetAppConfig().SetString("update/ExeSha256",
                             "9c0d294c05fc1d88d698034609bb81c0c69196327594e4c69d2915c80fd9850c");
    GetAppConfig().Save();
    const std::string installerFile = AppDirectory() + "/setup-new.bin";
    WriteText(installerFile, "installer");
    const std::string otherFile = AppDirectory() + "/helper.sh";
    WriteText(otherFile, "echo");
    // The update file names the version that is already running, so the constructor treats the
    // update as installed: it deletes the download and does not launch the installer.
    WriteText(UpdateFileName(),
              "[velquor]\r\nversion = " + VersionText() + "\r\nfilename = setup-new.bin\r\n");
    RecordingInstaller installer;
    TLoadForm form(&installer);
    QVERIFY(installer.runs.empty());
    QVERIFY(!fs::exists(installerFile));
    QVERIFY(fs::exists(otherFile));
    fs::remove(otherFile);
    TFileConfig& config = GetAppConfig();
    QCOMPARE(config.GetInt(keys::kExeDownload), 0);
    QCOMPARE(config.GetString(keys::kAutoLoginSite), std::string("oldsite"));
    // The old file has no automatic login flag of its own; the migration switches it on along with
    // the site, while first_run = 0 is carried over as it was.
    QCOMPARE(config.GetInt(keys::kAutoLogin), 1);
    QCOMPARE(config.GetInt(keys::kFirstRun), 0);
    QVERIFY(!config.HasValue(keys::kOldFormatMark));
    // The folder is shared by the tests, and WithoutUpdateFileNoMigration depends on this file
    // being absent.
    fs::remove(UpdateFileName());
  }

  // The same kind of old settings file, but no update file beside it. The old-format mark stays
  // and the new site key is empty, so the old format alone does not trigger the migration.
  void WithoutUpdateFileNoMigration() {
    WriteText(SettingsFileName(),
              "[browser]\r\nhandle_magnets = 1\r\n[gui]\r\nauto_login_domain = oldsite\r\n");
    OpenAppConfig(GetAppConfig(), SettingsFileName());
    TLoadForm form;
    QVERIFY(GetAppConfig().HasValue(keys::kOldFormatMark));
    QCOMPARE(GetAppConfig().GetString(keys::kAutoLoginSite), std::string());
  }

  // After the pass the flag lives in the form alone: FirstRun() still answers true for this run,
  // while the stored value is already 0 for the next start.
  void FirstRunIsHandedOverAndCleared() {
    TLoadForm form;
    form.PrepareLoginPass();
    QVERIFY(form.FirstRun());
    QCOMPARE(GetAppConfig().GetInt(keys::kFirstRun), 0);
    QVERIFY(!form.LoginForm()->LoggingIn());
    QVERIFY(form.LoginForm()->edt_user->text().isEmpty());
  }

  // Password and automatic login are usable here, so the one-character site "d" is what stops the
  // pass. Nothing is half filled: both fields stay empty.
  void ShortRememberedSiteLeavesTheDialogEmpty() {
    RememberLogin("d", "1001", "demo123", 1);
    TLoadForm form;
    form.PrepareLoginPass();
    QVERIFY(!form.LoginForm()->LoggingIn());
    QVERIFY(form.LoginForm()->edt_user->text().isEmpty());
    QVERIFY(form.LoginForm()->edt_pass->text().isEmpty());
  }

  void RememberedLoginFillsWithoutAutoLogin() {
    RememberLogin("Demo", "1001", "demo123", 0);
    TLoadForm form;
    form.PrepareLoginPass();
    // Site and operator are joined with a colon and the site is lowered: "Demo" and "1001" give
    // "demo:1001".
    QCOMPARE(form.LoginForm()->edt_user->text(), QStringLiteral("demo:1001"));
    QCOMPARE(form.LoginForm()->edt_pass->text(), QStringLiteral("demo123"));
    QVERIFY(!form.LoginForm()->LoggingIn());
  }

  // A damaged settings file (binary junk, a broken header, a huge line, a value that no longer decrypts):
  // the program starts on what can still be read; without a readable password the remembered login is not
  // filled in and nothing logs in by itself, and a later save keeps every value that was readable.
  void DamagedSettingsFileStartsOnWhatSurvives() {
    // The explicit length of 29 is needed because the text starts with a NUL; taken as a C string
    // it would be empty.
    std::string damaged("\x00\x01\xFF\xFEjunk\r\n[broken\r\n=no name\r\n", 29);
    damaged += std::string(200000, 'x') + "\r\n";
    damaged +=
        "[general]\r\nAutoLoginSite = Demo\r\nAutoLoginUser = 1001\r\nRememberPass = 1\r\n"
        "AutoLogin = yes\r\nAutoLoginPass = enc1:QUJDRA==\r\n\xFF\xFE\x80\r\n"
        "[chat]\r\nEndChatConfirm = \xB9\xFA\r\nNextChatFocus = 0";
    WriteText(SettingsFileName(), damaged);
    OpenAppConfig(GetAppConfig(), SettingsFileName());
    TLoadForm form;
    form.PrepareLoginPass();
    QVERIFY(form.LoginForm()->edt_user->text().isEmpty());
    QVERIFY(form.LoginForm()->edt_pass->text().isEmpty());
    QVERIFY(!form.LoginForm()->LoggingIn());
    // The damage is passed over without a message to the operator.
    QVERIFY(boxes.shown.isEmpty());
    TFileConfig& config = GetAppConfig();
    QCOMPARE(config.GetString(keys::kAutoLoginSite), std::string("Demo"));
    QCOMPARE(GetProtectedValue(config, keys::kAutoLoginPass), std::string());

    config.SetInt(keys::kTrace, 0);
    QVERIFY(config.Save());
    // A second configuration object reads the file, so the checks below see what was saved and not
    // what the shared object holds in memory.
    TFileConfig reread;
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetString(keys::kAutoLoginSite), std::string("Demo"));
    QCOMPARE(reread.GetString(keys::kAutoLoginUser), std::string("1001"));
    QCOMPARE(reread.GetInt(keys::kRememberPass), 1);
    // This came from the last line of the damaged file, which has no line end and is read all the
    // same.
    QCOMPARE(reread.GetInt(keys::kNextChatFocus), 0);
    // Defaults fill in what the file lacked.
    QCOMPARE(reread.GetInt(keys::kSoundNewMsg), 1);
  }

  void TraceSetting() {
    GetAppConfig().SetInt(keys::kTrace, 1);
    TLoadForm form;
    // Switched off after construction, so that the trace found on below can come from
    // PrepareLoginPass() alone.
    form.GetClient().SetTrace(false);
    form.PrepareLoginPass();
    QVERIFY(form.GetClient().Trace());
  }

  void NoAutoLoginWhileTheSameOperatorRuns() {
    RememberLogin("demo", "1001", "demo123", 1);
    // Holding the lock in this process plays the other console. The remembered login would
    // otherwise start by itself; now it is filled in and left for the operator to confirm.
    ConsoleInstanceLock other;
    QVERIFY(other.Acquire("demo", "1001"));
    TLoadForm form;
    form.PrepareLoginPass();
    QVERIFY(!form.LoginForm()->LoggingIn());
    QCOMPARE(form.LoginForm()->edt_user->text(), QStringLiteral("demo:1001"));
    QCOMPARE(form.LoginForm()->edt_pass->text(), QStringLiteral("demo123"));
  }

  void ProxyAtStartNeedsANumericPort() {
    TFileConfig& config = GetAppConfig();
    config.SetInt(keys::kProxy, 1);
    config.SetString(keys::kProxyServer, "proxy.local");
    config.SetString(keys::kProxyPort, "31x");
    TLoadForm form;
    // Gives the application-wide proxy a known state, so that NoProxy after the port "31x" shows
    // the refusal and not a leftover.
    form.GetClient().ClearProxy();
    form.ApplyStartProxy();
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    config.SetString(keys::kProxyPort, "3128");
    form.ApplyStartProxy();
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.local"));
    QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(3128));
    // The proxy belongs to the whole process; left set, it would reach the tests that follow.
    form.GetClient().ClearProxy();
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
  }

  // AfterLoginDialog() turns the way the dialog ended into the loop's next step: 0 for another
  // pass, -1 for the end. The third outcome, 1 for an opened console, needs a real login and is
  // checked in the next test.
  void OutcomesOfTheDialog() {
    TLoadForm form;
    form.PrepareLoginPass();
    TLoginForm* login = form.LoginForm();
    login->show();
    login->lbl_regClick();
    QCOMPARE(form.AfterLoginDialog(), 0);  // shown again
    login->show();
    login->close();
    QCOMPARE(form.AfterLoginDialog(), -1);  // cancelled: the program ends
  }

  void AutoLoginFromRememberedValuesOpensTheConsole() {
    if (simUrl.isEmpty()) QSKIP("velquor-sim is not built");
    RememberLogin("demo", "1002", "demo123", 1);
    int made = 0;
    bool firstRunSeen = false;
    // A bare widget takes the place of the console window. The lambda refers to local variables,
    // so it has to be removed before the test ends.
    TLoadForm::SetConsoleFactory([&](TLoadForm&, bool firstRun) -> QWidget* {
      ++made;
      firstRunSeen = firstRun;
      return new QWidget;
    });
    TLoadForm form;
    form.PrepareLoginPass();
    TLoginForm* login = form.LoginForm();
    // The login is already under way when the pass has been prepared, before the dialog is shown.
    QVERIFY(login->LoggingIn());
    login->show();
    QTRY_VERIFY_WITH_TIMEOUT(login->LoggedIn(), 30000);
    // The dialog hides itself some time after the login succeeded, so this needs its own wait;
    // AfterLoginDialog() is called once it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!login->isVisible(), 5000);
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(form.AfterLoginDialog(), 1);
    QCOMPARE(made, 1);
    // RememberLogin() leaves the first-run setting alone, so the value from the reset settings
    // reaches the factory.
    QVERIFY(firstRunSeen);
    QVERIFY(form.MainForm());
    QVERIFY(form.MainForm()->isVisible());
    // From now on a second start of this operator would not log in by itself.
    QVERIFY(ConsoleInstanceLock::IsRunning("demo", "1002"));
    TLoadForm::SetConsoleFactory(nullptr);
    // Closing the start-up window also lets go of the console and the login dialog.
    form.close();
    QVERIFY(!form.MainForm());
    QVERIFY(!form.LoginForm());
  }

 private:
  // Declared first, so the temporary home exists before the other members and is removed after the
  // simulator has stopped.
  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  QString simUrl;
};

QTEST_MAIN(LoadFormTest)
#include "load_form_test.moc"
