// The login dialog: the name and password checks, the start of a login, the outcomes the Client reports, the
// stored login, cancelling, the network settings and the password page.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "app/app_config.h"
#include "protocol/out_packet.h"
#include "session/client.h"
#include "support/packets.h"
#include "support/recording_session_net.h"
#include "support/sim_process.h"
#include "ui/app/config_form.h"
#include "ui/app/login_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_utils.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

// A Client whose requests go nowhere: the test plays the network.
struct RecordedClient {
  // The plain pointer is taken before the move, because afterwards the Client owns the recording.
  // It is valid as long as the client lives.
  RecordedClient() {
    auto recording = std::make_unique<test::RecordingSessionNet>();
    net = recording.get();
    client = std::make_unique<Client>(std::move(recording));
  }
  // Fails the oldest request the way the workers report it.
  void FailFirstRequest() {
    // TakeFirst() removes the request from the record, so a second call fails the next one. The
    // packet is handled within this call, which is why tests can check the dialog right after it
    // without waiting.
    InPacketList list;
    list.push_back(std::make_unique<InTimeoutPacket>(net->TakeFirst()));
    client->ProcessPackets(list);
  }
  test::RecordingSessionNet* net;
  std::unique_ptr<Client> client;
};

// True when all six controls are enabled; a false result says that at least one is not. The close
// button is left out because it stays usable during a login, where it cancels.
bool ControlsEnabled(TLoginForm& form) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{form.btn_login, form.edt_user, form.edt_pass, form.chk_autologin,
                                       form.btnNetConfig, form.chk_rememberpass})
    if (!w->isEnabled()) return false;
  return true;
}

}  // namespace

class LoginFormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
#ifdef VELQUOR_SIM_PATH
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{});
    simUrl = QString::fromStdString(sim->BaseUrl());
    setenv("VELQUOR_SERVER_URL", sim->BaseUrl().c_str(), 1);
    invoker = new QtMainThreadInvoker(this);
    // Installed before a test first asks for Client::Instance(). The recorded clients do without
    // it, since their packets are processed on the calling thread.
    Client::SetMainThreadInvoker(invoker);
#endif
  }

  void cleanupTestCase() {
    // Null when the simulator is not configured. It is shut down while the simulator still runs,
    // and deleted later by its QObject parent.
    if (invoker) invoker->Shutdown();
    sim.reset();
  }

  // Runs before each data row too, so a count of shown boxes refers to that row alone.
  void init() {
    home.ResetSettings();
    boxes.shown.clear();
  }

  void CaptionNamesTheLogin() {
    RecordedClient rc;
    TLoginForm form(*rc.client);
    QCOMPARE(form.windowTitle(), U("登录 VelQuor在线客服"));
  }

  // A row with a message is a refused one: the test stops after checking the message, so its site
  // and oplogin stay empty. shownName is checked for both kinds.
  void NameAndPasswordChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("oplogin");
    QTest::newRow("two characters") << "ab"
                                    << "123456" << U("用户名太短") << "ab"
                                    << ""
                                    << "";
    // Length is counted in bytes of the service's encoding, not in characters or UTF-8 bytes. "中"
    // counts 2 and is refused like "ab"; in UTF-8 it would be 3 and pass.
    QTest::newRow("one Chinese character is two bytes")
        << U("中") << "123456" << U("用户名太短") << U("中") << ""
        << "";
    QTest::newRow("five-character password") << "abc"
                                             << "12345" << U("密码太短") << "abc"
                                             << ""
                                             << "";
    // Without a colon the whole name serves twice, as site and as operator: "abc" logs in as abc
    // at abc.
    QTest::newRow("three characters, no colon") << "abc"
                                                << "123456"
                                                << ""
                                                << "abc"
                                                << "abc"
                                                << "abc";
    // Two characters but 2 + 1 = 3 bytes, which just reaches the minimum for a name.
    QTest::newRow("Chinese character and a letter") << U("中a") << "123456"
                                                    << "" << U("中a") << U("中a") << U("中a");
    // The field is rewritten with an ASCII colon and keeps its capitals, "DEMO:Op1"; the user
    // object gets the lowered parts "demo" and "op1".
    QTest::newRow("full-width colon, upper case") << U("DEMO：Op1") << "123456"
                                                  << ""
                                                  << "DEMO:Op1"
                                                  << "demo"
                                                  << "op1";
    // A colon with nothing after it leaves the operator empty. The site is not used twice here,
    // and the login still starts.
    QTest::newRow("name ending in a colon") << "demo:"
                                            << "123456"
                                            << ""
                                            << "demo:"
                                            << "demo"
                                            << "";
    // Three characters of two bytes each make 6, the shortest password accepted; "12345" above has
    // 5 and is refused.
    QTest::newRow("password in Chinese") << "demo:1" << U("密码密") << ""
                                         << "demo:1"
                                         << "demo"
                                         << "1";
  }

  void NameAndPasswordChecks() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, shownName);
    QFETCH(QString, site);
    QFETCH(QString, oplogin);
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    form.edt_user->setText(name);
    form.edt_pass->setText(password);
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QCOMPARE(form.edt_user->text(), shownName);
    if (!message.isEmpty()) {
      QCOMPARE(boxes.shown.size(), 1);
      QCOMPARE(boxes.LastText(), message);
      QVERIFY(!form.LoggingIn());
      QVERIFY(rc.net->sent.empty());
      return;
    }
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(form.LoggingIn());
    QVERIFY(!ControlsEnabled(form));
    QVERIFY(form.lbl_status->isVisible());
    QCOMPARE(QString::fromStdString(rc.client->CurrentUser().site), site);
    QCOMPARE(QString::fromStdString(rc.client->CurrentUser().oplogin), oplogin);
    QCOMPARE(QString::fromStdString(rc.client->CurrentUser().password), password);
    QVERIFY(std::find(rc.net->calls.begin(), rc.net->calls.end(), "Start") != rc.net->calls.end());
    QCOMPARE(rc.net->sent.size(), size_t(1));  // the server discovery
  }

  // A login has two stages that can time out, the discovery and the login request itself. Both
  // must end in the same message.
  void FailedRequestsShowTimeout() {
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    // The discovery fails.
    form.StartLogin("demo", "1001", "demo123");
    rc.FailFirstRequest();
    QCOMPARE(boxes.LastText(), U("登录超时，请重试。"));
    // The box carries the dialog's own title as its caption.
    QCOMPARE(boxes.shown.back().caption, form.windowTitle());
    QVERIFY(!form.LoggingIn());
    QVERIFY(ControlsEnabled(form));
    QVERIFY(!form.lbl_status->isVisible());
    // The login request fails.
    form.StartLogin("demo", "1001", "demo123");
    // StartLogin() has just sent another discovery request. It is dropped from the record so that
    // the oldest request, the one FailFirstRequest() takes, is the one Login() sends next.
    rc.net->sent.clear();
    rc.client->Login();
    rc.FailFirstRequest();
    // One box for each failure: the second attempt adds exactly one.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.LastText(), U("登录超时，请重试。"));
  }

  // The address comes with the service's refusal. Only http and https ones are handed to the
  // external browser; for the script and file rows the message is shown and nothing is opened.
  void RefusedLoginShowsMessageAndOpensOnlyWebUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("no url") << "" << false;
    QTest::newRow("http") << "http://127.0.0.1:1/reg/getpassword.php" << true;
    QTest::newRow("https") << "https://example.com/help" << true;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
  }

  void RefusedLoginShowsMessageAndOpensOnlyWebUrls() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    QList<QUrl> seen;
    // The opener is static and refers to a local list, so it is removed again before the checks,
    // any of which may leave the test early.
    BrowserUtils::SetExternalOpener([&seen](const QUrl& u) { seen << u; });
    form.StartLogin("demo", "1001", "demo123");
    InPacketList list;
    // The refusal arrives while the discovery is still unanswered, and the dialog must act on it
    // in that state too.
    list.push_back(test::PacketOf(
        test::LoginRefused{.message = "工号不存在，请检查后重试。", .url = url.toStdString()}));
    rc.client->ProcessPackets(list);
    BrowserUtils::SetExternalOpener(nullptr);
    QCOMPARE(boxes.LastText(), U("工号不存在，请检查后重试。"));
    QCOMPARE(seen.size(), opened ? 1 : 0);
    if (opened) QCOMPARE(seen[0].toString(), url);
    QVERIFY(!form.LoggingIn());
    QVERIFY(ControlsEnabled(form));
  }

  void CancelDuringLoginIgnoresLaterReplies() {
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    form.StartLogin("demo", "1001", "demo123");
    // During a login this button cancels: the dialog stays open and its controls come back, ready
    // for another attempt.
    QTest::mouseClick(form.btn_close, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(!form.LoggingIn());
    QVERIFY(!form.Closed());
    QVERIFY(ControlsEnabled(form));
    // The cancelled request is still in the record. Its late failure must not bring up the timeout
    // message over a dialog that no longer waits.
    rc.FailFirstRequest();
    QVERIFY(boxes.shown.isEmpty());
    // Without a login running the same button closes the dialog.
    QTest::mouseClick(form.btn_close, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QVERIFY(form.Closed());
  }

  void LinkedCheckBoxesAndShow() {
    // Just the automatic login is set, yet both boxes must come up ticked.
    GetAppConfig().SetInt(keys::kAutoLogin, 1);
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    QVERIFY(form.chk_autologin->isChecked());
    QVERIFY(form.chk_rememberpass->isChecked());
    // The boxes keep one rule: automatic login requires a remembered password. Clearing the
    // password box clears the other, and ticking automatic login ticks the password box again.
    form.chk_rememberpass->click();
    QVERIFY(!form.chk_autologin->isChecked());
    form.chk_autologin->click();
    QVERIFY(form.chk_rememberpass->isChecked());
    QCOMPARE(form.edt_pass->echoMode(), QLineEdit::Password);
    QVERIFY(form.lbl_reg->isHidden());
    QVERIFY(form.lbl_help->isHidden());
    QVERIFY(form.lbl_status->isHidden());
    QCOMPARE(form.lblver->text(), QStringLiteral("velquor-") + QString::fromStdString(VersionText()));
  }

  void NetworkSettingsSetOrClearTheProxy() {
    RecordedClient rc;
    TLoginForm form(*rc.client);
    form.show();
    bool onlyNetwork = false;
    // Takes the place of the operator in the settings dialog; it runs inside the click on
    // btnNetConfig, so the effects can be checked directly after that click.
    form.SetConfigRunner([&onlyNetwork](TConfigForm& config) {
      for (int i = 0; i < config.pages->count(); ++i)
        onlyNetwork = config.pages->isTabVisible(i) == (i == TConfigForm::PageNetwork);
      // A click toggles. On the first run it ticks the proxy; on the second the dialog starts from
      // the saved value 1, so the same runner unticks it.
      config.chkProxy->click();
      config.edtProxyServer->setText(QStringLiteral("proxy.local"));
      config.edtProxyPort->setText(QStringLiteral("3128"));
      config.btnOk->click();
    });
    form.btnNetConfig->click();
    QVERIFY(onlyNetwork);
    // Host and port reach the network layer from the two separate fields, "proxy.local" and
    // "3128".
    QCOMPARE(rc.net->calls.back(), std::string("SetProxy proxy.local:3128"));
    QCOMPARE(GetAppConfig().GetInt(keys::kProxy), 1);
    // Unticked again: the proxy goes.
    form.btnNetConfig->click();
    QCOMPARE(rc.net->calls.back(), std::string("ClearProxy"));
  }

  void PasswordPageOpensInTheBrowser() {
    RecordedClient rc;
    rc.client->SetServer("http://127.0.0.1:1");
    TLoginForm form(*rc.client);
    QList<QUrl> opened;
    BrowserUtils::SetExternalOpener([&opened](const QUrl& url) { opened << url; });
    form.lbl_getpassword->linkActivated(QStringLiteral("#"));
    BrowserUtils::SetExternalOpener(nullptr);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].toString(), QStringLiteral("http://127.0.0.1:1/reg/getpassword.php"));
  }

  // ---- against the simulator

  void SuccessStoresTheLogin_data() {
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember the password") << true;
    QTest::newRow("do not remember") << false;
  }

  void SuccessStoresTheLogin() {
    QFETCH(bool, remember);
    RequireSim();
    GetAppConfig().SetInt(keys::kRememberPass, remember ? 1 : 0);
    TLoginForm form(Client::Instance());
    form.show();
    // Typed in capitals to show that the stored site is the lowered one, "demo".
    form.edt_user->setText(QStringLiteral("DEMO:1001"));
    form.edt_pass->setText(QStringLiteral("demo123"));
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.LoggedIn(), 30000);
    // The visitor list is asked for with the login, so that the console window finds it when it opens.
    QTRY_VERIFY_WITH_TIMEOUT(Client::Instance().VisitorListSinceLogin(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
    QVERIFY(form.Closed());
    QVERIFY(boxes.shown.isEmpty());
    // Reads the file through a fresh object, so the checks prove that the login was saved to disk.
    TFileConfig reread;
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetString(keys::kAutoLoginSite), std::string("demo"));
    QCOMPARE(reread.GetString(keys::kAutoLoginUser), std::string("1001"));
    QCOMPARE(reread.GetInt(keys::kRememberPass), remember ? 1 : 0);
    // Site and operator are stored in both rows; the choice affects the password alone, which is
    // left empty when it is not to be remembered.
    const std::string stored = reread.GetString(keys::kAutoLoginPass);
    if (remember) {
      // rfind with position 0 tests for a prefix: the stored value starts with the protection
      // marker, and it gives back "demo123" when read through GetProtectedValue.
      QVERIFY(stored.rfind(std::string(kProtectedMarker), 0) == 0);
      QCOMPARE(GetProtectedValue(reread, keys::kAutoLoginPass), std::string("demo123"));
    } else {
      QCOMPARE(stored, std::string());
    }
  }

  void WrongPasswordShowsTheServiceMessage() {
    RequireSim();
    TLoginForm form(Client::Instance());
    form.show();
    form.edt_user->setText(QStringLiteral("demo:1001"));
    // Long enough to pass the dialog's own length check, so the refusal has to come from the
    // service.
    form.edt_pass->setText(QStringLiteral("wrong-password"));
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), 30000);
    QCOMPARE(boxes.LastText(), U("密码错误，请重试。"));
    QVERIFY(!form.LoggedIn());
    QVERIFY(ControlsEnabled(form));
  }

  void UnknownSiteIsRefusedByTheDiscovery() {
    RequireSim();
    // Discovery goes to the default address again, as at the first attempt of a run.
    Client::Instance().SetServer(sim->BaseUrl());
    TLoginForm form(Client::Instance());
    form.show();
    // A well-formed name whose site the simulator does not know. The login ends at the discovery,
    // with a different text from that of a wrong password.
    form.edt_user->setText(QStringLiteral("nosuchsite:1001"));
    form.edt_pass->setText(QStringLiteral("demo123"));
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), 30000);
    QCOMPARE(boxes.LastText(), U("登录信息有误，请重试。"));
  }

  void DiscoveryTimeoutShowsTimeout() {
    RequireSim();
    // The simulator drops the connection for this path. The fault covers ten requests, so repeated
    // attempts meet it as well.
    sim->Control("faults", {{"path", "/c/alogin.php"}, {"close", true}, {"count", 10}});
    TLoginForm form(Client::Instance());
    form.show();
    form.edt_user->setText(QStringLiteral("demo:1001"));
    form.edt_pass->setText(QStringLiteral("demo123"));
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), 60000);
    // Lifted before the comparisons, because a failed one returns at once and would leave the
    // fault in place for later tests that use the same simulator.
    sim->Control("faults/clear");
    QCOMPARE(boxes.LastText(), U("登录超时，请重试。"));
    QVERIFY(ControlsEnabled(form));
  }

 private:
  void RequireSim() {
    if (simUrl.isEmpty()) QSKIP("velquor-sim is not built");
  }

  test::UiTempHome home;
  // Lets a message be checked as text; a real modal box would hold up the test until somebody
  // answered it.
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  QString simUrl;
  // Owned by this test object through the QObject parent, so there is no delete for it here.
  QtMainThreadInvoker* invoker = nullptr;
};

QTEST_MAIN(LoginFormTest)
#include "login_form_test.moc"
