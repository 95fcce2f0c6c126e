// A chat of thousands of messages in the console window, fed through the Client's packet handler as the push
// channel would: each message goes into the shown transcript without the page being loaded again, and the
// view keeps the newest one in sight however long the chat, unless the operator scrolled up to read; then it
// stays where they are and the marker "有新消息" (or its key) takes them down.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>

#include "session/client.h"
#include "support/feed_client.h"
#include "support/recording_session_net.h"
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

// Where the transcript view stands: its scroll range and how many visitor entries it holds.
struct Geometry {
  int scrollHeight = 0;
  int scrollTop = 0;
  int clientHeight = 0;
  int entries = 0;
  // Bottom edge of the newest entry, relative to the top of the view.
  int lastBottom = 0;
  int ToEnd() const { return scrollHeight - scrollTop - clientHeight; }
};

// Runs a script in one of the page's worlds and waits for its answer (an invalid value after a time-out).
QVariant Eval(QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld) {
  auto answer = std::make_shared<std::pair<bool, QVariant>>();
  page->runJavaScript(script, world, [answer](const QVariant& v) { *answer = {true, v}; });
  if (!QTest::qWaitFor([&] { return answer->first; }, kWait)) qWarning("no answer from the page");
  return answer->second;
}

}  // namespace

class LongChatTest : public QObject {
  Q_OBJECT
 private:
  // A visitor comes and this operator takes the chat; null when the Client did not make it a chat of mine.
  const Visitor* Open(const std::string& vid) {
    test::Feed(*client, test::VisitorArrival{.vid = vid, .ip = "10.4.0.1", .region = "深圳"},
               test::ChatStart{.vid = vid,
                               .rid = "r-" + vid,
                               .opid = client->CurrentUser().opid,
                               .oplogin = client->CurrentUser().oplogin,
                               .opname = client->CurrentUser().opname});
    const Visitor* visitor = client->VisitorByVid(vid);
    return visitor && client->ChattingWithMe(*visitor) ? visitor : nullptr;
  }
  // The chat "long" shown with messages 0 to `last`, written in bursts as in the first case.
  void OpenLongChat(int last) {
    const Visitor* v = Open("long");
    QVERIFY(v);
    Write("long", Msg(0));
    Focus(*v);
    WaitShown(0);
    for (int i = 1; i <= last; ++i) {
      Write("long", Msg(i));
      if (i % 250 == 0 || i == last) WaitShown(i);
    }
  }
  void Focus(const Visitor& visitor) {
    form->FocusToNotifyChatNode(&visitor);
    QCOMPARE(form->CurrentVisitor(), &visitor);
  }
  // The visitor writes: the packet goes through the Client's handler as a push reply's would.
  void Write(const std::string& vid, const std::string& msg) {
    test::Feed(*client, test::VisitorMessage{.vid = vid, .escape = true, .msg = msg});
  }
  static std::string Msg(int i) {
    return "第" + std::to_string(i) + "条 <b>不是粗体</b> 请问42码还有货吗？#m" + std::to_string(i) + "#";
  }
  TChatBrowserForm* View() { return form->ChatPane()->ChatView(); }
  QPushButton* Marker() { return form->findChild<QPushButton*>(QStringLiteral("btnNewMsg")); }
  Geometry Measure() {
    const QVariantList v =
        Eval(View()->Wrapper()->Page(),
             "(function(){var e=document.scrollingElement,m=document.querySelectorAll('.outMsg'),"
             "l=m.length?m[m.length-1].getBoundingClientRect().bottom:0;"
             "return [e.scrollHeight,e.scrollTop,e.clientHeight,m.length,l];})()")
            .toList();
    if (v.size() != 5) return {};
    return {v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt(), v[4].toInt()};
  }
  // Until the page has taken the message numbered i (its text reaches the wrapper after the page added it).
  void WaitShown(int i) {
    const std::string tag = "#m" + std::to_string(i) + "#";
    QTRY_VERIFY_WITH_TIMEOUT(View()->Wrapper()->GetBodyText().find(tag) != std::string::npos, kWait);
  }
  // The operator scrolls up to read; the page has noticed once it no longer counts itself at the end.
  void ScrollUpTo(int top) {
    Eval(View()->Wrapper()->Page(), QString("document.scrollingElement.scrollTop=%1;").arg(top));
    QTRY_VERIFY_WITH_TIMEOUT(
        !Eval(View()->Wrapper()->Page(), "window.__velquor.atEnd", QWebEngineScript::ApplicationWorld)
             .toBool(),
        kWait);
  }
  // The text of the entry drawn at the top of the view; empty while nothing is drawn there.
  std::string TextAtTop() {
    return Eval(View()->Wrapper()->Page(),
                "(function(){var n=document.elementFromPoint(20,5),m=n&&n.closest?n.closest('.outMsg'):null;"
                "return m?m.innerText:'';})()")
        .toString()
        .toStdString();
  }
  void ExpectAtNewest(const char* when) {
    Geometry g;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   g = Measure();
                   return g.ToEnd() <= 2 && g.lastBottom > 0 && g.lastBottom <= g.clientHeight;
                 },
                 kWait),
             qPrintable(QString("%1: %2 px from the end, newest entry ends at %3 of %4")
                            .arg(when)
                            .arg(g.ToEnd())
                            .arg(g.lastBottom)
                            .arg(g.clientHeight)));
  }

 private slots:
  // Each case has a session and a console of its own.
  void init() {
    home.ResetSettings();
    invoker = std::make_unique<QtMainThreadInvoker>();
    client = test::MakeLoggedInClient(net);
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->resize(1000, 700);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  void cleanup() {
    form.reset();
    invoker->Shutdown();
    client.reset();
    invoker.reset();
  }

  void TwoThousandMessagesAreAppendedAndFollowed() {
    const Visitor* v = Open("long");
    QVERIFY(v);
    Write("long", Msg(0));
    Focus(*v);
    WaitShown(0);
    const int writes = View()->DocumentWrites();
    // In bursts, as a busy push channel hands them over, with the page catching up in between.
    for (int i = 1; i <= 2000; ++i) {
      Write("long", Msg(i));
      if (i % 250 == 0) WaitShown(i);
    }
    ExpectAtNewest("after 2,000 messages");
    const Geometry g = Measure();
    QCOMPARE(g.entries, 2001);
    QVERIFY2(g.scrollHeight > 50000 + g.clientHeight, "the transcript is longer than a fixed scroll reaches");
    QCOMPARE(View()->DocumentWrites(), writes);  // never loaded again
    QVERIFY(Marker()->isHidden());
    // Visitor text stays text.
    QVERIFY(View()->PageBody().find("&lt;b&gt;不是粗体&lt;/b&gt;") != std::string::npos);
    // Entries long out of sight are drawn again when the operator scrolls back to them.
    ScrollUpTo(0);
    QTRY_VERIFY_WITH_TIMEOUT(TextAtTop().find("#m0#") != std::string::npos, kWait);
  }

  void ScrolledUpTheViewStaysAndTheMarkerTakesItDown() {
    OpenLongChat(2000);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(form->CurrentVisitor()->vid, std::string("long"));
    QPushButton* marker = Marker();
    QCOMPARE(marker->text(), QString::fromUtf8("有新消息"));
    QCOMPARE(marker->accessibleName(), QString::fromUtf8("有新消息"));

    // By the marker, then by its key from the editor, then by scrolling down by hand.
    int n = 3000;
    for (const char* way : {"marker", "key", "scroll"}) {
      ScrollUpTo(20000);
      // Entries drawn for the first time there may differ from the size they were counted at, and the
      // engine keeps what the operator looks at in place: the view has come to rest once the same entry
      // stays at its top.
      std::string reading;
      QTRY_VERIFY_WITH_TIMEOUT(
          !(reading = TextAtTop()).empty() &&
              [&] {
                QTest::qWait(100);
                return TextAtTop() == reading;
              }(),
          kWait);
      const Geometry before = Measure();
      Write("long", Msg(++n));
      WaitShown(n);
      QTRY_VERIFY2_WITH_TIMEOUT(marker->isVisible(), way, kWait);
      const Geometry g = Measure();
      QCOMPARE(g.entries, before.entries + 1);
      // Where the operator was reading.
      QCOMPARE(g.scrollTop, before.scrollTop);
      QCOMPARE(TextAtTop(), reading);
      if (std::string(way) == "marker") {
        QTest::mouseClick(marker, Qt::LeftButton);
      } else if (std::string(way) == "key") {
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QWidget* editor = form->ChatPane()->ChatInput()->Browser()->focusProxy();
        QTest::keyClick(editor ? editor : form.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
      } else {
        Eval(View()->Wrapper()->Page(), "document.scrollingElement.scrollTop=1e9;");
      }
      ExpectAtNewest(way);
      QTRY_VERIFY2_WITH_TIMEOUT(marker->isHidden(), way, kWait);
      // Back at the end, the view follows again.
      Write("long", Msg(++n));
      WaitShown(n);
      ExpectAtNewest(way);
      QVERIFY(marker->isHidden());
    }
  }

  void LongTranscriptShownAgainOpensAtItsEnd() {
    OpenLongChat(2000);
    if (QTest::currentTestFailed()) return;
    const Visitor* other = Open("other");
    QVERIFY(other);
    Write("other", "short chat");
    Focus(*other);
    const Visitor* long_ = client->VisitorByVid("long");
    QVERIFY(long_);
    Focus(*long_);
    // A message that comes while the whole transcript loads again lands once, after the others.
    Write("long", Msg(5000));
    WaitShown(5000);
    ExpectAtNewest("shown again");
    const QVariant tags =
        Eval(View()->Wrapper()->Page(), "document.body.innerText.split('#m5000#').length-1");
    QCOMPARE(tags.toInt(), 1);
    QCOMPARE(Measure().entries, static_cast<int>(long_->CurrentChat()->transcript.size()));
  }

 private:
  test::UiTempHome home;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  test::RecordingSessionNet* net = nullptr;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
};

int main(int argc, char** argv) {
  BrowserUtils::PrepareEngine();
  QApplication app(argc, argv);
  BrowserUtils::EngineStarted();
  LongChatTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "long_chat_test.moc"
