// The notifications on a real X display: global hot keys grabbed on the root window and pressed with
// xdotool, the tray icon inside a real tray host (trayer) with its balloons and hovering, and the console
// window coming up on its hot key.
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/app_config.h"
#include "platform/hot_keys.h"
#include "platform/system_tray.h"
#include "session/client.h"
#include "support/recording_session_net.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/console/customer_form.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr int kVkF2 = 0x71;
constexpr int kVkF3 = 0x72;

bool Xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

QWidget* FindTopLevel(const char* className) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qstrcmp(widget->metaObject()->className(), className) == 0 && widget->isVisible()) return widget;
  }
  return nullptr;
}

xcb_keycode_t KeyCodeOf(xcb_connection_t* connection, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  xcb_keycode_t found = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply) && found == 0; ++i) {
    if (syms[i] == keysym)
      found = static_cast<xcb_keycode_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
  }
  free(reply);
  return found;
}

QPoint RootPosition(xcb_window_t window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  QPoint position;
  if (auto* reply = xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr)) {
    position = QPoint(reply->dst_x, reply->dst_y);
    free(reply);
  }
  xcb_disconnect(connection);
  return position;
}

}  // namespace

class NotifyX11Test : public QObject {
  Q_OBJECT
 private:
  QProcess trayer;

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) QSKIP("xdotool is missing");
  }
  void cleanupTestCase() {
    if (trayer.state() != QProcess::NotRunning) {
      trayer.terminate();
      trayer.waitForFinished(3000);
    }
  }

  void hotKeyPressedAnywhere() {
    HotKeys& hotKeys = GetHotKeys();
    int pressed = 0;
    QVERIFY(hotKeys.Register("HotKeyNewMsg", kShortcutAlt + kVkF2, [&] { ++pressed; }));
    QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("alt+F2")}));
    QTRY_COMPARE_WITH_TIMEOUT(pressed, 1, 3000);
    // Another key of the same name replaces the first one.
    QVERIFY(hotKeys.Register("HotKeyNewMsg", kShortcutCtrl + kShortcutShift + 'K', [&] { pressed += 10; }));
    QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("alt+F2")}));
    QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
    QTRY_COMPARE_WITH_TIMEOUT(pressed, 11, 3000);
    QTest::qWait(200);
    QCOMPARE(pressed, 11);
    hotKeys.Unregister("HotKeyNewMsg");
    QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+k")}));
    QTest::qWait(300);
    QCOMPARE(pressed, 11);
  }

  void keyHeldByAnotherProgramIsUnavailable() {
    // Another client grabs Alt+F3 first, with and without the lock keys.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(other));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_keycode_t f3 = KeyCodeOf(other, VirtualKeyToKeySym(kVkF3));
    QVERIFY(f3 != 0);
    for (int locks :
         {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)}) {
      xcb_grab_key(other, 1, root, static_cast<uint16_t>(XCB_MOD_MASK_1 | locks), f3, XCB_GRAB_MODE_ASYNC,
                   XCB_GRAB_MODE_ASYNC);
    }
    // A round trip makes sure the grabs are in place.
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    QVERIFY(!GetHotKeys().Register("HotKeyFAQ", kShortcutAlt + kVkF3, [] {}));
    // No key at all is not a grab either.
    QVERIFY(!GetHotKeys().Register("HotKeyFAQ", kShortcutAlt, [] {}));
    xcb_disconnect(other);
    QVERIFY(GetHotKeys().Register("HotKeyFAQ", kShortcutAlt + kVkF3, [] {}));
    GetHotKeys().Unregister("HotKeyFAQ");
  }

  void trayInARealTrayHost() {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) QSKIP("trayer is missing");
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true"),
                  QStringLiteral("--height"), QStringLiteral("24")});
    QVERIFY(trayer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.show();
    auto tray = MakeQtSystemTray(&icon);
    int entered = 0;
    int left = 0;
    tray->onMouseEnter = [&] { ++entered; };
    tray->onMouseExit = [&] { ++left; };
    QTRY_VERIFY_WITH_TIMEOUT(tray->HasHover(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(icon.geometry().isValid() && icon.geometry().width() > 0, 5000);

    // Balloon texts carry visitors' names and messages: shown as they are, never as markup.
    const QString title = QStringLiteral("<b>Title</b>");
    const QString text = QStringLiteral("<img src=x>Text\r\n<i>line</i>");
    tray->ShowBalloon(title, text, SystemTray::BalloonIcon::Information, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel("QBalloonTip") != nullptr, 5000);
    QStringList shown;
    for (QLabel* label : FindTopLevel("QBalloonTip")->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) shown << test::ShownText(label);
    }
    QVERIFY2(shown.contains(title) && shown.contains(text), qPrintable(shown.join(QStringLiteral(" | "))));
    tray->HideBalloon();
    QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel("QBalloonTip") == nullptr, 5000);

    // Qt does not follow its icon window into the tray host; ask the X server where it is.
    QWidget* embedded = FindTopLevel("QSystemTrayIconSys");
    QVERIFY(embedded != nullptr);
    QPoint centre = RootPosition(static_cast<xcb_window_t>(embedded->winId())) +
                    QPoint(embedded->width() / 2, embedded->height() / 2);
    QVERIFY(Xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    QTRY_COMPARE_WITH_TIMEOUT(entered, 1, 5000);
    QVERIFY(Xdotool({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")}));
    QTRY_COMPARE_WITH_TIMEOUT(left, 1, 5000);
  }

  void consoleComesUpOnItsHotKey() {
    test::UiTempHome home;
    GetAppConfig().SetInt(keys::kHotKeyNewMsg, kShortcutAlt + kVkF2);
    QtMainThreadInvoker invoker;
    Client client(std::make_unique<test::RecordingSessionNet>());
    client.SetUser(std::make_unique<User>("demo", "1001", "secret"));
    {
      TCustomerForm form(client, invoker, false);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      form.hide();
      QVERIFY(!form.isVisible());
      QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("alt+F2")}));
      QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 5000);

      // A changed setting takes the old key back at the next LoadSettings.
      GetAppConfig().SetInt(keys::kHotKeyNewMsg, kShortcutAlt + kVkF3);
      form.LoadSettings();
      form.hide();
      QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("alt+F2")}));
      QTest::qWait(300);
      QVERIFY(!form.isVisible());
      QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("alt+F3")}));
      QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 5000);
      invoker.Shutdown();
    }
    // The window released its keys when it went.
    int pressed = 0;
    QVERIFY(GetHotKeys().Register("probe", kShortcutAlt + kVkF3, [&] { ++pressed; }));
    GetHotKeys().Unregister("probe");
  }
};

QTEST_MAIN(NotifyX11Test)
#include "notify_x11_test.moc"
