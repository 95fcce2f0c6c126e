// The console window with a real Client against velquor-sim, driven through its slots and the simulator's
// control API: a visitor's chat from the request to its end, with the preview, messages both ways, a failed
// send, a file, the guest name, ending and blocking, and a transfer through the service's transfer page.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWebEngineView>
#include <memory>

#include "console_dialogs.h"
#include "console_test_support.h"
#include "session/client.h"
#include "support/log_capture.h"
#include "support/sim_session.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui_test_support.h"

using namespace velquor;
using nlohmann::json;

namespace {

constexpr int kWait = 20000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

class ChatEndToEndTest : public QObject {
  Q_OBJECT
 private:
  const Visitor* Find(const std::string& vid) { return client->VisitorByVid(vid); }
  int StateOf(const std::string& vid) { return test::StateOf(*client, vid); }
  void Focus(const Visitor* visitor) { QVERIFY(test::FocusVisitor(*form, visitor)); }
  // A visitor asks for a chat and the operator accepts it with a double click on its row.
  std::string StartChat(const std::string& region) {
    std::string vid = sim->Control("visitors", {{"site", "demo"}, {"region", region}})["vid"];
    sim->Control("visitors/" + vid + "/call", {{"question", "在吗？"}});
    bool calling = QTest::qWaitFor([&] { return StateOf(vid) == VisitorCalling; }, kWait);
    if (!calling) return {};
    Focus(Find(vid));
    form->vstVisitorDblClick();
    bool chatting = QTest::qWaitFor([&] { return StateOf(vid) == VisitorChatMine; }, kWait);
    return chatting ? vid : std::string();
  }
  std::string ShownTranscript() { return form->ChatPane()->ChatView()->Wrapper()->GetBodyHtml(); }

  // The steps of ChatFromRequestToEnd; the control API throws when the simulator refuses a request.
  void ChatSteps() {
    uint64_t mark = sim->LastRequest();
    const std::string vid = StartChat("上海市");
    QVERIFY(!vid.empty());
    json accepts = sim->Requests("/c/arequest.php", mark);
    QCOMPARE(accepts.size(), size_t(1));
    QCOMPARE(accepts[0]["params"]["action"].get<std::string>(), std::string("accept"));
    const Visitor* visitor = Find(vid);
    QCOMPARE(form->CurrentVisitor(), visitor);
    TChatPane* pane = form->ChatPane();

    // The visitor's typing shows in the strip; the transcript is not loaded again for it.
    {
      test::LogCapture pageWrites;
      sim->Control("visitors/" + vid + "/typing", {{"text", "我想问一下尺码"}});
      QTRY_COMPARE_WITH_TIMEOUT(pane->PreMessage()->toPlainText(), QString::fromUtf8("我想问一下尺码"),
                                kWait);
      QVERIFY(!pageWrites.Contains("Form", "SetFileContent"));
    }

    // Messages both ways.
    sim->Control("visitors/" + vid + "/message", {{"msg", "有43码吗？"}});
    QTRY_VERIFY_WITH_TIMEOUT(Contains(ShownTranscript(), "有43码吗？"), kWait);
    mark = sim->LastRequest();
    pane->ChatInput()->SetHtml("<div>有的，\r\n<a href=\"http://shop.example/43\">点这里</a>看看</div>");
    pane->SendButton()->click();
    const std::string sentHtml =
        "<div>有的，<a target=_blank href=\"http://shop.example/43\">点这里</a>看看</div>";
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/asendmsg.php", mark).size(), size_t(1), kWait);
    json sent = sim->Requests("/c/asendmsg.php", mark)[0];
    std::string msg = sent["params"].contains("msg") ? sent["params"]["msg"].get<std::string>()
                                                     : sent["form"]["msg"].get<std::string>();
    QCOMPARE(msg, sentHtml);
    QVERIFY(Contains(visitor->CurrentChat()->transcript.back(), sentHtml));
    QTRY_VERIFY_WITH_TIMEOUT(Contains(ShownTranscript(), "点这里"), kWait);

    // Line breaks the operator typed (Shift+Enter leaves line feeds in the editor's text) arrive as such.
    mark = sim->LastRequest();
    pane->ChatInput()->SetHtml("<div>第一行\n第二行\n</div>");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(pane->ChatInput()->GetHtml(), "第二行"), kWait);
    pane->SendButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/asendmsg.php", mark).size(), size_t(1), kWait);
    sent = sim->Requests("/c/asendmsg.php", mark)[0];
    msg = sent["params"].contains("msg") ? sent["params"]["msg"].get<std::string>()
                                         : sent["form"]["msg"].get<std::string>();
    QCOMPARE(msg, std::string("<div>第一行<br>第二行<br></div>"));
    QTRY_VERIFY_WITH_TIMEOUT(Contains(ShownTranscript(), "第一行<br>第二行"), kWait);

    // A send the service never answers becomes a notice in the transcript.
    sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"empty", true}});
    pane->ChatInput()->SetHtml("<div>这条没发出去</div>");
    pane->SendChatMessage();
    QTRY_VERIFY_WITH_TIMEOUT(
        Contains(ShownTranscript(), "【通知】可能由于网络原因，消息“这条没发出去”发送失败"), kWait);

    // A file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("尺码表.txt"));
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("43 44 45\n");
    }
    pane->SetFileChooser([path](QWidget*) { return path; });
    mark = sim->LastRequest();
    pane->btnSendFileClick();
    pane->SetFileChooser(nullptr);
    // The log entry is made when the request arrives and gets its parts once the body has been read.
    QTRY_VERIFY_WITH_TIMEOUT(sim->Requests("/c/asendfile.php", mark).size() == 1 &&
                                 sim->Requests("/c/asendfile.php", mark)[0].contains("parts"),
                             kWait);
    json parts = sim->Requests("/c/asendfile.php", mark)[0]["parts"];
    std::map<std::string, json> byName;
    for (const auto& p : parts) byName[p["name"].get<std::string>()] = p;
    QCOMPARE(byName["vid"]["text"].get<std::string>(), vid);
    QCOMPARE(byName["rid"]["text"].get<std::string>(), visitor->CurrentChat()->rid);
    // The upload names the file by its base name: the visitor learns nothing of the operator's folders.
    QCOMPARE(QString::fromStdString(byName["file"]["filename"].get<std::string>()),
             QString::fromUtf8("尺码表.txt"));
    QCOMPARE(byName["file"]["size"].get<int>(), 9);
    QTRY_VERIFY_WITH_TIMEOUT(Contains(ShownTranscript(), "发送文件"), kWait);

    // The guest name goes to the service and comes back as the visitor's name.
    form->btnGuestClick();
    QVERIFY(test::GuestDialog(*form)->isVisible());
    QCOMPARE(test::GuestDialog(*form)->GuestKey, vid);
    test::GuestDialog(*form)->edtName->setText(QString::fromUtf8("王先生"));
    QTest::keyClick(test::GuestDialog(*form)->edtName, Qt::Key_Return);
    QVERIFY(!test::GuestDialog(*form)->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(visitor->guestname), QString::fromUtf8("王先生"), kWait);

    // Ending asks first when the setting says so.
    GetAppConfig().SetInt(keys::kEndChatConfirm, 1);
    form->LoadSettings();
    boxes.shown.clear();
    mark = sim->LastRequest();
    form->btnEndChatClick();
    QCOMPARE(boxes.LastText(), QString::fromUtf8("确认要结束对话吗？"));
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/aclose.php", mark).size(), size_t(1), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(vid), int(VisitorChatEnded), kWait);
  }

  // The window first, then the session it observes, then the invoker the session's workers hand over to.
  void CloseConsole() {
    form.reset();
    session.reset();
    invoker.reset();
    client = nullptr;
  }

 private slots:
  void initTestCase() {
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{"--push-hold", "5"});
  }

  // Each case logs in again and opens a console of its own, with the settings as they come and visitors
  // of its own.
  void init() {
    CloseConsole();
    sim->ClearLeftovers();
    home.ResetSettings();
    boxes.shown.clear();
    invoker = std::make_unique<QtMainThreadInvoker>();
    session = std::make_unique<test::SimSession>(*sim, *invoker, test::QtWait);
    client = session->client.get();
    QVERIFY(session->LogIn(kWait));
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(form->ChatPane()->ChatInput()->IsReady(), kWait);
  }

  void cleanup() { CloseConsole(); }
  void cleanupTestCase() {
    CloseConsole();
    sim.reset();
  }

  void ChatFromRequestToEnd() {
    try {
      ChatSteps();
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
  }

  void BlockingAChatAlsoClosesIt() {
    const std::string vid = StartChat("杭州市");
    QVERIFY(!vid.empty());
    boxes.shown.clear();
    uint64_t mark = sim->LastRequest();
    form->NMBlockIPClick();
    QVERIFY(boxes.LastText().startsWith(QString::fromUtf8("阻止IP：")));
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/ablockip.php", mark).size(), size_t(1), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/aclose.php", mark).size(), size_t(1), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(StateOf(vid) != VisitorChatMine, kWait);
  }

  void TransferThroughTheServicePage() {
    test::LogCapture log;
    const std::string vid = StartChat("广州市");
    QVERIFY(!vid.empty());
    form->btnTransferClick();
    TTransferForm* dialog = test::TransferDialog(*form);
    QVERIFY(dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(Contains(dialog->Wrapper()->GetBodyHtml(), "转给"), kWait);
    dialog->Wrapper()->Page()->runJavaScript(QStringLiteral("document.querySelector('a.btn').click();"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWait);
    QVERIFY(log.Contains("TransForm", "[TTransferForm::BrowserBeforeNavigate2]proto=me:://close"));
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(vid), int(VisitorChatOthers), kWait);
  }

 private:
  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<test::SimSession> session;
  Client* client = nullptr;
  std::unique_ptr<TCustomerForm> form;
};

QTEST_MAIN(ChatEndToEndTest)
#include "chat_end_to_end_test.moc"
