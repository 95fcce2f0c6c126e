// The chat composer and the lists at the keyboard: a picture on the real X clipboard and files dropped on
// the pane go to the visitor shown, refused files leave a tip and send nothing, the "/" list of quick
// replies, the quick-reply window's filter, the visitor filter box and the console's own keys.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <fstream>
#include <memory>

#include "session/client.h"
#include "session/faq_store.h"
#include "session/outgoing_file.h"
#include "support/feed_client.h"
#include "support/recording_session_net.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/quick_reply_popup.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui/quickreply/faq_form.h"
#include "ui/quickreply/quick_reply_windows.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

// Milliseconds. This is an upper bound, since the waits return as soon as their condition holds,
// so a generous value costs time only when something fails.
constexpr int kWait = 15000;

// Takes the first file part of the packet and returns what follows its first '=', so "name=/tmp/a"
// gives "/tmp/a". A part without '=' comes back whole, because npos + 1 wraps to 0. A packet
// without files throws from at(0).
std::string SentPath(const OutPacket& packet) {
  const std::string part = packet.GetFiles().at(0);
  return part.substr(part.find('=') + 1);
}

// Walks the whole tree depth first, nested items included, and keeps the text of column 0, so two
// snapshots can be compared for any change in order or wording.
std::vector<QString> GroupLabels(QTreeWidget* tree) {
  std::vector<QString> labels;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) labels.push_back((*it)->text(0));
  return labels;
}

}  // namespace

class ComposerTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case has a session and a console of its own: this operator's quick replies as the service hands
  // them over, three chats of this operator, one request waiting, and a visitor only browsing.
  void init() {
    home.ResetSettings();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(files->isValid());
    invoker = std::make_unique<QtMainThreadInvoker>();
    client = test::MakeLoggedInClient(net);
    InstallQuickReplyWindows(*client);
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    test::Feed(*client, test::FaqAddress{.url = "http://127.0.0.1:9/faq/site1_kf01_1.xml"});
    std::unique_ptr<OutPacket> download = TakeRequest(kRequestFAQFromUrl);
    QVERIFY(download);
    QVERIFY(WriteFAQFile(download->localPath,
                         "<?xml version=\"1.0\" encoding=\"GB2312\"?><r><c n=\"售后\">"
                         "<i n=\"Refund policy\">Money back within 7 days</i>"
                         "<i n=\"退货\">请寄回，附上REFUND单</i></c>"
                         "<i n=\"Price list\">See the refund-free offers</i>"
                         "<i n=\"Hello\">你好 &lt;img src=x onerror=alert(1)&gt;</i></r>"));
    test::Feed(*client, std::make_unique<InDownFilePacket>(true, std::move(download)));

    mine = AddVisitor("v1", VisitorChatMine, "10.0.0.1", "广东省深圳市", "王先生");
    second = AddVisitor("v2", VisitorChatMine, "10.0.0.2", "上海市", "Alice");
    third = AddVisitor("v3", VisitorChatMine, "10.0.0.3", "北京市", "Bob");
    waiting = AddVisitor("v4", VisitorCalling, "10.0.0.4", "Singapore", "");
    QVERIFY(AddVisitor("v5", VisitorBrowsing, "192.168.9.9", "美国", ""));
    QVERIFY(mine && second && third && waiting);
    QTRY_VERIFY_WITH_TIMEOUT(form->ChatPane()->ChatInput()->IsReady(), kWait);
    form->ChatPane()->TipStrip()->hide();
    Show(mine);
    net->sent.clear();
  }

  void cleanup() {
    if (xclip) {
      xclip->kill();
      xclip->waitForFinished(5000);
      xclip.reset();
    }
    form.reset();
    invoker->Shutdown();
    client.reset();
    invoker.reset();
    // The factory holds the Client it was installed for.
    ConsoleWindowFactories factories = GetConsoleWindowFactories();
    factories.quickReply = nullptr;
    SetConsoleWindowFactories(std::move(factories));
    files.reset();
  }

  void clipboardPictureIsSentAsAScreenshot() {
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    const QString png = QString::fromStdString(Path("shot.png"));
    QVERIFY(picture.save(png, "PNG"));
    // A real X selection owner, as a screenshot tool leaves it.
    xclip = std::make_unique<QProcess>();
    xclip->start(QStringLiteral("xclip"),
                 {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png});
    QVERIFY(xclip->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->mimeData()->hasImage(), kWait);

    const size_t entries = mine->CurrentChat()->transcript.size();
    QTest::keyClick(EditorInput(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(net->sent.size(), size_t(1), kWait);
    const std::string path = SentPath(*net->sent[0]);
    QCOMPARE(QImage(QString::fromStdString(path)).size(), QSize(300, 150));
    QVERIFY2(path.find(client->ServerUrl()) == std::string::npos &&
                 QFileInfo(QString::fromStdString(path)).permissions() ==
                     (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             path.c_str());
    QCOMPARE(mine->CurrentChat()->transcript.size(), entries + 1);
    const std::string& entry = mine->CurrentChat()->transcript.back();
    QVERIFY2(entry.find("<a target=_blank href='" + path + "'><img border=0 src='data:image/jpeg;base64,") !=
                 std::string::npos,
             entry.c_str());

    // Text on the clipboard is the editor's to paste: nothing is sent.
    net->sent.clear();
    QApplication::clipboard()->setText(QStringLiteral("just words"));
    FocusEditor();
    QTest::keyClick(EditorInput(), Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromStdString(form->ChatPane()->ChatInput()->GetText()).contains("just words"), kWait);
    QVERIFY(!SentAFile());
    form->ChatPane()->ChatInput()->Clear();
  }

  void droppedFilesAreSentEachWithItsEntry() {
    const std::string a = WriteFile("报价单.txt", 12);
    const std::string b = WriteFile("b.bin", 3000);
    const size_t entries = mine->CurrentChat()->transcript.size();
    // Onto the editor's own input widget, where a real drag ends.
    Drop(EditorInput(), {a, b});
    QCOMPARE(net->sent.size(), size_t(2));
    QCOMPARE(SentPath(*net->sent[0]), a);
    QCOMPARE(SentPath(*net->sent[1]), b);
    QCOMPARE(mine->CurrentChat()->transcript.size(), entries + 2);
    QVERIFY(mine->CurrentChat()->transcript.back().find("发送文件 “" + b + "”") != std::string::npos);

    // The visitor shown at the drop is the target, not another chat of the operator.
    net->sent.clear();
    Show(second);
    Drop(form->ChatPane(), {a});
    QCOMPARE(net->sent.size(), size_t(1));
    QCOMPARE(net->sent[0]->GetFiles().size(), size_t(1));
    QVERIFY(second->CurrentChat()->transcript.back().find(a) != std::string::npos);
  }

  // `bad` names an entry of the case's folder (empty: the folder itself), written with `size` bytes unless
  // the size is negative.
  void refusedFilesLeaveATipAndSendNothing_data() {
    QTest::addColumn<QString>("bad");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("tip");
    QTest::newRow("folder") << QString() << qint64(-1) << QString::fromUtf8("不能发送文件夹");
    QTest::newRow("too large") << QStringLiteral("huge.bin") << qint64(kMaxSendFileBytes + 1)
                               << QString::fromUtf8("文件超过10MB，未发送：huge.bin");
    QTest::newRow("missing") << QStringLiteral("gone.txt") << qint64(-1) << QString::fromUtf8("文件不存在");
  }

  void refusedFilesLeaveATipAndSendNothing() {
    QFETCH(QString, bad);
    QFETCH(qint64, size);
    QFETCH(QString, tip);
    const std::string badPath =
        size >= 0 ? WriteFile(bad.toStdString(), static_cast<size_t>(size)) : Path(bad.toStdString());
    const std::string good = WriteFile("fine.txt", 5);
    const size_t entries = mine->CurrentChat()->transcript.size();
    Drop(form->ChatPane(), {good, badPath});
    QVERIFY(net->sent.empty());
    QCOMPARE(mine->CurrentChat()->transcript.size(), entries);
    QVERIFY(form->ChatPane()->TipStrip()->isVisible());
    QVERIFY2(form->ChatPane()->TipLabel()->text().contains(tip),
             qPrintable(form->ChatPane()->TipLabel()->text()));
  }

  // The waiting visitor does have a chat, but its operator id is "0" and not "7", so having a chat
  // is not enough to accept a file.
  void aDropWithoutAChatOfMineSendsNothing() {
    Show(waiting);
    Drop(form->ChatPane(), {WriteFile("x.txt", 5)});
    QVERIFY(net->sent.empty());
    QCOMPARE(form->ChatPane()->TipLabel()->text(), QString::fromUtf8("未与您对话，不能发送文件"));
  }

  void slashOpensTheQuickReplyList() {
    TChatPane* pane = form->ChatPane();
    TQuickReplyPopup* popup = pane->QuickReplyPopup();
    pane->ChatInput()->Clear();
    QTRY_VERIFY_WITH_TIMEOUT(pane->ChatInput()->GetText().empty() || pane->ChatInput()->GetText() == "\n",
                             kWait);
    form->VisitorList()->FilterBox()->setText(QString::fromUtf8("深圳"));
    QCOMPARE(form->CurrentVisitor(), mine);
    FocusEditor();
    QTest::keyClick(EditorInput(), '/');
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWait);
    QVERIFY(popup->geometry().top() > pane->ChatInput()->mapToGlobal(QPoint(0, 0)).y());

    QTest::keyClicks(popup->QueryEdit(), "ref");
    QStringList shown;
    for (int i = 0; i < popup->List()->count(); ++i) shown << popup->List()->item(i)->text();
    QCOMPARE(shown, (QStringList{QString::fromUtf8("Refund policy  [售后]"),
                                 QString::fromUtf8("退货  [售后]"), QStringLiteral("Price list")}));
    // The README's picture of the list and the filter box, when asked for.
    if (qEnvironmentVariableIsSet("VELQUOR_UI_SHOTS"))
      QApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("VELQUOR_UI_SHOTS") +
                                                        "/composer.png");
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Down);
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Up);
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Up);
    QCOMPARE(popup->List()->currentRow(), 2);
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Tab);
    QVERIFY(!popup->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(pane->ChatInput()->GetText()).trimmed(),
                              QStringLiteral("See the refund-free offers"), kWait);
    // Put into the editor, not sent (typing notices aside).
    for (const auto& packet : net->sent) QVERIFY(packet->BuildUrl().find("asendmsg") == std::string::npos);

    // Escape gives back what was typed; the button opens the list too, and Enter takes the first match.
    pane->ChatInput()->Clear();
    QTRY_VERIFY_WITH_TIMEOUT(!QString::fromStdString(pane->ChatInput()->GetText()).contains("refund"), kWait);
    QTest::mouseClick(pane->QuickReplyButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWait);
    QTest::keyClicks(popup->QueryEdit(), "xyz");
    QCOMPARE(popup->List()->count(), 0);
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(pane->ChatInput()->GetText()).trimmed(),
                              QStringLiteral("/xyz"), kWait);
    pane->ChatInput()->Clear();
    QTRY_VERIFY_WITH_TIMEOUT(!QString::fromStdString(pane->ChatInput()->GetText()).contains("xyz"), kWait);
    pane->btnQuickReplyClick();
    popup->QueryEdit()->insert(QString::fromUtf8("你好"));  // as an input method commits it
    QTest::keyClick(popup->QueryEdit(), Qt::Key_Return);
    // The reply went through the same sanitising path as a double-click in the tree.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(pane->ChatInput()->GetHtml()).contains("你好"), kWait);
    QVERIFY(!QString::fromStdString(pane->ChatInput()->GetHtml()).contains("onerror"));
    pane->ChatInput()->Clear();
  }

  void quickReplyWindowFiltersWithCategories() {
    auto* faq = qobject_cast<TFAQForm*>(form->QuickReplies()->Docked()->Widget());
    QVERIFY(faq);
    faq->ReloadFAQ(client->CurrentUser().faqLocalPath);
    auto visible = [&] {
      QStringList names;
      for (QTreeWidgetItemIterator it(faq->tvFAQ, QTreeWidgetItemIterator::NotHidden); *it; ++it)
        names << (*it)->text(0);
      return names;
    };
    faq->edtFilter->setText(QStringLiteral("REFUND"));
    QCOMPARE(visible(), (QStringList{QString::fromUtf8("售后"), QStringLiteral("Refund policy"),
                                     QString::fromUtf8("退货"), QStringLiteral("Price list")}));
    QCOMPARE(faq->memoMessage->toPlainText(), QStringLiteral("Money back within 7 days"));
    faq->edtFilter->setText(QStringLiteral("price"));
    QCOMPARE(visible(), QStringList{QStringLiteral("Price list")});
    faq->edtFilter->clear();
    QCOMPARE(visible().size(), 5);
  }

  void visitorFilterNarrowsTheGroupOnly() {
    form->VisitorList()->FocusGroup(GroupAll);
    const std::vector<QString> counts = GroupLabels(form->VisitorList()->GroupTree());
    const int all = form->VisitorList()->VisibleRowCount();
    QCOMPARE(all, 5);
    form->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), kWait);
    QTest::keyClick(form->VisitorList()->View(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->VisitorList()->FilterBox()->hasFocus());
    struct Case {
      const char* text;
      QStringList vids;
    };
    const Case cases[] = {
        {"深圳", {"v1"}}, {"ALICE", {"v2"}}, {"10.0.0.", {}}, {"192.168", {"v5"}}, {"无此人", {}}};
    for (const Case& c : cases) {
      form->VisitorList()->FilterBox()->setText(QString::fromUtf8(c.text));
      QStringList vids;
      for (int row = 0; row < form->VisitorList()->VisibleRowCount(); ++row)
        vids << QString::fromStdString(form->VisitorList()->VisibleVisitorAt(row)->vid);
      if (std::string(c.text) == "10.0.0.") {
        QCOMPARE(vids.size(), 4);
      } else {
        QCOMPARE(vids, c.vids);
      }
      QCOMPARE(GroupLabels(form->VisitorList()->GroupTree()), counts);
    }
    QTest::keyClick(form->VisitorList()->FilterBox(), Qt::Key_Escape);
    QVERIFY(form->VisitorList()->FilterBox()->text().isEmpty());
    QCOMPARE(form->VisitorList()->VisibleRowCount(), all);

    // Going to a visitor the filter hides (a new message) clears the filter rather than going nowhere.
    form->VisitorList()->FilterBox()->setText(QStringLiteral("Alice"));
    form->FocusToNotifyChatNode(third);
    QCOMPARE(form->FocusedVisitor(), third);
    QVERIFY(form->VisitorList()->FilterBox()->text().isEmpty());
  }

  void consoleKeys() {
    test::RecordingMessageBoxes boxes;
    // In the menu, with their keys, and clear of the global hot keys.
    for (QAction* action : {form->AcceptTopItem(), form->NextUnreadItem(), form->EndChatItem()}) {
      QVERIFY(form->MainMenu()->actions().contains(action));
      QVERIFY(!action->shortcut().isEmpty());
      for (const char* global : {"Alt+F2", "F2"}) QVERIFY(action->shortcut() != QKeySequence(global));
    }
    QVERIFY(
        form->ToolBar()->MsgNumButton()->toolTip().contains(form->NextUnreadItem()->shortcut().toString()));

    form->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), kWait);
    Show(second);
    // Unread, oldest first: the third chat, then the first.
    test::Feed(*client, test::VisitorMessage{.vid = "v3", .msg = "hello"},
               test::VisitorMessage{.vid = "v1", .msg = "hello"});
    QVERIFY(client->UnreadVisitors() == (VisitorList{third, mine}));
    QTest::keySequence(form->VisitorList()->View(), form->NextUnreadItem()->shortcut());
    QCOMPARE(form->FocusedVisitor(), third);
    QTest::keySequence(form->VisitorList()->View(), form->NextUnreadItem()->shortcut());
    QCOMPARE(form->FocusedVisitor(), mine);

    net->sent.clear();
    QTest::keySequence(form->VisitorList()->View(), form->AcceptTopItem()->shortcut());
    QCOMPARE(form->FocusedVisitor(), waiting);
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(net->sent[0]->BuildUrl().find("action=accept") != std::string::npos);
    QVERIFY(net->sent[0]->BuildUrl().find("rid=r-v4") != std::string::npos);

    // Ending asks first; a refusal sends nothing.
    net->sent.clear();
    Show(mine);
    boxes.confirmAnswer = false;
    QTest::keySequence(form->VisitorList()->View(), form->EndChatItem()->shortcut());
    QVERIFY(net->sent.empty());
    boxes.confirmAnswer = true;
    QTest::keySequence(form->VisitorList()->View(), form->EndChatItem()->shortcut());
    QCOMPARE(net->sent.size(), size_t(1));
  }

 private:
  bool SentAFile() const {
    for (const auto& packet : net->sent) {
      if (!packet->GetFiles().empty()) return true;
    }
    return false;
  }

  std::string Path(const std::string& name) { return files->path().toStdString() + "/" + name; }

  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // its path is returned. An existing file is overwritten.
  std::string WriteFile(const std::string& name, size_t size) {
    std::ofstream(Path(name), std::ios::binary) << std::string(size, 'z');
    return Path(name);
  }

  // A visitor arrives and, for a request or a chat, asks for one, which this operator then takes; null when
  // the Client does not end up with the visitor in `state`.
  const Visitor* AddVisitor(const std::string& vid, int state, const char* ip, const char* region,
                            const char* name) {
    test::Feed(*client, test::VisitorArrival{.vid = vid, .ip = ip, .guestname = name, .region = region});
    if (state == VisitorChatMine || state == VisitorCalling)
      test::Feed(*client, test::ChatRequest{.vid = vid, .sessionid = "s-" + vid, .rid = "r-" + vid});
    if (state == VisitorChatMine) {
      const User& me = client->CurrentUser();
      test::Feed(
          *client,
          test::ChatStart{
              .vid = vid, .rid = "r-" + vid, .opid = me.opid, .oplogin = me.oplogin, .opname = me.opname});
    }
    const Visitor* visitor = client->VisitorByVid(vid);
    return visitor && visitor->state == state ? visitor : nullptr;
  }

  // The oldest request of `code` the console made, taken from the recording.
  std::unique_ptr<OutPacket> TakeRequest(int code) {
    for (auto it = net->sent.begin(); it != net->sent.end(); ++it) {
      if ((*it)->code != code) continue;
      std::unique_ptr<OutPacket> request = std::move(*it);
      net->sent.erase(it);
      return request;
    }
    return nullptr;
  }

  void Show(const Visitor* visitor) {
    form->VisitorList()->ClearFilter();
    form->VisitorList()->FocusGroup(GroupAll);
    for (int row = 0; row < form->VisitorList()->VisibleRowCount(); ++row) {
      if (form->VisitorList()->VisibleVisitorAt(row) == visitor)
        form->VisitorList()->View()->setCurrentIndex(form->VisitorList()->Proxy()->index(row, 0));
    }
    QCOMPARE(form->CurrentVisitor(), visitor);
  }

  // The page takes typed and pasted text only while its document has the focus, as after a click.
  void FocusEditor() {
    // Three levels of focus are needed in turn: the window, the input widget and the document in
    // the page.
    form->activateWindow();
    EditorInput()->setFocus();
    form->ChatPane()->ChatInput()->Wrapper()->FocusDocument();
    QTRY_VERIFY_WITH_TIMEOUT(EditorInput()->hasFocus(), kWait);
    // Answers may come after the wait is over: they land in a value that outlives it.
    auto focused = std::make_shared<bool>(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // Each poll starts a new query and returns the answer known so far, so a true result is
          // normally seen on a later poll.
          form->ChatPane()->ChatInput()->Wrapper()->Page()->runJavaScript(
              "document.hasFocus()", QWebEngineScript::ApplicationWorld,
              [focused](const QVariant& v) { *focused = v.toBool(); });
          return *focused;
        }(),
        kWait);
  }

  // The web view takes its input through an inner widget set as its focus proxy; events sent to
  // the view itself would not reach the page. Without a proxy the view is used.
  QWidget* EditorInput() {
    QWidget* input = form->ChatPane()->ChatInput()->Browser()->focusProxy();
    return input ? input : form->ChatPane()->ChatInput()->Browser();
  }

  // What a drag from a file manager delivers: file URLs, copied.
  void Drop(QWidget* target, const std::vector<std::string>& paths) {
    // May live on the stack because sendEvent handles both events before it returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A widget that refuses the enter event would not be offered the drop in a real drag, so this
    // is checked before dropping.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
  }

  test::UiTempHome home;
  std::unique_ptr<QTemporaryDir> files;
  test::RecordingSessionNet* net = nullptr;
  std::unique_ptr<QtMainThreadInvoker> invoker;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
  std::unique_ptr<QProcess> xclip;
  const Visitor* mine = nullptr;
  const Visitor* second = nullptr;
  const Visitor* third = nullptr;
  const Visitor* waiting = nullptr;
};

QTEST_MAIN(ComposerTest)
#include "composer_test.moc"
