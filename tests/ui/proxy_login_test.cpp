// The console behind a proxy that wants a password: a real tinyproxy, the service reachable only through it
// (under a host name only the proxy resolves). The right password logs in, chats, fetches the update reply
// and loads a web view; a wrong one, or a proxy that is not there, is named as the cause; the password
// reaches no file.
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstring>
#include <filesystem>

#include <sodium.h>

#include "app/app_config.h"
#include "app/proxy_settings.h"
#include "net/auto_update.h"
#include "session/client.h"
#include "session/update_service.h"
#include "support/log_capture.h"
#include "support/sim_process.h"
#include "support/tiny_proxy.h"
#include "ui/app/config_form.h"
#include "ui/app/login_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_wrapper.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr char kServiceHost[] = "velquor-service.test";
constexpr char kProxyUser[] = "opsproxy";
constexpr char kProxyPass[] = "Pr0xyPa55word";
constexpr int kWait = 30000;

QString U(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

class ProxyLoginTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH,
                                             std::vector<std::string>{"--public-host", kServiceHost});
    proxy = std::make_unique<test::TinyProxy>(kProxyUser, kProxyPass, kServiceHost);
    serviceUrl = "http://" + std::string(kServiceHost) + ":" + std::to_string(sim->Port());
    setenv("VELQUOR_SERVER_URL", serviceUrl.c_str(), 1);
    invoker = new QtMainThreadInvoker(this);
    Client::SetMainThreadInvoker(invoker);
  }

  void cleanupTestCase() {
    Client::Instance().ClearProxy();
    if (invoker) invoker->Shutdown();
    proxy.reset();
    sim.reset();
  }

  void init() {
    home.ResetSettings();
    boxes.shown.clear();
    boxes.offered.clear();
    boxes.offerAnswer = false;
    Client::Instance().SetServer(serviceUrl);
  }

  void WrongPasswordOrPortNamesTheProxy_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("wrongPort");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "not-the-password" << false
                                    << U("代理服务器拒绝了连接，请检查代理设置中的用户名和密码。");
    QTest::newRow("no password") << "" << false
                                 << U("代理服务器拒绝了连接，请检查代理设置中的用户名和密码。");
    QTest::newRow("nothing at the port")
        << kProxyPass << true << U("无法通过代理服务器连接，请检查代理设置中的服务器地址和端口。");
  }

  void WrongPasswordOrPortNamesTheProxy() {
    QFETCH(QString, password);
    QFETCH(bool, wrongPort);
    QFETCH(QString, message);
    UseProxy(password.toStdString(), wrongPort ? ClosedPort() : proxy->Port());
    TLoginForm form(Client::Instance());
    int configOpened = 0;
    form.SetConfigRunner([&](TConfigForm&) { ++configOpened; });
    boxes.offerAnswer = true;
    form.show();
    form.edt_user->setText(QStringLiteral("demo:1001"));
    form.edt_pass->setText(QStringLiteral("demo123"));
    QTest::mouseClick(form.btn_login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), kWait);
    QCOMPARE(boxes.LastText(), message);
    // The network settings are the box's own button away.
    QCOMPARE(boxes.offered, QVector<QString>{U("网络设置")});
    QCOMPARE(configOpened, 1);
    QVERIFY(!form.LoggedIn());
    QVERIFY(form.btn_login->isEnabled());
  }

  void RightPasswordLogsInChatsAndUpdates() {
    UseProxy(kProxyPass, proxy->Port());
    Client& client = Client::Instance();
    test::LogCapture log;
    {
      TLoginForm form(client);
      form.show();
      form.edt_user->setText(QStringLiteral("demo:1001"));
      form.edt_pass->setText(QStringLiteral("demo123"));
      QTest::mouseClick(form.btn_login, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(form.LoggedIn(), kWait);
      QVERIFY(boxes.shown.isEmpty());
    }
    // Discovery handed out the private name: everything after it went through the proxy as well.
    QCOMPARE(client.ServerUrl(), serviceUrl);
    // The visitor comes only after the full list is in: a list answered before the visitor arrived would
    // otherwise replace the model after the push channel had already brought the visitor and the call.
    struct ListWatch : ClientObserver {
      int lists = 0;
      void OnVisitorList(const VisitorListEvent&) override { ++lists; }
    } watch;
    client.RegisterWindow(&watch);
    client.StartKeepalive();
    client.RequestVisitorList();
    QTRY_VERIFY_WITH_TIMEOUT(watch.lists > 0, kWait);
    client.UnregisterWindow(&watch);

    // A visitor asks, the operator accepts and answers, the visitor writes back.
    const std::string vid = sim->Control("visitors", {{"site", "demo"}})["vid"];
    sim->Control("visitors/" + vid + "/call", {{"question", "在吗？"}});
    auto find = [&] { return client.VisitorByVid(vid); };
    QTRY_VERIFY2_WITH_TIMEOUT(find() && find()->state == VisitorCalling, proxy->Log().c_str(), kWait);
    client.AcceptChat(*find());
    QTRY_VERIFY_WITH_TIMEOUT(find()->state == VisitorChatMine, kWait);
    client.SendMsg(*find(), "<div>您好，请问有什么可以帮您？</div>");
    QTRY_VERIFY_WITH_TIMEOUT(!sim->Requests("/c/asendmsg.php").empty(), kWait);
    sim->Control("visitors/" + vid + "/message", {{"msg", "有43码吗？"}});
    auto visitorWrote = [&] {
      if (!find()->CurrentChat()) return false;
      for (const std::string& entry : find()->CurrentChat()->transcript)
        if (Contains(entry, "有43码吗？")) return true;
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(visitorWrote(), kWait);

    // A file goes out as a streamed body, which must be sent again once the proxy has asked for the password.
    const std::string sent = home.Root() + "/price-list.txt";
    test::WriteFile(sent, "43码有货");
    client.SendFile(*find(), sent);
    QTRY_VERIFY2_WITH_TIMEOUT(!sim->Control("files")["files"].empty(), proxy->Log().c_str(), kWait);

    // The update service gives the updater the workers' proxy: the update reply comes only that way.
    UpdateSettings settings;
    settings.programFolder = home.Root() + "/app";
    settings.replyPath = settings.programFolder + "/velquor.up.ini";
    settings.workingFolder = settings.programFolder;
    settings.runningVersion = "1.0.0.1";
    settings.config = &GetAppConfig();
    auto owned = std::make_unique<AutoUpdate>(*invoker, settings);
    AutoUpdate& updater = *owned;
    UpdateService service(client, std::move(owned));
    service.Check();
    QTRY_VERIFY_WITH_TIMEOUT(!updater.Busy(), kWait);
    QVERIFY(Contains(test::ReadFile(settings.replyPath), "[velquor]"));

    // A web view answers the proxy's request for the password itself.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     static_cast<quint16>(proxy->Port())));
    {
      QWebEngineView view;
      TBrowserWrapper wrapper(&view);
      bool finished = false, ok = false;
      connect(view.page(), &QWebEnginePage::loadFinished, this, [&](bool result) {
        finished = true;
        ok = result;
      });
      view.load(QUrl(QString::fromStdString(serviceUrl + "/")));
      QTRY_VERIFY_WITH_TIMEOUT(finished, kWait);
      QVERIFY(ok);
      QVERIFY(!view.page()->title().isEmpty());
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // Requests carried Proxy-Authorization; the log shows only its scheme.
    const std::string basic = Base64(std::string(kProxyUser) + ":" + kProxyPass);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Root())) {
      if (!entry.is_regular_file()) continue;
      std::string content = test::ReadFile(entry.path().string());
      QVERIFY2(!Contains(content, kProxyPass), entry.path().c_str());
      QVERIFY2(!Contains(content, basic), entry.path().c_str());
    }
    QVERIFY(log.Contains("Net", "Proxy-Authorization: Basic ****"));
    for (const test::LogLine& line : log.Lines()) {
      QVERIFY(!Contains(line.text, kProxyPass));
      QVERIFY(!Contains(line.text, basic));
    }
    QVERIFY(Contains(proxy->Log(), "/c/asendmsg.php"));
  }

 private:
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  static std::string Base64(const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
  }

  // A loopback port nothing listens on.
  static int ClosedPort() { return 1; }

  void UseProxy(const std::string& password, int port) {
    TFileConfig& config = GetAppConfig();
    config.SetInt(keys::kProxy, 1);
    config.SetString(keys::kProxyServer, "127.0.0.1");
    config.SetString(keys::kProxyPort, std::to_string(port));
    config.SetString(keys::kProxyUser, kProxyUser);
    SetProtectedValue(config, keys::kProxyPass, password);
    config.Save();
    Client::Instance().SetProxy(ProxySettingsFromConfig(config));
  }

  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<test::TinyProxy> proxy;
  std::string serviceUrl;
  QtMainThreadInvoker* invoker = nullptr;
};

QTEST_MAIN(ProxyLoginTest)
#include "proxy_login_test.moc"
