// The tray's rules: which events raise a balloon, a sound, the blinking icon or the window, the texts and
// their byte limits, the hint, the re-login look, and the tray's clicks and hovering.
#include <QTest>
#include <memory>
#include <string>

#include "session/client.h"
#include "support/feed_client.h"
#include "support/recording_session_net.h"
#include "support/recording_sound_player.h"
#include "support/recording_system_tray.h"
#include "support/recording_tray_host.h"
#include "ui/app/console_seams.h"
#include "ui/console/tray_notifier.h"

using namespace velquor;
using Played = test::RecordingSoundPlayer::Played;

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

class TrayNotifierTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<Client> client;
  std::unique_ptr<test::RecordingSystemTray> tray;
  std::unique_ptr<test::RecordingSoundPlayer> sound;
  std::unique_ptr<test::RecordingTrayHost> host;
  std::unique_ptr<test::RecordingUnreadBox> box;
  std::unique_ptr<TrayNotifier> notifier;
  // Not reset by init(), so it keeps growing from test to test; only the distance between two
  // readings matters. Each reading adds 60000 ms, well over the 10000 ms of the longest balloon
  // checked here.
  qint64 clockMs = 0;

  const Visitor& AddVisitor(int state, const std::string& region = "美国",
                            const std::string& ip = "1.2.3.4") {
    return AddVisitor(state, test::VisitorArrival{.ip = ip, .region = region});
  }
  // A visitor who arrives and comes to `state` by the packets that lead there.
  const Visitor& AddVisitor(int state, test::VisitorArrival arrival, const std::string& question = {}) {
    arrival.vid = "v" + std::to_string(client->Visitors().size());
    test::Arrive(*client, arrival);
    return test::BringTo(*client, arrival.vid, state, question);
  }
  void TakenByAColleague(const std::string& vid) { test::Feed(*client, test::ColleaguesChatStart(vid)); }
  void MessageFrom(const Visitor& v, const std::string& msg = "hi") {
    test::Feed(*client, test::VisitorMessage{.vid = v.vid, .msg = msg});
  }
  void LogIn(bool admin) {
    test::Feed(*client, test::LoginAccepted{.sessionId = "sess",
                                            .site = "demo",
                                            .opid = "11",
                                            .oplogin = "1001",
                                            .opname = "小王",
                                            .isAdmin = admin});
  }

 private slots:
  void init() {
    client = std::make_unique<Client>(std::make_unique<test::RecordingSessionNet>());
    auto user = std::make_unique<User>("demo", "1001", "secret");
    client->SetUser(std::move(user));
    LogIn(false);
    tray = std::make_unique<test::RecordingSystemTray>();
    sound = std::make_unique<test::RecordingSoundPlayer>();
    host = std::make_unique<test::RecordingTrayHost>();
    box = std::make_unique<test::RecordingUnreadBox>();
    notifier = std::make_unique<TrayNotifier>(*client, *tray, *sound, *host, box.get());
    // Each balloon finds the one before gone, unless a test keeps the time itself.
    notifier->SetClock([this] { return clockMs += 60000; });
  }
  void cleanup() {
    notifier.reset();
    box.reset();
    host.reset();
    sound.reset();
    tray.reset();
    client.reset();
  }

  // The rows pin which part of a region is judged: only the text before the first blank. "日本 东京市"
  // has its 市 after the blank and is raised, while "广东省深圳市" has no blank and is judged whole.
  // Names without such a mark, like "北京", must be recognised too.
  void chinaFilter_data() {
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("raised");
    QTest::newRow("city, blank, carrier") << U("北京市 联通") << false;
    QTest::newRow("abroad") << U("美国") << true;
    QTest::newRow("province and city without blank") << U("广东省深圳市") << false;
    QTest::newRow("just the capital") << U("北京") << false;
    QTest::newRow("university") << U("清华大学") << false;
    QTest::newRow("mark only after the blank") << U("日本 东京市") << true;
  }
  // The sound is switched on as well, to show that a filtered visitor is silent and not merely
  // without a balloon.
  void chinaFilter() {
    QFETCH(QString, region);
    QFETCH(bool, raised);
    notifier->settings.popupNewVisitor = true;
    notifier->settings.popupNewVisitorNoChina = true;
    notifier->settings.soundNewVisitor = true;
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing, region.toStdString()));
    QCOMPARE(tray->balloons.size(), raised ? size_t(1) : size_t(0));
    QCOMPARE(sound->played.size(), raised ? size_t(1) : size_t(0));
  }

  // Uses a region that chinaFilter drops and leaves popupNewVisitorNoChina untouched, so it also
  // pins that the filter is off by default.
  void chinaVisitorsRaiseWhenTheFilterIsOff() {
    notifier->settings.popupNewVisitor = true;
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing, "北京市 联通"));
    QCOMPARE(tray->balloons.size(), size_t(1));
  }

  void newVisitorBalloonOffGivesOnlyTheSound() {
    notifier->settings.soundNewVisitor = true;
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing));
    QVERIFY(tray->balloons.empty());
    // The flag in Played tells a built-in sound, given by name, from a file given by path.
    QCOMPARE(sound->played, (std::vector<Played>{{true, "WAVE_VISIT"}}));
    // A custom file takes the built-in sound's place.
    notifier->settings.soundNewVisitorWav = "/tmp/visit.wav";
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing));
    QCOMPARE(sound->played.back(), (Played{false, "/tmp/visit.wav"}));
  }

  void newVisitorBalloonTextAndTitleCut() {
    notifier->settings.popupNewVisitor = true;
    const Visitor& v = AddVisitor(VisitorBrowsing, test::VisitorArrival{.ip = "8.8.8.8",
                                                                        .region = "美国",
                                                                        .pageTitle = std::string(40, 'T'),
                                                                        .keyname = "百度",
                                                                        .keyvalue = "在线客服"});
    notifier->TrayIconNotify(1, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    const auto& b = tray->balloons.front();
    QCOMPARE(b.title, U("1001工作台 - VelQuor在线客服"));
    QCOMPARE(b.text, U("访客上线 8.8.8.8\r\n位置：美国\r\n来源：百度  在线客服\r\n浏览：") +
                         QString(30, QLatin1Char('T')) + QStringLiteral("..."));
    QCOMPARE(b.icon, SystemTray::BalloonIcon::Information);
    QCOMPARE(b.milliseconds, 10000);

    // Two bytes or less leave a line out; a title of exactly 30 bytes is not cut; Chinese counts two bytes.
    tray->balloons.clear();
    const Visitor& w = AddVisitor(
        VisitorBrowsing,
        test::VisitorArrival{
            .ip = "9.9.9.9", .region = "US", .pageTitle = "一二三四五六七八九十一二三四五", .keyname = "ab"});
    notifier->TrayIconNotify(1, &w);
    QCOMPARE(tray->balloons.front().text, U("访客上线 9.9.9.9\r\n浏览：一二三四五六七八九十一二三四五"));
    tray->balloons.clear();
    test::Feed(*client, test::PageChange{.vid = w.vid, .pageTitle = "一二三四五六七八九十一二三四五六"});
    notifier->TrayIconNotify(1, &w);
    QCOMPARE(tray->balloons.front().text, U("访客上线 9.9.9.9\r\n浏览：一二三四五六七八九十一二三四五..."));
  }

  void messageCut_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QString sixty(60, QLatin1Char('m'));
    QTest::newRow("60 bytes whole") << sixty << sixty;
    QTest::newRow("61 bytes cut") << sixty + QStringLiteral("x") << sixty + QStringLiteral("...");
    QTest::newRow("no split of a character")
        << QString(59, QLatin1Char('m')) + U("好") << QString(59, QLatin1Char('m')) + QStringLiteral("...");
  }
  void messageCut() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    notifier->settings.popupNewMsg = true;
    const Visitor& v = AddVisitor(VisitorChatMine, "美国", "1.1.1.1");
    MessageFrom(v, message.toStdString());
    notifier->TrayIconNotify(3, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    QCOMPARE(tray->balloons.front().title, U("[1001] 新消息"));
    QCOMPARE(tray->balloons.front().text, U("访客: 美国[1.1.1.1]\r\n") + shown);
    QCOMPARE(tray->balloons.front().milliseconds, 5000);
  }

  void visitorLine_data() {
    QTest::addColumn<QString>("guestname");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("line");
    QTest::newRow("no name, no region") << QString() << QStringLiteral("ab") << U("访客: 5.5.5.5");
    QTest::newRow("short name") << QStringLiteral("Al") << U("上海") << U("访客: 上海[5.5.5.5]");
    QTest::newRow("name") << U("张三") << U("上海") << U("张三: 上海[5.5.5.5]");
  }
  void visitorLine() {
    QFETCH(QString, guestname);
    QFETCH(QString, region);
    QFETCH(QString, line);
    const Visitor& v = AddVisitor(VisitorChatMine, test::VisitorArrival{.ip = "5.5.5.5",
                                                                        .guestname = guestname.toStdString(),
                                                                        .region = region.toStdString()});
    QCOMPARE(QString::fromStdString(TrayNotifier::VisitorLine(v)), line);
  }

  void newChatOfThisOperator() {
    notifier->settings.popupNewCall = true;
    notifier->settings.soundNewCall = true;
    notifier->settings.popupChatForm = true;
    // The new chat is unread until the operator looks at it.
    client->SetPopupNewChat(true);
    const Visitor& v = AddVisitor(
        VisitorChatMine,
        test::VisitorArrival{.ip = "7.7.7.7", .region = "美国", .keyname = "谷歌", .keyvalue = "价格"});
    host->background = true;
    host->foreground = false;
    notifier->TrayIconNotify(2, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    QCOMPARE(tray->balloons.front().title, U("[1001] 新对话"));
    QCOMPARE(tray->balloons.front().text, U("访客: 美国[7.7.7.7]\r\n来源: 谷歌\r\n关注: 价格"));
    QCOMPARE(sound->played, (std::vector<Played>{{true, "WAVE_CALL"}}));
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkMessages);
    QVERIFY(notifier->BlinkTimer()->isActive());
    QCOMPARE(notifier->BlinkTimer()->interval(), 500);
    QCOMPARE(host->calls, (QStringList{"BringUp", "FlashTaskbar"}));
  }

  void newChatsThatRaiseNothing_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("another operator's chat, its balloon off") << int(VisitorChatOthers);
  }
  void newChatsThatRaiseNothing() {
    QFETCH(int, state);
    notifier->settings.popupNewCall = true;
    notifier->settings.soundNewCall = true;
    notifier->settings.soundNewCallOther = true;
    notifier->settings.popupChatForm = true;
    host->background = true;
    // A chat of the operator's with a message not yet read, handed over to a colleague.
    const Visitor& v = AddVisitor(VisitorChatMine);
    MessageFrom(v);
    if (state == VisitorChatOthers) TakenByAColleague(v.vid);
    notifier->TrayIconNotify(2, &v);
    QVERIFY(tray->balloons.empty());
    QVERIFY(sound->played.empty());
    QVERIFY(host->calls.isEmpty());
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::Steady);
  }

  // A request for this operator raises what the settings' 与我对话 promises, but leaves the window where it
  // is.
  void chatRequestRaisesTheCallAlert_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("a call request") << int(VisitorCalling);
    QTest::newRow("an invitation to this operator") << int(VisitorInvited);
  }
  void chatRequestRaisesTheCallAlert() {
    QFETCH(int, state);
    notifier->settings.popupNewCall = true;
    notifier->settings.soundNewCall = true;
    notifier->settings.popupChatForm = true;
    host->background = true;
    const Visitor& v =
        AddVisitor(state, test::VisitorArrival{.ip = "7.7.7.7", .region = "美国"}, "能便宜点吗");
    notifier->TrayIconNotify(2, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    QCOMPARE(tray->balloons.front().title, U("[1001] 对话请求"));
    QCOMPARE(tray->balloons.front().text, U("访客: 美国[7.7.7.7]\r\n咨询: 能便宜点吗"));
    QCOMPARE(sound->played, (std::vector<Played>{{true, "WAVE_CALL"}}));
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkMessages);
    QVERIFY(host->calls.isEmpty());

    // Both switched off: only the blinking tells.
    tray->balloons.clear();
    sound->played.clear();
    notifier->settings.popupNewCall = false;
    notifier->settings.soundNewCall = false;
    notifier->TrayIconNotify(2, &v);
    QVERIFY(tray->balloons.empty());
    QVERIFY(sound->played.empty());
  }

  void balloonsComeOneAtATimeAndArrivalsAreCounted() {
    qint64 now = 1000;
    // Time now moves only when the test moves it, so balloons can overlap.
    notifier->SetClock([&now] { return now; });
    notifier->settings.popupNewVisitor = true;
    // Arrivals come at 1000, 3000 and 5000 ms, each while the 10000 ms balloon before it is still
    // up. The second and third therefore hide their predecessor, giving two hides for three
    // balloons, and `now` ends at 7000.
    for (int i = 0; i < 3; ++i) {
      notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing, "美国", "9.9.9." + std::to_string(i)));
      now += 2000;
    }
    QCOMPARE(tray->balloons.size(), size_t(3));
    QCOMPARE(tray->balloonHides, 2);
    QVERIFY(tray->balloons[1].text.startsWith(U("2 位新访客\r\n")));
    QVERIFY(tray->balloons[2].text.startsWith(U("3 位新访客\r\n访客上线 9.9.9.2")));

    // A message replaces the arrivals; an arrival does not push the message out of sight.
    notifier->settings.popupNewMsg = true;
    notifier->TrayIconNotify(3, &AddVisitor(VisitorChatMine));
    QCOMPARE(tray->balloonHides, 3);
    QCOMPARE(tray->balloons.back().title, U("[1001] 新消息"));
    // Still 7000 ms, and the message balloon lasts until 12000, so this arrival raises nothing and
    // the count of balloons stays at four.
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing));
    QCOMPARE(tray->balloons.size(), size_t(4));

    // Once the shown balloon has timed out, the count starts again.
    now += 6000;
    notifier->TrayIconNotify(1, &AddVisitor(VisitorBrowsing, "美国", "8.8.8.8"));
    QCOMPARE(tray->balloons.size(), size_t(5));
    // At 13000 ms the message balloon has run out by itself, so there is no further hide. The text
    // has no count line either: neither the first three arrivals nor the suppressed one are
    // carried over.
    QCOMPARE(tray->balloonHides, 3);
    QVERIFY(tray->balloons.back().text.startsWith(U("访客上线 8.8.8.8")));
  }

  void noBalloonOverTheUnreadBox() {
    QWidget boxWindow;
    test::RecordingUnreadBox visible(&boxWindow);
    notifier->SetUnreadBox(&visible);
    notifier->SetClock([] { return qint64(5000); });
    notifier->settings.popupNewMsg = true;
    const Visitor& v = AddVisitor(VisitorChatMine);
    MessageFrom(v);
    notifier->TrayIconNotify(3, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    // The box opens from the tray: the balloon goes; while it is open none comes.
    boxWindow.show();
    notifier->TrayIconMouseEnter();
    QCOMPARE(tray->balloonHides, 1);
    notifier->TrayIconNotify(3, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    boxWindow.hide();
    notifier->TrayIconNotify(3, &v);
    QCOMPARE(tray->balloons.size(), size_t(2));
    notifier->SetUnreadBox(box.get());
  }

  // The counterpart of newChatsThatRaiseNothing: switching the balloon on lets the sound through
  // as well.
  void otherOperatorsChatWithItsBalloonOn() {
    notifier->settings.popupNewCallOther = true;
    notifier->settings.soundNewCallOther = true;
    notifier->settings.soundNewCallOtherWav = "/tmp/other.wav";
    notifier->TrayIconNotify(2, &AddVisitor(VisitorChatOthers));
    QCOMPARE(tray->balloons.size(), size_t(1));
    QCOMPARE(sound->played, (std::vector<Played>{{false, "/tmp/other.wav"}}));
    // Nothing unread and nothing missed in the background: no blinking.
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::Steady);
  }

  void messageInTheBackgroundRaisesTheWindow() {
    notifier->settings.popupNewMsg = true;
    notifier->settings.soundNewMsg = true;
    notifier->settings.popupChatForm = true;
    host->background = true;
    host->foreground = true;
    host->unreadOther = 1;
    const Visitor& v = AddVisitor(VisitorChatMine);
    MessageFrom(v);
    notifier->TrayIconNotify(3, &v);
    QCOMPARE(sound->played, (std::vector<Played>{{true, "WAVE_MSG"}}));
    QCOMPARE(host->calls, (QStringList{"BringUp", "RaiseToTop"}));
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkMessages);
    // Not the operator's chat: nothing.
    tray->balloons.clear();
    notifier->TrayIconNotify(3, &AddVisitor(VisitorChatOthers));
    QVERIFY(tray->balloons.empty());
  }

  void hintReadsFourLines() {
    notifier->TrayIconNotify(0, nullptr);
    QCOMPARE(tray->hint, U("VelQuor在线客服\r\n网站ID: demo\r\n工号: 1001\r\n身份: 客服"));
    LogIn(true);
    notifier->TrayIconNotify(0, nullptr);
    QCOMPARE(tray->hint.split(QStringLiteral("\r\n")).size(), 4);
    QVERIFY(tray->hint.endsWith(U("\r\n身份: 管理员")));
  }

  void sessionLostThenReloginEndsTheBlinking() {
    // Starts the count afresh, so that the single stop checked below belongs to event 4.
    sound->stops = 0;
    notifier->TrayIconNotify(4, nullptr);
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkRelogin);
    QCOMPARE(tray->hint, U("VelQuor在线客服\r\n1001已处于离线状态，无法发送消息，正在尝试重新登录。"));
    QCOMPARE(sound->stops, 1);
    // The hide is sent on a lost session even though this test has raised no balloon.
    QCOMPARE(tray->balloonHides, 1);
    int changes = tray->iconChanges;
    // CurrentLook alone would not prove that anything moves. Waiting in the event loop for two
    // more icon changes shows that the timer fires and the picture keeps alternating.
    QTRY_VERIFY_WITH_TIMEOUT(tray->iconChanges >= changes + 2, 3000);

    notifier->TrayIconNotify(0, nullptr);
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::Steady);
    QVERIFY(!notifier->BlinkTimer()->isActive());
    QVERIFY(tray->hint.contains(U("工号: 1001")));
    // Blinking may end on either picture, so the icon must be put back explicitly. The images are
    // compared because QIcon has no equality operator.
    QCOMPARE(tray->icon.pixmap(16, 16).toImage(), host->TrayPicture(0).pixmap(16, 16).toImage());
  }

  void reloginWithUnreadChatsBlinksForTheMessages() {
    MessageFrom(AddVisitor(VisitorChatMine));
    notifier->TrayIconNotify(4, nullptr);
    notifier->TrayIconNotify(0, nullptr);
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkMessages);
  }

  void stateChangedWithNothingUnreadStopsEverything() {
    host->away = true;
    // The host still reports 1 when event 0 arrives, yet the blinking ends, because the client
    // itself has no unread chat.
    host->unreadOther = 1;
    notifier->settings.popupNewMsg = true;
    notifier->TrayIconNotify(3, &AddVisitor(VisitorChatMine));
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::BlinkMessages);
    notifier->TrayIconNotify(0, nullptr);
    QCOMPARE(notifier->CurrentLook(), TrayNotifier::Look::Steady);
    QCOMPARE(sound->stops, 1);
    // An absent operator gets picture 1 as the resting icon, where
    // sessionLostThenReloginEndsTheBlinking expects picture 0.
    QCOMPARE(tray->icon.pixmap(16, 16).toImage(), host->TrayPicture(1).pixmap(16, 16).toImage());
  }

  void clickGoesToTheFirstUnreadChat() {
    const Visitor& first = AddVisitor(VisitorChatMine);
    const Visitor& second = AddVisitor(VisitorChatMine);
    MessageFrom(first);
    MessageFrom(second);
    tray->onClick();
    QCOMPARE(host->calls, (QStringList{"BringUp", "FocusVisitor"}));
    QCOMPARE(host->focused, &first);
    host->calls.clear();
    tray->onBalloonClick();
    QCOMPARE(host->calls, (QStringList{"BringUp", "FocusVisitor"}));
    // The operator reads both chats.
    client->SetCurrentVisitor(&first);
    client->SetCurrentVisitor(&second);
    host->calls.clear();
    tray->onClick();
    QCOMPARE(host->calls, QStringList{"BringUp"});
  }

  // Desktop notifications show these as buttons: what each balloon offers, and which one is urgent.
  void balloonActions_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("urgent");
    const QString view = U("view=查看");
    QTest::newRow("arrival") << 1 << int(VisitorBrowsing) << QStringList{} << false;
    QTest::newRow("own chat") << 2 << int(VisitorChatMine) << QStringList{view} << false;
    QTest::newRow("message") << 3 << int(VisitorChatMine) << QStringList{view} << false;
    QTest::newRow("request") << 2 << int(VisitorCalling) << QStringList{U("accept=接受"), view} << true;
    QTest::newRow("invitation") << 2 << int(VisitorInvited) << QStringList{U("accept=接受"), view} << true;
  }
  void balloonActions() {
    QFETCH(int, kind);
    QFETCH(int, state);
    QFETCH(QStringList, actions);
    QFETCH(bool, urgent);
    notifier->settings.popupNewVisitor = true;
    notifier->settings.popupNewCall = true;
    notifier->settings.popupNewMsg = true;
    const Visitor& v = AddVisitor(state);
    if (state == VisitorChatMine) MessageFrom(v);
    notifier->TrayIconNotify(kind, &v);
    QCOMPARE(tray->balloons.size(), size_t(1));
    QCOMPARE(tray->balloons.front().actions, actions);
    QCOMPARE(tray->balloons.front().urgent, urgent);
  }

  // The buttons act on the visitor of the balloon shown, looked up afresh: it may have been taken or gone.
  void balloonButtonsAcceptOrOpenTheChat() {
    notifier->settings.popupNewCall = true;
    const Visitor& caller = AddVisitor(VisitorCalling);
    notifier->TrayIconNotify(2, &caller);
    tray->onBalloonAction(QStringLiteral("accept"));
    QCOMPARE(host->calls, (QStringList{"AcceptRequest", "BringUp", "FocusVisitor"}));
    QCOMPARE(host->accepted, &caller);
    QCOMPARE(host->focused, &caller);

    // Taken by another operator before the button was pressed: the chat is only shown.
    host->calls.clear();
    notifier->TrayIconNotify(2, &caller);
    TakenByAColleague(caller.vid);
    tray->onBalloonAction(QStringLiteral("accept"));
    QCOMPARE(host->calls, (QStringList{"BringUp", "FocusVisitor"}));

    // Gone from the list: the button does what a click on the balloon does.
    host->calls.clear();
    test::Feed(*client, test::ChatEnd{.vid = caller.vid});
    test::AskForChat(*client, caller.vid);
    notifier->TrayIconNotify(2, &caller);
    test::Feed(*client, test::FullVisitorList{.xml = "<list></list>"});
    tray->onBalloonAction(QStringLiteral("view"));
    QCOMPARE(host->calls, QStringList{"BringUp"});
  }

  void hoverShowsTheUnreadBoxInsteadOfTheHint() {
    tray->onMouseEnter();
    QVERIFY(tray->hintEnabled);
    QVERIFY(box->calls.isEmpty());
    MessageFrom(AddVisitor(VisitorChatMine));
    MessageFrom(AddVisitor(VisitorChatMine));
    tray->onMouseEnter();
    QVERIFY(!tray->hintEnabled);
    tray->onMouseExit();
    QCOMPARE(box->calls, (QStringList{"Show(true)", "StartAutoHide"}));
  }

  void withoutHoverAClickOpensTheUnreadBox() {
    tray->hover = false;
    MessageFrom(AddVisitor(VisitorChatMine));
    tray->onClick();
    QCOMPARE(box->calls, QStringList{"Show(true)"});
    QVERIFY(host->calls.isEmpty());
    tray->onDoubleClick();
    QCOMPARE(host->calls, (QStringList{"BringUp", "FocusVisitor"}));
  }
};

// Supplies the application object that the pixmaps, widgets and timers need. As the Q_OBJECT class
// sits in a .cpp file, the moc output has to be included after it.
QTEST_MAIN(TrayNotifierTest)
#include "tray_notifier_test.moc"
