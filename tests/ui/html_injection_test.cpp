// Markup in what visitors and the service send: each outside field carries a payload into each view and
// widget that shows it. In the HTML views no script may run (the page's alert is the console's log hook) and
// the markup shows as text; quick replies keep their formatting but lose their scripts; widgets that guess
// rich text show the payload literally.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineView>
#include <memory>

#include "platform/system_tray.h"
#include "session/client.h"
#include "support/feed_client.h"
#include "support/log_capture.h"
#include "support/recording_session_net.h"
#include "ui/app/message_box.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr int kWait = 15000;

QString U(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each payload names its field, so that an alert in the log tells which field let a script through.
std::string Payload(const std::string& field) {
  return "<img src=x onerror=\"alert('PWN-" + field + "')\"><script>alert('PWN-" + field + "-s')</script>";
}

// Proves that the page had time to run whatever it would run: an image error of our own, started after the
// page loaded, reaches the alert hook; by then the payload's image (requested earlier) has failed too.
void WaitScriptsSettled(TBrowserWrapper* wrapper, test::LogCapture& log, const std::string& id) {
  wrapper->Page()->runJavaScript(QStringLiteral("var i=new Image();i.onerror=function(){alert('CONTROL-%1')};"
                                                "i.src='missing-control.png';")
                                     .arg(U(id)));
  QTRY_VERIFY_WITH_TIMEOUT(log.Contains("Browser", "CONTROL-" + id), kWait);
  QTest::qWait(300);
}

}  // namespace

class HtmlInjectionTest : public QObject {
  Q_OBJECT
 private:
  // A visitor who arrives as `arrival` says (from 上海 unless it names a region), asks `question` when there
  // is one, and whose chat this operator takes, under `chatOpname` when given.
  const Visitor& Fabricate(test::VisitorArrival arrival, const std::string& question = {},
                           const std::string& chatOpname = {}) {
    arrival.ip = "10.3.0.1";
    if (arrival.region.empty()) arrival.region = "上海";
    test::Arrive(*client, arrival);
    if (!question.empty()) test::AskForChat(*client, arrival.vid, question);
    test::ChatStart taken = test::MyChatStart(*client, arrival.vid);
    if (!chatOpname.empty()) taken.opname = chatOpname;
    test::Feed(*client, taken);
    return *client->VisitorByVid(arrival.vid);
  }
  const Visitor& Fabricate(const std::string& vid) { return Fabricate(test::VisitorArrival{.vid = vid}); }
  // The service spells these as it likes; the status bar and the tray hint show them.
  void LogIn(const std::string& opname) {
    test::Feed(*client, test::LoginAccepted{.sessionId = "sess",
                                            .site = "<i>site1</i>",
                                            .opid = "7",
                                            .oplogin = "<b>kf01</b>",
                                            .opname = opname});
  }
  // Each case has a console of its own over the one session, whose visitors it empties first.
  void OpenConsole() {
    LogIn("小王");
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    test::Feed(*client, test::FullVisitorList{.xml = "<list></list>"});
    net->sent.clear();
  }
  void Focus(const Visitor& visitor) {
    form->FocusToNotifyChatNode(&visitor);
    QCOMPARE(form->CurrentVisitor(), &visitor);
  }
  // Until the view shows a body holding `marker` in its text.
  void WaitText(TBrowserWrapper* wrapper, const std::string& marker) {
    QTRY_VERIFY_WITH_TIMEOUT(wrapper->GetBodyText().find(marker) != std::string::npos, kWait);
  }

 private slots:
  void initTestCase() {
    invoker = new QtMainThreadInvoker(this);
    client = test::MakeRecordedClient(net);
    client->SetServer("http://127.0.0.1:9");
  }

  void cleanupTestCase() {
    invoker->Shutdown();
    client.reset();
  }

  void init() { OpenConsole(); }
  void cleanup() { form.reset(); }

  // The transcript: the visitor's guest name and region name each visitor entry, the operator's name from the
  // login reply each operator entry.
  void ChatViewShowsNamesAsText_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("guest name") << "guestname";
    QTest::newRow("region") << "region";
    QTest::newRow("operator name") << "opname";
  }
  void ChatViewShowsNamesAsText() {
    QFETCH(QString, field);
    const std::string name = field.toStdString();
    const std::string payload = Payload(name);
    test::LogCapture log;
    const Visitor& v = Fabricate(test::VisitorArrival{.vid = "v-" + name,
                                                      .guestname = name == "guestname" ? payload : "guest",
                                                      .region = name == "region" ? payload : ""});
    if (name == "opname") LogIn(payload);
    Focus(v);
    if (name == "opname") {
      TEditBrowserForm* input = form->ChatPane()->ChatInput();
      QTRY_VERIFY_WITH_TIMEOUT(input->IsReady(), kWait);
      input->SetHtml("<p>from the operator</p>");
      QTRY_VERIFY_WITH_TIMEOUT(input->GetText().find("from the operator") != std::string::npos, kWait);
      form->ChatPane()->SendChatMessage();
      QCOMPARE(net->sent.size(), size_t(1));
    } else {
      test::Feed(*client, test::VisitorMessage{.vid = v.vid, .msg = "from the visitor"});
    }
    TBrowserWrapper* view = form->ChatPane()->ChatView()->Wrapper();
    WaitText(view, payload);
    if (QTest::currentTestFailed()) return;
    WaitScriptsSettled(view, log, name);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(!log.Contains("Browser", "PWN-"), "a script of the payload ran in the transcript");
  }

  // The detail pages the console builds: every visitor field it shows is text.
  void DetailPagesShowFieldsAsText_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("tab");
    QTest::newRow("page title, info") << "pageTitle" << int(TabInfo);
    QTest::newRow("region, info") << "region" << int(TabInfo);
    QTest::newRow("guest name, info") << "guestname" << int(TabInfo);
    QTest::newRow("question, info") << "callInfo" << int(TabInfo);
    QTest::newRow("operator, info") << "chatOpname" << int(TabInfo);
    QTest::newRow("page title, track") << "pageTitle" << int(TabTrack);
  }
  void DetailPagesShowFieldsAsText() {
    QFETCH(QString, field);
    QFETCH(int, tab);
    const std::string name = field.toStdString();
    // Short enough that no cut applies (80 bytes on the info page).
    const std::string payload = "<img src=x onerror=alert('PWN-" + name + "')>";
    test::LogCapture log;
    const auto only = [&](const char* wanted) { return name == wanted ? payload : std::string(); };
    const Visitor& v = Fabricate(test::VisitorArrival{.vid = "d-" + name,
                                                      .time = "1772600000",
                                                      .guestname = only("guestname"),
                                                      .region = only("region"),
                                                      .pageTitle = only("pageTitle"),
                                                      .pageUrl = "http://127.0.0.1:9/p"},
                                 only("callInfo"), only("chatOpname"));
    form->Details()->Tabs()->setCurrentIndex(tab);
    Focus(v);
    TBrowserWrapper* view = form->Details()->View()->Wrapper();
    WaitText(view, payload);
    if (QTest::currentTestFailed()) return;
    WaitScriptsSettled(view, log, name + std::to_string(tab));
    if (QTest::currentTestFailed()) return;
    QVERIFY(!log.Contains("Browser", "PWN-"));
  }

  // A quick reply is HTML on purpose: links and bold stay, scripts and handlers go, in the editor and in
  // what reaches the visitor.
  void QuickReplyMarkupIsSanitised() {
    test::LogCapture log;
    const Visitor& v = Fabricate("q");
    Focus(v);
    TEditBrowserForm* input = form->ChatPane()->ChatInput();
    QTRY_VERIFY_WITH_TIMEOUT(input->IsReady(), kWait);
    const std::string reply = "<b>bold</b><a href='http://127.0.0.1:9/a'>link</a>" + Payload("quickreply");
    form->ChatPane()->InsertQuickReply(false, reply);
    QTRY_VERIFY_WITH_TIMEOUT(input->GetText().find("link") != std::string::npos, kWait);
    WaitScriptsSettled(input->Wrapper(), log, "editor");
    if (QTest::currentTestFailed()) return;
    QVERIFY(!log.Contains("Browser", "PWN-"));
    const std::string html = input->GetHtml();
    QVERIFY2(html.find("<b>bold</b>") != std::string::npos, html.c_str());
    QVERIFY2(html.find("href=\"http://127.0.0.1:9/a\"") != std::string::npos, html.c_str());
    QVERIFY2(html.find("onerror") == std::string::npos && html.find("script") == std::string::npos,
             html.c_str());

    form->ChatPane()->InsertQuickReply(true, reply);
    QCOMPARE(net->sent.size(), size_t(1));
    std::string sent = net->sent[0]->BuildUrl();
    for (const std::string& param : net->sent[0]->GetParams()) sent += "&" + param;
    QVERIFY2(sent.find("onerror") == std::string::npos && sent.find("script") == std::string::npos,
             sent.c_str());
    WaitText(form->ChatPane()->ChatView()->Wrapper(), "link");
    if (QTest::currentTestFailed()) return;
    WaitScriptsSettled(form->ChatPane()->ChatView()->Wrapper(), log, "sent");
    if (QTest::currentTestFailed()) return;
    QVERIFY(!log.Contains("Browser", "PWN-"));
  }

  // Widgets that would take text for rich text: the unread box, the visitor list's tool tips, the status bar,
  // the tray hint, message boxes.
  void WidgetsShowOutsideTextLiterally() {
    const std::string payload = "<b>x</b><img src=x>";
    // The console's settings list a new chat as unread ("[新]") until the operator looks at it; with one
    // row only, the list would focus it at once.
    QVERIFY(client->PopupNewChat());
    test::Arrive(*client, "browsing");
    const Visitor& v =
        Fabricate(test::VisitorArrival{.vid = "w", .guestid = "g", .guestname = payload, .region = payload});

    form->UnreadBox()->ShowUnread(false);
    bool found = false;
    for (QLabel* label : form->UnreadBox()->Widget()->findChildren<QLabel*>()) {
      if (!label->text().contains(QStringLiteral("<b>"))) continue;
      found = true;
      QCOMPARE(test::ShownText(label), QString::fromUtf8("[新]") + U(payload));
    }
    QVERIFY(found);
    form->UnreadBox()->Widget()->hide();

    const QVariant tip =
        form->VisitorList()->Model()->data(form->VisitorList()->Model()->IndexOf(&v, ColIp), Qt::ToolTipRole);
    QCOMPARE(test::ShownText(tip.toString()), U(payload));

    QCOMPARE(test::ShownText(form->StatusBar()->Panel(1)), QString::fromUtf8("网站ID：<i>site1</i>"));
    QCOMPARE(test::ShownText(form->StatusBar()->Panel(2)), QString::fromUtf8("工号：<b>kf01</b>"));

    QSystemTrayIcon icon;
    std::unique_ptr<SystemTray> tray = MakeQtSystemTray(&icon);
    // Qt looks for markup before the first line break only.
    tray->SetHint(U(payload + "\r\n网站ID: " + payload));
    QCOMPARE(tray->Hint(), U(payload + "\r\n网站ID: " + payload));
    QCOMPARE(test::ShownText(icon.toolTip()), U(payload + "\n网站ID: " + payload));
    tray->SetHint(QStringLiteral("plain"));
    QCOMPARE(icon.toolTip(), QStringLiteral("plain"));

    // The real boxes, answered by a timer from inside their modal loop.
    SetMessageBoxes(nullptr);
    QString shown;
    QTimer::singleShot(200, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      shown = label ? test::ShownText(label) : QString();
      box->done(QMessageBox::Ok);
    });
    ShowMessage(form.get(), QStringLiteral("t"), U(payload), MessageIcon::Warning);
    QCOMPARE(shown, U(payload));
  }

 private:
  test::RecordingSessionNet* net = nullptr;
  QtMainThreadInvoker* invoker = nullptr;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
  test::UiTempHome home;
};

QTEST_MAIN(HtmlInjectionTest)
#include "html_injection_test.moc"
