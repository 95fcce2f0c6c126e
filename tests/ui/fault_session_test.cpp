// The console against a service that misbehaves: velquor-sim behind a relay that can refuse, reset, stall or
// cut connections, the simulator's own fault injection, and the simulator stopped and started again on the
// same port. Each case checks what the operator sees (message boxes, the tip strip, the tray, the transcript
// as the chat view shows it) and that no visitor or operator message goes missing or arrives twice.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <map>
#include <memory>

#include "app/app_config.h"
#include "console_test_support.h"
#include "session/client.h"
#include "session/net_adapter.h"
#include "support/sim_session.h"
#include "support/tcp_proxy.h"
#include "ui/app/login_form.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/browser_wrapper.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/chat_pane.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/console_tray.h"
#include "ui/console/customer_form.h"
#include "ui/console/quick_reply_dock.h"
#include "ui/console/tray_notifier.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"
#include "ui/quickreply/faq_form.h"
#include "ui/quickreply/quick_reply_windows.h"
#include "ui_test_support.h"

using namespace velquor;
using nlohmann::json;

namespace {

constexpr int kWait = 20000;

QString U(const char* text) {
  return QString::fromUtf8(text);
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Shorter waits still, so that a fault costs seconds, not minutes; the push poll's read time-out stays
// above the simulator's hold of 1 s.
NetSettings FaultNet() {
  return test::FastNetSettings(3000, 3000);
}

}  // namespace

class FaultSessionTest : public QObject {
  Q_OBJECT
 private:
  const Visitor* Find(const std::string& vid) { return client->VisitorByVid(vid); }
  int StateOf(const std::string& vid) { return test::StateOf(*client, vid); }
  bool Focus(const Visitor* visitor) { return test::FocusVisitor(*form, visitor); }
  std::string ShownTranscript() { return form->ChatPane()->ChatView()->Wrapper()->GetBodyHtml(); }
  // Every entry of every chat the console keeps for the visitor.
  std::string ModelTranscript(const std::string& vid) {
    const Visitor* v = Find(vid);
    if (v == nullptr || v->CurrentChat() == nullptr) return {};
    std::string all;
    for (const std::string& entry : v->CurrentChat()->transcript) all += entry;
    return all;
  }
  // The operator messages with `token` that reached the visitor.
  int Delivered(const std::string& vid, const std::string& token) {
    int n = 0;
    const json inbox = sim->Control("visitors/" + vid + "/inbox?after=0");
    for (const auto& event : inbox["events"])
      if (event.value("type", "") == "msg") n += Count(event.value("html", ""), token);
    return n;
  }
  // Waits until two more push polls have reached the service, so that a reply repeated by the service
  // would have been shown by now.
  bool TwoMorePolls() {
    const uint64_t mark = sim->LastRequest();
    return QTest::qWaitFor([&] { return sim->Requests("/sub.php", mark).size() >= 2; }, kWait);
  }

  // The main console: logged in through the relay, its window shown. Made at the first case that needs it.
  bool OpenConsole() {
    if (form) return true;
    invoker = new QtMainThreadInvoker(this);
    client = std::make_unique<Client>(MakeSessionNet(*invoker, FaultNet()));
    if (!test::LogInAsDemo(*client, proxy->Url(), test::QtWait, kWait)) return false;
    InstallQuickReplyWindows(*client);
    form = std::make_unique<TCustomerForm>(*client, *invoker, false);
    form->SetForegroundProbe([] { return true; });
    form->show();
    return QTest::qWaitForWindowExposed(form.get()) &&
           QTest::qWaitFor([&] { return form->ChatPane()->ChatInput()->IsReady(); }, kWait);
  }

  // A visitor asks for a chat and the operator accepts it; the chat is the one shown.
  std::string StartChat(const std::string& region) {
    std::string vid = sim->Control("visitors", {{"site", "demo"}, {"region", region}})["vid"];
    sim->Control("visitors/" + vid + "/call", {{"question", "在吗？"}});
    if (!QTest::qWaitFor([&] { return StateOf(vid) == VisitorCalling; }, kWait)) return {};
    if (!Focus(Find(vid))) return {};
    form->vstVisitorDblClick();
    if (!QTest::qWaitFor([&] { return StateOf(vid) == VisitorChatMine; }, kWait)) return {};
    return form->CurrentVisitor() == Find(vid) ? vid : std::string();
  }
  std::string ChatVisitor() {
    if (chatVid.empty() || StateOf(chatVid) != VisitorChatMine) chatVid = StartChat("上海市");
    return chatVid;
  }

 private slots:
  void initTestCase() {
    sim = std::make_unique<test::SimProcess>(
        VELQUOR_SIM_PATH,
        std::vector<std::string>{"--push-hold", "1", "--seed", "7", "--visitor-timeout", "3600"});
    proxy = std::make_unique<test::TcpProxy>(sim->Port());
  }

  // A case that failed half-way leaves the network as it should be for the next one.
  void init() {
    boxes.shown.clear();
    proxy->SetRefusing(false);
    proxy->SetStalled(false);
    proxy->CutReplies("", 0);
    if (sim->Running()) sim->Control("faults/clear");
  }

  void cleanupTestCase() {
    form.reset();
    if (client) client->StopKeepalive();
    if (invoker) invoker->Shutdown();
    client.reset();
    proxy.reset();
    sim.reset();
  }

  // The service is not there when the operator logs in; once it is back, the same dialog logs in.
  void ServiceDownAtStart() {
    sim->Stop();
    auto* ownInvoker = new QtMainThreadInvoker(this);
    {
      Client starter(MakeSessionNet(*ownInvoker, FaultNet()));
      starter.SetServer(sim->BaseUrl());
      TLoginForm dialog(starter);
      dialog.show();
      dialog.edt_user->setText(QStringLiteral("demo:1002"));
      dialog.edt_pass->setText(QStringLiteral("demo123"));
      boxes.shown.clear();
      QTest::mouseClick(dialog.btn_login, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), kWait);
      QCOMPARE(boxes.LastText(), U("登录超时，请重试。"));
      QCOMPARE(boxes.shown.back().caption, dialog.windowTitle());
      QVERIFY(!dialog.LoggedIn());
      QVERIFY(dialog.btn_login->isEnabled());
      QVERIFY(dialog.edt_pass->isEnabled());

      sim->Start();
      QTest::mouseClick(dialog.btn_login, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LoggedIn(), kWait);
      QCOMPARE(boxes.shown.size(), 1);
      starter.StopKeepalive();
    }
    ownInvoker->Shutdown();
    delete ownInvoker;
  }

  // Whatever happens to the push channel, every visitor message shows in the transcript exactly once. The
  // reply that carries the message is held in the network and then lost; the polls after it meet the fault.
  void PushFaultsLoseNoVisitorMessage_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("server error") << "status";
    QTest::newRow("empty reply") << "empty";
    QTest::newRow("connection closed by the service") << "close";
    QTest::newRow("poll stalled past its read time-out") << "stall";
    QTest::newRow("reply cut after its headers") << "cut";
    QTest::newRow("connections refused for a while") << "refuse";
    QTest::newRow("connection dropped") << "drop";
  }
  void PushFaultsLoseNoVisitorMessage() {
    QFETCH(QString, fault);
    QVERIFY(OpenConsole());
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    const std::string token = "vmsg_" + fault.toStdString() + "_x";

    proxy->SetStalled(true);
    sim->Control("visitors/" + vid + "/message", {{"msg", "请问 " + token + " 有货吗"}});
    if (fault == "status") sim->Control("faults", {{"path", "/sub.php"}, {"status", 502}, {"count", 2}});
    if (fault == "empty") sim->Control("faults", {{"path", "/sub.php"}, {"empty", true}, {"count", 2}});
    if (fault == "close") sim->Control("faults", {{"path", "/sub.php"}, {"close", true}, {"count", 2}});
    if (fault == "stall") sim->Control("faults", {{"path", "/sub.php"}, {"delayMs", 4000}});
    if (fault == "cut") proxy->CutReplies("/sub.php", 1);
    if (fault == "refuse") proxy->SetRefusing(true);
    proxy->DropAll();
    proxy->SetStalled(false);
    if (fault == "refuse") {
      QTest::qWait(1500);
      proxy->SetRefusing(false);
    }

    QTRY_VERIFY_WITH_TIMEOUT(Count(ModelTranscript(vid), token) > 0, kWait);
    if (fault == "cut") QCOMPARE(proxy->CutsLeft(), 0);
    QVERIFY(TwoMorePolls());
    QCOMPARE(Count(ModelTranscript(vid), token), 1);
    QTRY_COMPARE_WITH_TIMEOUT(Count(ShownTranscript(), token), 1, kWait);
    QVERIFY(sim->Control("faults")["faults"].empty());
    QVERIFY(!form->IsOffline());
  }

  // Every operator message reaches the visitor, or the transcript says it did not.
  void OperatorMessageReachesTheVisitorOrShowsItsNotice_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("one server error, then a good attempt") << "status-once" << true;
    // A message is tried ten times before it counts as failed.
    QTest::newRow("server error at every attempt") << "status" << false;
    QTest::newRow("empty reply") << "empty" << false;
    QTest::newRow("connection closed at every attempt") << "close" << false;
    // With every connection refused the push poll fails too: the connection is lost, and the message waits
    // for it rather than failing, to go once it is back.
    QTest::newRow("connections refused") << "refuse" << true;
  }
  void OperatorMessageReachesTheVisitorOrShowsItsNotice() {
    QFETCH(QString, fault);
    QFETCH(bool, delivered);
    QVERIFY(OpenConsole());
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    const std::string token = "omsg_" + fault.toStdString() + "_x";
    const std::string notice = "【通知】可能由于网络原因，消息“" + token + "”发送失败";

    if (fault == "status-once") sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"status", 500}});
    if (fault == "status")
      sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"status", 503}, {"count", 10}});
    if (fault == "empty") sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"empty", true}});
    if (fault == "close")
      sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"close", true}, {"count", 10}});
    if (fault == "refuse") {
      proxy->SetRefusing(true);
      proxy->DropAll();
    }
    TChatPane* pane = form->ChatPane();
    pane->ChatInput()->SetHtml("<div>" + token + "</div>");
    pane->SendChatMessage();
    QVERIFY(Count(ModelTranscript(vid), token) == 1);  // the operator's own entry, at once

    if (fault == "refuse") {
      QTRY_VERIFY_WITH_TIMEOUT(client->ConnectionInterrupted(), kWait);
      QTRY_VERIFY_WITH_TIMEOUT(Count(ShownTranscript(), "inMsg sending") > 0, kWait);
      QTest::qWait(1500);
      QCOMPARE(Delivered(vid, token), 0);
      proxy->SetRefusing(false);
    }
    if (delivered) {
      QTRY_COMPARE_WITH_TIMEOUT(Delivered(vid, token), 1, kWait);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(Count(ShownTranscript(), notice) == 1, kWait);
      proxy->SetRefusing(false);
      QCOMPARE(Delivered(vid, token), 0);
    }
    // Neither a notice for a message that arrived, nor a second copy of one that did not.
    QVERIFY(TwoMorePolls());
    QCOMPARE(Count(ModelTranscript(vid), notice), delivered ? 0 : 1);
    QCOMPARE(Delivered(vid, token), delivered ? 1 : 0);
    QVERIFY(!form->IsOffline());
    sim->Control("faults/clear");
  }

  // A message the service never takes keeps its mark while its request is under way, then the notice
  // offers 重发: one click, inside the transcript view, delivers it once; the spent link does nothing.
  void ResendDeliversTheFailedMessageOnce() {
    QVERIFY(OpenConsole());
    // A chat of its own, without the notices of the cases before.
    chatVid.clear();
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    const std::string token = "omsg_resend_x";
    // Each request is held a while, then its connection closed without a reply, which the console does not
    // try again (the HTTP library's own reconnect on a kept-alive connection meets a fault too); the faults
    // left over are cleared before 重发.
    sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"close", true}, {"delayMs", 1500}, {"count", 10}});
    TChatPane* pane = form->ChatPane();
    // The marks as the page has them now (its elements' classes), not as the text was first written.
    auto inPage = [&](const char* selector) {
      int n = -1;
      pane->ChatView()->Browser()->page()->runJavaScript(
          QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(selector)),
          [&n](const QVariant& v) { n = v.toInt(); });
      return QTest::qWaitFor([&] { return n >= 0; }, 5000) ? n : -1;
    };
    pane->ChatInput()->SetHtml("<div>" + token + "</div>");
    pane->SendChatMessage();
    QTRY_COMPARE_WITH_TIMEOUT(inPage(".inMsg.sending"), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(inPage("a.resend"), 1, kWait);
    QCOMPARE(inPage(".inMsg.sending"), 0);
    QCOMPARE(inPage(".inMsg.unsent"), 1);
    QCOMPARE(Count(ShownTranscript(), "【通知】可能由于网络原因，消息“" + token + "”发送失败"), 1);
    QCOMPARE(Delivered(vid, token), 0);

    sim->Control("faults/clear");
    const uint64_t mark = sim->LastRequest();
    auto click = [&] {
      pane->ChatView()->Browser()->page()->runJavaScript(
          QStringLiteral("var a=document.querySelector('a.resend');if(a)a.click();"));
    };
    click();
    QTRY_COMPARE_WITH_TIMEOUT(Delivered(vid, token), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(inPage("a.resend.done"), 1, kWait);
    // The message sent again has its own entry, whose mark goes once the service has answered.
    QTRY_COMPARE_WITH_TIMEOUT(inPage(".inMsg"), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(inPage(".inMsg.sending"), 0, kWait);
    click();
    QVERIFY(TwoMorePolls());
    QCOMPARE(Delivered(vid, token), 1);
    QCOMPARE(sim->Requests("/c/asendmsg.php", mark).size(), size_t(1));
    QVERIFY(!pane->TipStrip()->isVisible());
  }

  // A file that takes long to upload does not hold up the chat: a message sent after it arrives first,
  // and the file arrives once.
  void SlowUploadDoesNotHoldUpMessages() {
    QVERIFY(OpenConsole());
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("报价单.txt"));
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("slow upload\n");
    }
    sim->Control("faults", {{"path", "/c/asendfile.php"}, {"delayMs", 4000}});
    TChatPane* pane = form->ChatPane();
    pane->SetFileChooser([path](QWidget*) { return path; });
    pane->btnSendFileClick();
    pane->SetFileChooser(nullptr);
    pane->ChatInput()->SetHtml("<div>omsg-during-upload</div>");
    pane->SendChatMessage();
    QTRY_COMPARE_WITH_TIMEOUT(Delivered(vid, "omsg-during-upload"), 1, kWait);
    // The files the visitor has been offered.
    auto files = [&] {
      int n = 0;
      const json inbox = sim->Control("visitors/" + vid + "/inbox?after=0");
      for (const auto& event : inbox["events"])
        if (event.value("type", "") == "file") n += Count(event.value("name", ""), "报价单.txt");
      return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(files(), 1, kWait);
    // The visitor got the message first, although the file was sent before it.
    {
      const json inbox = sim->Control("visitors/" + vid + "/inbox?after=0");
      uint64_t messageSeq = 0, fileSeq = 0;
      for (const auto& event : inbox["events"]) {
        if (Count(event.value("html", ""), "omsg-during-upload") > 0)
          messageSeq = event["seq"].get<uint64_t>();
        if (Count(event.value("name", ""), "报价单.txt") > 0) fileSeq = event["seq"].get<uint64_t>();
      }
      QVERIFY(messageSeq > 0 && fileSeq > messageSeq);
    }
    QVERIFY(TwoMorePolls());
    QCOMPARE(files(), 1);
    QCOMPARE(Delivered(vid, "omsg-during-upload"), 1);
    QCOMPARE(Count(ModelTranscript(vid), "发送文件 “" + path.toStdString() + "”"), 1);
    QCOMPARE(Count(ShownTranscript(), "报价单.txt"), 1);
  }

  // A quick-reply file that arrives damaged (declared gzip, sent plain) replaces nothing: the tree and the
  // local copy stay as they were, and the operator is not bothered with a message.
  void DamagedQuickReplyDownloadKeepsTheTree() {
    QVERIFY(OpenConsole());
    auto* docked = qobject_cast<TFAQForm*>(form->QuickReplies()->Docked()->Widget());
    QVERIFY(docked != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(docked->tvFAQ->topLevelItemCount() > 0, kWait);
    auto captions = [&] {
      QStringList out;
      for (QTreeWidgetItemIterator it(docked->tvFAQ); *it; ++it) out << (*it)->text(0);
      return out;
    };
    const QStringList before = captions();
    const std::string local = client->CurrentUser().faqLocalPath;
    const std::string kept = test::ReadFile(local);
    QVERIFY(!kept.empty());
    const std::string path = sim->Control("faq", {{"login", "1001"}})["url"];
    QVERIFY(path.rfind("/faq/", 0) == 0);
    const uint64_t mark = sim->LastRequest();
    sim->Control("faults", {{"path", path}, {"badGzip", true}, {"count", 10}});
    docked->btnRefreshClick();
    QTRY_VERIFY_WITH_TIMEOUT(!sim->Requests(path, mark).empty(), kWait);
    QVERIFY(sim->Requests(path, mark)[0].value("fault", false));
    QVERIFY(TwoMorePolls());
    sim->Control("faults/clear");
    QCOMPARE(captions(), before);
    QCOMPARE(test::ReadFile(local), kept);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.LastText()));
  }

  // The service stops during the session and comes back on the same address: the window shows the re-login
  // look, refuses to send, backs off 10 s, 30 s, 60 s, 60 s between attempts, and on the service's return
  // logs in again, asks for the visitor list and sets the away status the operator had chosen.
  void ServiceGoneAndBack() {
    QVERIFY(OpenConsole());
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    uint64_t mark = sim->LastRequest();
    form->NMStatusAwayClick();
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/asetstatus.php", mark).size(), size_t(1), kWait);
    QCOMPARE(sim->Requests("/c/asetstatus.php", mark)[0]["params"]["action"].get<std::string>(),
             std::string("away"));

    sim->Control("visitors/" + vid + "/message", {{"msg", "vmsg-before-outage"}});
    QTRY_COMPARE_WITH_TIMEOUT(Count(ModelTranscript(vid), "vmsg-before-outage"), 1, kWait);
    sim->Stop();
    // The first failed push poll shows the outage: the status bar, the tray's hint, the list greyed.
    const QString lost = U("连接中断，正在重连…");
    QTRY_VERIFY_WITH_TIMEOUT(form->StatusBar()->Panel(4)->text().startsWith(lost), 10000);
    QVERIFY(form->Tray()->Hint().contains(lost));
    QVERIFY(form->VisitorList()->View()->property("stale").toBool());
    const QString first = form->StatusBar()->Panel(4)->text();
    QTRY_VERIFY_WITH_TIMEOUT(form->StatusBar()->Panel(4)->text() != first, 3000);
    client->KeepaliveOnce();
    QTRY_VERIFY_WITH_TIMEOUT(form->IsOffline(), kWait);
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkRelogin);
    // The re-login attempt made at once fails too; the next one waits 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(form->Relogin().Attempts(), 1, kWait);
    QCOMPARE(form->ReloginTimer()->interval(), 10000);
    QVERIFY(form->ReloginTimer()->isActive());

    // While offline a message is refused with a tip and stays in the editor.
    TChatPane* pane = form->ChatPane();
    pane->ChatInput()->SetHtml("<div>omsg-while-offline</div>");
    pane->SendChatMessage();
    QVERIFY(pane->TipStrip()->isVisible());
    QCOMPARE(pane->TipLabel()->text(), U("您已离线，不能发消息，请上线后再次尝试"));
    QVERIFY(pane->ChatInput()->GetText().find("omsg-while-offline") != std::string::npos);
    QCOMPARE(Count(ModelTranscript(vid), "omsg-while-offline"), 0);

    // The timer's attempts, run at once instead of after their waits.
    for (int interval : {30000, 60000, 60000}) {
      const int before = form->Relogin().Attempts();
      form->tmrReloginTimer();
      QVERIFY(!form->ReloginTimer()->isActive());
      QTRY_COMPARE_WITH_TIMEOUT(form->Relogin().Attempts(), before + 1, kWait);
      QCOMPARE(form->ReloginTimer()->interval(), interval);
      QVERIFY(form->ReloginTimer()->isActive());
      QVERIFY(form->IsOffline());
      QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkRelogin);
    }

    sim->Start();
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.LastText()));
    form->tmrReloginTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!form->IsOffline(), kWait);
    QCOMPARE(form->Relogin().Attempts(), 0);
    QVERIFY(!form->ReloginTimer()->isActive());
    QVERIFY(form->Tray()->Notifier()->CurrentLook() != TrayNotifier::Look::BlinkRelogin);
    QVERIFY(form->AwayItem()->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/avisitorlist.php").size(), size_t(1), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/asetstatus.php").size(), size_t(1), kWait);
    QCOMPARE(sim->Requests("/c/asetstatus.php")[0]["params"]["action"].get<std::string>(),
             std::string("away"));
    // Back: one notice names the chat that ended meanwhile (the service came back without it); the chat
    // stays listed with its transcript, and the words typed while offline are its draft.
    QTRY_VERIFY_WITH_TIMEOUT(form->StatusBar()->Panel(4)->text().isEmpty(), kWait);
    QVERIFY(!form->VisitorList()->View()->property("stale").toBool());
    QVERIFY(!form->Tray()->Hint().contains(lost));
    QVERIFY(pane->TipStrip()->isVisible());
    QVERIFY2(pane->TipLabel()->text().startsWith(U("连接已恢复")), qPrintable(pane->TipLabel()->text()));
    const Visitor* ended = Find(vid);
    QVERIFY(ended != nullptr);
    QVERIFY(pane->TipLabel()->text().contains(QString::fromStdString(ended->DisplayName())));
    QCOMPARE(ended->state, int(VisitorChatEnded));
    QVERIFY(ended->isMine);
    QCOMPARE(Count(ModelTranscript(vid), "vmsg-before-outage"), 1);
    QVERIFY(ended->draftHtml.find("omsg-while-offline") != std::string::npos);
    QVERIFY(Focus(ended));
    QTRY_VERIFY_WITH_TIMEOUT(pane->ChatInput()->GetText().find("omsg-while-offline") != std::string::npos,
                             kWait);
    pane->ChatInput()->Clear();
    // The session works again: a new visitor's chat comes through.
    chatVid.clear();
    const std::string again = ChatVisitor();
    QVERIFY(!again.empty());
    sim->Control("visitors/" + again + "/message", {{"msg", "vmsg-after-return"}});
    QTRY_COMPARE_WITH_TIMEOUT(Count(ShownTranscript(), "vmsg-after-return"), 1, kWait);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.LastText()));
  }

  // A keep-alive that fails while the service still holds the session: the console logs in again at once,
  // and its own new login must not read as the operator logging in elsewhere.
  void LostKeepaliveWithTheSessionStillOpen() {
    QVERIFY(OpenConsole());
    const std::string vid = ChatVisitor();
    QVERIFY(!vid.empty());
    for (int round = 0; round < 3; ++round) {
      const uint64_t mark = sim->LastRequest();
      sim->Control("faults", {{"path", "/c/a.php"}, {"status", 500}, {"count", 3}});
      client->KeepaliveOnce();
      QTRY_VERIFY_WITH_TIMEOUT(sim->Requests("/c/alogin.php", mark).size() == 1 && !form->IsOffline(), kWait);
      // Long enough for the old session's last poll to come back.
      QVERIFY(TwoMorePolls());
      QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.LastText()));
      QVERIFY(!form->IsTerminating());
    }
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(vid), int(VisitorChatMine), kWait);
    QVERIFY(Focus(Find(vid)));
    sim->Control("visitors/" + vid + "/message", {{"msg", "vmsg-after-relogin"}});
    QTRY_COMPARE_WITH_TIMEOUT(Count(ModelTranscript(vid), "vmsg-after-relogin"), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(Count(ShownTranscript(), "vmsg-after-relogin"), 1, kWait);
  }

  // The service ends the session: the console logs in again by itself. Then the same operator logs in
  // elsewhere: the sign-off box, and the program ends. This case ends the program, so it runs last.
  void MustReloginThenSignedOffElsewhere() {
    QVERIFY(OpenConsole());
    uint64_t mark = sim->LastRequest();
    sim->Control("sessions/expire", {{"login", "1001"}});
    QTRY_COMPARE_WITH_TIMEOUT(sim->Requests("/c/alogin.php", mark).size(), size_t(1), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!form->IsOffline(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(sim->Requests("/c/avisitorlist.php", mark).size() == 1, kWait);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.LastText()));

    sim->Control("sessions/kick", {{"login", "1001"}});
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.isEmpty(), kWait);
    QCOMPARE(boxes.shown.back().caption,
             U("下线通知 - ") + QString::fromUtf8(std::string(ProductName()).c_str()));
    QCOMPARE(boxes.LastText(), U("您的账号在另一个地点登录，您被迫下线。"));
    QCOMPARE(boxes.shown.back().icon, MessageIcon::Warning);
    QVERIFY(form->IsTerminating());
    QCOMPARE(boxes.shown.size(), 1);
  }

 private:
  test::UiTempHome home;
  test::RecordingMessageBoxes boxes;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<test::TcpProxy> proxy;
  QtMainThreadInvoker* invoker = nullptr;
  std::unique_ptr<Client> client;
  std::unique_ptr<TCustomerForm> form;
  std::string chatVid;
};

QTEST_MAIN(FaultSessionTest)
#include "fault_session_test.moc"
