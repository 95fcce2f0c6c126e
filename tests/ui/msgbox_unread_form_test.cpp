// The unread-messages box: its rows, their order and texts, its size and title, where it opens by the task
// bar, clicks on a row, hiding when the pointer goes elsewhere, and leaving the owner's widgets alien.
#include <QLabel>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "session/client.h"
#include "session/visitor.h"
#include "support/client_model.h"
#include "support/feed_client.h"
#include "support/null_session_net.h"
#include "ui/tools/msgbox_unread_form.h"

using namespace velquor;

class MsgboxUnreadFormTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<Client> client;
  // The visitors of Fill, in the order they became unread.
  std::vector<const Visitor*> planted;
  std::unique_ptr<TMsgboxUnreadForm> box;
  QPoint pointer{700, 890};

  // Chats of the operator's own, the i-th visitor with i + 1 messages not yet read.
  void Fill(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string vid = "v" + std::to_string(i);
      test::Arrive(*client, test::VisitorArrival{.vid = vid, .region = "地区" + std::to_string(i)});
      planted.push_back(&test::MyChat(*client, vid, std::vector<std::string>(size_t(i) + 1, "<p>在吗</p>")));
    }
  }
  UnreadView Unread() const { return client->UnreadVisitors(); }

 private slots:
  void init() {
    client = std::make_unique<Client>(std::make_unique<test::NullSessionNet>());
    test::Feed(*client,
               test::LoginAccepted{.sessionId = "sess", .site = "site1", .opid = "7", .oplogin = "kf01"});
    box = std::make_unique<TMsgboxUnreadForm>(*client, nullptr);
    // A 40-pixel panel along the bottom of a 1440 x 900 screen.
    box->SetTaskbarProbe([] { return QRect(0, 860, 1440, 40); });
    box->SetPointerProbe([this] { return pointer; });
  }
  void cleanup() {
    box.reset();
    planted.clear();
    client.reset();
    pointer = QPoint(700, 890);
  }

  void twelveVisitorsShowTenRows() {
    Fill(12);
    box->ShowUnread(true);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QString::fromUtf8("未读消息(12)"));
    for (int row = 1; row <= 10; ++row) QVERIFY(box->Row(row)->isVisibleTo(box.get()));
    // The tenth entry at the top, the first at the bottom; the eleventh and twelfth are not shown.
    QCOMPARE(box->RowVisitor(1), Unread()[9]);
    QCOMPARE(box->RowVisitor(10), Unread()[0]);
    QCOMPARE(box->height(), 24 * 10 + 12);
  }

  void threeVisitorsInReverseOrder() {
    Fill(3);
    box->ShowUnread(true);
    QCOMPARE(box->windowTitle(), QString::fromUtf8("未读消息(3)"));
    QCOMPARE(box->RowVisitor(1), Unread()[2]);
    QCOMPARE(box->RowVisitor(2), Unread()[1]);
    QCOMPARE(box->RowVisitor(3), Unread()[0]);
    QCOMPARE(box->RowText(1), QString::fromUtf8("地区2"));
    QCOMPARE(box->RowCount(1), QStringLiteral("(3)"));
    for (int row = 4; row <= 10; ++row) QVERIFY(!box->Row(row)->isVisibleTo(box.get()));
    QCOMPARE(box->width(), 217);
    QCOMPARE(box->height(), 84);
    QCOMPARE(box->Row(1)->geometry(), QRect(6, 8, 203, 20));
    QCOMPARE(box->Row(3)->geometry(), QRect(6, 56, 203, 20));
  }

  void newVisitorAndNames() {
    // A chat announced and not yet looked at is unread with no message in it.
    client->SetPopupNewChat(true);
    test::Arrive(*client, test::VisitorArrival{.vid = "v0", .guestname = "老王", .region = "地区0"});
    test::Feed(*client, test::MyChatStart(*client, "v0"));
    test::Arrive(*client,
                 test::VisitorArrival{.vid = "v1", .guestid = "g1", .guestname = "张三", .region = "地区1"});
    test::MyChat(*client, "v1", {"<p>在吗</p>", "<p>你好</p>"});
    box->ShowUnread(true);
    // A name without a guest id does not count: the region is shown.
    QCOMPARE(box->RowText(2), QString::fromUtf8("[新]地区0"));
    QCOMPARE(box->RowCount(2), QStringLiteral("(0)"));
    QCOMPARE(box->RowText(1), QString::fromUtf8("张三"));
  }

  void stateIcons() {
    Fill(4);
    // Unread messages stay listed whatever becomes of the visitor: a new request after the chat, a state
    // no packet sets (no icon of its own: the row above's), a departure, a colleague's invitation.
    test::Feed(*client, test::ChatEnd{.vid = "v0"}, test::ChatRequest{.vid = "v0", .sessionid = "s2-v0"});
    test::SetVisitorState(*client, planted[1], 3);
    test::Feed(*client, test::VisitorsLeft{.vids = "v2"},
               test::Invitation{.vid = "v3", .sessionid = "s2-v3", .opid = "8", .opname = "小李"});
    box->ShowUnread(true);
    QCOMPARE(box->RowIconIndex(1), 4);
    QCOMPARE(box->RowIconIndex(2), 5);
    QCOMPARE(box->RowIconIndex(3), 5);
    QCOMPARE(box->RowIconIndex(4), 1);
    QCOMPARE(TMsgboxUnreadForm::StateIconIndex(VisitorBrowsing), 0);
    QCOMPARE(TMsgboxUnreadForm::StateIconIndex(VisitorChatEnded), 0);
    QCOMPARE(TMsgboxUnreadForm::StateIconIndex(VisitorChatMine), 2);
    QCOMPARE(TMsgboxUnreadForm::StateIconIndex(VisitorChatOthers), 3);
  }

  void clickingTheOnlyRow() {
    Fill(1);
    const Visitor* clicked = nullptr;
    box->SetVisitorClick([&](const Visitor* v) { clicked = v; });
    box->ShowUnread(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QTest::mouseClick(box->Row(1), Qt::LeftButton, {}, QPoint(100, 10));
    QCOMPARE(clicked, planted[0]);
    QVERIFY(Unread().empty());
    QVERIFY(!box->isVisible());
    QVERIFY(!box->IsShown());
  }

  void clickingOneOfTwoRowsKeepsTheBoxWithTheOther() {
    Fill(2);
    box->ShowUnread(true);
    box->RowClick(1);
    QCOMPARE(Unread().ToList(), (VisitorList{planted[0]}));
    QVERIFY(box->isVisible());
    QCOMPARE(box->height(), 36);
    QCOMPARE(box->windowTitle(), QString::fromUtf8("未读消息(1)"));
  }

  void placedByABottomPanel() {
    Fill(3);
    pointer = QPoint(1435, 880);  // near the panel's right end
    box->ShowUnread(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // The window manager may shift a framed window by a pixel.
    QTRY_VERIFY(qAbs(box->frameGeometry().y() - (860 - box->frameGeometry().height() - 8)) <= 1);
    QRect frame = box->frameGeometry();
    // Eight pixels short of the panel's end, give or take the pixel the window manager may shift it by.
    QVERIFY2(frame.x() + frame.width() <= 1440 - 8 + 1, qPrintable(QString::number(frame.right())));
    // In the middle the box is centred on the pointer.
    box->Close();
    pointer = QPoint(700, 880);
    box->ShowUnread(true);
    QVERIFY(qAbs(box->frameGeometry().x() - (700 - box->frameGeometry().width() / 2)) <= 1);
  }

  void placedByATopOrSidePanel() {
    Fill(2);
    box->SetTaskbarProbe([] { return QRect(0, 0, 1440, 30); });
    pointer = QPoint(300, 10);
    box->ShowUnread(true);
    QVERIFY(qAbs(box->frameGeometry().y() - 38) <= 1);
    box->Close();
    box->SetTaskbarProbe([] { return QRect(0, 0, 60, 900); });
    box->ShowUnread(true);
    QVERIFY(qAbs(box->frameGeometry().x() - 68) <= 1);
    QTRY_VERIFY(qAbs(box->frameGeometry().y() - (900 - box->frameGeometry().height() - 8)) <= 1);
  }

  void emptyListHidesTheBox() {
    Fill(1);
    box->ShowUnread(true);
    // The operator reads the chat.
    client->SetCurrentVisitor(planted[0]);
    box->ShowUnread(false);
    QVERIFY(!box->isVisible());
    QCOMPARE(box->windowTitle(), QString::fromUtf8("未读消息(0)"));
  }

  void autoHideWhenThePointerIsElsewhere() {
    Fill(2);
    box->ShowUnread(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    pointer = box->frameGeometry().center();
    box->StartAutoHide();
    QTest::qWait(1200);
    QVERIFY(box->isVisible());
    pointer = QPoint(5, 5);
    QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), 1000);
    QVERIFY(!box->AutoHideTimer()->isActive());
    // Showing from the tray again stops a running auto-hide.
    box->ShowUnread(true);
    box->StartAutoHide();
    box->ShowUnread(true);
    QVERIFY(!box->AutoHideTimer()->isActive());
  }

  void rowHighlightFollowsThePointer() {
    Fill(2);
    box->ShowUnread(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(box->Row(2), &enter);
    QCOMPARE(box->HighlightedRow(), 2);
    QCOMPARE(box->Row(2)->palette().color(QPalette::Window), QColor(0x87, 0xce, 0xeb));
    QCoreApplication::sendEvent(box->Row(1), &enter);
    QCOMPARE(box->HighlightedRow(), 1);
    QCOMPARE(box->Row(2)->palette().color(QPalette::Window), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(box->Row(1), &leave);
    QCOMPARE(box->HighlightedRow(), 0);
  }

  // The box belongs to the console window; making its own window must leave the console's widgets alien, or
  // the console's tool bar and status bar are drawn black beside its web views.
  void ownersOtherWidgetsStayAlien() {
    QWidget owner;
    auto* toolBar = new QWidget(&owner);
    owner.resize(400, 300);
    TMsgboxUnreadForm owned(*client, &owner);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QVERIFY(owned.internalWinId() != 0);
    QVERIFY(!toolBar->testAttribute(Qt::WA_NativeWindow));
    QCOMPARE(toolBar->internalWinId(), WId(0));
  }

  void forgottenVisitorLeavesTheRows() {
    Fill(2);
    box->ShowUnread(true);
    const Visitor* gone = Unread()[0];
    client->MarkRead(gone);
    box->ForgetVisitor(gone);
    QCOMPARE(box->RowVisitor(1), Unread()[0]);
    QCOMPARE(box->height(), 36);
  }
};

QTEST_MAIN(MsgboxUnreadFormTest)
#include "msgbox_unread_form_test.moc"
