// What the visitor list and the detail tabs show for a visitor: cell texts, icons, colours, order, groups,
// and the bytes of the two built detail pages. Plain functions of the model; no window.
#include <QTest>
#include <string>

#include "app/code_page.h"
#include "session/visitor.h"
#include "ui/app/ui_look.h"
#include "ui/console/visitor_cells.h"
#include "ui/console/visitor_detail_pages.h"

using namespace velquor;

namespace {

// Times share one fixed day, so results depend only on the differences between them and not on the
// machine's clock.
ServiceTime At(int hour, int minute, int second = 0) {
  return ServiceTime::FromWallClock(2026, 3, 4, hour, minute, second);
}

// The current time is passed in, noon by default, and running durations are counted up to it.
std::string Cell(const Visitor& v, int column, ServiceTime now = At(12, 0)) {
  return VisitorCellText(v, column, now);
}

// Gives the visitor a chat with known times: asked at 11:58:30, started at 11:59:00, ended at
// 11:59:45. Seen from noon that is a wait of 90 seconds and a running chat of 60, or 45 seconds
// once it has ended. The returned reference belongs to the visitor.
ChatSession& Chat(Visitor& v, const std::string& opid = "11") {
  ChatSession& chat = v.AddChat(1);
  chat.opid = opid;
  chat.oplogin = "1001";
  chat.opname = "小李";
  chat.callInfo = "价格?";
  chat.requestTime = At(11, 58, 30);
  chat.chatStartTime = At(11, 59);
  chat.endTime = At(11, 59, 45);
  return chat;
}

}  // namespace

class ConsoleModelTest : public QObject {
  Q_OBJECT
 private slots:
  void StateColumnTextIconAndColourForEachState() {
    struct Row {
      int state;
      const char* text;
      int icon;
      int selected;
      int normal;
    };
    const Row rows[] = {
        {VisitorBrowsing, "浏览", IconBrowsing, 0x000000, 0x003D76},
        {VisitorChatEnded, "浏览", IconBrowsing, 0x000000, 0x003D76},
        {VisitorCalling, "呼叫", IconCalling, 0xA80101, 0xFF0000},
        {VisitorChatMine, "对话", IconChatMine, 0xA80101, 0xFF0000},
        {VisitorChatOthers, "对话", IconChatOther, 0xDF9D00, 0xDF9D00},
        {VisitorInvited, "转接", IconInvited, -1, -1},
        {VisitorLeft, "离开", IconLeft, 0x808080, 0x808080},
    };
    for (const Row& row : rows) {
      Visitor v;
      v.state = row.state;
      QCOMPARE(Cell(v, ColState), std::string(row.text));
      QCOMPARE(VisitorCellIcon(v, ColState), row.icon);
      QCOMPARE(VisitorRowTextColor(v, true, false), row.selected);
      QCOMPARE(VisitorRowTextColor(v, false, false), row.normal);
    }
    // Chatting with this operator turns dark red while messages wait, and the unread cells are filled.
    Visitor mine;
    mine.state = VisitorChatMine;
    QCOMPARE(VisitorUnreadFill(mine), -1);
    mine.unreadCount = 2;
    QCOMPARE(VisitorRowTextColor(mine, false, false), 0xA80101);
    QCOMPARE(VisitorUnreadFill(mine), 0xFEE9C7);
    // An invitation by this operator is magenta; by someone else it keeps the view's colour.
    Visitor invited;
    invited.state = VisitorInvited;
    Chat(invited, "11");
    QCOMPARE(VisitorRowTextColor(invited, false, true), 0xFF00FF);
    QCOMPARE(VisitorRowTextColor(invited, false, false), -1);
  }

  void GuestReferrerAndEngineCells() {
    Visitor v;
    // A guest name of "0" is still printed in the list but gets no icon, as it counts as no name.
    v.guestname = "0";
    QCOMPARE(Cell(v, ColGuest), std::string("0"));
    QCOMPARE(VisitorCellIcon(v, ColGuest), int(IconNone));
    v.guestname = "王先生";
    QCOMPARE(VisitorCellIcon(v, ColGuest), int(IconGuest));

    // A bare scheme counts as no referrer, so both the text and the icon stay empty.
    v.refer_url = "http://";
    QCOMPARE(VisitorCellIcon(v, ColReferUrl), int(IconNone));
    QCOMPARE(Cell(v, ColReferUrl), std::string());
    v.refer_url = "http://a";
    QCOMPARE(VisitorCellIcon(v, ColReferUrl), int(IconReferrer));
    v.refer_url = "http://x.cn/?u=http://y.cn";
    QCOMPARE(Cell(v, ColReferUrl), std::string("x.cn/?u=y.cn"));

    // The first name contains both 搜狗 and 百度 and must give the Baidu icon, so the order in which
    // engines are matched matters. An engine without a picture of its own, such as 必应, gives no
    // icon.
    const std::pair<const char*, int> engines[] = {
        {"搜狗百度", IconBaidu}, {"谷歌", IconGoogle}, {"360搜索", Icon360}, {"搜搜", IconSoso},
        {"一淘", IconEtao},      {"必应", IconNone},   {"搜狗", IconSogou},
    };
    for (const auto& [name, icon] : engines) {
      v.keyname = name;
      QCOMPARE(VisitorCellIcon(v, ColKeyname), icon);
    }
    // The keyword icon depends on the keyword alone; the engine name still set from the loop does
    // not bring it up.
    QCOMPARE(VisitorCellIcon(v, ColKeyvalue), int(IconNone));
    v.keyvalue = "演示";
    QCOMPARE(VisitorCellIcon(v, ColKeyvalue), int(IconKeyword));
  }

  void TimeColumnsFollowStateAndServiceClock() {
    Visitor v;
    v.firstSeen = At(9, 5, 7);
    QCOMPARE(Cell(v, ColFirstSeen), std::string("09:05:07"));
    QCOMPARE(Cell(v, ColWait), std::string());
    QCOMPARE(Cell(v, ColChatDuration), std::string());
    QCOMPARE(Cell(v, ColOperator), std::string());

    Chat(v);
    // While the visitor is calling, the wait runs from the request to now: 11:58:30 to 12:00:00 is
    // 1:30. The chat already has a start time, yet the chat columns stay empty because the state
    // decides which are filled.
    v.state = VisitorCalling;
    QCOMPARE(Cell(v, ColWait), std::string("1:30"));
    QCOMPARE(Cell(v, ColChatDuration), std::string());
    QCOMPARE(Cell(v, ColChatStart), std::string());
    // Once the chat runs, the wait disappears and the duration counts from 11:59:00 to noon, 1:00.
    // The start column leaves out the seconds.
    v.state = VisitorChatMine;
    QCOMPARE(Cell(v, ColWait), std::string());
    QCOMPARE(Cell(v, ColChatDuration), std::string("1:00"));
    QCOMPARE(Cell(v, ColChatStart), std::string("11:59"));
    QCOMPARE(Cell(v, ColOperator), std::string("小李[1001]"));
    QCOMPARE(VisitorCellIcon(v, ColOperator), int(IconOperatorMine));
    // An ended chat is measured to its end time and not to now: 11:59:00 to 11:59:45 is 0:45.
    v.state = VisitorChatEnded;
    QCOMPARE(Cell(v, ColChatDuration), std::string("0:45"));
    // A service clock behind the chat's start shows no time rather than a wrapped number.
    v.state = VisitorChatMine;
    QCOMPARE(Cell(v, ColChatDuration, At(11, 0)), std::string("0:00"));
  }

  void OperatorColumnNamesOnlyAnOperatorThereIs() {
    struct Case {
      const char* opname;
      const char* oplogin;
      const char* shown;
    };
    // A waiting request, an invitation (its packet names no login), a running chat, a login alone.
    const Case cases[] = {
        {"", "", ""}, {"小李", "", "小李"}, {"小李", "1001", "小李[1001]"}, {"", "1001", "1001"}};
    for (const Case& c : cases) {
      Visitor v;
      ChatSession& chat = v.AddChat(1);
      chat.opname = c.opname;
      chat.oplogin = c.oplogin;
      QCOMPARE(Cell(v, ColOperator), std::string(c.shown));
    }
  }

  void OrderByColumns() {
    Visitor a, b;
    a.state = b.state = VisitorBrowsing;
    QCOMPARE(CompareVisitors(a, b, ColState), 1);
    QCOMPARE(CompareVisitors(b, a, ColState), 1);
    a.state = VisitorLeft;
    QCOMPARE(CompareVisitors(a, b, ColState), -1);

    // Regions are compared without regard to case, so these two are equal, while "beijing" still
    // comes before "Shanghai".
    a.region = "beijing";
    b.region = "BEIJING";
    QCOMPARE(CompareVisitors(a, b, ColRegion), 0);
    b.region = "Shanghai";
    QCOMPARE(CompareVisitors(a, b, ColRegion), -1);

    // Without a chat a visitor counts as time -1 in the waiting and duration columns.
    Chat(b);
    // Only b has a chat, so a's -1 sorts below b's real times; with the arguments swapped the sign
    // turns round.
    QCOMPARE(CompareVisitors(a, b, ColWait), -1);
    QCOMPARE(CompareVisitors(b, a, ColChatDuration), 1);
    QCOMPARE(CompareVisitors(a, b, ColChatStart), -1);
    QCOMPARE(CompareVisitors(a, b, ColGuest), 0);
    // Only b has a question text, yet the result is 0, so this difference does not order the two.
    QCOMPARE(CompareVisitors(a, b, ColCallInfo), 0);
  }

  void GroupsFilterByStateAndOwnHistory() {
    Visitor v;
    struct Row {
      int state;
      bool mine;
      std::vector<int> groups;
    };
    // Each row names all the groups its visitor belongs to; the loop below requires every other
    // listed group to refuse it. The history group needs both the own-visitor flag and a finished
    // state: ended and left qualify, while a running chat does not even with the flag set.
    const Row rows[] = {
        {VisitorBrowsing, false, {GroupAll, GroupBrowsing}},
        {VisitorChatEnded, true, {GroupAll, GroupBrowsing, GroupHistoryMine}},
        {VisitorChatMine, true, {GroupAll, GroupChatMine}},
        {VisitorChatOthers, true, {GroupAll, GroupChatOthers}},
        {VisitorLeft, true, {GroupAll, GroupLeft, GroupHistoryMine}},
        {VisitorCalling, false, {GroupAll}},
    };
    for (const Row& row : rows) {
      v.state = row.state;
      v.isMine = row.mine;
      for (const VisitorGroupSpec& group : kVisitorGroups) {
        bool expected = std::find(row.groups.begin(), row.groups.end(), group.kind) != row.groups.end();
        QCOMPARE(IsVisitorInGroupKind(&v, group.kind), expected);
      }
      QVERIFY(!IsVisitorInGroupKind(&v, GroupNone));
    }
    // A null visitor is accepted and belongs to no group, not even the one for all.
    QVERIFY(!IsVisitorInGroupKind(nullptr, GroupAll));
  }

  void DetailCellCleaning() {
    QCOMPARE(DetailCell("0", 80), std::string("&nbsp;"));
    QCOMPARE(DetailCell("", 80), std::string("&nbsp;"));
    // The dots come on top of the limit: 81 letters become 80 plus "...", 83 in all, while exactly
    // 80 stay untouched.
    QCOMPARE(DetailCell(std::string(81, 'k'), 80), std::string(80, 'k') + "...");
    QCOMPARE(DetailCell(std::string(80, 'k'), 80), std::string(80, 'k'));
    // Two bytes a Chinese character: 41 of them are 82 bytes, cut to 40 characters, never half of one.
    std::string chinese;
    for (int i = 0; i < 41; ++i) chinese += "价";
    // The limit of 81 falls in the middle of the 41st character, so the whole character is
    // dropped. The last three bytes are the dots and are taken off before counting.
    std::string cut = DetailCell(chinese, 81);
    QCOMPARE(GbByteLength(cut.substr(0, cut.size() - 3)), size_t(80));
    QCOMPARE(DetailCell("a<b&'\"", 80), std::string("a&lt;b&amp;&apos;&quot;"));
  }

  void InfoPageBytes() {
    Visitor v;
    // This visitor exercises the blanking rules: the invited state and the name "0" both come out
    // as &nbsp;, and the 81-letter keyword is cut to 80 plus dots.
    v.state = VisitorInvited;
    v.ip = "10.0.0.1";
    v.region = "北京";
    v.pageTitle = "A<B";
    v.pageUrl = "http://s.cn/a?x=1&y='2'";
    v.keyvalue = std::string(81, 'q');
    v.guestname = "0";
    std::string page = BuildVisitorInfoPage(v);
    // The font family depends on the machine, so it is asked for rather than written out. The rest
    // is compared byte for byte, so any change to the markup or its line breaks must be made here
    // too.
    const std::string head =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><style "
        "type='text/css'>\r\n"
        "*{margin:0;padding:0;font-size:14px;font-family:" +
        PageFontFamily() +
        ";}\r\nbody{border:none;margin:1px;font-size:14px;background-"
        "color: "
        "#FFFFFF;}\r\nimg{border:none;}\r\na:link,a:visited{color:#194F95; text-decoration:none;}\r\n"
        "a:hover,a:active{color:#FF6600;}\r\n.aws_table th {background-color: "
        "#CCCCDD;text-align:left;padding: 3px "
        "5px 1px;}\r\n.aws_table td {padding:5px;}\r\n.aws_data {padding-right: 10px;}\r\n.aws_data "
        "th{background-color:#F5F5F5;text-align:left;\tpadding: 3px 5px 1px;}\r\n.aws_data "
        "td{text-align:left;"
        "padding: 3px 5px 1px 5px;table-layout:fixed;word-break:break-all;word-wrap:break-word;}\r\n"
        "</style></head><body>";
    // Addresses are escaped both in the href and in the visible text. An empty referrer still
    // yields a link, with an empty href around &nbsp;.
    const std::string body =
        "<table class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 width=100%>"
        "<tr><th>- 客户信息</th></tr><tr><td>"
        "<table class=aws_data border=1 bordercolor=#EAEAEA cellpadding=0 cellspacing=0 width=100%>"
        "<tr><th nowrap=nowrap width=55>访客IP</th><td>10.0.0.1</td></tr>"
        "<tr><th>地区</th><td>北京</td></tr>"
        "<tr><th>状态</th><td>&nbsp;</td></tr>"
        "<tr><th>页面标题</th><td>A&lt;B</td></tr>"
        "<tr><th>页面URL</th><td><a target='_blank' href='http://s.cn/a?x=1&amp;y=&apos;2&apos;'>"
        "http://s.cn/a?x=1&amp;y=&apos;2&apos;</a></td></tr>"
        "<tr><th>来源</th><td>&nbsp;</td></tr>"
        "<tr><th>关键词</th><td>" +
        std::string(80, 'q') +
        "...</td></tr>"
        "<tr><th>来源网址</th><td><a target='_blank' href=''>&nbsp;</a></td></tr>"
        "<tr><th>姓名</th><td>&nbsp;</td></tr>"
        "<tr><th>咨询问题</th><td>&nbsp;</td></tr>"
        "<tr><th>客服</th><td>&nbsp;</td></tr>"
        "<tr><th>浏览页数</th><td>&nbsp;</td></tr><tr><th>联系方式</th><td>&nbsp;</td></tr>"
        "</table></td></tr></table><br /></body></html>";
    QCOMPARE(page, head + body);

    // With a chat present the operator row is filled, by the name alone and without the login the
    // list adds as in 小李[1001]. A question of "0" still counts as empty.
    ChatSession& chat = Chat(v);
    chat.callInfo = "0";
    v.state = VisitorChatMine;
    page = BuildVisitorInfoPage(v);
    QVERIFY(page.find("<tr><th>状态</th><td>对话</td></tr>") != std::string::npos);
    QVERIFY(page.find("<tr><th>咨询问题</th><td>&nbsp;</td></tr>") != std::string::npos);
    QVERIFY(page.find("<tr><th>客服</th><td>小李</td></tr>") != std::string::npos);
  }

  void TrackPageNewestFirst() {
    Visitor v;
    v.AddPage("首页", "http://s.cn/", At(10, 1));
    v.AddPage("<价格>", "http://s.cn/p?a=1&b=2", At(10, 7));
    // The link keeps all 600 characters while its visible text is cut to 500 plus dots. The empty
    // title becomes &nbsp;.
    v.AddPage("", std::string(600, 'u'), At(10, 9));
    std::string page = BuildVisitorTrackPage(v);
    QVERIFY(page.find("font-size:12px;background-color") != std::string::npos);
    size_t newest =
        page.find("<tr><td><nobr>10:09</nobr></td><td><a target='_blank' href='" + std::string(600, 'u') +
                  "'>" + std::string(500, 'u') + "...</a></td><td>&nbsp;</td></tr>");
    size_t middle = page.find(
        "<tr><td><nobr>10:07</nobr></td><td><a target='_blank' href='http://s.cn/p?a=1&amp;b=2'>"
        "http://s.cn/p?a=1&amp;b=2</a></td><td>&lt;价格&gt;</td></tr>");
    size_t oldest = page.find("<nobr>10:01</nobr>");
    // The finds are checked before the order because npos is the largest size_t: a missing oldest
    // row would otherwise pass as standing last.
    QVERIFY(newest != std::string::npos);
    QVERIFY(middle != std::string::npos);
    QVERIFY(oldest != std::string::npos);
    QVERIFY(newest < middle && middle < oldest);
    QVERIFY(page.find("width=30>标题</th></tr>") != std::string::npos);
  }

  void LoadedPagesAddresses() {
    // The kf=0 parameter is joined with "?" when the address has no query and with "&" when it has
    // one. The scheme is recognised in either case and kept as written; the two addresses with
    // other schemes give an empty string.
    QCOMPARE(VisitorPageUrl("http://s.cn/a"), std::string("http://s.cn/a?kf=0"));
    QCOMPARE(VisitorPageUrl("HTTPS://s.cn/a?x=1"), std::string("HTTPS://s.cn/a?x=1&kf=0"));
    QCOMPARE(VisitorPageUrl("javascript:alert(1)"), std::string());
    QCOMPARE(VisitorPageUrl("file:///etc/passwd"), std::string());
    Visitor v;
    v.vid = "v1";
    // Without a guest id both addresses are empty, even though the visitor has a vid.
    QCOMPARE(ChatRecordsUrl("http://h", v), std::string());
    QCOMPARE(MemberInfoUrl("http://h", "S", v), std::string());
    v.guestid = "g9";
    v.guestextra = "x";
    QCOMPARE(ChatRecordsUrl("http://h", v), std::string("http://h/c/aguestoldchats.php?vid=v1&gid=g9"));
    QCOMPARE(MemberInfoUrl("http://h", "S", v),
             std::string("http://h/c/atuserinfo.php?PHPSESSID=S&gid=g9&gex=x"));
  }
};

QTEST_MAIN(ConsoleModelTest)
#include "console_model_test.moc"
