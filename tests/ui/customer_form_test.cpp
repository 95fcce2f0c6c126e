// The console window with a real Client logged in to velquor-sim: the visitor list, its order and groups,
// focus and drafts, the detail page, the re-login cycle, the pruning of one site, hiding into the tray.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <ctime>
#include <memory>

#include "app/app_config.h"
#include "app/code_page.h"
#include "console_test_support.h"
#include "session/client.h"
#include "support/client_model.h"
#include "support/feed_client.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "ui/app/qt_main_thread_invoker.h"
#include "ui/browser/browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/console/console_status_bar.h"
#include "ui/console/console_tool_bar.h"
#include "ui/console/console_tray.h"
#include "ui/console/customer_form.h"
#include "ui/console/tray_notifier.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pane.h"
#include "ui/console/visitor_list_model.h"
#include "ui_test_support.h"

using namespace velquor;

namespace {

class RebuildCounter : public ClientObserver {
 public:
  void OnVisitorList(const VisitorListEvent&) override { ++rebuilds; }
  int rebuilds = 0;
};

// Fabricate and AddChat count back from this value and the window's clock returns it, so ages come
// out exact: a chat requested 30 seconds ago starts at kNow - 30 and its wait reads 0:30 however
// slowly the test runs.
constexpr int64_t kNow = 1772600000;  // the tests' service clock, UTC seconds

}  // namespace

class CustomerFormTest : public QObject {
  Q_OBJECT
 private:
  // Visitors fed here as packets, besides those the simulator sends.
  static std::string ServiceCountAgo(int64_t seconds) { return std::to_string(kNow - seconds); }
  test::VisitorArrival ArrivalOf(const std::string& vid, int64_t secondsAgo = 60) {
    return test::VisitorArrival{.vid = vid,
                                .ip = "10.1.1." + std::to_string(client->Visitors().size() + 1),
                                .time = ServiceCountAgo(secondsAgo),
                                .region = "上海"};
  }
  const Visitor& Fabricate(const std::string& vid, int64_t secondsAgo = 60) {
    return test::Arrive(*client, ArrivalOf(vid, secondsAgo));
  }
  // The visitor asks for a chat `secondsAgo`.
  void Ask(const std::string& vid, int64_t secondsAgo) {
    test::Feed(
        *client,
        test::ChatRequest{
            .vid = vid, .sessionid = "s-" + vid, .rid = "r-" + vid, .time = ServiceCountAgo(secondsAgo)});
  }
  // The visitor's request of `secondsAgo`, taken by this operator then.
  void MyChatSince(const std::string& vid, int64_t secondsAgo) {
    Ask(vid, secondsAgo);
    test::ChatStart start = test::MyChatStart(*client, vid);
    start.time = ServiceCountAgo(secondsAgo);
    test::Feed(*client, start);
  }
  // A login request that got no reply, as the workers report it (code 7).
  void LoginTimesOut() {
    test::Feed(*client, std::make_unique<InTimeoutPacket>(std::make_unique<OutLoginPacket>(
                            "demo", "1001", false, false, "1.0", "velquor", "")));
  }
  void MustReLogin() { test::Feed(*client, std::make_unique<InOpMustReLoginPacket>()); }
  void ResetVisitors() { test::Feed(*client, test::FullVisitorList{.xml = "<list></list>"}); }
  std::vector<std::string> VisibleVids() { return test::VisibleVids(*form); }
  // Sixty ticks of the window's clock: one of them is a full minute, when the pruning looks.
  void TickAMinute() {
    for (int i = 0; i < 60; ++i) form->tmrTimeTimer();
  }

 private slots:
  void initTestCase() {
    // Settings of an older version: the automatic away is retired and the balloon keys are missing.
    GetAppConfig().SetInt(keys::kAutoAway, 1);
    GetAppConfig().SetInt(keys::kAutoAwayTime, 5);
    GetAppConfig().RemoveValue(keys::kPopupNewCall);
    GetAppConfig().Save();

    invoker = new QtMainThreadInvoker(this);
    session = std::make_unique<test::SimSession>(VELQUOR_SIM_PATH, std::vector<std::string>{}, *invoker,
                                                 test::QtWait, std::nullopt);
    sim = session->sim;
    client = session->client.get();
    QVERIFY(session->LogIn());
  }

  void cleanupTestCase() { session.reset(); }

  // Each case opens a console of its own over the one logged-in session, as at the first start.
  void init() {
    form = std::make_unique<TCustomerForm>(*client, *invoker, true);
    form->SetForegroundProbe([] { return true; });
    form->SetUtcClock([] { return kNow; });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() { form.reset(); }

  void StartsWithItsDesignAndSettingsFixed() {
    QCOMPARE(form->windowTitle(),
             QString::fromUtf8("1001 - ") + QString::fromUtf8(std::string(ProductName()).c_str()));
    QVERIFY(!GetAppConfig().HasValue(keys::kAutoAway));
    QVERIFY(!GetAppConfig().HasValue(keys::kAutoAwayTime));
    for (const char* key :
         {keys::kPopupNewCall, keys::kPopupNewMsg, keys::kPopupNewVisitor, keys::kPopupSysinfo}) {
      QCOMPARE(GetAppConfig().GetInt(key), 1);
    }
    QVERIFY(form->Tray()->Settings().popupNewCall);
    QVERIFY(client->PopupNewChat());
    QCOMPARE(form->StatusBar()->Panel(1)->text(), QString::fromUtf8("网站ID：demo"));
    QCOMPARE(form->StatusBar()->Panel(2)->text(), QString::fromUtf8("工号：1001"));
    QCOMPARE(form->StatusBar()->Panel(3)->text(), QString::fromUtf8("身份：管理员"));
    QVERIFY(
        form->Tray()->Hint().endsWith(QString::fromUtf8("\r\n网站ID: demo\r\n工号: 1001\r\n身份: 管理员")));
    QCOMPARE(form->Tray()->Balloons().front().text, QString::fromUtf8("程序已启动\r\n"));
    QCOMPARE(form->VisitorList()->GroupTree()->topLevelItem(0)->text(0), QString::fromUtf8("全部"));
    QCOMPARE(form->VisitorList()->GroupTree()->topLevelItem(0)->childCount(), 5);
    QCOMPARE(form->VisitorList()->FocusedGroupKind(), int(GroupAll));
    QCOMPARE(form->Details()->Tabs()->count(), client->MemberInfo() ? 5 : 4);
    QCOMPARE(form->VisitorList()->View()->header()->sortIndicatorSection(), 0);
    QCOMPARE(form->VisitorList()->View()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(form->VisitorList()->View()->isColumnHidden(ColWait));
    QVERIFY(!form->VisitorList()->View()->isColumnHidden(ColPageUrl));
  }

  void ListFollowsTheServiceAndFocusesASingleVisitor() {
    sim->Control("visitors", {{"vid", "vt1"},
                              {"site", "demo"},
                              {"pageTitle", "首页"},
                              {"keyname", "百度"},
                              {"keyvalue", "演示"},
                              {"guestname", "0"}});
    QTRY_VERIFY_WITH_TIMEOUT(form->CurrentVisitor() != nullptr, 15000);
    QCOMPARE(form->CurrentVisitor()->vid, std::string("vt1"));
    QCOMPARE(form->VisitorList()->VisibleRowCount(), 1);
    QModelIndex state = form->VisitorList()->Proxy()->index(0, ColState);
    QCOMPARE(state.data().toString(), QString::fromUtf8("浏览"));
    QVERIFY(!state.data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(form->VisitorList()->Proxy()->index(0, ColGuest).data().toString(), QStringLiteral("0"));
    QVERIFY(form->VisitorList()->Proxy()->index(0, ColGuest).data(Qt::DecorationRole).isNull());
    QVERIFY(!form->VisitorList()->Proxy()->index(0, ColKeyname).data(Qt::DecorationRole).isNull());
    QCOMPARE(form->VisitorList()->Proxy()->index(0, ColRegion).data(Qt::ToolTipRole).toString(),
             QString::fromUtf8(form->CurrentVisitor()->pageUrl.c_str()));

    // A rebuild from the full list replaces every visitor; the one row is focused again at once, and nothing
    // of the old objects is read (AddressSanitizer builds catch it).
    form->GetClient().SetDraft(*form->CurrentVisitor(), "<p>draft</p>");
    RebuildCounter counter;
    client->RegisterWindow(&counter);
    client->RequestVisitorList();
    QTRY_VERIFY_WITH_TIMEOUT(counter.rebuilds == 1, 15000);
    client->UnregisterWindow(&counter);
    QCOMPARE(form->VisitorList()->Model()->Rows().size(), size_t(1));
    QVERIFY(form->CurrentVisitor() != nullptr);
    QCOMPARE(form->CurrentVisitor(), form->VisitorList()->Model()->Rows()[0]);
    QCOMPARE(form->CurrentVisitor()->vid, std::string("vt1"));
    QCOMPARE(client->CurrentVisitor(), form->CurrentVisitor());
    sim->Control("visitors/vt1/leave", nlohmann::json::object());
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentVisitor()->state, int(VisitorLeft), 15000);
  }

  // The events about one visitor are handled where the window stands among the observers: one that came
  // after the window finds the chat's row already there. Once the window is gone, none of its parts hears.
  void VisitorEventsKeepTheWindowsPlaceAmongObservers() {
    ResetVisitors();
    struct Later : ClientObserver {
      const VisitorListView* list = nullptr;
      int chats = 0;
      bool hadRow = false;
      void OnVisitorChat(const VisitorChatEvent& event) override {
        ++chats;
        hadRow = list->HasRow(&event.visitor);
      }
    } later;
    later.list = form->VisitorList();
    client->RegisterWindow(&later);
    // A chat with a visitor the list has not had yet: its row comes with the chat.
    test::Feed(*client, test::MyChatStart(*client, "late"));
    client->UnregisterWindow(&later);
    const Visitor* found = client->VisitorByVid("late");
    QVERIFY(found != nullptr && found->state == VisitorChatMine);
    const Visitor& v = *found;
    QCOMPARE(later.chats, 1);
    QVERIFY(later.hadRow);
    form.reset();
    // With no observer left the event finds no receiver; a part left behind would run on a freed window.
    QVERIFY(!test::Raise(*client, VisitorChatEvent{v}));
  }

  void SortsByHeaderWithVisitorsWithoutChats() {
    ResetVisitors();
    Fabricate("browsing");
    Fabricate("calling");
    Ask("calling", 30);
    Fabricate("chatting");
    MyChatSince("chatting", 300);
    Fabricate("left");
    test::Feed(*client, test::VisitorsLeft{.vids = "left"});
    using V = std::vector<std::string>;
    // Rows that come while the display's one pointer rests on the list keep their places until it leaves;
    // the whole order is what this case looks at.
    form->VisitorList()->RefilterAndSort();
    QCOMPARE(VisibleVids(), (V{"calling", "chatting", "browsing", "left"}));
    form->VisitorList()->HeaderClick(ColWait);
    QCOMPARE(VisibleVids(), (V{"browsing", "left", "chatting", "calling"}));
    QCOMPARE(form->VisitorList()->View()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    form->VisitorList()->HeaderClick(ColWait);
    QCOMPARE(VisibleVids(), (V{"calling", "chatting", "browsing", "left"}));
    form->VisitorList()->HeaderClick(ColChatDuration);
    QCOMPARE(VisibleVids(), (V{"browsing", "left", "chatting", "calling"}));
    form->VisitorList()->HeaderClick(ColChatDuration, Qt::RightButton);
    QCOMPARE(form->VisitorList()->View()->header()->sortIndicatorSection(), int(ColChatDuration));
    // Not sortable: nothing moves.
    form->VisitorList()->HeaderClick(ColGuest);
    QCOMPARE(form->VisitorList()->View()->header()->sortIndicatorSection(), int(ColChatDuration));
    form->VisitorList()->HeaderClick(ColState);
    form->VisitorList()->HeaderClick(ColState);
    QCOMPARE(VisibleVids(), (V{"calling", "chatting", "browsing", "left"}));
    // The elapsed columns read the service's clock.
    const Visitor* calling = form->VisitorList()->VisibleVisitorAt(0);
    QCOMPARE(form->VisitorList()
                 ->Model()
                 ->index(form->VisitorList()->Model()->IndexOf(calling).row(), ColWait)
                 .data()
                 .toString(),
             QStringLiteral("0:30"));
  }

  void GroupsShowOwnFinishedChats() {
    ResetVisitors();
    Fabricate("ended");
    MyChatSince("ended", 600);
    test::Feed(*client, test::ChatEnd{.vid = "ended"});
    Fabricate("browsing");
    Fabricate("other");
    Ask("other", 100);
    test::Feed(*client, test::ColleaguesChatStart("other"));
    form->VisitorList()->FocusGroup(GroupHistoryMine);
    QCOMPARE(VisibleVids(), std::vector<std::string>{"ended"});
    // The visitor asks again and a colleague takes this chat.
    Ask("ended", 30);
    test::Feed(*client, test::ColleaguesChatStart("ended"));
    form->VisitorList()->RefilterAndSort();
    QCOMPARE(form->VisitorList()->VisibleRowCount(), 0);
    form->VisitorList()->FocusGroup(GroupChatOthers);
    QCOMPARE(form->VisitorList()->VisibleRowCount(), 2);
    form->VisitorList()->FocusGroup(GroupAll);
    QCOMPARE(form->VisitorList()->VisibleRowCount(), 3);
  }

  void FocusKeepsTheEditorsTextWhenThereIsNoDraft() {
    ResetVisitors();
    const Visitor& a = Fabricate("a");
    const Visitor& b = Fabricate("b");
    TEditBrowserForm* editor = form->ChatPane()->ChatInput();
    QTRY_VERIFY_WITH_TIMEOUT(editor->IsReady(), 15000);
    form->FocusToNotifyChatNode(&a);
    QCOMPARE(form->CurrentVisitor(), &a);
    editor->SetHtml("<p>hello</p>");
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(editor->GetHtml()).contains(QStringLiteral("hello")),
                             5000);
    form->FocusToNotifyChatNode(&b);
    QCOMPARE(form->CurrentVisitor(), &b);
    QVERIFY(QString::fromStdString(a.draftHtml).contains(QStringLiteral("hello")));
    QVERIFY(QString::fromStdString(editor->GetHtml()).contains(QStringLiteral("hello")));
    client->SetDraft(b, "<p>for b</p>");
    form->FocusToNotifyChatNode(&a);
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(editor->GetHtml()).contains(QStringLiteral("hello")),
                             5000);
    QVERIFY(QString::fromStdString(b.draftHtml).contains(QStringLiteral("for b")) ||
            QString::fromStdString(b.draftHtml).contains(QStringLiteral("hello")));
  }

  void InfoPageEscapesAndCutsValues() {
    ResetVisitors();
    form->Details()->Tabs()->setCurrentIndex(TabInfo);
    test::VisitorArrival info = ArrivalOf("info");
    info.pageTitle = "a<b";
    info.keyvalue = std::string(81, 'k');
    const Visitor& v = test::Arrive(*client, info);
    Fabricate("other");
    form->FocusToNotifyChatNode(&v);
    QFile page(QString::fromStdString(form->Details()->View()->TempPagePath()));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // The page file is written in the code page its views read (GB18030).
    QString html = QString::fromStdString(Gb18030ToUtf8(page.readAll().toStdString()));
    QVERIFY(html.contains(QString::fromUtf8("<tr><th>页面标题</th><td>a&lt;b</td></tr>")));
    QVERIFY(html.contains(QString::fromUtf8("<tr><th>关键词</th><td>") + QString(80, QChar('k')) +
                          QStringLiteral("...</td></tr>")));
  }

  // Events about visitors the detail pane does not show leave its document alone, whether it shows another
  // visitor or none; an event about the visitor it shows rewrites it.
  void DetailViewIsRewrittenOnlyForTheVisitorItShows() {
    ResetVisitors();
    form->Details()->Tabs()->setCurrentIndex(TabInfo);
    auto add = [this] { return sim->Control("visitors", {{"site", "demo"}})["vid"].get<std::string>(); };
    const std::string shown = add(), other1 = add(), other2 = add();
    auto stateOf = [this](const std::string& vid) {
      const Visitor* v = client->VisitorByVid(vid);
      return v ? v->state : -1;
    };
    auto reaches = [&](const std::string& vid, int state) {
      return QTest::qWaitFor([&] { return stateOf(vid) == state; }, 15000);
    };
    QVERIFY(reaches(shown, VisitorBrowsing) && reaches(other1, VisitorBrowsing) &&
            reaches(other2, VisitorBrowsing));
    // A visitor's whole stay through the service: a page change, a chat request, a colleague's chat, its
    // end and the departure.
    auto stay = [&](const std::string& vid) {
      sim->Control("visitors/" + vid + "/page", {{"url", "http://shop.example/p2"}, {"title", "第二页"}});
      sim->Control("visitors/" + vid + "/call", {{"question", "在吗？"}});
      if (!reaches(vid, VisitorCalling)) return false;
      sim->Control("operator/take", {{"vid", vid}});
      if (!reaches(vid, VisitorChatOthers)) return false;
      sim->Control("visitors/" + vid + "/endchat", nlohmann::json::object());
      if (!reaches(vid, VisitorChatEnded)) return false;
      sim->Control("visitors/" + vid + "/leave", nlohmann::json::object());
      return reaches(vid, VisitorLeft);
    };
    TBrowserForm* detail = form->Details()->View();

    // Nobody shown: the full list focuses no row when it holds several.
    RebuildCounter counter;
    client->RegisterWindow(&counter);
    client->RequestVisitorList();
    QTRY_VERIFY_WITH_TIMEOUT(counter.rebuilds == 1, 15000);
    client->UnregisterWindow(&counter);
    QVERIFY(form->CurrentVisitor() == nullptr);
    int writes = detail->DocumentWrites();
    QVERIFY(stay(other1));
    QCOMPARE(detail->DocumentWrites(), writes);

    QVERIFY(test::FocusVisitor(*form, client->VisitorByVid(shown)));
    writes = detail->DocumentWrites();
    QVERIFY(stay(other2));
    QCOMPARE(detail->DocumentWrites(), writes);
    QCOMPARE(form->CurrentVisitor(), client->VisitorByVid(shown));

    // The shown visitor's own request changes what the pane says.
    sim->Control("visitors/" + shown + "/call", {{"question", "在吗？"}});
    QVERIFY(reaches(shown, VisitorCalling));
    QTRY_VERIFY_WITH_TIMEOUT(detail->DocumentWrites() > writes, 15000);
    sim->Control("visitors/" + shown + "/leave", nlohmann::json::object());
    QVERIFY(reaches(shown, VisitorLeft));
  }

  // The once-a-second timer runs only while a tick has work: cells that follow the clock, or a change of
  // the foreground not yet seen; otherwise an idle console would wake every second for nothing.
  void ClockRunsOnlyWhileATickHasWork() {
    ResetVisitors();
    Fabricate("browsing");
    Fabricate("calling");
    QTRY_VERIFY_WITH_TIMEOUT(!form->TimeTimer()->isActive(), 5000);

    Ask("calling", 30);
    QVERIFY(form->TimeTimer()->isActive());
    QTest::qWait(1500);
    QVERIFY(form->TimeTimer()->isActive());
    test::Feed(*client, test::RequestWithdrawn{.sessionid = "s-calling"});
    QTRY_VERIFY_WITH_TIMEOUT(!form->TimeTimer()->isActive(), 5000);

    // Losing the foreground is seen at the next tick, which then finds nothing more to do.
    bool foreground = true;
    form->SetForegroundProbe([&foreground] { return foreground; });
    foreground = false;
    QEvent deactivated(QEvent::ActivationChange);
    QApplication::sendEvent(form.get(), &deactivated);
    QVERIFY(form->TimeTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(form->IsBackground(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!form->TimeTimer()->isActive(), 5000);
    foreground = true;
    QEvent activated(QEvent::ActivationChange);
    QApplication::sendEvent(form.get(), &activated);
    QTRY_VERIFY_WITH_TIMEOUT(!form->IsBackground(), 5000);
    form->SetForegroundProbe([] { return true; });
  }

  void VisitorMenuFollowsState() {
    ResetVisitors();
    // No packet puts a visitor in a chat of this operator's without the chat's record: planted, and the
    // window told of the list.
    const Visitor& v = test::PlantVisitor(*client, "m", VisitorChatMine);
    test::Raise(*client, VisitorListEvent{});
    QMenu* menu = form->VisitorList()->PopupMenu(&v);
    QVERIFY(menu != nullptr);
    QList<QAction*> items = menu->actions();
    QCOMPARE(items[0]->text(), QString::fromUtf8("邀请对话"));
    QVERIFY(!items[0]->isEnabled());
    QVERIFY(!items[1]->isEnabled());
    QVERIFY(items[2]->isEnabled());
    QVERIFY(items[4]->isEnabled() && items[5]->isEnabled());
    QCOMPARE(items[7]->text(), QString::fromUtf8("转接对话..."));
    QVERIFY(!items[7]->isEnabled());  // no chat to hand over
    test::Feed(*client, test::MyChatStart(*client, "m"));
    form->VisitorList()->PopupMenu(&v);
    QVERIFY(items[7]->isEnabled());  // the operator's own chat
    // The chat ends, the visitor leaves and comes back.
    test::Feed(*client, test::ChatEnd{.vid = "m"}, test::VisitorsLeft{.vids = "m"},
               test::VisitorArrival{.vid = "m"});
    QCOMPARE(v.state, int(VisitorBrowsing));
    form->VisitorList()->PopupMenu(&v);
    QVERIFY(items[0]->isEnabled() && items[1]->isEnabled() && !items[2]->isEnabled());
    QVERIFY(!items[7]->isEnabled());
    QVERIFY(form->VisitorList()->PopupMenu(nullptr) == nullptr);
  }

  void PrunesOldVisitorsOfOneSiteOnly() {
    ResetVisitors();
    Fabricate("old30", 30 * 60);
    const Visitor& old25 = Fabricate("old25", 25 * 60);
    Fabricate("new10", 10 * 60);
    Fabricate("old40", 40 * 60);
    form->FocusToNotifyChatNode(&old25);
    // A colleague hands the shown visitor's chat over: it is unread though shown.
    test::Feed(*client, test::ChatTransfer{.vid = "old25",
                                           .rid = "r-old25",
                                           .opid = client->CurrentUser().opid,
                                           .oplogin = client->CurrentUser().oplogin,
                                           .opname = client->CurrentUser().opname});
    QCOMPARE(client->UnreadVisitors().size(), size_t(1));
    QCOMPARE(form->ToolBar()->MsgNumButton()->text(), QStringLiteral("1"));
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::BlinkMessages);

    TickAMinute();
    QCOMPARE(client->Visitors().size(), size_t(4));

    // Only a login to that site would name it, and this session stays logged in to the simulator's.
    std::string site = client->CurrentUser().site;
    test::EditUser(*client).site = "zarvenq";
    TickAMinute();
    test::EditUser(*client).site = site;
    // Oldest first from the front of the list, stopping at the first younger one.
    QCOMPARE(client->Visitors().size(), size_t(2));
    QCOMPARE(client->Visitors()[0]->vid, std::string("new10"));
    QCOMPARE(form->VisitorList()->Model()->Rows().size(), size_t(2));
    QVERIFY(form->CurrentVisitor() == nullptr);
    QVERIFY(client->CurrentVisitor() == nullptr);
    QVERIFY(client->UnreadVisitors().empty());
    // Nothing is left to read: neither the counter nor the tray asks for it any more.
    QCOMPARE(form->ToolBar()->MsgNumButton()->text(), QString());
    QCOMPARE(form->Tray()->Notifier()->CurrentLook(), TrayNotifier::Look::Steady);
    QTest::qWait(50);
  }

  void DepartedBeyondTheCapLeaveTheListExceptTheFocusedOne() {
    ResetVisitors();
    // The Client's own clock, ahead of any prune an earlier departure ran.
    const int64_t clientNow = std::time(nullptr) + 3600;
    client->SetUtcClock([clientNow] { return clientNow; });
    const std::string longAgo = std::to_string(clientNow - (Client::kDepartedMinutes + 1) * 60);
    // They all arrive in one reply, and leave together in another.
    std::vector<std::string> vids{"shown", "gone"};
    for (size_t i = 0; i < Client::kKeptDeparted; ++i) vids.push_back("d" + std::to_string(i));
    InPacketList arrivals;
    std::string departures;
    for (const std::string& vid : vids) {
      arrivals.push_back(test::PacketOf(ArrivalOf(vid)));
      departures += vid + ",";
    }
    client->ProcessPackets(arrivals);
    const Visitor& shown = *client->VisitorByVid("shown");
    form->FocusToNotifyChatNode(&shown);
    QVERIFY(form->CurrentVisitor() == &shown);

    // The window prunes once the departure has reached every observer.
    test::Feed(*client, test::VisitorsLeft{.vids = departures, .time = longAgo});
    QTRY_COMPARE(client->Visitors().size(), Client::kKeptDeparted);
    client->SetUtcClock([] { return int64_t(std::time(nullptr)); });
    QVERIFY(client->VisitorByVid("gone") == nullptr && client->VisitorByVid("d0") == nullptr);
    QCOMPARE(form->VisitorList()->Model()->Rows().size(), Client::kKeptDeparted);
    QVERIFY(form->CurrentVisitor() == &shown);
    QCOMPARE(form->FocusedVisitor(), &shown);
    QTest::qWait(50);
  }

  void CountersAndLeaveMessages() {
    test::Feed(*client, test::LeaveMessageCount{.count = 12});
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->text(), QStringLiteral("12"));
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->width(), 38);
    test::Feed(*client, test::LeaveMessageCount{.count = 0});
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->text(), QString());
    QCOMPARE(form->ToolBar()->LeaveMsgButton()->width(), 26);
  }

  void ReloginBacksOffAndRecovers() {
    // Code 7 while online is ignored, whatever it says.
    LoginTimesOut();
    QVERIFY(!form->ReloginTimer()->isActive());
    QCOMPARE(form->Relogin().Attempts(), 0);

    // The client marks itself first, so the notice the service sends the still-open session about the
    // console's own new login is not taken for a login elsewhere.
    MustReLogin();
    QVERIFY(form->IsOffline());
    QVERIFY(form->Tray()->Hint().contains(QString::fromUtf8("已处于离线状态")));
    // A quick-reply upload that fails meanwhile is no failed login.
    InPacketList failedUpload;
    failedUpload.push_back(
        std::make_unique<InTimeoutPacket>(std::make_unique<OutFAQUpPacket>("/tmp/faq.xml", nullptr)));
    client->ProcessPackets(failedUpload);
    QVERIFY(!form->ReloginTimer()->isActive());
    QCOMPARE(form->Relogin().Attempts(), 0);
    // The real login is on its way; the time-outs are played here before its reply can arrive.
    const int expected[] = {10000, 30000, 60000, 60000};
    for (int interval : expected) {
      LoginTimesOut();
      QCOMPARE(form->ReloginTimer()->interval(), interval);
      QVERIFY(form->ReloginTimer()->isActive());
    }
    QCOMPARE(form->Relogin().Attempts(), 4);
    MustReLogin();
    QCOMPARE(form->Relogin().Attempts(), 4);
    form->ReloginTimer()->stop();

    QTRY_VERIFY_WITH_TIMEOUT(!form->IsOffline(), 15000);
    QCOMPARE(form->Relogin().Attempts(), 0);
    QVERIFY(!form->ReloginTimer()->isActive());
    QVERIFY(form->CurrentVisitor() == nullptr);
    QVERIFY(!form->Tray()->Hint().contains(QString::fromUtf8("已处于离线状态")));

    MustReLogin();
    LoginTimesOut();
    QCOMPARE(form->ReloginTimer()->interval(), 10000);
    form->ReloginTimer()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!form->IsOffline(), 15000);
  }

  void AwayIsKeptAcrossTheMenu() {
    form->NMStatusAwayClick();
    // The two items exclude each other, so both are looked at.
    QVERIFY(form->AwayItem()->isChecked());
    QVERIFY(!form->OnlineItem()->isChecked());
    form->NMStatusOnlineClick();
    QVERIFY(form->OnlineItem()->isChecked());
  }

  void ClosingHidesAndTheFirstHideTellsOnce() {
    auto hideBalloons = [this] {
      int count = 0;
      for (const auto& b : form->Tray()->Balloons())
        count += b.title.startsWith(QString::fromUtf8("后台运行 ")) ? 1 : 0;
      return count;
    };
    QVERIFY(!form->close());
    QCOMPARE(hideBalloons(), 1);
    QCOMPARE(form->Tray()->Balloons().back().text, QString::fromUtf8("双击图标可显示，右键菜单可退出"));
    form->showNormal();
    QVERIFY(!form->close());
    QCOMPARE(hideBalloons(), 1);
    QVERIFY(!form->IsTerminating());
    // Without a tray the window is only minimised, and the operator is told why once.
    const auto notices = form->findChildren<QMessageBox*>(QStringLiteral("noTrayNotice"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      QVERIFY(notices.isEmpty());
    } else {
      QCOMPARE(notices.size(), 1);
      QCOMPARE(notices.front()->textFormat(), Qt::PlainText);
      notices.front()->accept();
    }
    form->showNormal();
  }

  // 退出 with a chat and a request open asks first, and only 继续退出 leaves. It ends the window: it runs
  // last.
  void ExitAsksWhileChatsAreOpen() {
    ResetVisitors();
    Fabricate("c1");
    MyChatSince("c1", 30);
    Fabricate("w1");
    Ask("w1", 10);
    test::RecordingMessageBoxes boxes;
    boxes.confirmAnswer = false;
    form->mnuExitClick();
    QCOMPARE(boxes.LastText(), QString::fromUtf8("您还有2个进行中的对话…"));
    QCOMPARE(boxes.choices, (QStringList{QString::fromUtf8("继续退出"), QString::fromUtf8("取消")}));
    QVERIFY(form->isVisible());
    QVERIFY(!form->IsTerminating());
    boxes.confirmAnswer = true;
    form->mnuExitClick();
    QCOMPARE(boxes.shown.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(form->IsTerminating(), 5000);
  }

 private:
  // Declared first, so it is set up before the members below and torn down after them.
  test::UiTempHome home;
  QtMainThreadInvoker* invoker = nullptr;
  std::unique_ptr<test::SimSession> session;
  test::SimProcess* sim = nullptr;
  Client* client = nullptr;
  std::unique_ptr<TCustomerForm> form;
};

// QTEST_MAIN supplies the application object and runs the private slots. The .moc file is included
// because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(CustomerFormTest)
#include "customer_form_test.moc"
