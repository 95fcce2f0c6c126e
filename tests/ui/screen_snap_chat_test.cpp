// The screenshot button of the chat pane with the real capture window: the console hides, the capture window
// opens on the frozen desktop, the selection is sent as the visitor's file and shown as a thumbnail entry;
// a cancel brings the console back and sends nothing.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>

#include "console_test_support.h"
#include "session/client.h"
#include "support/feed_client.h"
#include "support/recording_session_net.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui/tools/picture_form.h"
#include "ui/tools/screen_snap_form.h"
#include "ui/tools/tool_windows.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

// In milliseconds. It bounds polling and is not a delay: the QTRY macros go on as soon as their
// condition holds.
constexpr int kWait = 15000;

// The chat pane's click does not return the window it opens, so the tests look for it among Qt's
// top-level widgets. Hidden forms are passed over, so one that has closed but is not yet deleted
// does not count as open.
TScreenSnapForm* OpenSnapForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TScreenSnapForm*>(w); form && form->isVisible()) return form;
  }
  return nullptr;
}

TPictureForm* OpenPicture() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<TPictureForm*>(w); form && form->isVisible()) return form;
  }
  return nullptr;
}

}  // namespace

class ScreenSnapChatTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallToolWindows();
    TScreenSnapForm::SetScreenGrabber([] {
      QImage picture(1280, 960, QImage::Format_RGB32);  // a screen at twice its logical size
      picture.fill(Qt::darkCyan);
      return std::vector<ScreenPicture>{{picture, QRect(0, 0, 640, 480)}};
    });
  }

  void cleanupTestCase() { TScreenSnapForm::SetScreenGrabber(nullptr); }

  // Each case has a session and a console of its own, with one visitor in a chat with this operator.
  void init() {
    home.ResetSettings();
    invoker = std::make_unique<QtMainThreadInvoker>();
    client = test::MakeLoggedInClient(net);
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    test::Feed(*client, test::VisitorArrival{.vid = "v1"},
               test::ChatRequest{.vid = "v1", .sessionid = "s-v1", .rid = "r-v1"},
               test::ChatStart{.vid = "v1", .rid = "r-v1", .opid = "7", .oplogin = "kf01", .opname = "小王"});
    visitor = client->VisitorByVid("v1");
    QVERIFY(visitor && client->ChattingWithMe(*visitor));
    QVERIFY(test::FocusVisitor(*form, visitor));
    QCOMPARE(form->CurrentVisitor(), visitor);
    net->sent.clear();
  }

  void cleanup() {
    form.reset();
    invoker->Shutdown();
    client.reset();
    invoker.reset();
  }

  void cancelBringsTheConsoleBack() {
    form->ChatPane()->btnScreenSnapClick();
    QVERIFY(!form->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(OpenSnapForm() != nullptr, kWait);
    QPointer<TScreenSnapForm> snap = OpenSnapForm();
    QTest::keyClick(snap.data(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), kWait);
    QTRY_VERIFY(snap.isNull());
    QVERIFY(net->sent.empty());
  }

  void sendUploadsTheSelectionAndShowsAThumbnail() {
    const size_t entries = visitor->CurrentChat()->transcript.size();
    form->ChatPane()->btnScreenSnapClick();
    QTRY_VERIFY_WITH_TIMEOUT(OpenSnapForm() != nullptr, kWait);
    TScreenSnapForm* snap = OpenSnapForm();
    snap->img1MouseDown(QPoint(20, 30));
    snap->img1MouseMove(QPoint(220, 130));
    snap->img1MouseUp();
    QTest::mouseClick(snap->SendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), kWait);

    QCOMPARE(net->sent.size(), size_t(1));
    QCOMPARE(net->sent[0]->GetFiles().size(), size_t(1));
    const std::string part = net->sent[0]->GetFiles()[0];
    const std::string path = part.substr(part.find('=') + 1);
    QVERIFY2(path.find("/vq_") != std::string::npos, path.c_str());
    QCOMPARE(QImage(QString::fromStdString(path)).size(), QSize(200, 100));
    QCOMPARE(visitor->CurrentChat()->transcript.size(), entries + 1);
    const std::string& entry = visitor->CurrentChat()->transcript.back();
    const std::string link =
        "<a target=_blank href='" + path + "'><img border=0 src='data:image/jpeg;base64,";
    QVERIFY2(entry.find(link) != std::string::npos, entry.c_str());
    const size_t start = entry.find(link) + link.size();
    const QByteArray jpeg = QByteArray::fromBase64(
        QByteArray::fromStdString(entry.substr(start, entry.find('\'', start) - start)));
    QCOMPARE(QImage::fromData(jpeg).size(), QSize(120, 60));

    // The transcript view really draws it (a local file would be a broken image there).
    QWebEnginePage* page = form->ChatPane()->ChatView()->Wrapper()->Page();
    QVariant shown;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          page->runJavaScript(
              "(function(){var i=document.images;if(!i.length)return null;var m=i[i.length-1];"
              "m.scrollIntoView();var r=m.getBoundingClientRect();"
              "return [m.naturalWidth,r.left+r.width/2,r.top+r.height/2];})()",
              QWebEngineScript::MainWorld, [&](const QVariant& v) { shown = v; });
          return shown.toList().size() == 3 && shown.toList()[0].toInt() == 120;
        }(),
        kWait);

    // A click on it opens the full picture.
    QWidget* view = form->ChatPane()->ChatView()->Browser()->focusProxy();
    QVERIFY(view);
    const QPoint at(shown.toList()[1].toInt(), shown.toList()[2].toInt());
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY_WITH_TIMEOUT(OpenPicture() != nullptr, kWait);
    QCOMPARE(OpenPicture()->Picture()->pixmap().size(), QSize(200, 100));
    OpenPicture()->close();
  }

 private:
  test::UiTempHome home;
  test::RecordingSessionNet* net = nullptr;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
  const Visitor* visitor = nullptr;
};

QTEST_MAIN(ScreenSnapChatTest)
#include "screen_snap_chat_test.moc"
