// The tool windows as the program wires them: the console's screen capture opens the capture window and
// reports what it did; start-up opens the debug window after the console only when "general/DebugServer" is
// 1, hands it the console's update timer and destroys it at exit; the login asks for the clipboard's debug
// URL under the same key.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "support/sim_process.h"
#include "ui/app/console_seams.h"
#include "ui/app/load_form.h"
#include "ui/app/login_form.h"
#include "ui/console/console_update_prompt.h"
#include "ui/console/console_window.h"
#include "ui/console/customer_form.h"
#include "ui/tools/debug_form.h"
#include "ui/tools/screen_snap_form.h"
#include "ui/tools/tool_windows.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

TScreenSnapForm* OpenSnapForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TScreenSnapForm*>(w); form && form->isVisible()) return form;
  }
  return nullptr;
}

// With both flags set, the login form starts logging in by itself. The password goes through
// SetProtectedValue and not SetString like the other values. Save() comes last so that the stored
// settings hold the full set.
void RememberLogin(const std::string& site, const std::string& oplogin, const std::string& password) {
  TFileConfig& config = GetAppConfig();
  config.SetInt(keys::kRememberPass, 1);
  config.SetInt(keys::kAutoLogin, 1);
  config.SetString(keys::kAutoLoginSite, site);
  config.SetString(keys::kAutoLoginUser, oplogin);
  SetProtectedValue(config, keys::kAutoLoginPass, password);
  config.Save();
}

}  // namespace

class ToolWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(QString::fromStdString(home.Root())));
    // This SimProcess comes from support/sim_process.h and takes the program and its arguments in
    // the constructor.
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{"--push-hold", "1"});
    // Set before a form is created, so that the login goes to the simulator.
    setenv("VELQUOR_SERVER_URL", sim->BaseUrl().c_str(), 1);
    InstallConsoleWindow();
    InstallToolWindows();
    TScreenSnapForm::SetScreenGrabber([] {
      QImage picture(640, 480, QImage::Format_RGB32);
      picture.fill(Qt::darkGreen);
      return std::vector<ScreenPicture>{{picture, QRect(0, 0, 640, 480)}};
    });
  }

  void cleanupTestCase() {
    TScreenSnapForm::SetScreenGrabber(nullptr);
    // The factories are static and would otherwise outlast this test object.
    TLoadForm::SetConsoleFactory(nullptr);
    TLoadForm::SetDebugWindowFactory(nullptr);
    sim.reset();
  }

  // Runs before each test function and data row, so a debug key set by one row does not carry over
  // to the next.
  void init() { home.ResetSettings(); }

  void screenCaptureReportsSendAndCancel() {
    struct Done {
      int calls = 0;
      bool ok = false;
      std::string path;
    } done;
    // Counts the calls, so a result reported twice fails the test as well as one not reported.
    auto record = [&done](bool ok, const std::string& path) {
      ++done.calls;
      done.ok = ok;
      done.path = path;
    };

    std::unique_ptr<ScreenCaptureTool> tool = MakeScreenCaptureTool();
    QVERIFY(dynamic_cast<ScreenSnapTool*>(tool.get()) != nullptr);
    tool->Capture(nullptr, record);
    // Looked up without waiting: Capture() called directly has the window open when it returns.
    QPointer<TScreenSnapForm> form = OpenSnapForm();
    QVERIFY(form);
    form->img1MouseDown(QPoint(10, 10));
    // From (10, 10) to (74, 58) is 64 x 48, the size expected of the saved file.
    form->img1MouseMove(QPoint(74, 58));
    form->img1MouseUp();
    QTest::mouseClick(form->SendButton(), Qt::LeftButton);
    // The result is in before mouseClick() returns; just the form's deletion is waited for.
    QCOMPARE(done.calls, 1);
    QVERIFY(done.ok);
    QCOMPARE(QImage(QString::fromStdString(done.path)).size(), QSize(64, 48));
    QTRY_VERIFY(form.isNull());

    // Cleared so that the cancel is counted from zero and its empty path is not left over from the
    // send.
    done = {};
    tool->Capture(nullptr, record);
    form = OpenSnapForm();
    QVERIFY(form);
    QTest::keyClick(form.data(), Qt::Key_Escape);
    QCOMPARE(done.calls, 1);
    QVERIFY(!done.ok);
    QVERIFY(done.path.empty());
    QTRY_VERIFY(form.isNull());
  }

  void debugWindowOnlyWithTheKey_data() {
    QTest::addColumn<int>("debugServer");
    QTest::addColumn<int>("trace");
    QTest::newRow("key absent") << 0 << 0;
    QTest::newRow("key 1") << 1 << 0;
    QTest::newRow("key 1 with trace") << 1 << 1;
  }
  void debugWindowOnlyWithTheKey() {
    QFETCH(int, debugServer);
    QFETCH(int, trace);
    RememberLogin("demo", "1002", "demo123");
    if (debugServer) GetAppConfig().SetInt(keys::kDebugServer, 1);
    GetAppConfig().SetInt(keys::kTrace, trace);
    GetAppConfig().Save();
    // What the developer copied last: the login hands it to the service as a debug request.
    QGuiApplication::clipboard()->setText(QStringLiteral("http://dev.example/project/ping.php?dbg=login"));
    const uint64_t mark = sim->Control("requests")["last"].get<uint64_t>();

    auto form = std::make_unique<TLoadForm>();
    form->PrepareLoginPass();
    TLoginForm* login = form->LoginForm();
    QVERIFY(login->LoggingIn());
    login->show();
    QTRY_VERIFY_WITH_TIMEOUT(login->LoggedIn(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!login->isVisible(), 5000);
    QCOMPARE(form->AfterLoginDialog(), 1);
    auto* console = qobject_cast<TCustomerForm*>(form->MainForm());
    QVERIFY(console);
    QVERIFY(console->isVisible());

    const auto pings = sim->Requests("/ping.php", mark);
    if (!debugServer) {
      QVERIFY(form->DebugForm() == nullptr);
      QVERIFY(pings.empty());
      form->close();
      return;
    }
    QCOMPARE(pings.size(), size_t(1));
    QCOMPARE(pings[0]["params"]["dbg"].get<std::string>(), std::string("login"));

    QPointer<TDebugForm> debug = qobject_cast<TDebugForm*>(form->DebugForm());
    QVERIFY(debug);
    QVERIFY(debug->isVisible());
    QVERIFY(debug->parentWidget() == nullptr);
    QCOMPARE(debug->windowTitle(), QString::fromUtf8(trace ? "1002 DebugServer trace" : "1002 DebugServer"));
    // The update buttons work on the console's update timer.
    QTimer* updateTimer = console->Update()->Timer();
    QTest::mouseClick(debug->StopUpdateButton(), Qt::LeftButton);
    QVERIFY(!updateTimer->isActive());
    QTest::mouseClick(debug->StartUpdateButton(), Qt::LeftButton);
    QVERIFY(updateTimer->isActive());

    form->close();
    QVERIFY(debug.isNull());
  }

 private:
  // Declared before the simulator, so the temporary home is destroyed after it.
  test::UiTempHome home;
  std::unique_ptr<test::SimProcess> sim;
};

QTEST_MAIN(ToolWindowsTest)
#include "tool_windows_test.moc"
