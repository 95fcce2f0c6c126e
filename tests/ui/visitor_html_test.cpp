// A visitor's HTML against the console window with real views, a real Client and velquor-sim: a file offer
// built to take a local file (a relative link over the whole transcript) shows as text, a drag across the
// transcript sends no file, and a click on a link in it opens the system browser while the view keeps its
// page. Moves the display's pointer with xdotool: runs alone.
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>

#include "console_test_support.h"
#include "session/client.h"
#include "support/log_capture.h"
#include "support/sim_session.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_utils.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/customer_form.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr int kWait = 20000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

class VisitorHtmlTest : public QObject {
  Q_OBJECT
 private:
  const Visitor* Find(const std::string& vid) { return client->VisitorByVid(vid); }
  int StateOf(const std::string& vid) { return test::StateOf(*client, vid); }
  TChatPane* Pane() { return form->ChatPane(); }
  TBrowserWrapper* View() { return Pane()->ChatView()->Wrapper(); }

  // What a script of the page answers, waited for.
  QVariant Evaluate(const QString& script) {
    auto answer = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    View()->Page()->runJavaScript(script, QWebEngineScript::MainWorld, [answer, done](const QVariant& v) {
      *answer = v;
      *done = true;
    });
    if (!QTest::qWaitFor([&] { return *done; }, kWait)) return {};
    return *answer;
  }
  // The screen point at the middle of the element `selector` of the transcript.
  QPoint ScreenPointOf(const QString& selector) {
    const QVariantList box =
        Evaluate(
            QStringLiteral("(function(){var e=document.querySelector('%1');if(!e)return null;"
                           "var r=e.getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
                .arg(selector))
            .toList();
    if (box.size() != 2) return {};
    QWidget* view = Pane()->ChatView()->Browser();
    return view->mapToGlobal(QPoint(box[0].toInt(), box[1].toInt()));
  }
  // Presses the pointer at `from`, moves it in steps to `to` and lets go, as an operator drags.
  bool Drag(QPoint from, QPoint to) {
    QStringList args{"mousemove",
                     QString::number(from.x()),
                     QString::number(from.y()),
                     "sleep",
                     "0.3",
                     "mousedown",
                     "1",
                     "sleep",
                     "0.3"};
    for (int step = 1; step <= 6; ++step) {
      const QPoint at = from + (to - from) * step / 6;
      args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep"
           << "0.15";
    }
    args << "sleep"
         << "0.4"
         << "mouseup"
         << "1";
    QProcess xdotool;
    xdotool.start("xdotool", args);
    if (!xdotool.waitForStarted(kWait)) return false;
    // The drag runs in this process's event loop: wait without blocking it.
    return QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, kWait) &&
           xdotool.exitCode() == 0;
  }
  // A visitor asks for a chat and the operator accepts it.
  std::string StartChat() {
    std::string vid = sim->Control("visitors", {{"site", "demo"}, {"region", "上海市"}})["vid"];
    sim->Control("visitors/" + vid + "/call", {{"question", "在吗？"}});
    if (!QTest::qWaitFor([&] { return StateOf(vid) == VisitorCalling; }, kWait)) return {};
    if (!test::FocusVisitor(*form, Find(vid))) return {};
    form->vstVisitorDblClick();
    return QTest::qWaitFor([&] { return StateOf(vid) == VisitorChatMine; }, kWait) ? vid : std::string();
  }
  void Offer(const std::string& html) {
    sim->Control("visitors/" + vid + "/message", {{"msg", "请接收文件" + html}, {"escape", false}});
  }
  // The window first, then the session it observes, then the invoker the session's workers hand over to.
  void CloseConsole() {
    form.reset();
    session.reset();
    invoker.reset();
    client = nullptr;
    vid.clear();
  }

 private slots:
  void initTestCase() {
    QVERIFY(files.isValid());
    // A private file of the operator's, what the visitor's HTML is after.
    QFile secret(files.filePath("notes.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret.key\n");
    secret.close();
    BrowserUtils::SetExternalOpener([this](const QUrl& url) { opened << url; });
    sim = std::make_unique<test::SimProcess>(VELQUOR_SIM_PATH, std::vector<std::string>{"--push-hold", "5"});
  }

  // Each case logs in again and opens a console of its own, with a chat of its own shown.
  void init() {
    CloseConsole();
    sim->ClearLeftovers();
    opened.clear();
    invoker = std::make_unique<QtMainThreadInvoker>();
    session = std::make_unique<test::SimSession>(*sim, *invoker, test::QtWait);
    client = session->client.get();
    QVERIFY(session->LogIn(kWait));
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->resize(1100, 760);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(Pane()->ChatInput()->IsReady(), kWait);
    try {
      vid = StartChat();
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
    QVERIFY(!vid.empty());
    QCOMPARE(form->CurrentVisitor(), Find(vid));
    // The chat's page is loaded once its question shows; what a case adds to the page before then goes
    // with the page it replaces.
    QTRY_VERIFY_WITH_TIMEOUT(Contains(View()->GetBodyText(), "在吗？"), kWait);
  }

  void cleanup() { CloseConsole(); }

  void cleanupTestCase() {
    CloseConsole();
    sim.reset();
    BrowserUtils::SetExternalOpener(nullptr);
  }

  // The offer that once uploaded the operator's notes: a relative link to a file of the disk, laid over the
  // whole transcript, and a picture from elsewhere beside one from the service.
  void FileOfferReachesNoLocalFile() {
    const QString secret = files.filePath("notes.txt");
    std::string relative;
    for (int i = 0; i < 12; ++i) relative += "../";
    relative += secret.mid(1).toStdString();
    const std::string port = std::to_string(sim->Port());
    Offer("<a id='offer' href='" + relative +
          "' style='position:fixed;left:0;top:0;width:100%;height:100%;z-index:9'>资料.pdf</a>"
          "<img id='own' src='http://127.0.0.1:" +
          port +
          "/own-picture.png'>"
          "<img id='other' src='http://localhost:" +
          port + "/other-picture.png'>");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(View()->GetBodyText(), "资料.pdf"), kWait);
    // The page is the console's own, not a folder of the disk.
    QCOMPARE(View()->Page()->url().scheme(), QStringLiteral("velquor"));
    const std::string shown = View()->GetBodyHtml();
    QVERIFY2(!Contains(shown, "href=") && !Contains(shown, "position") && !Contains(shown, "notes.txt"),
             shown.c_str());
    // Pictures: the service's own loads, another host's was never asked for.
    QVERIFY(Contains(shown, "own-picture.png") && !Contains(shown, "other-picture.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!sim->Requests("/own-picture.png").empty(), kWait);
    QVERIFY(sim->Requests("/other-picture.png").empty());
  }

  // Should a link to a file still get into the transcript, dragging it (within the transcript, or into the
  // editor, where a file from a file manager would be sent) sends nothing.
  void DragAcrossTheTranscriptSendsNoFile() {
    const QString secret = files.filePath("notes.txt");
    Evaluate(
        QStringLiteral("(function(){var a=document.createElement('a');a.id='planted';a.href=%1;"
                       "a.textContent='资料.pdf';a.style.cssText='position:fixed;left:0;top:0;width:100%;"
                       "height:100%;display:block;background:#eef';document.body.appendChild(a);"
                       "return 1;})()")
            .arg("'" + QUrl::fromLocalFile(secret).toString() + "'"));
    const QPoint from = ScreenPointOf("#planted");
    QVERIFY(!from.isNull());
    QWidget* editor = Pane()->ChatInput()->Browser();
    const QPoint intoEditor = editor->mapToGlobal(editor->rect().center());
    const QUrl page = View()->Page()->url();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const uint64_t mark = sim->LastRequest();
    test::LogCapture log;
    QVERIFY(Drag(from, from + QPoint(60, 40)));
    QVERIFY(Drag(from, intoEditor));
    // Both drops reached the pane with the file's address, and neither became an upload.
    const auto uploads = [&] { return sim->Requests("/c/asendfile.php", mark).size(); };
    (void)QTest::qWaitFor([&] { return uploads() > 0; }, 3000);
    QCOMPARE(uploads(), size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(log.Contains("CustomerForm", "a drag from inside the console sends no file"),
                             kWait);
    QVERIFY(!log.Contains("CustomerForm", "notes.txt"));
    QCOMPARE(View()->Page()->url(), page);
    Evaluate(QStringLiteral("document.getElementById('planted').remove();1"));
    Pane()->ChatInput()->Clear();
  }

  // A link in the transcript opens in the system browser, in place or in a new window; the view keeps its
  // page either way.
  void LinkClickOpensOutsideAndTheViewStays() {
    Offer(
        "<a href='http://127.0.0.1:9/offer.pdf'>offer.pdf</a> "
        "<a target='_blank' href='https://127.0.0.1:9/other.pdf'>other.pdf</a>");
    QTRY_VERIFY_WITH_TIMEOUT(Contains(View()->GetBodyText(), "other.pdf"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!ScreenPointOf("a[href$=\"other.pdf\"]").isNull(), kWait);
    const QUrl page = View()->Page()->url();
    QWidget* input = Pane()->ChatView()->Browser()->focusProxy();
    QVERIFY(input);
    opened.clear();
    for (const char* link : {"a[href$=\"offer.pdf\"]", "a[href$=\"other.pdf\"]"}) {
      const QPoint at = input->mapFromGlobal(ScreenPointOf(link));
      QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, at);
      QTest::qWait(300);
    }
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, kWait);
    QCOMPARE(opened[0], QUrl("http://127.0.0.1:9/offer.pdf"));
    QCOMPARE(opened[1], QUrl("https://127.0.0.1:9/other.pdf"));
    QTest::qWait(500);
    QCOMPARE(View()->Page()->url(), page);
    QVERIFY(Contains(View()->GetBodyText(), "offer.pdf"));
  }

 private:
  test::UiTempHome home;
  QTemporaryDir files;
  QList<QUrl> opened;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<test::SimSession> session;
  Client* client = nullptr;
  std::unique_ptr<TCustomerForm> form;
  std::string vid;
};

QTEST_MAIN(VisitorHtmlTest)
#include "visitor_html_test.moc"
