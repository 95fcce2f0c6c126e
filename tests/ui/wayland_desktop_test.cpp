// The console on a Wayland desktop: global keys bound through a desktop portal of our own on a private
// session bus (what it is asked, what it answers, its presses), the answer in the options window, and
// quick replies for other programs going to the clipboard with a notice.
#include <QApplication>
#include <QClipboard>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <fstream>

#include "app/code_page.h"
#include "platform/portal_hot_keys.h"
#include "support/fake_portal.h"
#include "support/private_dbus.h"
#include "support/recording_session_net.h"
#include "ui/app/config_form.h"
#include "ui/quickreply/faq_form.h"
#include "ui_test_support.h"

using namespace velquor;
using State = HotKeys::State;

namespace {

constexpr int32_t kAltF2 = 32881;
constexpr int32_t kF2 = 113;
constexpr int32_t kAltF3 = 32882;

// A notification server that only records what it is asked to show.
class RecordingNotices : public QDBusVirtualObject {
 public:
  explicit RecordingNotices(QDBusConnection bus) : bus_(bus) {
    bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
    bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~RecordingNotices() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("Notify") &&
        message.signature() == QLatin1String("susssasa{sv}i")) {
      bodies.append(message.arguments().at(4).toString());
      connection.send(message.createReply(QVariant::fromValue(uint(bodies.size()))));
    } else {
      connection.send(
          message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), {}));
    }
    return true;
  }
  QStringList bodies;

 private:
  QDBusConnection bus_;
};

const char* const kFaqXml =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<root><c n=\"售前\"><i n=\"问候\">您好，请问有什么可以帮您？</i></c></root>";

}  // namespace

class WaylandDesktopTest : public QObject {
  Q_OBJECT

  test::UiTempHome home;
  test::PrivateDBus* bus;

  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

 public:
  explicit WaylandDesktopTest(test::PrivateDBus* privateBus) : bus(privateBus) {}

 private slots:
  void initTestCase() { QVERIFY2(bus->IsRunning(), "dbus-daemon did not start"); }

  void TriggersInTheShortcutsNotation() {
    const std::pair<int32_t, const char*> cases[] = {
        {kAltF2, "ALT+F2"},
        {kF2, "F2"},
        {32858, "ALT+z"},
        {16384 + 8192 + 'A', "CTRL+SHIFT+a"},
        {16384 + 0x2E, "CTRL+Delete"},
        {8192 + 0x0D, "SHIFT+Return"},
        {32768, ""},
        {0xFF, ""},
    };
    for (const auto& [shortcut, trigger] : cases) QCOMPARE(PortalTrigger(shortcut), std::string(trigger));
  }

  // The whole exchange with a desktop that binds what it is offered.
  void BindsTheStoredKeysAndRunsTheirPresses() {
    QDBusConnection portalBus = bus->Connect();
    test::FakePortal portal(portalBus);
    QVERIFY(portal.IsRegistered());
    PortalHotKeys hotKeys(bus->Connect());
    SetHotKeys(&hotKeys);
    int newMsg = 0, faq = 0;
    QVERIFY(hotKeys.Register("HotKeyNewMsg", kAltF2, [&] { ++newMsg; }));
    QVERIFY(hotKeys.Register("HotKeyFAQ", kF2, [&] { ++faq; }));
    QCOMPARE(hotKeys.KeyStatus("HotKeyFAQ").state, State::Waiting);
    TConfigForm form;
    QCOMPARE(form.lblHotKeyFAQState->text(), QString::fromUtf8("等待桌面答复"));
    QVERIFY(WaitFor([&] { return hotKeys.KeyStatus("HotKeyNewMsg").state == State::Bound; }));

    // One session, and both keys offered in one request, as the stored keys.
    auto created = portal.CallsOf("CreateSession");
    QCOMPARE(created.size(), size_t(1));
    QVERIFY(!created[0].options.value("handle_token").toString().isEmpty());
    QVERIFY(!created[0].options.value("session_handle_token").toString().isEmpty());
    auto bound = portal.CallsOf("BindShortcuts");
    QCOMPARE(bound.size(), size_t(1));
    QCOMPARE(bound[0].session, hotKeys.SessionHandle());
    QCOMPARE(bound[0].shortcuts.size(), size_t(2));
    std::map<QString, QVariantMap> offered;
    for (const auto& s : bound[0].shortcuts) offered[s.id] = s.properties;
    QCOMPARE(offered["HotKeyNewMsg"].value("preferred_trigger").toString(), QStringLiteral("ALT+F2"));
    QCOMPARE(offered["HotKeyFAQ"].value("preferred_trigger").toString(), QStringLiteral("F2"));
    QCOMPARE(offered["HotKeyFAQ"].value("description").toString(), QString::fromUtf8("显示快捷回复"));
    QCOMPARE(hotKeys.KeyStatus("HotKeyFAQ").trigger, std::string("Press F2"));
    QCOMPARE(form.lblHotKeyNewMsgState->text(), QString::fromUtf8("桌面已绑定：Press ALT+F2"));

    // Presses reach the key's handler; a press of another session is not ours.
    portal.Activate(hotKeys.SessionHandle(), "HotKeyFAQ");
    QVERIFY(WaitFor([&] { return faq == 1; }));
    portal.Activate(QStringLiteral("/org/freedesktop/portal/desktop/session/other/s"), "HotKeyNewMsg");
    portal.Activate(hotKeys.SessionHandle(), "HotKeyNewMsg");
    QVERIFY(WaitFor([&] { return newMsg == 1; }));
    QTest::qWait(100);
    QCOMPARE(newMsg, 1);
    QCOMPARE(faq, 1);

    // Settings saved with the same keys ask the desktop nothing; a changed key needs a new session.
    hotKeys.Register("HotKeyNewMsg", kAltF2, [&] { ++newMsg; });
    QTest::qWait(100);
    QCOMPARE(portal.CallsOf("CreateSession").size(), size_t(1));
    QString oldSession = hotKeys.SessionHandle();
    hotKeys.Register("HotKeyNewMsg", kAltF3, [&] { ++newMsg; });
    QVERIFY(WaitFor([&] {
      return portal.CallsOf("BindShortcuts").size() == 2 &&
             hotKeys.KeyStatus("HotKeyNewMsg").state == State::Bound;
    }));
    QCOMPARE(portal.closed, std::vector<QString>{oldSession});
    QCOMPARE(portal.CallsOf("BindShortcuts")[1].shortcuts.size(), size_t(2));
    portal.Activate(oldSession, "HotKeyFAQ");
    QTest::qWait(100);
    QCOMPARE(faq, 1);
    SetHotKeys(nullptr);
  }

  void ShowsWhatTheDesktopAnswered_data() {
    QTest::addColumn<int>("answer");  // -1: no portal on the bus at all
    QTest::addColumn<int>("faqState");
    QTest::addColumn<int>("newMsgState");
    QTest::addColumn<QString>("faqText");
    using A = test::FakePortal::Answer;
    QTest::newRow("operator cancels") << int(A::Refuse) << int(State::Refused) << int(State::Refused)
                                      << QString::fromUtf8("桌面拒绝了此热键");
    QTest::newRow("desktop binds one") << int(A::BindFirst) << int(State::Bound) << int(State::Refused)
                                       << QString::fromUtf8("桌面已绑定：Press F2");
    QTest::newRow("portal without shortcuts")
        << int(A::NoShortcuts) << int(State::NotOffered) << int(State::NotOffered)
        << QString::fromUtf8("此桌面不提供全局热键");
    QTest::newRow("no portal") << -1 << int(State::NotOffered) << int(State::NotOffered)
                               << QString::fromUtf8("此桌面不提供全局热键");
  }

  void ShowsWhatTheDesktopAnswered() {
    QFETCH(int, answer);
    QFETCH(int, faqState);
    QFETCH(int, newMsgState);
    QFETCH(QString, faqText);
    std::unique_ptr<test::FakePortal> portal;
    if (answer >= 0) {
      portal = std::make_unique<test::FakePortal>(bus->Connect());
      portal->answer = test::FakePortal::Answer(answer);
    }
    PortalHotKeys hotKeys(bus->Connect());
    SetHotKeys(&hotKeys);
    int pressed = 0;
    hotKeys.Register("HotKeyNewMsg", kAltF2, [&] { ++pressed; });
    hotKeys.Register("HotKeyFAQ", kF2, [&] { ++pressed; });
    TConfigForm form;
    QVERIFY(WaitFor([&] { return hotKeys.KeyStatus("HotKeyFAQ").state != State::Waiting; }));
    QCOMPARE(int(hotKeys.KeyStatus("HotKeyFAQ").state), faqState);
    QCOMPARE(int(hotKeys.KeyStatus("HotKeyNewMsg").state), newMsgState);
    QCOMPARE(form.lblHotKeyFAQState->text(), faqText);
    QVERIFY(!form.lblHotKeyFAQState->isHidden());
    if (portal && !hotKeys.SessionHandle().isEmpty()) {
      // A key the desktop did not bind does nothing even if a press names it.
      portal->Activate(hotKeys.SessionHandle(), "HotKeyNewMsg");
      QTest::qWait(100);
      QCOMPARE(pressed, 0);
    }
    SetHotKeys(nullptr);
  }

  // Keys typed into other programs cannot reach them on Wayland: the reply waits on the clipboard.
  void ClipboardModeCopiesAndSaysSo() {
    RecordingNotices notices(bus->Connect());
    auto net = std::make_unique<test::RecordingSessionNet>();
    Client client(std::move(net));
    client.SetUser(std::make_unique<User>("demo", "1001", "pw"));
    std::string faqPath = home.Root() + "/1001_faq.xml";
    std::ofstream(faqPath, std::ios::binary) << Utf8ToGb18030(kFaqXml);

    QLineEdit console;  // stands for the console's main window
    TFAQForm floating(client, true);
    floating.SetConsoleWindow(&console);
    floating.SetClipboardMode(true);
    std::vector<std::string> inserted;
    floating.SetInsertQuickReply([&](bool, const std::string& text) { inserted.push_back(text); });
    floating.ReloadFAQ(faqPath);
    floating.show();
    // Only a window with the keyboard may set a Wayland selection.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
      QVERIFY(QTest::qWaitForWindowActive(&floating));
    floating.tmrTrackActiveTimer();
    QCOMPARE(floating.lblfaq->text(), QString::fromUtf8("发给：剪贴板（双击复制，在其他程序中粘贴）"));

    floating.tvFAQ->setCurrentItem(floating.tvFAQ->topLevelItem(0)->child(0));
    floating.tvFAQDblClick();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("您好，请问有什么可以帮您？"));
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
      // Another Wayland client reads the compositor's selection. The selection reaches the compositor
      // asynchronously, so read until it is there; this loop must keep running to hand the text over.
      QString pasted;
      QVERIFY(WaitFor([&] {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        if (!QTest::qWaitFor([&] { return paste.state() == QProcess::NotRunning; }, 5000)) return false;
        pasted = QString::fromUtf8(paste.readAllStandardOutput());
        return !pasted.isEmpty();
      }));
      QCOMPARE(pasted, QString::fromUtf8("您好，请问有什么可以帮您？"));
    }
    QVERIFY(inserted.empty());
    QCOMPARE(floating.lblfaq->text(), QString::fromUtf8("已复制，请粘贴"));
    floating.tmrTrackActiveTimer();
    QCOMPARE(floating.lblfaq->text(), QString::fromUtf8("已复制，请粘贴"));
    QVERIFY(WaitFor([&] { return notices.bodies.size() == 1; }));
    QCOMPARE(notices.bodies[0], QString::fromUtf8("已复制，请粘贴"));

    // The operator was in the console last: the reply goes into its chat editor as before.
    console.show();  // a Wayland compositor activates a new window; only X11 lets a program ask for it
    console.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&console));
    // A Wayland compositor may tell the application of the focus a little after the window became active.
    QVERIFY(WaitFor([&] {
      floating.tmrTrackActiveTimer();
      return floating.lblfaq->text() == QString::fromUtf8("发给：网站访客");
    }));
    floating.tvFAQDblClick();
    QCOMPARE(inserted.size(), size_t(1));
    QCOMPARE(notices.bodies.size(), qsizetype(1));
  }
};

int main(int argc, char** argv) {
  // The notices go to the session bus, which Qt may connect to while the application starts: the private
  // bus must be the session bus before that.
  auto bus = std::make_unique<test::PrivateDBus>();
  if (bus->IsRunning()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().toUtf8());
  int result = 0;
  {
    QApplication app(argc, argv);
    WaylandDesktopTest test(bus.get());
    result = QTest::qExec(&test, argc, argv);
    bus.reset();
  }
  return result;
}
#include "wayland_desktop_test.moc"
