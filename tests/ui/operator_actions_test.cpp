// The chat pane and the operator's commands of the console window over a Client that records its requests
// instead of sending them: which states each command accepts, what it asks, what it sends, and the pane's
// checks, rewrite and notices.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineView>
#include <memory>

#include "app/app_config.h"
#include "console_dialogs.h"
#include "console_test_support.h"
#include "session/client.h"
#include "support/client_model.h"
#include "support/feed_client.h"
#include "support/log_capture.h"
#include "support/recording_session_net.h"
#include "support/scripted_capture.h"
#include "ui/app/config_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

constexpr int kWait = 15000;

QString U(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

class OperatorActionsTest : public QObject {
  Q_OBJECT
 private:
  // A visitor from 北京 who arrives (as guest 老张 when `guestid` is given) and comes to `state` by packets.
  // A chat of this operator's may name another `chatOpid`: no packet makes that record, and the window must
  // go by the chat's operator, not by the state alone.
  const Visitor& Fabricate(const std::string& vid, int state, const std::string& chatOpid = "",
                           const std::string& guestid = "") {
    test::Arrive(*client,
                 test::VisitorArrival{.vid = vid,
                                      .ip = "10.2.0." + std::to_string(client->Visitors().size() + 1),
                                      .guestid = guestid,
                                      .guestname = guestid.empty() ? "" : "老张",
                                      .region = "北京"});
    const Visitor& v = test::BringTo(*client, vid, state);
    if (state == VisitorChatMine && chatOpid != client->CurrentUser().opid)
      test::EditVisitor(*client, &v).CurrentChat()->opid = chatOpid;
    return v;
  }
  void LogIn() {
    test::Feed(*client,
               test::LoginAccepted{
                   .sessionId = "SESS1", .site = "site1", .opid = "7", .oplogin = "kf01", .opname = "小王"});
  }
  // Each case has a console of its own over the one session, logged in afresh, whose visitors it empties
  // first.
  void OpenConsole() {
    LogIn();
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    test::Feed(*client, test::FullVisitorList{.xml = "<list></list>"});
    net->sent.clear();
    boxes.shown.clear();
    boxes.confirmAnswer = true;
  }
  void Focus(const Visitor& visitor) {
    QVERIFY(test::FocusVisitor(*form, &visitor));
    QCOMPARE(form->CurrentVisitor(), &visitor);
  }
  // The sent requests as "script?parameters", without the time stamp.
  QStringList Sent() {
    QStringList out;
    for (const auto& p : net->sent) {
      QString url = U(p->BuildUrl());
      url.remove(QRegularExpression(QStringLiteral("[&?]?t=\\d+$")));
      out << url;
    }
    return out;
  }
  bool SentContains(const QString& part) {
    for (const QString& s : Sent())
      if (s.contains(part)) return true;
    return false;
  }
  void WaitEditor() { QTRY_VERIFY_WITH_TIMEOUT(form->ChatPane()->ChatInput()->IsReady(), kWait); }

 private slots:
  void initTestCase() {
    invoker = new QtMainThreadInvoker(this);
    client = test::MakeRecordedClient(net);
    client->SetServer("http://127.0.0.1:9");
    GetAppConfig().SetInt(keys::kEndChatConfirm, 1);
  }

  void cleanupTestCase() {
    invoker->Shutdown();
    client.reset();
  }

  void init() { OpenConsole(); }
  void cleanup() { form.reset(); }

  void EndInviteForceByState_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("confirmOn");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("request");
    QTest::newRow("end asks, OK") << "end" << 5 << true << true << "确认要结束对话吗？"
                                  << "/c/aclose.php";
    QTest::newRow("end asks, Cancel") << "end" << 5 << true << false << "确认要结束对话吗？"
                                      << "";
    QTest::newRow("end without asking") << "end" << 5 << false << true << ""
                                        << "/c/aclose.php";
    QTest::newRow("end another's chat") << "end" << 4 << true << true << "不能结束他人的对话"
                                        << "";
    QTest::newRow("end while browsing") << "end" << 1 << true << true << ""
                                        << "";
    QTest::newRow("invite browsing") << "invite" << 1 << true << true << ""
                                     << "/c/ainvite.php";
    QTest::newRow("invite after a chat") << "invite" << 2 << true << true << ""
                                         << "/c/ainvite.php";
    QTest::newRow("invite calling") << "invite" << 7 << true << true << "不能邀请该访客对话"
                                    << "";
    QTest::newRow("force browsing") << "force" << 1 << true << true << ""
                                    << "/c/ainitialchat.php";
    QTest::newRow("force in chat") << "force" << 5 << true << true << "不能强制该访客对话"
                                   << "";
    QTest::newRow("accept calling") << "accept" << 7 << true << true << ""
                                    << "/c/arequest.php";
    QTest::newRow("accept invited (button)") << "accept" << 8 << true << true << ""
                                             << "";
  }
  void EndInviteForceByState() {
    QFETCH(QString, command);
    QFETCH(int, state);
    QFETCH(bool, confirmOn);
    QFETCH(bool, answer);
    QFETCH(QString, box);
    QFETCH(QString, request);
    const Visitor& v = Fabricate("v1", state, state == 1 ? "" : "7");
    Focus(v);
    net->sent.clear();
    GetAppConfig().SetInt(keys::kEndChatConfirm, confirmOn ? 1 : 0);
    form->LoadSettings();
    boxes.confirmAnswer = answer;
    if (command == "end") form->btnEndChatClick();
    if (command == "invite") form->btnInviteClick();
    if (command == "force") form->btnInitialChatClick();
    if (command == "accept") form->btnAcceptClick();
    QCOMPARE(boxes.LastText(), box);
    if (request.isEmpty()) {
      QVERIFY2(net->sent.empty(), qPrintable(Sent().join(' ')));
    } else {
      QCOMPARE(net->sent.size(), size_t(1));
      QVERIFY2(Sent()[0].startsWith(request), qPrintable(Sent()[0]));
    }
  }

  void BlockAndAllowAskFirst_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("requests");
    QTest::newRow("block in chat: block and close") << "block" << 5 << true << 2;
    QTest::newRow("block browsing: block only") << "block" << 1 << true << 1;
    QTest::newRow("block cancelled") << "block" << 5 << false << 0;
    QTest::newRow("allow") << "allow" << 1 << true << 1;
    QTest::newRow("allow cancelled") << "allow" << 1 << false << 0;
  }
  void BlockAndAllowAskFirst() {
    QFETCH(QString, command);
    QFETCH(int, state);
    QFETCH(bool, answer);
    QFETCH(int, requests);
    const Visitor& v = Fabricate("v1", state, state == 5 ? "7" : "");
    Focus(v);
    net->sent.clear();
    boxes.confirmAnswer = answer;
    if (command == "block") form->NMBlockIPClick();
    if (command == "allow") form->NMAllowIPClick();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].caption, QString::fromUtf8("提醒"));
    QCOMPARE(boxes.LastText(), command == "block"
                                   ? QString::fromUtf8("阻止IP：10.2.0.1 请求对话吗？\r\n(24小时有效)")
                                   : QString::fromUtf8("允许IP：10.2.0.1 请求对话吗？"));
    QCOMPARE(int(net->sent.size()), requests);
    if (requests > 0) QVERIFY(Sent()[0].startsWith("/c/ablockip.php?") && Sent()[0].contains("10.2.0.1"));
    if (requests == 2) QVERIFY(Sent()[1].startsWith("/c/aclose.php?") && Sent()[1].contains("r-v1"));
  }

  void DoubleClickAnticipatesTheWaitingCount() {
    const Visitor& v = Fabricate("v1", 8, "7");
    Fabricate("v2", 7, "7");
    Fabricate("v3", 7, "7");
    form->UpdateCounters();
    QCOMPARE(form->ToolBar()->CallNumButton()->text(), QString("2"));
    Focus(v);
    net->sent.clear();
    form->vstVisitorDblClick();
    QCOMPARE(form->ToolBar()->CallNumButton()->text(), QString("1"));
    QCOMPARE(net->sent.size(), size_t(1));
    form->vstVisitorDblClick();
    QCOMPARE(form->ToolBar()->CallNumButton()->text(), QString());
    // btnCallNumClick takes the first row of the list and accepts it like a double click.
    form->VisitorList()->View()->selectionModel()->clearCurrentIndex();
    net->sent.clear();
    form->btnCallNumClick();
    QVERIFY(form->FocusedVisitor() != nullptr);
    QCOMPARE(form->FocusedVisitor(), form->VisitorList()->VisibleVisitorAt(0));
    QCOMPARE(net->sent.size(), size_t(1));
    test::Feed(*client, test::RequestWithdrawn{.sessionid = "s-v2"},
               test::RequestWithdrawn{.sessionid = "s-v3"});
    net->sent.clear();
    form->btnCallNumClick();
    QVERIFY(net->sent.empty());
  }

  void CounterWidths_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("callWidth");
    QTest::addColumn<int>("leaveWidth");
    QTest::newRow("0") << 0 << "" << 26 << 26;
    QTest::newRow("1") << 1 << "1" << 32 << 32;
    QTest::newRow("9") << 9 << "9" << 32 << 32;
    QTest::newRow("10") << 10 << "10" << 38 << 38;
    QTest::newRow("99") << 99 << "99" << 38 << 38;
    QTest::newRow("100") << 100 << "100" << 38 << 44;
  }
  void CounterWidths() {
    QFETCH(int, count);
    QFETCH(QString, caption);
    QFETCH(int, callWidth);
    QFETCH(int, leaveWidth);
    test::Feed(*client, test::LeaveMessageCount{.count = count});
    // The waiting calls are the visitors asking for a chat, each with a message of an earlier chat unread. A
    // visitor who only browses keeps the list from focusing (and so reading) the first of them.
    test::Arrive(*client, "browsing");
    for (int i = 0; i < count; ++i) {
      const std::string vid = "c" + std::to_string(i);
      test::MyChat(*client, vid, {"<p>在吗</p>"});
      test::Feed(*client, test::ChatEnd{.vid = vid});
      test::AskForChat(*client, vid);
    }
    form->UpdateCounters();
    QCOMPARE(form->ToolBar()->CallNumButton()->text(), caption);
    QCOMPARE(form->ToolBar()->CallNumButton()->width(), callWidth);
    QCOMPARE(form->ToolBar()->MsgNumButton()->text(), caption);
    QCOMPARE(form->ToolBar()->MsgNumButton()->width(), callWidth);
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->text(), caption);
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->width(), leaveWidth);
    test::Feed(*client, test::LeaveMessageCount{.count = 0}, test::FullVisitorList{.xml = "<list></list>"});
    form->UpdateCounters();
  }

  void StatusItemsDoNothingWhileOffline() {
    form->NMStatusOnlineClick();
    QVERIFY(form->OnlineItem()->isChecked());
    test::Feed(*client, std::make_unique<InOpMustReLoginPacket>());
    net->sent.clear();
    form->NMStatusAwayClick();
    QVERIFY(form->OnlineItem()->isChecked());
    QVERIFY(!form->AwayItem()->isChecked());
    QVERIFY(net->sent.empty());
    LogIn();
    form->NMStatusAwayClick();
    QVERIFY(form->AwayItem()->isChecked());
    QVERIFY(!form->OnlineItem()->isChecked());
    QVERIFY(SentContains("/c/asetstatus.php"));
    form->NMStatusOnlineClick();
  }

  void ConsoleLinksOpenTheWebConsole_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("path");
    QTest::newRow("统计") << "console"
                          << "/setting/nav.php?go=tongji&PHPSESSID=SESS1";
    QTest::newRow("代码") << "code"
                          << "/setting/nav.php?go=style&PHPSESSID=SESS1";
    QTest::newRow("记录") << "history"
                          << "/setting/nav.php?go=msg&PHPSESSID=SESS1";
    QTest::newRow("管理") << "guanli"
                          << "/setting/nav.php?go=kf&PHPSESSID=SESS1";
    QTest::newRow("留言") << "leavemsg"
                          << "/setting/nav.php?go=msgoff&PHPSESSID=SESS1";
  }
  void ConsoleLinksOpenTheWebConsole() {
    QFETCH(QString, command);
    QFETCH(QString, path);
    form->WebConsole()->hide();
    if (command == "console") form->btnConsoleClick();
    if (command == "code") form->btnCodeClick();
    if (command == "history") form->btnChatHistoryClick();
    if (command == "guanli") form->btnGuanliClick();
    if (command == "leavemsg") form->btnLeavemsg2Click();
    QVERIFY(form->WebConsole()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(form->WebConsole()->Browser()->page()->requestedUrl().toString(),
                              QString("http://127.0.0.1:9") + path, kWait);
    form->WebConsole()->hide();
  }

  void SettingsDialogIsMadeOnceAndModeless() {
    QVERIFY(form->ConfigForm() == nullptr);
    form->NMConfigClick();
    TConfigForm* dialog = form->ConfigForm();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QString::fromUtf8("kf01系统设置 - ") + U(std::string(ProductName())));
    dialog->hide();
    form->NMConfigClick();
    QCOMPARE(form->ConfigForm(), dialog);
    // Its saved callback reloads the window's settings.
    GetAppConfig().SetInt(keys::kEndChatConfirm, 0);
    dialog->chkEndChatConfirm->setChecked(false);
    dialog->btnApplyClick();
    QVERIFY(!form->EndChatConfirm());
    dialog->hide();
  }

  void TransferOnlyForOwnChat_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("opid");
    QTest::addColumn<bool>("shown");
    QTest::newRow("own chat") << 5 << "7" << true;
    QTest::newRow("another operator's opid") << 5 << "8" << false;
    QTest::newRow("another's chat") << 4 << "8" << false;
    QTest::newRow("browsing") << 1 << "" << false;
  }
  void TransferOnlyForOwnChat() {
    QFETCH(int, state);
    QFETCH(QString, opid);
    QFETCH(bool, shown);
    const Visitor& v = Fabricate("v1", state, opid.toStdString());
    const Visitor& other = Fabricate("v2", 1);
    Focus(v);
    form->btnTransferClick();
    QCOMPARE(test::TransferDialog(*form)->isVisible(), shown);
    if (!shown) return;
    QTRY_COMPARE_WITH_TIMEOUT(test::TransferDialog(*form)->Browser()->page()->requestedUrl().toString(),
                              QString("http://127.0.0.1:9/c/atransfer.php?PHPSESSID=SESS1&vid=v1&rid=r-v1"),
                              kWait);
    QCOMPARE(test::TransferDialog(*form)->windowTitle().left(4), QString::fromUtf8("转接对话"));
    // Its bottom-left corner sits on the button's top-left corner.
    QPoint corner = form->ChatPane()->TransferButton()->mapToGlobal(QPoint(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(test::TransferDialog(*form)->frameGeometry().topLeft().x(), corner.x(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(test::TransferDialog(*form)->frameGeometry().top() +
                                  test::TransferDialog(*form)->frameGeometry().height(),
                              corner.y(), kWait);
    // Another visitor selected: the dialog goes.
    Focus(other);
    QVERIFY(!test::TransferDialog(*form)->isVisible());
  }

  void TransferPageClosesTheDialog() {
    test::LogCapture log;
    TTransferForm* dialog = test::TransferDialog(*form);
    dialog->show();
    QVERIFY(!dialog->BrowserBeforeNavigate2("http://127.0.0.1:9/c/atransfer.php?to=8"));
    QVERIFY(dialog->isVisible());
    QVERIFY(log.Contains("TransForm", "[TTransferForm::BrowserBeforeNavigate2]proto=http://127"));
    // Only the first 11 characters count.
    QVERIFY(dialog->BrowserBeforeNavigate2("me:://close?done"));
    QVERIFY(!dialog->isVisible());
    QVERIFY(log.Contains("TransForm", "[TTransferForm::BrowserBeforeNavigate2]Close"));
    // From the page itself: a link to me:://close, and a script closing its window.
    dialog->show();
    // An error page (the earlier transfer URL had no server) may not lead to a local page: start afresh.
    QSignalSpy loaded(dialog->Wrapper()->Page(), &QWebEnginePage::loadFinished);
    dialog->Navigate("about:blank");
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kWait);
    dialog->SetTempName("transfertest");
    dialog->SetFileContent("<html><body><a id=c href='me:://close?done'>x</a></body></html>");
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 1 && dialog->Wrapper()->Page()->url().scheme() == "velquor",
                             kWait);
    dialog->Wrapper()->Page()->runJavaScript(QStringLiteral("document.getElementById('c').click();"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWait);
    dialog->show();
    emit dialog->Wrapper()->Page()->windowCloseRequested();
    QVERIFY(!dialog->isVisible());
  }

  void GuestNameDialog() {
    const Visitor& guest = Fabricate("v1", 1, "", "g-77");
    const Visitor& chatting = Fabricate("v2", 5, "7");
    const Visitor& browsing = Fabricate("v3", 1);
    TGuestNameForm* dialog = test::GuestDialog(*form);
    QCOMPARE(dialog->windowTitle(), QString::fromUtf8("修改备注姓名"));
    QCOMPARE(dialog->edtName->maxLength(), 20);

    Focus(browsing);
    form->btnGuestClick();
    QVERIFY(!dialog->isVisible());

    Focus(guest);
    form->btnGuestClick();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->GuestKey, std::string("g-77"));
    QCOMPARE(dialog->edtName->text(), QString::fromUtf8("老张"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->edtName->selectedText(), QString::fromUtf8("老张"), kWait);
    net->sent.clear();
    dialog->edtName->setText(QString::fromUtf8("张三丰"));
    QTest::keyClick(dialog->edtName, Qt::Key_Return);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(Sent()[0].startsWith("/c/asetguest.php?"));
    QVERIFY(Sent()[0].contains("g-77"));

    Focus(chatting);
    form->btnGuestClick();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->GuestKey, std::string("v2"));
    QVERIFY(dialog->edtName->text().isEmpty());
    net->sent.clear();
    dialog->btnOk->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(net->sent.empty());

    form->btnGuestClick();
    QVERIFY(dialog->isVisible());
    Focus(guest);
    QVERIFY(!dialog->isVisible());
  }

  // ---- the chat pane

  void SendChecksAndTips_data() {
    QTest::addColumn<bool>("offline");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("opid");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("sent");
    QTest::newRow("offline") << true << 5 << "7"
                             << "<p>hi</p>"
                             << "您已离线，不能发消息，请上线后再次尝试" << false;
    QTest::newRow("another's chat") << false << 4 << "8"
                                    << "<p>hi</p>"
                                    << "未与您对话，不能发消息" << false;
    QTest::newRow("chat of opid 0") << false << 5 << "0"
                                    << "<p>hi</p>"
                                    << "未与您对话，不能发消息" << false;
    QTest::newRow("blank") << false << 5 << "7"
                           << "<p>&nbsp; &nbsp;</p><p><br></p>"
                           << "" << false;
    QTest::newRow("zero text") << false << 5 << "7"
                               << "0"
                               << "" << false;
    QTest::newRow("own chat") << false << 5 << "7"
                              << "<p>你好</p>"
                              << "" << true;
  }
  void SendChecksAndTips() {
    QFETCH(bool, offline);
    QFETCH(int, state);
    QFETCH(QString, opid);
    QFETCH(QString, input);
    QFETCH(QString, tip);
    QFETCH(bool, sent);
    WaitEditor();
    const Visitor& v = Fabricate("v1", state, opid.toStdString());
    Focus(v);
    TChatPane* pane = form->ChatPane();
    pane->ChatInput()->SetHtml(input.toStdString());
    if (offline) test::Feed(*client, std::make_unique<InOpMustReLoginPacket>());
    net->sent.clear();
    pane->SendChatMessage();
    QCOMPARE(pane->TipStrip()->isVisibleTo(pane), !tip.isEmpty());
    if (!tip.isEmpty()) {
      QCOMPARE(pane->TipLabel()->text(), tip);
      QVERIFY(pane->TipTimer()->isActive());
      QCOMPARE(pane->TipTimer()->interval(), 10000);
    }
    QCOMPARE(!net->sent.empty(), sent);
    // A message that was not sent stays in the editor.
    if (!sent) QCOMPARE(U(pane->ChatInput()->GetHtml()), input);
    // The next ShowChatContent hides the tip.
    form->ShowChatContent(&v);
    QVERIFY(!pane->TipStrip()->isVisibleTo(pane));
  }

  void SentMessageIsRewrittenRecordedAndCleared() {
    WaitEditor();
    const Visitor& v = Fabricate("v1", 5, "7");
    Focus(v);
    TChatPane* pane = form->ChatPane();
    const std::string input =
        "<p>看\r\n<a href='http://x/1'>一</a> <A href='http://x/2'>二</A> <a\thref='http://x/3'>三</a></p>";
    pane->ChatInput()->SetHtml(input);
    net->sent.clear();
    pane->SendChatMessage();
    const std::string html =
        "<p>看<a target=_blank href='http://x/1'>一</a> <A target=_blank href='http://x/2'>二</A> "
        "<a\thref='http://x/3'>三</a></p>";
    QCOMPARE(net->sent.size(), size_t(1));
    auto* msg = dynamic_cast<OutSendMsgPacket*>(net->sent[0].get());
    QVERIFY(msg != nullptr);
    bool found = false;
    for (const std::string& p : msg->GetParams()) found = found || Contains(p, msg->EncodeValue(html));
    QVERIFY2(found, qPrintable(U(msg->BuildUrl())));
    QCOMPARE(v.CurrentChat()->transcript.size(), size_t(1));
    const std::string& entry = v.CurrentChat()->transcript[0];
    // Until the service answers, the entry carries the page's "sending" mark; the message sent is the
    // rewritten input alone.
    QVERIFY(entry.starts_with("<div class='inMsg sending' id='m"));
    QVERIFY(Contains(entry, "'><div class='titleTag'><span class='nameTag'>小王</span>说："));
    QVERIFY(Contains(entry, "<div class='msg'>" + html + "</div></div>"));
    QVERIFY(!Contains(msg->BuildUrl(), "sending"));
    QVERIFY(Contains(pane->ChatView()->PageBody(), entry));
    QTRY_VERIFY_WITH_TIMEOUT(
        pane->ChatInput()->GetText().find_first_not_of(" \n\xc2\xa0") == std::string::npos, kWait);
    InPacketList answered;
    answered.push_back(std::make_unique<InSentPacket>(msg->receipt));
    client->ProcessPackets(answered);
    const std::string delivered = v.CurrentChat()->transcript[0];
    QVERIFY(delivered.starts_with("<div class='inMsg' id='m"));
    QVERIFY(Contains(pane->ChatView()->PageBody(), delivered));
    QVERIFY(!Contains(pane->ChatView()->PageBody(), "inMsg sending"));
  }

  void TranscriptOfThreeChatsAndThePreMessage() {
    // Three requests, each handed over to this operator with its transcript; the first two ended.
    test::Arrive(*client, "v1");
    for (const char* transcript : {"<p>one</p>", "<p>two</p>", "<p>three-a</p>\r\n<p>three-b</p>"}) {
      if (client->VisitorByVid("v1")->state == VisitorChatMine)
        test::Feed(*client, test::ChatEnd{.vid = "v1"});
      test::AskForChat(*client, "v1");
      test::Feed(*client, test::ChatTransfer{.vid = "v1",
                                             .rid = "r-v1",
                                             .opid = "7",
                                             .oplogin = "kf01",
                                             .opname = "小王",
                                             .transcript = transcript});
    }
    test::Feed(*client, test::TypingPreview{.vid = "v1", .text = "正在输入\n第二行"});
    const Visitor& v = *client->VisitorByVid("v1");
    Focus(v);
    TChatPane* pane = form->ChatPane();
    QCOMPARE(pane->ChatView()->PageBody(),
             std::string("<p>one</p>\r\n<hr/><p>two</p>\r\n<hr/><p>three-a</p>\r\n<p>three-b</p>\r\n"));
    QCOMPARE(pane->PreMessage()->toPlainText(), QString::fromUtf8("正在输入\n第二行"));
    // A preview refresh touches the strip only: an entry the pane was not told of (every packet that adds
    // one tells it) stays out.
    test::EditVisitor(*client, &v).CurrentChat()->transcript.push_back("<p>not yet shown</p>");
    test::Feed(*client, test::TypingPreview{.vid = "v1", .text = "新的"});
    form->ShowChatContent(&v, true);
    QCOMPARE(pane->PreMessage()->toPlainText(), QString::fromUtf8("新的"));
    QVERIFY(!Contains(pane->ChatView()->PageBody(), "not yet shown"));
    // Another visitor's refresh changes nothing.
    const Visitor& other = Fabricate("v2", 5, "7");
    test::Feed(*client, test::TypingPreview{.vid = "v2", .text = "x"});
    form->ShowChatContent(&other, true);
    QCOMPARE(pane->PreMessage()->toPlainText(), QString::fromUtf8("新的"));
  }

  void TypingNoticeOnlyForOwnChat() {
    const Visitor& v = Fabricate("v1", 5, "7");
    Focus(v);
    net->sent.clear();
    form->ChatPane()->SendTypingNotice(true);
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(Sent()[0].startsWith("/c/atyping.php?"));
    QVERIFY(Sent()[0].contains("s-v1"));
    const Visitor& other = Fabricate("v2", 4, "8");
    Focus(other);
    net->sent.clear();
    form->ChatPane()->SendTypingNotice(false);
    QVERIFY(net->sent.empty());
  }

  void QuickReplySendsOrAppends() {
    WaitEditor();
    const Visitor& v = Fabricate("v1", 5, "7");
    Focus(v);
    TChatPane* pane = form->ChatPane();
    pane->ChatInput()->SetHtml("<p>a</p>");
    pane->InsertQuickReply(false, "b");
    QCOMPARE(pane->ChatInput()->GetHtml(), std::string("<p>a</p><P>b</P>"));
    net->sent.clear();
    pane->InsertQuickReply(true, "您好");
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(Contains(v.CurrentChat()->transcript.back(), "<div class='msg'><P>您好</P></div>"));
  }

  void SendKeyChoiceIsStoredAtOnce() {
    TChatPane* pane = form->ChatPane();
    QCOMPARE(pane->SendKeyMenu()->actions().size(), 2);
    QCOMPARE(pane->CtrlEnterItem()->text(), QString::fromUtf8("按Ctrl+Enter发送"));
    pane->CtrlEnterItem()->trigger();
    QVERIFY(pane->CtrlEnterItem()->isChecked());
    QVERIFY(!pane->EnterItem()->isChecked());
    QVERIFY(!pane->ChatInput()->SendOnEnter());
    // Saved to the file, so a restart (a fresh read of the file) finds it.
    TFileConfig reread;
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetInt(keys::kHotKeySendMsg), 0);
    pane->EnterItem()->trigger();
    QVERIFY(pane->EnterItem()->isChecked() && !pane->CtrlEnterItem()->isChecked());
    QVERIFY(pane->ChatInput()->SendOnEnter());
    OpenAppConfig(reread, SettingsFileName());
    QCOMPARE(reread.GetInt(keys::kHotKeySendMsg), 1);
    form->LoadSettings();
    QVERIFY(pane->EnterItem()->isChecked());
  }

  void SendFileRecordsANotice() {
    const Visitor& v = Fabricate("v1", 5, "7");
    Focus(v);
    TChatPane* pane = form->ChatPane();
    int asked = 0;
    QString answer;
    pane->SetFileChooser([&](QWidget*) {
      ++asked;
      return answer;
    });
    net->sent.clear();
    pane->btnSendFileClick();  // cancelled
    QCOMPARE(asked, 1);
    QVERIFY(net->sent.empty());
    answer = QStringLiteral("/tmp/报价单.txt");
    pane->btnSendFileClick();
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(Sent()[0].startsWith("/c/asendfile.php?"));
    QCOMPARE(net->sent[0]->GetFiles().size(), size_t(1));
    QVERIFY(
        Contains(v.CurrentChat()->transcript.back(), "<div class='msg'>发送文件 “/tmp/报价单.txt”</div>"));
    QVERIFY(Contains(pane->ChatView()->PageBody(), "发送文件 “/tmp/报价单.txt”"));
    // Not in a chat with this operator: the dialog never opens.
    const Visitor& other = Fabricate("v2", 1);
    Focus(other);
    pane->btnSendFileClick();
    QCOMPARE(asked, 2);
    pane->SetFileChooser(nullptr);
  }

  void ScreenshotHidesCapturesAndSends() {
    const Visitor& v = Fabricate("v1", 5, "7");
    Focus(v);
    TChatPane* pane = form->ChatPane();
    pane->SetScreenSnapDelay(50);
    test::CaptureScript capture{.path = "/tmp/snap1.jpg"};
    ConsoleWindowFactories factories = GetConsoleWindowFactories();
    factories.screenCapture = [&] { return std::make_unique<test::ScriptedCapture>(capture); };
    SetConsoleWindowFactories(factories);

    net->sent.clear();
    pane->btnScreenSnapClick();
    QVERIFY(!form->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(capture.started, 1, kWait);
    QVERIFY(capture.hiddenWhileCapturing);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->IsCapturing(), kWait);
    QVERIFY(net->sent.empty());  // cancelled

    capture.ok = true;
    pane->btnScreenSnapClick();
    QTRY_COMPARE_WITH_TIMEOUT(capture.started, 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), kWait);
    QCOMPARE(net->sent.size(), size_t(1));
    QVERIFY(Sent()[0].startsWith("/c/asendfile.php?"));
    QVERIFY(Contains(v.CurrentChat()->transcript.back(),
                     "<a target=_blank href='/tmp/snap1.jpg'><img border=0 src='/tmp/snap1.jpg' onload="));
    factories.screenCapture = nullptr;
    SetConsoleWindowFactories(factories);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  void TipStripHidesOnClose() {
    TChatPane* pane = form->ChatPane();
    pane->ShowTip(QStringLiteral("x"));
    QVERIFY(pane->TipStrip()->isVisibleTo(pane));
    QTest::mouseClick(pane->TipCloseImage(), Qt::LeftButton);
    QVERIFY(!pane->TipStrip()->isVisibleTo(pane));
    pane->ShowTip(QStringLiteral("y"));
    pane->tmrChatTipTimer();
    QVERIFY(!pane->TipStrip()->isVisibleTo(pane));
    QVERIFY(!pane->TipTimer()->isActive());
  }

 private:
  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  test::RecordingSessionNet* net = nullptr;
  QtMainThreadInvoker* invoker = nullptr;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
};

QTEST_MAIN(OperatorActionsTest)
#include "operator_actions_test.moc"
