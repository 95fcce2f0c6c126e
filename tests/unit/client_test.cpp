// The Client's callbacks, dispatch, operations, login and session upkeep.
#include <gtest/gtest.h>

#include <functional>

#include "app/clock.h"
#include "app/private_files.h"
#include "app/text_utils.h"
#include "session/faq_store.h"
#include "support/log_capture.h"
#include "support/session_fixture.h"
#include "support/temp_home.h"

namespace velquor::test {
namespace {

// Local wall-clock seconds; the stamp of every request URL is this minus 28800.
class FixedClock : public Clock {
 public:
  // 1700028800 minus 28800 is 1700000000, the value of kStamp. The two constants depend on each
  // other, so changing this one alone breaks each URL comparison that ends in the stamp.
  int64_t NowLocalSeconds() const override { return 1700028800; }
};
// Kept as text because it is appended directly to the expected URLs.
constexpr const char* kStamp = "1700000000";

// Runs each test with a fixed request clock, so that whole request URLs, time stamp included, can
// be compared as plain strings. The fixture owns the clock and hands out only its address, which
// is why the constructor and destructor must stay paired.
class ClientTest : public SessionFixture {
 protected:
  // The base fixture is built before this body runs, so anything it does while being constructed
  // does not yet see the fixed clock.
  ClientTest() { SetRequestClock(&clock); }
  // A destructor body runs before the members are destroyed, so the pointer is withdrawn while the
  // clock still exists. Without this, the next user of the request clock would read a dead object.
  ~ClientTest() override { SetRequestClock(nullptr); }
  FixedClock clock;
};

TEST_F(ClientTest, ConstructionSetsServerAndPacketEvent) {
  EXPECT_EQ(client->ServerUrl(), client->DefaultServer());
  EXPECT_EQ(net->serverUrl, client->DefaultServer());
  EXPECT_FALSE(client->DefaultServer().empty());
  EXPECT_TRUE(net->onPackets);
  EXPECT_EQ(client->UpdateQuery().rfind("/dl/update.php?app=velquor&ver=", 0), 0u) << client->UpdateQuery();
}

TEST_F(ClientTest, NotifyWithoutWindowsReportsFalse) {
  client->UnregisterWindow(&window);
  EXPECT_FALSE(Raise(*client, VisitorListEvent{}));
  EXPECT_TRUE(window.callbacks.empty());
}

TEST_F(ClientTest, WindowsSeeTheSameEventInRegistrationOrder) {
  std::vector<std::pair<int, const LeaveMsgCountEvent*>> seen;
  struct Probe : ClientObserver {
    std::function<void(const LeaveMsgCountEvent&)> fn;
    void OnLeaveMsgCount(const LeaveMsgCountEvent& event) override { fn(event); }
  } first, second;
  first.fn = [&](const LeaveMsgCountEvent& e) { seen.push_back({1, &e}); };
  second.fn = [&](const LeaveMsgCountEvent& e) {
    seen.push_back({2, &e});
    client->UnregisterWindow(&second);  // a window may leave while it handles an event
  };
  client->UnregisterWindow(&window);
  client->RegisterWindow(&first);
  client->RegisterWindow(&second);
  Feed(PacketOf(LeaveMessageCount{.count = 2}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 1);
  EXPECT_EQ(seen[1].first, 2);
  EXPECT_EQ(seen[0].second, seen[1].second);
  Feed(PacketOf(LeaveMessageCount{.count = 3}));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ClientTest, PacketsRunInListOrderAndUnknownOnlyLogs) {
  LogCapture log;
  InPacketList list;
  list.push_back(MakePacket(999, {"x"}));
  list.push_back(PacketOf(LeaveMessageCount{.count = 4}));
  list.push_back(PacketOf(LeaveMessageCount{.count = 7}));
  client->ProcessPackets(list);
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcLeaveMsgCount, CbcLeaveMsgCount}));
  // The later count is the one left.
  EXPECT_EQ(client->LeaveMsgCount(), 7);
  EXPECT_TRUE(log.Contains("Client", "Process_DOWN_UNKNOWN_PACKET"));
}

TEST_F(ClientTest, SetCurrentVisitorClearsUnread) {
  Visitor& a = AddVisitor("a", VisitorChatMine);
  Visitor& b = AddVisitor("b", VisitorChatMine);
  a.unreadCount = 3;
  SetUnread(*client, {&b, &a});
  client->SetCurrentVisitor(&a);
  EXPECT_EQ(client->CurrentVisitor(), &a);
  EXPECT_EQ(a.unreadCount, 0);
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&b});
  a.unreadCount = 2;
  AddUnread(*client, &a);
  client->SetCurrentVisitor(&a);  // the same visitor again changes nothing
  EXPECT_EQ(a.unreadCount, 2);
  EXPECT_EQ(client->UnreadVisitors().size(), 2u);
  client->SetCurrentVisitor(nullptr);
  EXPECT_EQ(client->CurrentVisitor(), nullptr);
}

// One row of the request table: the call to make and the exact request it must queue. The url is
// the complete BuildUrl result with the stamp, while params holds the already encoded name=value
// pairs.
struct RequestCase {
  const char* name;
  std::function<void(Client&, Visitor&)> operation;
  int code;
  int method;
  std::string url;
  std::vector<std::string> params;
};

TEST_F(ClientTest, OperationsBuildTheirRequestsFromTheModel) {
  EditUser(*client).accountRef = "acc";
  Visitor& v = AddChatting("v1", VisitorChatMine);
  v.ip = "9.9.9.9";
  const std::vector<RequestCase> cases = {
      {"LoginServer",
       [](Client& c, Visitor&) { c.LoginServer(); },
       501,
       0,
       std::string("/c/alogin.php?action=loginserver&site=site1&t=") + kStamp,
       {"site=site1"}},
      {"RequestVisitorList",
       [](Client& c, Visitor&) { c.RequestVisitorList(); },
       514,
       0,
       std::string("/c/avisitorlist.php?t=") + kStamp,
       {}},
      {"KeepaliveOnce",
       [](Client& c, Visitor&) { c.KeepaliveOnce(); },
       515,
       0,
       std::string("/c/a.php?t=") + kStamp,
       {}},
      {"InviteChat",
       [](Client& c, Visitor& v) { c.InviteChat(v); },
       511,
       0,
       std::string("/c/ainvite.php?vid=v1&t=") + kStamp,
       {"vid=v1"}},
      {"InitialChat",
       [](Client& c, Visitor& v) { c.InitialChat(v); },
       511,
       0,
       std::string("/c/ainitialchat.php?vid=v1&t=") + kStamp,
       {"vid=v1"}},
      {"CloseChat",
       [](Client& c, Visitor& v) { c.CloseChat(v); },
       0,
       0,
       std::string("/c/aclose.php?vid=v1&rid=r-v1&t=") + kStamp,
       {"vid=v1", "rid=r-v1"}},
      {"SendMsg",
       [](Client& c, Visitor& v) { c.SendMsg(v, "<p>a b</p>"); },
       507,
       0,
       std::string("/c/asendmsg.php?vid=v1&rid=r-v1&msg=%3Cp%3Ea%20b%3C/p%3E&t=") + kStamp,
       {"vid=v1", "rid=r-v1", "msg=%3Cp%3Ea%20b%3C/p%3E"}},
      {"SendFile",
       [](Client& c, Visitor& v) { c.SendFile(v, "/tmp/f.txt"); },
       513,
       2,
       std::string("/c/asendfile.php?&t=") + kStamp,
       {"vid=v1", "rid=r-v1"}},
      {"BlockIP",
       [](Client& c, Visitor&) { c.BlockIP("9.9.9.9"); },
       0,
       0,
       std::string("/c/ablockip.php?block=1&ip=9.9.9.9&t=") + kStamp,
       {"block=1", "ip=9.9.9.9"}},
      {"AllowIP",
       [](Client& c, Visitor&) { c.AllowIP("9.9.9.9"); },
       0,
       0,
       std::string("/c/ablockip.php?block=0&ip=9.9.9.9&t=") + kStamp,
       {"block=0", "ip=9.9.9.9"}},
      {"SendTyping",
       [](Client& c, Visitor&) { c.SendTyping("", "s1", true); },
       512,
       0,
       std::string("/c/atyping.php?sid=&sessionid=s1&istyping=1&t=") + kStamp,
       {"sid=", "sessionid=s1", "istyping=1"}},
      {"SetGuest",
       [](Client& c, Visitor&) { c.SetGuest("g1", "Li"); },
       509,
       0,
       std::string("/c/asetguest.php?guestid=g1&name=Li&t=") + kStamp,
       {"guestid=g1", "name=Li"}},
      {"FAQRefresh",
       [](Client& c, Visitor&) { c.FAQRefresh(); },
       505,
       0,
       std::string("/c/afaqrefresh.php?t=") + kStamp,
       {}},
      {"FAQUp",
       [](Client& c, Visitor&) { c.FAQUp("/tmp/faq.xml"); },
       504,
       2,
       std::string("/c/acannedxml.php?action=save_canned&&t=") + kStamp,
       {}},
      {"StatusBusy",
       [](Client& c, Visitor&) { c.StatusBusy(); },
       508,
       0,
       std::string("/c/asetstatus.php?action=busy&t=") + kStamp,
       {"action=busy"}},
      {"RequestUrl",
       [](Client& c, Visitor&) { c.RequestUrl("/x.php?a=1"); },
       516,
       0,
       std::string("/x.php?a=1&t=") + kStamp,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.operation(*client, v);
    auto request = net->TakeFirst();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->code, c.code);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->BuildUrl(), c.url);
    EXPECT_EQ(request->params, c.params);
    EXPECT_EQ(net->TakeFirst(), nullptr);
  }
}

TEST_F(ClientTest, AcceptAndLoginCarryTheAccount) {
  EditUser(*client).accountRef = "acc";
  EditUser(*client).password = "p&w";
  Visitor& v = AddChatting("v1", VisitorCalling);
  client->AcceptChat(v);
  auto accept = net->TakeFirst();
  ASSERT_NE(accept, nullptr);
  std::string url = accept->BuildUrl();
  for (const auto& param : accept->params) url += "&" + param;
  for (const char* part : {"accept", "acc", "r-v1", "kf01", "site1"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  }
  client->SetTrace(true);
  client->Login();
  auto login = net->TakeFirst();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->code, 502);
  EXPECT_EQ(login->method, 1);
  EXPECT_NE(login->BuildUrl().find("site=site1&user=kf01&app=velquor&ver="), std::string::npos);
  EXPECT_NE(login->BuildUrl().find("&hide=0&trace=1"), std::string::npos);
  EXPECT_EQ(login->params, std::vector<std::string>{"pass=p%26w"});
}

TEST_F(ClientTest, StatusOperationsLogAndSend) {
  LogCapture log;
  // Each call is paired with the action word it must send, so a swapped word in one of the five
  // operations fails on its own row.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { client->StatusOnline(); }, "online"},
      {[&] { client->StatusBusy(); }, "busy"},
      {[&] { client->StatusAway(); }, "away"},
      {[&] { client->StatusHide(); }, "hide"},
      {[&] { client->StatusOffline(); }, "offline"}};
  for (const auto& [call, action] : cases) {
    call();
    auto request = net->TakeFirst();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->params, std::vector<std::string>{"action=" + action});
  }
  EXPECT_TRUE(log.Contains("Client", "[Client::StatusOnline]"));
  EXPECT_TRUE(log.Contains("Client", "[Client::StatusOffline]"));
}

TEST_F(ClientTest, FAQFromUrlChoosesASafeLocalPathOnce) {
  LogCapture log;
  client->FAQFromUrl("");
  EXPECT_TRUE(net->sent.empty());

  client->SetServer("http://svc.example:81");
  client->FAQFromUrl("/faq/kf01.xml");
  auto first = net->TakeFirst();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, 503);
  EXPECT_EQ(first->method, 3);
  // The copy holds the operator's replies: it goes into the program's private folder, not the shared one.
  const std::string folder = PrivateTempDirectory();
  EXPECT_NE(folder, TempDirectory());
  EXPECT_EQ(first->localPath, folder + "kf01_kf01.xml");
  EXPECT_EQ(client->CurrentUser().faqLocalPath, first->localPath);

  client->FAQFromUrl("/faq/other.xml");
  EXPECT_EQ(net->TakeFirst()->localPath, folder + "kf01_kf01.xml");
  EXPECT_TRUE(log.Contains("Client", "[Client::FAQFromUrl]/faq/kf01.xml\r\nfaqLocalPath:"));

  // Names from the service or the operator never leave the temporary folder.
  EditUser(*client).faqLocalPath.clear();
  EditUser(*client).oplogin = "../../etc";
  client->FAQFromUrl("/faq/..");
  const std::string path = net->TakeFirst()->localPath;
  EXPECT_EQ(path, folder + "___.._etc___");
  EXPECT_EQ(path.find('/', folder.size()), std::string::npos);
}

TEST_F(ClientTest, WithoutAPrivateFolderQuickRepliesAreNeitherFetchedNorPutElsewhere) {
  TempHome home;
  home.SetEnv("XDG_RUNTIME_DIR", nullptr);
  // TMPDIR names a file: no folder can be made under it, and nothing else may be used instead.
  const std::string shared = home.Root() + "/tmp";
  ASSERT_TRUE(WriteFile(shared, ""));
  home.SetEnv("TMPDIR", shared.c_str());
  LogCapture log;
  client->FAQFromUrl("/faq/kf01.xml");
  EXPECT_TRUE(net->sent.empty());
  EXPECT_TRUE(client->CurrentUser().faqLocalPath.empty());
  EXPECT_TRUE(log.Contains("Client", "no private temporary folder"));
  EXPECT_TRUE(log.Contains("Config", "[PrivateTempDirectory] cannot make a private folder"));
  // The editor's upload file has no name either, so it is never written.
  EXPECT_EQ(MakeFAQUploadPath(), "");
}

TEST_F(ClientTest, ProxyPasswordStaysMaskedHoweverManySessionIdsPass) {
  LogCapture log;
  ProxySettings proxy;
  proxy.host = "127.0.0.1";
  proxy.port = 3128;
  proxy.user = "op";
  proxy.storedPass = "proxy s3cret&";  // a plain value from an older file
  client->SetProxy(proxy);
  for (int i = 0; i < 20; ++i) Log::AddSecret("session-" + std::to_string(i));
  Log::Info("Net", "echo proxy s3cret& proxy%20s3cret%26");
  EXPECT_TRUE(log.Contains("Net", "echo *** ***"));
}

TEST_F(ClientTest, FAQFromUrlLogDropsTheServiceAddress) {
  LogCapture log;
  client->SetServer("http://svc.example:81");
  client->FAQFromUrl("http://svc.example:81/faq/a.xml");
  EXPECT_TRUE(log.Contains("Client", "[Client::FAQFromUrl]/faq/a.xml"));
  EXPECT_FALSE(log.Contains("Client", "svc.example"));
}

TEST_F(ClientTest, DebugUrlRequestKeepsThePathAfterTheFirstSegment) {
  // Text that has no scheme to split on is ignored, and no request is sent.
  client->DebugUrlRequest("no scheme here");
  EXPECT_TRUE(net->sent.empty());
  client->DebugUrlRequest("http://host/a/b/c");
  auto request = net->TakeFirst();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->path, "/b/c");
  EXPECT_EQ(request->code, 516);
  EXPECT_EQ(net->calls.back(), "SetSendReadTimeout 600000");
  client->XDebugCookie();
  // DebugUrlRequest raised the timeout to 600000. XDebugCookie must bring it down to 10000 before
  // it sets the cookie, so the order of the last two calls matters.
  EXPECT_EQ(net->calls[net->calls.size() - 2], "SetSendReadTimeout 10000");
  EXPECT_EQ(net->calls.back(), "SetCookie XDEBUG_SESSION=");
}

TEST_F(ClientTest, KeepaliveAndProxyReachTheFacade) {
  std::vector<std::string> browser;
  client->SetBrowserProxyHook(
      [&](const ProxySettings& p) { browser.push_back(p.host + ":" + std::to_string(p.port)); });
  // Drops whatever was recorded during set-up, because the list below is compared as a whole.
  net->calls.clear();
  client->StartNet();
  client->StartKeepalive();
  client->StopKeepalive();
  client->SetProxy("proxy", 3128);
  client->ClearProxy();
  // One StartKeepalive starts both the push channel and the keep-alive, and StopKeepalive ends
  // both, push first each time. The spelling "Keeplive" is part of the recorded call names and
  // must match.
  EXPECT_EQ(net->calls, (std::vector<std::string>{"Start", "StartPush", "StartKeeplive", "StopPush",
                                                  "StopKeeplive", "SetProxy proxy:3128", "ClearProxy"}));
  // The browser hook is told of both changes. Clearing the proxy reaches it as an empty host and
  // port 0, which this test's formatting turns into ":0".
  EXPECT_EQ(browser, (std::vector<std::string>{"proxy:3128", ":0"}));
  ASSERT_TRUE(net->onKeepalive);
  // Called by hand in place of the network layer. It must queue the same request code, 515, as
  // KeepaliveOnce does.
  net->onKeepalive();
  EXPECT_EQ(net->TakeFirst()->code, 515);
}

TEST_F(ClientTest, UpdateCheckUrl) {
  client->SetServer("http://svc");
  EXPECT_EQ(client->UpdateCheckUrl(), "http://svc" + client->UpdateQuery() + "&l=site1&t=" + kStamp);
  // A site ID outside ASCII goes in the code page of every other request: GB18030 unless the session
  // agreed on UTF-8.
  EditUser(*client).site = "网站";
  ClientModelAccess::Utf8(*client) = false;
  EXPECT_EQ(client->UpdateCheckUrl(), "http://svc" + client->UpdateQuery() + "&l=%CD%F8%D5%BE&t=" + kStamp);
  ClientModelAccess::Utf8(*client) = true;
  EXPECT_EQ(client->UpdateCheckUrl(),
            "http://svc" + client->UpdateQuery() + "&l=%E7%BD%91%E7%AB%99&t=" + kStamp);
}

TEST_F(ClientTest, WhichChatIsThisOperators) {
  // The fixture's operator is 7.
  struct Case {
    const char* name;
    int state;
    const char* chatOpid;  // none: no chat
    bool mine, chatting;
  };
  const Case cases[] = {
      {"chat with this operator", VisitorChatMine, "7", true, true},
      {"invitation by this operator", VisitorInvited, "7", true, false},
      {"chat with another operator", VisitorChatMine, "8", false, false},
      {"operator 0 is nobody", VisitorChatMine, "0", false, false},
      {"no chat", VisitorChatMine, nullptr, false, false},
      {"ended", VisitorChatEnded, "7", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visitor& v = AddVisitor(c.name, c.state);
    if (c.chatOpid) v.AddChat(2).opid = c.chatOpid;
    EXPECT_EQ(client->IsMyChat(v), c.mine);
    EXPECT_EQ(client->ChattingWithMe(v), c.chatting);
  }
  EditUser(*client).opid = "0";
  EXPECT_FALSE(client->IsMyChat(*client->VisitorByVid("operator 0 is nobody")));
}

// ---- login and upkeep ----------------------------------------------------------------------------------

TEST_F(ClientTest, DiscoveryOfZeroSendsNoLogin) {
  Feed(103, {"0"});
  EXPECT_TRUE(net->sent.empty());
  ASSERT_EQ(window.Codes(), std::vector<int>{CbcLoginServer});
  EXPECT_TRUE(window.callbacks[0].replied);
  EXPECT_FALSE(window.callbacks[0].packetOk);
  EXPECT_EQ(window.callbacks[0].extra, 0);
}

TEST_F(ClientTest, DiscoveryMovesTheSessionToTheNamedHost) {
  Feed(103, {"http://real.example:8080"});
  EXPECT_EQ(client->ServerUrl(), "http://real.example:8080");
  EXPECT_EQ(net->serverUrl, "http://real.example:8080");
  auto login = net->TakeFirst();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->code, 502);
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcLoginServer});
}

TEST_F(ClientTest, LoginReplyFillsTheModel) {
  client->SetUtcClock([] { return int64_t(1700000000); });
  ClientModelAccess::MustRelogin(*client) = true;
  Feed(LoginAccepted{.sessionId = "sess",
                     .accountRef = "acc",
                     .site = "Site1",
                     .opid = "8",
                     .oplogin = "KF01",
                     .opname = "王五",
                     .isAdmin = true,
                     .faqUrl = "/faq/8.xml",
                     .leaveMsgCount = 3,
                     .pushPause = 1500,
                     .utf8 = true,
                     .memberInfo = true});
  const User& u = client->CurrentUser();
  EXPECT_EQ(u.sessionId, "sess");
  EXPECT_EQ(u.accountRef, "acc");
  EXPECT_EQ(u.site, "Site1");
  EXPECT_EQ(u.opid, "8");
  EXPECT_EQ(u.oplogin, "KF01");
  EXPECT_EQ(u.opname, "王五");
  EXPECT_TRUE(u.isAdmin);
  EXPECT_EQ(u.faqUrl, "/faq/8.xml");
  // The service's clock, not this machine's zone.
  EXPECT_EQ(u.loginTime, ServiceTime::FromServiceCount(1700000000));
  EXPECT_EQ(client->LeaveMsgCount(), 3);
  EXPECT_TRUE(client->Utf8());
  EXPECT_TRUE(client->MemberInfo());
  EXPECT_TRUE(OutPacket::DefaultUtf8());
  EXPECT_FALSE(client->MustRelogin());
  EXPECT_NE(std::find(net->calls.begin(), net->calls.end(), "SetPushChannel sess"), net->calls.end());
  EXPECT_NE(std::find(net->calls.begin(), net->calls.end(), "SetPushPause 1500"), net->calls.end());
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcLogin});
  OutPacket::SetDefaultUtf8(false);
}

TEST_F(ClientTest, RefusedLoginLeavesTheUserAndClearsMustRelogin) {
  ClientModelAccess::MustRelogin(*client) = true;
  test::EditUser(*client).password = "pw";
  Feed(LoginRefused{.message = "密码错误"});
  EXPECT_EQ(client->CurrentUser().opid, "7");
  EXPECT_EQ(client->CurrentUser().password, "pw");
  EXPECT_FALSE(client->MustRelogin());
  ASSERT_EQ(window.Codes(), std::vector<int>{CbcLogin});
  EXPECT_TRUE(window.callbacks[0].replied);
  EXPECT_FALSE(window.callbacks[0].packetOk);
  EXPECT_EQ(window.callbacks[0].packetMessage, "密码错误");
}

TEST_F(ClientTest, OtherLoginRule) {
  EditUser(*client).sessionId = "mine";
  EditUser(*client).loginTime = ServiceTime::FromServiceCount(1000);
  struct Case {
    std::string opid, sessionId, loginTime;
    bool signedOff;
  };
  const std::vector<Case> cases = {
      {"7", "mine", "2000", false},   // this very session
      {"7", "other", "1000", false},  // same time
      {"7", "other", "999", false},   // earlier
      {"8", "other", "2000", false},  // another operator
      {"7", "other", "1001", true},
  };
  for (const auto& c : cases) {
    window.callbacks.clear();
    Feed(OtherLogin{.opid = c.opid, .sessionId = c.sessionId, .loginTime = c.loginTime});
    EXPECT_EQ(window.Codes() == std::vector<int>{CbcOtherMeLogin}, c.signedOff)
        << c.opid << " " << c.sessionId << " " << c.loginTime;
    if (!c.signedOff) {
      EXPECT_TRUE(window.callbacks.empty());
    }
  }
  // During a re-login the old session hears of the new one before the login reply has named it.
  window.callbacks.clear();
  ClientModelAccess::MustRelogin(*client) = true;
  Feed(OtherLogin{.opid = "7", .sessionId = "the-new-one", .loginTime = "2000"});
  EXPECT_TRUE(window.callbacks.empty());
  Feed(LoginAccepted{.sessionId = "the-new-one",
                     .accountRef = "acc",
                     .site = "site1",
                     .opid = "7",
                     .oplogin = "kf01",
                     .opname = "小王",
                     .pushPause = 1000,
                     .memberInfo = true});
  EXPECT_EQ(client->CurrentUser().sessionId, "the-new-one");
  window.callbacks.clear();
  Feed(OtherLogin{.opid = "7", .sessionId = "the-new-one", .loginTime = "3000"});
  EXPECT_TRUE(window.callbacks.empty());
  // Once logged in again, a later login elsewhere signs off as before.
  Feed(OtherLogin{.opid = "7", .sessionId = "elsewhere", .loginTime = "9999999999"});
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcOtherMeLogin});
}

TEST_F(ClientTest, MustReloginAndCheckSite) {
  Feed(std::make_unique<InOpMustReLoginPacket>());
  EXPECT_TRUE(client->MustRelogin());
  Feed(101, {"1"});
  Feed(102, {"0"});
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcOpMustReLogin, CbcCheckSite, CbcRegSite}));
  EXPECT_TRUE(window.callbacks[1].replied);
  EXPECT_TRUE(window.callbacks[1].packetOk);
  EXPECT_FALSE(window.callbacks[2].packetOk);
}

// One failed request and what the client must do about it. The request is a factory because the
// timeout packet takes ownership of it, and because a row holding a unique_ptr could not be copied
// into the vector from its initializer list.
struct TimeoutCase {
  const char* name;
  std::function<std::unique_ptr<OutPacket>()> request;
  std::vector<int> codes;
  int extra;
  bool mustRelogin;
};

TEST_F(ClientTest, FailedRequests) {
  const std::vector<TimeoutCase> cases = {
      {"login server",
       [] { return std::make_unique<OutLoginServerPacket>("s"); },
       {CbcLoginServer},
       1,
       false},
      {"login",
       [] { return std::make_unique<OutLoginPacket>("s", "u", false, false, "1", "a", "p"); },
       {CbcLogin},
       1,
       false},
      // Its own event: no window takes it for a failed login.
      {"faq upload",
       [] { return std::make_unique<OutFAQUpPacket>("/tmp/f", nullptr); },
       {CbcFAQUpFailed},
       1,
       false},
      {"set guest", [] { return std::make_unique<OutSetGuestPacket>("g", "n"); }, {CbcAlert}, 0, false},
      {"keep-alive", [] { return std::make_unique<OutKeepalivePacket>(); }, {CbcOpMustReLogin}, 0, true},
      {"status", [] { return std::make_unique<OutStatusPacket>("busy"); }, {}, 0, false},
      {"visitor list", [] { return std::make_unique<OutVisitorListPacket>(); }, {}, 0, false},
      {"no request", [] { return std::unique_ptr<OutPacket>(); }, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.callbacks.clear();
    ClientModelAccess::MustRelogin(*client) = false;
    Feed(std::make_unique<InTimeoutPacket>(c.request()));
    EXPECT_EQ(window.Codes(), c.codes);
    if (!window.callbacks.empty()) {
      EXPECT_EQ(window.callbacks[0].extra, c.extra);
      EXPECT_FALSE(window.callbacks[0].replied);
    }
    EXPECT_EQ(client->MustRelogin(), c.mustRelogin);
  }
}

TEST_F(ClientTest, FailedRequestsCarryWhyTheExchangeFailed) {
  Feed(std::make_unique<InTimeoutPacket>(
      std::make_unique<OutLoginPacket>("s", "u", false, false, "1", "a", "p"), NetDetail::ProxyAuthRefused));
  Feed(std::make_unique<InTimeoutPacket>(std::make_unique<OutFAQUpPacket>("/tmp/f", nullptr),
                                         NetDetail::ProxyUnreachable));
  ASSERT_EQ(window.Codes(), (std::vector<int>{CbcLogin, CbcFAQUpFailed}));
  EXPECT_EQ(window.callbacks[0].detail, NetDetail::ProxyAuthRefused);
  EXPECT_EQ(window.callbacks[1].detail, NetDetail::ProxyUnreachable);
}

TEST_F(ClientTest, FailedGuestRenameAlertsWithItsText) {
  Feed(std::make_unique<InTimeoutPacket>(std::make_unique<OutSetGuestPacket>("g", "n")));
  ASSERT_EQ(window.callbacks.size(), 1u);
  // The callback brings its own message, so a window can show it without knowing which request
  // failed.
  EXPECT_EQ(window.callbacks[0].text, "修改备注姓名失败");
}

TEST_F(ClientTest, FailedMessageNoticeGoesToTheChattingVisitor) {
  Visitor& ended = AddChatting("v1", VisitorChatEnded);
  Visitor& chatting = AddChatting("v1", VisitorChatMine);
  chatting.typingText = "typing";
  Feed(std::make_unique<InTimeoutPacket>(std::make_unique<OutSendMsgPacket>("v1", "r", "<DIV>hello</DIV>")));
  EXPECT_TRUE(ended.CurrentChat()->transcript.empty());
  ASSERT_EQ(chatting.CurrentChat()->transcript.size(), 1u);
  EXPECT_EQ(chatting.CurrentChat()->transcript[0],
            "<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“hello”发送失败<br/></div>");
  EXPECT_EQ(chatting.unreadCount, 1);
  EXPECT_TRUE(chatting.typingText.empty());
  ASSERT_EQ(window.Codes(), std::vector<int>{CbcMsgSendFailed});
  EXPECT_EQ(window.callbacks[0].visitor, &chatting);

  // A visitor no longer chatting with this operator gets no notice.
  window.callbacks.clear();
  chatting.state = VisitorChatOthers;
  Feed(std::make_unique<InTimeoutPacket>(std::make_unique<OutSendMsgPacket>("v1", "r", "<DIV>again</DIV>")));
  EXPECT_EQ(chatting.CurrentChat()->transcript.size(), 1u);
  EXPECT_TRUE(window.callbacks.empty());
}

}  // namespace
}  // namespace velquor::test
