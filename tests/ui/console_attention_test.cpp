// What the console does while the operator works elsewhere and while news arrives: a capture or a file goes
// to the chat it was started for, nothing raises the console or changes its visitor while the operator is in
// one of its other windows, unread marks and the chat pane after a re-login, chat requests, and the list
// holding still under the pointer.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <set>

#include "app/app_config.h"
#include "console_test_support.h"
#include "session/client.h"
#include "support/feed_client.h"
#include "support/packets.h"
#include "support/recording_session_net.h"
#include "support/recording_sound_player.h"
#include "support/scripted_capture.h"
#include "ui/app/config_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr int kWait = 15000;

// The quick-reply windows, with an editor the test opens and closes.
bool& EditorOpen() {
  static bool open = false;
  return open;
}
class EditingQuickReply : public QuickReplyView {
 public:
  EditingQuickReply(QWidget* parent, bool floating) : widget_(floating ? nullptr : parent) {
    if (floating) owned_.reset(&widget_);
  }
  ~EditingQuickReply() override { (void)owned_.release(); }
  QWidget* Widget() override { return &widget_; }
  void ReloadFAQ(const std::string&) override {}
  void SetFontSize(int) override {}
  void SetDockCallback(std::function<void(bool)>) override {}
  void SetInsertCallback(std::function<void(bool, const std::string&)>) override {}
  void StartAutoHide() override {}
  void StopAutoHide() override {}
  bool IsEditing() const override { return EditorOpen(); }

 private:
  QWidget widget_;
  std::unique_ptr<QWidget> owned_;
};

std::string ParamOf(const OutPacket& packet, const std::string& key) {
  for (const std::string& param : packet.params) {
    if (param.starts_with(key + "=")) return param.substr(key.size() + 1);
  }
  return "<none>";
}

}  // namespace

class ConsoleAttentionTest : public QObject {
  Q_OBJECT

 private:
  const Visitor& Arrive(const std::string& vid) {
    return test::Arrive(
        *client,
        test::VisitorArrival{.vid = vid, .ip = "10.0.0." + std::to_string(client->Visitors().size() + 1)});
  }
  // A chat of the operator's own; with `said`, the visitor's message the transcript opens with.
  const Visitor& ChatOf(const std::string& vid, const std::string& said = {}) {
    Arrive(vid);
    return test::MyChat(*client, vid,
                        said.empty() ? std::vector<std::string>{} : std::vector<std::string>{said});
  }
  // A message of the visitor, while the console is in the background and set to come up for new messages.
  void MessageFrom(const Visitor& visitor) {
    if (!form->IsBackground()) {
      foreground = false;
      form->tmrTimeTimer();
    }
    test::Feed(*client, test::VisitorMessage{.vid = visitor.vid, .msg = "hello"});
  }
  template <test::PacketBuilder B>
  void Feed(const B& builder) {
    test::Feed(*client, builder);
  }
  void LogIn() {
    Feed(test::LoginAccepted{.sessionId = "sess1",
                             .accountRef = "acc",
                             .site = "site1",
                             .opid = "7",
                             .oplogin = "kf01",
                             .opname = "小王"});
  }
  std::vector<std::string> VisibleVids() { return test::VisibleVids(*form); }
  std::string ShownTranscript() { return form->ChatPane()->ChatView()->Wrapper()->GetBodyHtml(); }
  void TypeInEditor(const std::string& html) {
    TEditBrowserForm* editor = form->ChatPane()->ChatInput();
    QTRY_VERIFY_WITH_TIMEOUT(editor->GetHtml() != "0", kWait);
    editor->SetHtml(html);
    QTRY_VERIFY_WITH_TIMEOUT(editor->GetText().find("还在吗") != std::string::npos, kWait);
  }

 private slots:
  void initTestCase() {
    ConsoleWindowFactories factories = GetConsoleWindowFactories();
    factories.screenCapture = [this] { return std::make_unique<test::ScriptedCapture>(capture); };
    factories.quickReply = [](QWidget* parent, bool floating) {
      return std::make_unique<EditingQuickReply>(parent, floating);
    };
    SetConsoleWindowFactories(std::move(factories));
    invoker = new QtMainThreadInvoker(this);
    client = test::MakeRecordedClient(net);
    client->SetServer("http://127.0.0.1:9");
  }

  void cleanupTestCase() {
    invoker->Shutdown();
    client.reset();
    SetConsoleWindowFactories({});
  }

  // A and B chat with this operator, C browses; A is the visitor shown; the console comes up for news.
  void init() {
    EditorOpen() = false;
    foreground = false;
    GetAppConfig().SetInt(keys::kPopupChatForm, 1);
    GetAppConfig().SetInt(keys::kPopupNewMsg, 1);
    // Each case has a console of its own over the one session, logged in afresh, its visitors emptied.
    LogIn();
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([this] { return foreground; });
    form->ChatPane()->SetScreenSnapDelay(0);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    Feed(test::FullVisitorList{.xml = "<list></list>"});
    a = &ChatOf("a", "<p>chat of a</p>");
    b = &ChatOf("b");
    c = &Arrive("c");
    // The operator has looked at B's new chat before coming back to A.
    form->FocusToNotifyChatNode(b);
    form->FocusToNotifyChatNode(a);
    QCOMPARE(form->CurrentVisitor(), a);
    form->ChatPane()->TipStrip()->hide();
    net->sent.clear();
  }
  void cleanup() { form.reset(); }

  void captureGoesToTheVisitorItWasStartedFor() {
    form->ChatPane()->btnScreenSnapClick();
    QTRY_VERIFY_WITH_TIMEOUT(capture.pending != nullptr, kWait);
    QVERIFY(form->OperatorBusy());
    // B writes while the capture is on screen; then the operator's desktop gets the focus back.
    MessageFrom(*b);
    QVERIFY(!form->isVisible());
    foreground = true;
    form->tmrTimeTimer();
    QVERIFY(!form->isVisible());
    QCOMPARE(form->CurrentVisitor(), a);

    capture.Finish(true, "/tmp/vq_capture.jpeg");
    QVERIFY(form->isVisible());
    QCOMPARE(net->sent.size(), size_t(1));
    QCOMPARE(ParamOf(*net->sent[0], "vid"), std::string("a"));
    QVERIFY(a->CurrentChat()->transcript.back().find("vq_capture.jpeg") != std::string::npos);
    QVERIFY(b->CurrentChat()->transcript.back().find("vq_capture.jpeg") == std::string::npos);
    QVERIFY(!form->OperatorBusy());
  }

  void captureOfAChatThatEndedSendsNothing() {
    form->ChatPane()->btnScreenSnapClick();
    QTRY_VERIFY_WITH_TIMEOUT(capture.pending != nullptr, kWait);
    Feed(test::ChatEnd{.vid = "a"});
    capture.Finish(true, "/tmp/vq_capture.jpeg");
    QVERIFY(net->sent.empty());
    QVERIFY(form->ChatPane()->TipStrip()->isVisible());
    QCOMPARE(form->ChatPane()->TipLabel()->text(), QString::fromUtf8("对话已结束，截图未发送"));
  }

  void fileGoesToTheVisitorTheDialogWasOpenedFor() {
    form->ChatPane()->SetFileChooser([this](QWidget*) {
      busyInDialog = form->OperatorBusy();
      MessageFrom(*b);
      foreground = true;
      form->tmrTimeTimer();
      visitorInDialog = form->CurrentVisitor();
      return QStringLiteral("/tmp/price list.txt");
    });
    form->ChatPane()->btnSendFileClick();
    QVERIFY(busyInDialog);
    QCOMPARE(visitorInDialog, a);
    QCOMPARE(net->sent.size(), size_t(1));
    QCOMPARE(ParamOf(*net->sent[0], "vid"), std::string("a"));
    QCOMPARE(net->sent[0]->GetFiles(), std::vector<std::string>{"file=/tmp/price list.txt"});

    // The list is replaced while the dialog is open and A's chat has ended meanwhile: nothing goes.
    net->sent.clear();
    form->ChatPane()->SetFileChooser([this](QWidget*) {
      Feed(test::FullVisitorList{.xml = "<list></list>"});
      ChatOf("a", "<p>chat of a</p>");
      Feed(test::ChatEnd{.vid = "a"});
      return QStringLiteral("/tmp/price list.txt");
    });
    form->FocusToNotifyChatNode(a);
    form->ChatPane()->btnSendFileClick();
    QVERIFY(net->sent.empty());
    QCOMPARE(form->ChatPane()->TipLabel()->text(), QString::fromUtf8("对话已结束，文件未发送"));
    form->ChatPane()->SetFileChooser(nullptr);
  }

  void newsDoesNotRaiseTheConsoleOverTheOperatorsWindows_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("quick-reply editor") << QStringLiteral("editor");
    QTest::newRow("settings window") << QStringLiteral("settings");
  }
  void newsDoesNotRaiseTheConsoleOverTheOperatorsWindows() {
    QFETCH(QString, window);
    if (window == QLatin1String("editor")) {
      EditorOpen() = true;
    } else {
      form->NMConfigClick();
      QVERIFY(form->ConfigForm()->isVisible());
    }
    form->hide();
    MessageFrom(*b);
    QVERIFY(!form->isVisible());
    foreground = true;
    form->tmrTimeTimer();
    QCOMPARE(form->CurrentVisitor(), a);

    // Once that window is closed, the next message brings the console up as the settings ask.
    EditorOpen() = false;
    if (form->ConfigForm()) form->ConfigForm()->hide();
    foreground = false;
    form->tmrTimeTimer();
    MessageFrom(*b);
    QVERIFY(form->isVisible());
  }

  void reloginKeepsUnreadMarksAndShowsNoStaleChat() {
    MessageFrom(*b);
    MessageFrom(*b);
    QCOMPARE(b->unreadCount, 2);
    QTRY_VERIFY_WITH_TIMEOUT(ShownTranscript().find("chat of a") != std::string::npos, kWait);
    TypeInEditor("<p>还在吗</p>");

    test::Feed(*client, std::make_unique<InOpMustReLoginPacket>());
    QVERIFY(form->IsOffline());
    Feed(test::LoginAccepted{.sessionId = "sess2",
                             .accountRef = "acc",
                             .site = "site1",
                             .opid = "7",
                             .oplogin = "kf01",
                             .opname = "小王"});
    QVERIFY(!form->IsOffline());
    QVERIFY(form->CurrentVisitor() == nullptr);
    const char* list =
        "<list><v vid='a' t='1700000000' x='' ip='10.0.0.1' r='' u='' ti='' ref='' kn='' kv='' gid='' gn='' "
        "rid='r-a' opid='7' ol='kf01' on='小王' ct='1700000100' ge=''/>"
        "<v vid='b' t='1700000000' x='' ip='10.0.0.2' r='' u='' ti='' ref='' kn='' kv='' gid='' gn='' "
        "rid='r-b' opid='7' ol='kf01' on='小王' ct='1700000100' ge=''/></list>";
    Feed(test::FullVisitorList{.xml = list});

    QCOMPARE(client->UnreadVisitors().size(), size_t(1));
    QCOMPARE(client->UnreadVisitors()[0]->vid, std::string("b"));
    QCOMPARE(client->UnreadVisitors()[0]->unreadCount, 2);
    QCOMPARE(form->ToolBar()->MsgNumButton()->text(), QStringLiteral("1"));
    QVERIFY(form->CurrentVisitor() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(ShownTranscript().find("chat of a") == std::string::npos, kWait);

    // Enter with no visitor focused says why, and the text stays for the next try.
    form->ChatPane()->SendChatMessage();
    QVERIFY(form->ChatPane()->TipStrip()->isVisible());
    QVERIFY(form->ChatPane()->TipLabel()->text().startsWith(QString::fromUtf8("未选择访客")));
    QVERIFY(form->ChatPane()->ChatInput()->GetText().find("还在吗") != std::string::npos);
  }

  void chatRequestRaisesTheCallAlert() {
    test::RecordingSoundPlayer* sounds = recordingSounds.get();
    sounds->played.clear();
    GetAppConfig().SetInt(keys::kPopupNewCall, 1);
    GetAppConfig().SetInt(keys::kSoundNewCall, 1);
    form->LoadSettings();
    QVERIFY(!form->ToolBar()->CallNumButton()->isVisible());
    // A's and B's chats never were requests, so the running count of requests is below zero here: the
    // counter counts the visitors who ask.
    Feed(test::ChatRequest{.vid = "c", .sessionid = "sess-c", .rid = "rid-c", .callInfo = "问价格"});
    QCOMPARE(c->state, int(VisitorCalling));
    QCOMPARE(sounds->played, (std::vector<test::RecordingSoundPlayer::Played>{{true, "WAVE_CALL"}}));
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkMessages);
    QVERIFY(form->ToolBar()->CallNumButton()->isVisible());
    QCOMPARE(form->ToolBar()->CallNumButton()->text(), QStringLiteral("1"));
    // A change elsewhere does not stop the blinking while the request waits.
    form->Tray()->TrayIconNotify(TrayStateChanged, nullptr);
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkMessages);

    Feed(test::RequestWithdrawn{.sessionid = "sess-c", .time = "1700000001"});
    QVERIFY(!form->ToolBar()->CallNumButton()->isVisible());
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::Steady);
  }

  void listHoldsItsOrderUnderThePointer() {
    form->VisitorList()->SetListHoldInterval(300);
    form->VisitorList()->FocusGroup(GroupAll);
    form->VisitorList()->RefilterAndSort();
    std::vector<std::string> held = VisibleVids();
    QCOMPARE(held.back(), std::string("c"));
    QWidget* viewport = form->VisitorList()->View()->viewport();
    const QPoint below(5, viewport->height() - 5);
    QEnterEvent enter(below, viewport->mapToGlobal(below), viewport->mapToGlobal(below));
    QApplication::sendEvent(viewport, &enter);
    QTest::mousePress(viewport, Qt::LeftButton, {}, below);

    // C asks for a chat (its row belongs on top) and D arrives asking too: while the button is down
    // neither moves a row under the pointer; D is put at the end.
    test::AskForChat(*client, "c");
    Arrive("d");
    test::AskForChat(*client, "d");
    held.push_back("d");
    QCOMPARE(VisibleVids(), held);
    QTest::qWait(500);
    QCOMPARE(VisibleVids(), held);

    // After the release the pointer still rests on a row: the order holds while it is there and comes a
    // moment after it has left the list.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    QTest::qWait(500);
    QCOMPARE(VisibleVids(), held);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    QCOMPARE(VisibleVids(), held);
    QTRY_VERIFY_WITH_TIMEOUT(VisibleVids()[2] == "a" || VisibleVids()[2] == "b", kWait);
    const std::vector<std::string> now = VisibleVids();
    QCOMPARE(std::set<std::string>(now.begin(), now.begin() + 2), (std::set<std::string>{"c", "d"}));
    QVERIFY(!form->VisitorList()->IsListOrderHeld());
  }

 private:
  test::UiTempHome home;
  std::unique_ptr<test::RecordingSoundPlayer> recordingSounds =
      std::make_unique<test::RecordingSoundPlayer>();
  test::RecordingMessageBoxes boxes;
  // Every capture stays open until the case finishes it.
  test::CaptureScript capture{.hold = true};
  test::RecordingSessionNet* net = nullptr;
  QtMainThreadInvoker* invoker = nullptr;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
  const Visitor* a = nullptr;
  const Visitor* b = nullptr;
  const Visitor* c = nullptr;
  bool foreground = false;
  bool busyInDialog = false;
  const Visitor* visitorInDialog = nullptr;
};

QTEST_MAIN(ConsoleAttentionTest)
#include "console_attention_test.moc"
