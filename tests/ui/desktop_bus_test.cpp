// The console on a desktop's session bus: balloons as desktop notifications (a recording server that
// checks every call, and dunst for real), and the tray as a status-notifier item read the way a panel reads
// it. One private bus for the whole run: Qt reads the session address once per process.
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <cstdio>
#include <memory>
#include <set>

#include "platform/dbus_notifications.h"
#include "platform/system_tray.h"
#include "session/client.h"
#include "support/private_session_bus.h"
#include "support/recording_notification_server.h"
#include "support/recording_session_net.h"
#include "support/recording_sound_player.h"
#include "support/recording_status_notifier_watcher.h"
#include "support/recording_tray_host.h"
#include "ui/console/tray_notifier.h"

using namespace velquor;

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

class DesktopBusTest : public QObject {
  Q_OBJECT
 private slots:
  // First: Qt decides once per process whether trays are status-notifier items.
  // With a watcher on the bus the tray is a status-notifier item: registered, with the hint as its tool tip,
  // the blinking pictures changing on it, and the menu readable by the panel.
  void trayAsStatusNotifierItem() {
    test::RecordingStatusNotifierWatcher watcher;
    QVERIFY(watcher.Claim());
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    Client client(std::make_unique<test::RecordingSessionNet>());
    client.SetUser(std::make_unique<User>("demo", "1001", "secret"));
    QMenu menu;
    menu.addAction(U("离开"));
    menu.addAction(U("退出"));
    QSystemTrayIcon icon(test::SolidIcon(test::TrayPictureColour(0)));
    icon.setContextMenu(&menu);
    icon.show();
    auto tray = MakeQtSystemTray(&icon);
    test::RecordingSoundPlayer sound;
    test::RecordingTrayHost host;
    TrayNotifier notifier(client, *tray, sound, host, nullptr);
    int clicks = 0;
    tray->onClick = [&] { ++clicks; };

    QTRY_COMPARE(watcher.Items().size(), qsizetype(1));
    test::StatusNotifierHost panel(
        QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                      QStringLiteral("panel")),
        watcher.Items().front());

    notifier.TrayIconNotify(0, nullptr);
    QTRY_VERIFY(panel.ToolTip().join(QLatin1Char('\n')).contains(U("工号: 1001")));
    QCOMPARE(panel.Icon().pixel(8, 8), test::TrayPictureColour(0));

    // Session lost: the re-login pictures take turns every half second.
    notifier.TrayIconNotify(4, nullptr);
    std::set<QRgb> seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1600) {
      QTest::qWait(100);
      seen.insert(panel.Icon().pixel(8, 8));
    }
    QCOMPARE(seen, (std::set<QRgb>{test::TrayPictureColour(5), test::TrayPictureColour(0)}));
    QVERIFY(panel.ToolTip().join(QLatin1Char('\n')).contains(U("已处于离线状态")));

    const QStringList labels = panel.MenuLabels();
    QVERIFY2(labels.contains(U("离开")) && labels.contains(U("退出")),
             qPrintable(labels.join(QLatin1Char(','))));
    QCOMPARE(panel
                 .Call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                       QStringLiteral("Activate"), {0, 0})
                 .type(),
             QDBusMessage::ReplyMessage);
    QTRY_COMPARE(clicks, 1);
    QVERIFY(watcher.Errors().isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
  }

  void notificationsCarryTheBalloons() {
    test::RecordingNotificationServer server;
    QVERIFY(server.Claim());
    QSystemTrayIcon icon(test::SolidIcon(0xff3366ccu));
    auto tray = MakeQtSystemTray(&icon);
    QStringList chosen;
    tray->onBalloonAction = [&](const QString& key) { chosen << key; };
    tray->onBalloonClick = [&] { chosen << QStringLiteral("click"); };

    SystemTray::BalloonTip tip;
    tip.title = U("[1001] 对话请求");
    tip.text = U("<b>访客</b> & <a href=\"x\">y</a>\r\n咨询: 1");
    tip.actions = {{QStringLiteral("accept"), U("接受")}, {QStringLiteral("view"), U("查看")}};
    tip.urgent = true;
    tray->ShowBalloonTip(tip);
    QTRY_COMPARE(server.Notifies().size(), size_t(1));
    const auto first = server.Notifies().front();
    QCOMPARE(first.appName, QApplication::applicationDisplayName());
    QCOMPARE(first.appIcon, QStringLiteral("velquor"));
    QCOMPARE(first.desktopEntry, QStringLiteral("velquor"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.summary, tip.title);
    QCOMPARE(first.body, U("&lt;b&gt;访客&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;y&lt;/a&gt;\n咨询: 1"));
    QCOMPARE(first.actions, (QStringList{"default", "", "accept", U("接受"), "view", U("查看")}));
    QCOMPARE(first.urgency, 2);
    QVERIFY(!first.imageSize.isEmpty());
    QCOMPARE(first.timeout, 5000);

    // A newer balloon takes the shown one's place.
    tray->ShowBalloon(U("[1001] 新消息"), U("hi"), SystemTray::BalloonIcon::Information, 8000);
    QTRY_COMPARE(server.Notifies().size(), size_t(2));
    const auto second = server.Notifies().back();
    QCOMPARE(second.replacesId, first.id);
    QCOMPARE(second.urgency, 1);
    QCOMPARE(second.actions, (QStringList{"default", ""}));
    QCOMPARE(second.timeout, 8000);

    // Buttons of the shown notification come back; those of other programs' notifications do not.
    server.InvokeAction(first.id + 100, QStringLiteral("accept"));
    server.InvokeAction(second.id, QStringLiteral("accept"));
    server.InvokeAction(second.id, QStringLiteral("default"));
    QTRY_COMPARE(chosen, (QStringList{"accept", "click"}));

    // Taken down and followed at once by the next: replaced in place, not closed and opened anew.
    tray->HideBalloon();
    tray->ShowBalloon(U("t"), U("third"), SystemTray::BalloonIcon::Information, 1000);
    QTRY_COMPARE(server.Notifies().size(), size_t(3));
    QCOMPARE(server.Notifies().back().replacesId, first.id);
    tray->HideBalloon();
    QTRY_COMPARE(server.Closes(), std::vector<uint>{second.id});
    QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(QLatin1Char(' '))));
  }

  // A server that shows the body as written gets it as written; one that comes later is used from then on.
  void bodyAsTheServerReadsItAndServersComingAndGoing() {
    QCOMPARE(DbusNotifications::BodyFor(U("a <i>&\r\nb"), false), U("a <i>&\nb"));
    QSystemTrayIcon icon(test::SolidIcon(0xff3366ccu));
    auto tray = MakeQtSystemTray(&icon);
    tray->ShowBalloon(U("t"), U("before"), SystemTray::BalloonIcon::Information, 1000);
    {
      test::RecordingNotificationServer plain(false);
      QVERIFY(plain.Claim());
      tray->ShowBalloon(U("t"), U("x < y"), SystemTray::BalloonIcon::Information, 1000);
      QTRY_COMPARE(plain.Notifies().size(), size_t(1));
      QCOMPARE(plain.Notifies().front().body, U("x < y"));
    }
    // Gone again: the balloon has nowhere else to go but the tray, and nothing waits for the old server.
    QElapsedTimer timer;
    timer.start();
    tray->ShowBalloon(U("t"), U("after"), SystemTray::BalloonIcon::Information, 1000);
    QVERIFY(timer.elapsed() < DbusNotifications::kCallTimeoutMs);
  }

  // dunst, a notification server as desktops run it, shows the balloon.
  void realServerShowsIt() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty(),
             "dunst is missing: scripts/packages.txt installs it");
    QProcess dunst;
    dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dunst.start(QStringLiteral("dunst"), QStringList{});
    QVERIFY(dunst.waitForStarted());
    auto stop = qScopeGuard([&dunst] {
      dunst.terminate();
      dunst.waitForFinished(5000);
    });
    auto count = [] {
      QProcess ctl;
      ctl.start(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")});
      ctl.waitForFinished(5000);
      return ctl.readAllStandardOutput().trimmed().toInt();
    };
    QSystemTrayIcon icon(test::SolidIcon(0xff3366ccu));
    auto tray = MakeQtSystemTray(&icon);
    QTRY_VERIFY_WITH_TIMEOUT(DbusNotifications().Available(), 10000);
    tray->ShowBalloon(U("[1001] 新消息"), U("访客: <b>hi</b>"), SystemTray::BalloonIcon::Information, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(count(), 1, 10000);
    tray->HideBalloon();
    QTRY_COMPARE_WITH_TIMEOUT(count(), 0, 10000);
  }
};

int main(int argc, char** argv) {
  // Before anything of Qt looks for the session bus.
  test::PrivateSessionBus bus;
  if (!bus.Start()) {
    std::fprintf(stderr, "dbus-daemon could not be started\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(U("VelQuor在线客服"));
  DesktopBusTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  bus.Stop();
  return failed;
}

#include "desktop_bus_test.moc"
