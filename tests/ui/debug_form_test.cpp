// The debug window: its caption and controls, what each button asks of the session, and, against
// velquor-sim with the real network workers, pausing and resuming the keep-alive and push polling, the ping,
// the debug URL and the end of the debug mode.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app_config.h"
#include "app/proxy_settings.h"
#include "net/net.h"
#include "net/send_thread.h"
#include "session/client.h"
#include "support/client_model.h"
#include "support/login_watcher.h"
#include "support/recording_session_net.h"
#include "support/sim_process.h"
#include "support/temp_home.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/tools/debug_form.h"

using velquor::Client;
using velquor::TDebugForm;
using velquor::test::RecordingSessionNet;
using velquor::test::SimProcess;

namespace {

// The session's network facade over a Net the test can look into (the send worker's read timeout).
class VisibleNet : public velquor::SessionNet, private velquor::KeepaliveRequester {
 public:
  // Registered in the body, when the mutex and the callback already exist, since the net may ask
  // for a round from then on.
  VisibleNet(velquor::MainThreadInvoker& invoker, velquor::NetSettings settings) : net(invoker, settings) {
    net.SetKeepaliveRequester(this);
  }
  // Withdrawn before any member is destroyed, so that no round can reach a mutex or callback that
  // is gone.
  ~VisibleNet() override { net.SetKeepaliveRequester(nullptr); }
  void SetOnPackets(PacketsHandler handler) override {
    // The wrapper lets an empty handler be set: packets are then dropped, where calling an empty
    // std::function would throw.
    net.SetOnPackets([handler = std::move(handler)](velquor::InPacketList packets) {
      if (handler) handler(packets);
    });
  }
  // Shares its lock with KeepaliveOnce, so replacing the callback waits for a round in progress to
  // end. A round must not call this itself, because the mutex is not recursive and it would block
  // forever.
  void SetOnKeepalive(std::function<void()> round) override {
    std::lock_guard<std::mutex> lock(mutex);
    keepalive = std::move(round);
  }
  void SetServerUrl(const std::string& url) override { net.SetServerUrl(url); }
  void Send(std::unique_ptr<velquor::OutPacket> packet) override { net.Send(std::move(packet)); }
  void Start() override { net.Start(); }
  void StartPush() override { net.StartPush(); }
  void StopPush() override { net.StopPush(); }
  void StartKeeplive() override { net.StartKeeplive(); }
  void StopKeeplive() override { net.StopKeeplive(); }
  void SetProxy(const velquor::ProxySettings& proxy) override { net.SetProxy(proxy); }
  void ClearProxy() override { net.ClearProxy(); }
  void SetSendReadTimeout(int ms) override { net.SetSendReadTimeout(ms); }
  void SetCookie(const std::string& cookie) override { net.SetCookie(cookie); }
  void SetPushChannel(const std::string& id) override { net.SetPushChannel(id); }
  void SetPushPause(int ms) override { net.SetPushPause(ms); }

  // Public so that a test can read the send worker's timeout, which the facade offers only to set.
  velquor::Net net;

 private:
  void KeepaliveOnce() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (keepalive) keepalive();
  }
  std::mutex mutex;
  std::function<void()> keepalive;
};

// Takes the packet out, so a second call sees the next one and the list can be checked for
// emptiness afterwards. When nothing was sent, the placeholder makes the comparison fail with a
// readable text instead of reading a null pointer.
std::string FirstSentPath(RecordingSessionNet& net) {
  auto packet = net.TakeFirst();
  return packet ? packet->path : std::string("(nothing)");
}

// Keeps the event loop running, so replies and callbacks are still delivered during the wait.
void Wait(int ms) {
  QTest::qWait(ms);
}

}  // namespace

class DebugFormTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<velquor::test::TempHome> home;

  struct Recorded {
    RecordingSessionNet* net;
    std::unique_ptr<Client> client;
  };
  Recorded MakeRecordedClient() {
    auto net = std::make_unique<RecordingSessionNet>();
    Recorded recorded{net.get(), std::make_unique<Client>(std::move(net))};
    velquor::test::EditUser(*recorded.client).oplogin = "kf01";
    return recorded;
  }

 private slots:
  void initTestCase() { home = std::make_unique<velquor::test::TempHome>(); }
  void cleanupTestCase() { home.reset(); }

  void captionAndControls() {
    Recorded r = MakeRecordedClient();
    // Set before the window is made, as its caption depends on it. The second window below is made
    // after the switch to 1 and shows "trace".
    velquor::GetAppConfig().SetInt(velquor::keys::kTrace, 0);
    {
      TDebugForm form(*r.client, nullptr);
      QCOMPARE(form.windowTitle(), QString::fromUtf8("kf01 DebugServer"));
      QVERIFY(form.parentWidget() == nullptr);
      QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
      // Equal minimum and maximum sizes mean that the operator cannot resize the window.
      QCOMPARE(form.minimumSize(), QSize(321, 106));
      QCOMPARE(form.maximumSize(), QSize(321, 106));
      QCOMPARE(form.StopPushButton()->text(), QString::fromUtf8("停止定时收消息"));
      QCOMPARE(form.StopPushButton()->toolTip(), QString::fromUtf8("停止定时收消息和保持在线"));
      QCOMPARE(form.StartPushButton()->text(), QString::fromUtf8("启动定时收消息"));
      QCOMPARE(form.StopUpdateButton()->text(), QString::fromUtf8("停止定时升级"));
      QCOMPARE(form.StartUpdateButton()->text(), QString::fromUtf8("启动定时升级"));
      QCOMPARE(form.CleanVisitorSessionButton()->text(), QString::fromUtf8("清理一次服超时"));
      QCOMPARE(form.UrlEdit()->text(), QString::fromUtf8("粘贴全部DebugURL以启动调试模式"));
      QCOMPARE(form.StartDebugModeButton()->text(), QString::fromUtf8("启动调试模式"));
      QCOMPARE(form.StopDebugModeButton()->text(), QString::fromUtf8("停止调试模式"));
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      for (QWidget* child : form.findChildren<QWidget*>()) {
        QVERIFY2(form.rect().contains(child->geometry()), qPrintable(child->objectName()));
      }
    }
    velquor::GetAppConfig().SetInt(velquor::keys::kTrace, 1);
    TDebugForm traced(*r.client, nullptr);
    QCOMPARE(traced.windowTitle(), QString::fromUtf8("kf01 DebugServer trace"));
    // The configuration is shared by the whole program, so the trace is switched off again for the
    // tests that follow.
    velquor::GetAppConfig().SetInt(velquor::keys::kTrace, 0);
  }

  void buttonsAskTheSession() {
    Recorded r = MakeRecordedClient();
    TDebugForm form(*r.client, nullptr);
    auto& calls = r.net->calls;
    // Making the client and the window may already have recorded calls; only those of the clicks
    // are to be compared.
    calls.clear();

    QTest::mouseClick(form.StopPushButton(), Qt::LeftButton);
    // The whole vector is compared, so the order counts as well, and any extra call would fail the
    // test.
    QCOMPARE(calls, (std::vector<std::string>{"StopPush", "StopKeeplive"}));
    calls.clear();
    QTest::mouseClick(form.StartPushButton(), Qt::LeftButton);
    QCOMPARE(calls, (std::vector<std::string>{"StartPush", "StartKeeplive"}));
    calls.clear();

    QTest::mouseClick(form.CleanVisitorSessionButton(), Qt::LeftButton);
    // Packets are recorded apart from the calls. Taking this one out leaves the list empty for the
    // check further down.
    QCOMPARE(FirstSentPath(*r.net), std::string("/ping.php"));

    // The initial text, and anything else without "://", starts nothing.
    QTest::mouseClick(form.StartDebugModeButton(), Qt::LeftButton);
    form.UrlEdit()->setText("dev.example/proj/c/a.php?x=1");
    QTest::mouseClick(form.StartDebugModeButton(), Qt::LeftButton);
    QVERIFY(calls.empty());
    QVERIFY(r.net->sent.empty());

    form.UrlEdit()->setText("http://dev.example/proj/c/a.php?XDEBUG_SESSION_START=1");
    QTest::mouseClick(form.StartDebugModeButton(), Qt::LeftButton);
    // The read timeout is raised to ten minutes for the request that starts debugging. Of the
    // address, the scheme, the host and the first segment "proj" are dropped, which leaves
    // /c/a.php with its query.
    QCOMPARE(calls, (std::vector<std::string>{"SetSendReadTimeout 600000"}));
    QCOMPARE(FirstSentPath(*r.net), std::string("/c/a.php?XDEBUG_SESSION_START=1"));
    calls.clear();

    QTest::mouseClick(form.StopDebugModeButton(), Qt::LeftButton);
    // Both settings are undone: the timeout goes to ten seconds and the debugging cookie gets an
    // empty value.
    QCOMPARE(calls, (std::vector<std::string>{"SetSendReadTimeout 10000", "SetCookie XDEBUG_SESSION="}));
  }

  void updateTimerStopsAndStarts() {
    Recorded r = MakeRecordedClient();
    // Held by a pointer so that it can be destroyed while the window still exists.
    auto timer = std::make_unique<QTimer>();
    // Five minutes, far longer than the test, so the timer does not fire while it runs.
    timer->setInterval(300000);
    timer->start();
    TDebugForm form(*r.client, timer.get());
    QTest::mouseClick(form.StopUpdateButton(), Qt::LeftButton);
    QVERIFY(!timer->isActive());
    QTest::mouseClick(form.StartUpdateButton(), Qt::LeftButton);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 300000);
    // The console window may go first; the buttons then do nothing.
    timer.reset();
    // No check follows these clicks: the test passes if they do not touch the destroyed timer.
    QTest::mouseClick(form.StopUpdateButton(), Qt::LeftButton);
    QTest::mouseClick(form.StartUpdateButton(), Qt::LeftButton);
  }

  // The gesture that once lived on the console's detail tabs: the clipboard's URL, the update held.
  void altClicksOnTheUrlBoxUseTheClipboardAndHoldTheUpdate() {
    Recorded r = MakeRecordedClient();
    QTimer timer;
    timer.setInterval(300000);
    timer.start();
    TDebugForm form(*r.client, &timer);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto& calls = r.net->calls;
    calls.clear();
    QApplication::clipboard()->setText(
        QStringLiteral("http://dev.example/proj/c/a.php?XDEBUG_SESSION_START=1"));
    // Without Alt a click is the box's own.
    QTest::mouseClick(form.UrlEdit(), Qt::RightButton);
    QVERIFY(calls.empty());
    QTest::mouseClick(form.UrlEdit(), Qt::RightButton, Qt::AltModifier);
    QCOMPARE(calls, (std::vector<std::string>{"SetSendReadTimeout 600000"}));
    QCOMPARE(FirstSentPath(*r.net), std::string("/c/a.php?XDEBUG_SESSION_START=1"));
    QVERIFY(!timer.isActive());
    QVERIFY(form.windowTitle().endsWith(QString::fromUtf8("调试模式")));
    calls.clear();
    QTest::mouseClick(form.UrlEdit(), Qt::LeftButton, Qt::AltModifier);
    QCOMPARE(calls, (std::vector<std::string>{"SetSendReadTimeout 10000", "SetCookie XDEBUG_SESSION="}));
    QVERIFY(timer.isActive());
    QCOMPARE(form.windowTitle(), TDebugForm::Caption(*r.client));
  }

  void againstTheSimulator() {
    SimProcess sim(VELQUOR_SIM_PATH, {"--push-hold", "1", "--seed", "3"});
    velquor::QtMainThreadInvoker invoker;
    velquor::NetSettings settings;
    // The short times keep the test quick. The read timeout of 5000 also differs from the 10000
    // that ending the debug mode sets, so the two can be told apart below.
    settings.connectTimeoutMs = 5000;
    settings.readTimeoutMs = 5000;
    settings.pushReadTimeoutMs = 10000;
    settings.retryWaitMs = 100;
    settings.pullPauseMs = 200;
    settings.pushPauseMs = 50;
    auto visible = std::make_unique<VisibleNet>(invoker, settings);
    // Kept before the facade is moved into the client, which owns it from then on.
    VisibleNet* net = visible.get();
    home->SetEnv("VELQUOR_SERVER_URL", sim.BaseUrl().c_str());
    Client client(std::move(visible));
    velquor::test::LoginWatcher watch;
    // Registered before the login is sent, so the reply cannot be missed.
    client.RegisterWindow(&watch);
    client.SetUser(std::make_unique<velquor::User>("demo", "1001", "demo123"));
    client.StartNet();
    client.LoginServer();
    QTRY_VERIFY_WITH_TIMEOUT(watch.Replied(), 15000);
    QVERIFY(watch.ok);

    TDebugForm form(client, nullptr);
    form.show();

    // Both pollers run after "启动定时收消息".
    uint64_t mark = sim.LastRequest();
    QTest::mouseClick(form.StartPushButton(), Qt::LeftButton);
    // Two requests show that the poller repeats; a single one could be a one-off.
    QTRY_VERIFY_WITH_TIMEOUT(sim.Requests("/c/a.php", mark).size() >= 2, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.Requests("/sub.php", mark).size() >= 2, 15000);

    // "停止定时收消息" stops both; a push poll already open is answered first (the hold is 1 s).
    QTest::mouseClick(form.StopPushButton(), Qt::LeftButton);
    Wait(2500);
    mark = sim.LastRequest();
    // Long enough to expose a poller that is still running: with a pause of 200 ms or 50 ms and a
    // hold of 1 s, it would have asked again within these two seconds.
    Wait(2000);
    QCOMPARE(sim.Requests("/c/a.php", mark).size(), size_t(0));
    QCOMPARE(sim.Requests("/sub.php", mark).size(), size_t(0));

    // "启动定时收消息" resumes both.
    QTest::mouseClick(form.StartPushButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Requests("/c/a.php", mark).empty(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Requests("/sub.php", mark).empty(), 15000);
    // Keeps the pollers quiet while the remaining buttons are checked.
    QTest::mouseClick(form.StopPushButton(), Qt::LeftButton);

    mark = sim.LastRequest();
    QTest::mouseClick(form.CleanVisitorSessionButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Requests("/ping.php", mark).empty(), 15000);

    // The pasted URL's host and first path segment go; the rest is asked of the service.
    const int before = net->net.Sender().ReadTimeout();
    QCOMPARE(before, 5000);
    form.UrlEdit()->setText("https://dev.example.com/project/ping.php?XDEBUG_SESSION_START=vq");
    mark = sim.LastRequest();
    QTest::mouseClick(form.StartDebugModeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Requests("/ping.php", mark).empty(), 15000);
    const auto debugRequest = sim.Requests("/ping.php", mark)[0];
    // rfind from position 0 tests for a prefix, so further parameters may follow the debugging one
    // in the query.
    QVERIFY2(debugRequest["query"].get<std::string>().rfind("XDEBUG_SESSION_START=vq", 0) == 0,
             debugRequest.dump().c_str());
    QCOMPARE(net->net.Sender().ReadTimeout(), 600000);

    // Ending the debug mode leaves 10 s, not what the worker had before, and an empty debugging cookie.
    QTest::mouseClick(form.StopDebugModeButton(), Qt::LeftButton);
    QCOMPARE(net->net.Sender().ReadTimeout(), 10000);
    // A cookie becomes visible only in a request, so a ping is sent to carry it.
    mark = sim.LastRequest();
    QTest::mouseClick(form.CleanVisitorSessionButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Requests("/ping.php", mark).empty(), 15000);
    const auto cookies = sim.Requests("/ping.php", mark)[0]["cookies"];
    // Presence is checked first, because reading a missing key of a const JSON object is
    // undefined. The cookie must be sent with an empty value, not left out.
    QVERIFY2(cookies.contains("XDEBUG_SESSION"), cookies.dump().c_str());
    QCOMPARE(cookies["XDEBUG_SESSION"].get<std::string>(), std::string());
    // Setting the debugging cookie must not push out the session's own.
    QVERIFY(cookies.contains("PHPSESSID"));

    // The watcher was declared after the client and is destroyed before it, so the client must let
    // go of it first.
    client.UnregisterWindow(&watch);
  }
};

QTEST_MAIN(DebugFormTest)
#include "debug_form_test.moc"
