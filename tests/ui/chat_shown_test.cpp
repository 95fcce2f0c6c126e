// Which chat the console shows, on a real X display against velquor-sim: the console's own capture, file
// dialog and options window never move the operator to another chat, while coming back from another
// program does as the settings ask; the list holds still under a resting pointer; a taken request opens
// with its question; the operator's own invitation raises no alert while a chat handed over does.
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_config.h"
#include "console_test_support.h"
#include "platform/x11_desktop.h"
#include "session/client.h"
#include "support/private_session_bus.h"
#include "support/recording_notification_server.h"
#include "support/recording_sound_player.h"
#include "support/sim_session.h"
#include "ui/app/config_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui/tools/screen_snap_form.h"
#include "ui/tools/tool_windows.h"
#include "ui_test_support.h"

using namespace velquor;
using nlohmann::json;

namespace {

constexpr int kWait = 20000;
// Long enough for the console's clock to look at the foreground a few times.
constexpr int kTicks = 3500;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TScreenSnapForm* OpenSnapForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TScreenSnapForm*>(w); form && form->isVisible()) return form;
  }
  return nullptr;
}

// Another program's window: a line edit that stays until the test ends it.
int RunForeignWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QLineEdit edit;
  edit.setWindowTitle(QStringLiteral("another program"));
  edit.resize(400, 40);
  edit.show();
  std::printf("READY %llu\n", static_cast<unsigned long long>(edit.winId()));
  std::fflush(stdout);
  return app.exec();
}

}  // namespace

class ChatShownTest : public QObject {
  Q_OBJECT
 private:
  const Visitor* Find(const std::string& vid) { return client->VisitorByVid(vid); }
  int StateOf(const std::string& vid) { return test::StateOf(*client, vid); }
  std::string NewVisitor(const std::string& region) {
    return sim->Control("visitors", {{"site", "demo"}, {"region", region}})["vid"];
  }
  bool Reaches(const std::string& vid, int state) {
    return QTest::qWaitFor([&] { return StateOf(vid) == state; }, kWait);
  }
  // A visitor asks, and the operator takes the request with a double click on its row.
  std::string StartChat(const std::string& region, const std::string& question) {
    const std::string vid = NewVisitor(region);
    sim->Control("visitors/" + vid + "/call", {{"question", question}});
    return Take(vid) ? vid : std::string();
  }
  bool Take(const std::string& vid) {
    if (!Reaches(vid, VisitorCalling) || !test::FocusVisitor(*form, Find(vid))) return false;
    form->vstVisitorDblClick();
    return Reaches(vid, VisitorChatMine);
  }
  std::string ShownTranscript() { return form->ChatPane()->ChatView()->Wrapper()->GetBodyHtml(); }
  // The operator types a line and sends it: the visitor the service gets it for.
  std::string SendTypedLine(const std::string& text) {
    const uint64_t mark = sim->LastRequest();
    TEditBrowserForm* editor = form->ChatPane()->ChatInput();
    editor->SetHtml("<div>" + text + "</div>");
    if (!QTest::qWaitFor([&] { return Contains(editor->GetText(), text); }, kWait)) return "<not typed>";
    form->ChatPane()->SendChatMessage();
    if (!QTest::qWaitFor([&] { return sim->Requests("/c/asendmsg.php", mark).size() == 1; }, kWait))
      return "<not sent>";
    return sim->Requests("/c/asendmsg.php", mark)[0]["params"]["vid"].get<std::string>();
  }
  // B writes while the operator is busy elsewhere; its chat stays unread.
  void BWrites(const std::string& msg) {
    sim->Control("visitors/" + b + "/message", {{"msg", msg}});
    QTRY_VERIFY_WITH_TIMEOUT(Find(b)->CurrentChat() && Find(b)->CurrentChat()->lastMsg == msg, kWait);
  }
  void ShowA() {
    QVERIFY(test::FocusVisitor(*form, Find(a)));
    QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), kWait);
    QVERIFY(!form->IsBackground());
  }
  void ExpectAStillShown(const char* after) {
    QTest::qWait(kTicks);
    QVERIFY2(form->CurrentVisitor() == Find(a), after);
    QVERIFY2(!client->UnreadVisitors().empty() && client->UnreadVisitors().front() == Find(b), after);
    QCOMPARE(SendTypedLine(std::string("还在 ") + after), a);
  }
  bool Activate(DesktopWindowId window) {
    return QTest::qWaitFor(
        [&] {
          desktop.Activate(window, window);
          return desktop.ActiveWindow() == window;
        },
        kWait);
  }

  // The chats most cases start from: A and B ask at once, A with a question, and the operator takes A's
  // request, then B's.
  bool StartTwoChats() {
    a = NewVisitor("上海市");
    b = NewVisitor("北京市");
    sim->Control("visitors/" + a + "/call", {{"question", "有43码吗？"}});
    sim->Control("visitors/" + b + "/call", {{"question", ""}});
    return Take(a) && Take(b);
  }
  // The window first, then the session it observes, then the invoker the session's workers hand over to.
  void CloseConsole() {
    form.reset();
    session.reset();
    invoker.reset();
    client = nullptr;
    a.clear();
    b.clear();
  }

 private slots:
  void initTestCase() {
    // Balloons become desktop notifications, which the test reads here.
    QVERIFY(notifications.Claim());
    InstallToolWindows();
    TScreenSnapForm::SetScreenGrabber([] {
      QImage picture(640, 480, QImage::Format_RGB32);
      picture.fill(Qt::darkCyan);
      return std::vector<ScreenPicture>{{picture, QRect(0, 0, 640, 480)}};
    });
    GetAppConfig().SetInt(keys::kPopupChatForm, 1);
    GetAppConfig().SetInt(keys::kPopupNewCall, 1);
    GetAppConfig().SetInt(keys::kSoundNewCall, 1);
    QVERIFY(desktop.Available());
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{"--push-hold", "5"});
  }

  // Each case logs in again and opens a console of its own, with visitors of its own, so that no visitor,
  // chat or window state of one case is there in the next.
  void init() {
    CloseConsole();
    sim->ClearLeftovers();
    boxes.shown.clear();
    sounds.played.clear();
    // The list holds its order while the pointer rests on it: the pointer starts in the corner, off the
    // new window's list.
    QCursor::setPos(0, 0);
    invoker = std::make_unique<QtMainThreadInvoker>();
    session = std::make_unique<test::SimSession>(*sim, *invoker, test::QtWait);
    client = session->client.get();
    QVERIFY(session->LogIn(kWait));
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->ChatPane()->SetScreenSnapDelay(200);
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(form->ChatPane()->ChatInput()->IsReady(), kWait);
  }

  void cleanup() { CloseConsole(); }

  void cleanupTestCase() {
    CloseConsole();
    sim.reset();
    TScreenSnapForm::SetScreenGrabber(nullptr);
  }

  // The request's question is the chat's first line, and the operator can type the answer at once.
  void TakenRequestOpensWithItsQuestion() {
    const uint64_t mark = sim->LastRequest();
    a = StartChat("上海市", "有43码吗？");
    QVERIFY(!a.empty());
    QCOMPARE(form->CurrentVisitor(), Find(a));
    QTRY_VERIFY_WITH_TIMEOUT(Contains(ShownTranscript(), "有43码吗？"), kWait);
    const std::string shown = ShownTranscript();
    QVERIFY2(Contains(shown, "askMsg") && Contains(shown, "咨询："), shown.c_str());
    QVERIFY(shown.find("有43码吗？") < shown.find("</div></div>"));
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused != nullptr && form->ChatPane()->ChatInput()->isAncestorOf(focused));
    // Nothing of it went to the service as the operator's words.
    QVERIFY(sim->Requests("/c/asendmsg.php", mark).empty());

    b = StartChat("北京市", "");
    QVERIFY(!b.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!Contains(ShownTranscript(), "有43码吗？"), kWait);
    QVERIFY(!Contains(ShownTranscript(), "咨询："));
  }

  void OwnWindowsKeepTheChatShown() {
    QVERIFY(StartTwoChats());
    QVERIFY(form->Tray()->Settings().popupChatForm);
    ShowA();
    BWrites("你好？");

    // 截图, given up with Escape while B writes again.
    form->ChatPane()->btnScreenSnapClick();
    QTRY_VERIFY_WITH_TIMEOUT(OpenSnapForm() != nullptr, kWait);
    QTest::qWait(1500);
    BWrites("在吗？");
    QTest::keyClick(OpenSnapForm(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible() && OpenSnapForm() == nullptr, kWait);
    ExpectAStillShown("截图");

    // 文件, with the dialog open over a few ticks and then cancelled.
    bool sawDialog = false;
    QTimer::singleShot(1500, this, [&] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        sawDialog = true;
        dialog->reject();
      }
    });
    form->ChatPane()->btnSendFileClick();
    QVERIFY(sawDialog);
    ExpectAStillShown("文件");

    // The options window, in front for a while, then closed.
    form->NMConfigClick();
    QVERIFY(QTest::qWaitForWindowActive(form->ConfigForm()));
    QTest::qWait(1500);
    form->ConfigForm()->close();
    ExpectAStillShown("选项");
  }

  void ComingBackFromAnotherProgramGoesToTheUnreadChat() {
    QVERIFY(StartTwoChats());
    ShowA();
    BWrites("你好？");
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {"--foreign-window", "-platform", "xcb"});
    QVERIFY(other.waitForStarted(10000));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += other.readAllStandardOutput()).contains("READY"), kWait);
    const DesktopWindowId window = out.mid(out.indexOf("READY") + 6).trimmed().toULongLong();
    QVERIFY(Activate(window));
    QTRY_VERIFY_WITH_TIMEOUT(form->IsBackground(), kWait);
    QTest::qWait(kTicks);
    QVERIFY(form->CurrentVisitor() == Find(a));

    QVERIFY(Activate(form->winId()));
    QTRY_VERIFY_WITH_TIMEOUT(form->CurrentVisitor() == Find(b), kWait);
    QVERIFY(!form->IsBackground());
    QCOMPARE(SendTypedLine("来了"), b);
    other.kill();
    other.waitForFinished(5000);
  }

  // Rows that arrive, and a request that belongs at the top, move nothing under a resting pointer.
  void RowsHoldStillUnderARestingPointer() {
    QVERIFY(StartTwoChats());
    ShowA();
    QTreeView* list = form->VisitorList()->View();
    QWidget* viewport = list->viewport();
    const int row = test::VisibleRowOf(*form, Find(b));
    QVERIFY(row >= 0);
    const QPoint at = list->visualRect(form->VisitorList()->Proxy()->index(row, 0)).center();
    QCursor::setPos(viewport->mapToGlobal(at));
    QTRY_VERIFY_WITH_TIMEOUT(form->VisitorList()->IsListOrderHeld(), kWait);
    auto underPointer = [&] {
      const QModelIndex index = list->indexAt(viewport->mapFromGlobal(QCursor::pos()));
      return static_cast<const Visitor*>(index.data(kVisitorRole).value<void*>());
    };
    QCOMPARE(underPointer(), Find(b));

    std::string caller;
    for (int i = 0; i < 3; ++i) {
      const std::string vid = NewVisitor("广州市");
      if (i == 1) caller = vid;
      QTest::qWait(1000);
    }
    sim->Control("visitors/" + caller + "/call", {{"question", "发货了吗"}});
    QVERIFY(Reaches(caller, VisitorCalling));
    QTest::qWait(500);
    QCOMPARE(underPointer(), Find(b));

    // The order comes a moment after the pointer has left the list.
    QCursor::setPos(form->mapToGlobal(QPoint(form->width() / 2, form->height() - 5)));
    QTRY_VERIFY_WITH_TIMEOUT(form->VisitorList()->VisibleVisitorAt(0) == Find(caller), kWait);

    // Hidden with the pointer on the list, the console comes up with the waiting requests on top.
    QCursor::setPos(viewport->mapToGlobal(at));
    QTRY_VERIFY_WITH_TIMEOUT(form->VisitorList()->IsListOrderHeld(), kWait);
    form->hide();
    const std::string late = NewVisitor("杭州市");
    sim->Control("visitors/" + late + "/call", {{"question", "有货吗"}});
    QVERIFY(Reaches(late, VisitorCalling));
    form->show();
    QTRY_VERIFY_WITH_TIMEOUT(form->VisitorList()->VisibleVisitorAt(0) &&
                                 form->VisitorList()->VisibleVisitorAt(0)->state == VisitorCalling &&
                                 form->VisitorList()->VisibleVisitorAt(1) &&
                                 form->VisitorList()->VisibleVisitorAt(1)->state == VisitorCalling,
                             kWait);
    QCursor::setPos(0, 0);
  }

  void OwnInvitationRaisesNoAlertButAHandOverDoes() {
    QVERIFY(StartTwoChats());
    // Nothing unread, nothing waiting: the tray is steady.
    for (const std::string& vid : {a, b}) sim->Control("visitors/" + vid + "/endchat", json::object());
    QVERIFY(Reaches(a, VisitorChatEnded) && Reaches(b, VisitorChatEnded));
    for (const Visitor* v : client->Visitors())
      if (v->state == VisitorCalling) sim->Control("visitors/" + v->vid + "/withdraw", json::object());
    QTRY_VERIFY_WITH_TIMEOUT(client->WaitingCalls() == 0, kWait);
    QVERIFY(test::FocusVisitor(*form, Find(b)));
    form->Tray()->TrayIconNotify(TrayStateChanged, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(client->UnreadVisitors().empty(), kWait);
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::Steady);

    const std::string invited = NewVisitor("南京市");
    QVERIFY(Reaches(invited, VisitorBrowsing));
    QVERIFY(test::FocusVisitor(*form, Find(invited)));
    const size_t balloons = notifications.Notifies().size();
    sounds.played.clear();
    form->btnInviteClick();
    QVERIFY(Reaches(invited, VisitorInvited));
    QCOMPARE(Find(invited)->CurrentChat()->opid, client->CurrentUser().opid);
    QTest::qWait(1000);
    QCOMPARE(notifications.Notifies().size(), balloons);
    QVERIFY(sounds.played.empty());
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::Steady);

    // A colleague (小王) takes a request and hands the chat to this operator.
    QVERIFY(test::FocusVisitor(*form, Find(a)));
    const std::string handed = NewVisitor("苏州市");
    sim->Control("visitors/" + handed + "/call", {{"question", "退货"}});
    QVERIFY(Reaches(handed, VisitorCalling));
    sim->Control("operator/take", {{"vid", handed}, {"opid", "12"}});
    QVERIFY(Reaches(handed, VisitorChatOthers));
    sounds.played.clear();
    sim->Control("operator/transfer", {{"vid", handed}, {"to", client->CurrentUser().opid}});
    QVERIFY(Reaches(handed, VisitorChatMine));
    QTRY_VERIFY_WITH_TIMEOUT(notifications.Notifies().size() > balloons, kWait);
    QVERIFY2(notifications.Notifies().back().summary.contains(QString::fromUtf8("新对话")),
             qPrintable(notifications.Notifies().back().summary));
    QVERIFY(!sounds.played.empty());
    QCOMPARE(sounds.played.back().what, std::string("WAVE_CALL"));
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkMessages);
  }

 private:
  test::UiTempHome home;
  test::RecordingNotificationServer notifications;
  test::RecordingSoundPlayer sounds;
  test::RecordingMessageBoxes boxes;
  X11Desktop desktop;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<test::SimSession> session;
  Client* client = nullptr;
  std::unique_ptr<TCustomerForm> form;
  std::string a;
  std::string b;
};

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--foreign-window") return RunForeignWindow(argc, argv);
  // Before anything of Qt looks for the session bus.
  test::PrivateSessionBus bus;
  if (!bus.Start()) {
    std::fprintf(stderr, "dbus-daemon could not be started\n");
    return 1;
  }
  int failed = 0;
  {
    QApplication app(argc, argv);
    ChatShownTest test;
    failed = QTest::qExec(&test, argc, argv);
  }
  bus.Stop();
  return failed;
}

#include "chat_shown_test.moc"
