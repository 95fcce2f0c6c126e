#include "protocol/out_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/clock.h"

namespace velquor {
namespace {

class FixedClock : public Clock {
 public:
  // The clock reports local seconds, while the stamp in a URL is 28800 seconds (eight hours) less:
  // 1700028800 - 28800 = 1700000000. Dropping the shift or applying it twice would show in every
  // expected URL.
  int64_t NowLocalSeconds() const override { return 1700028800; }
};

// Every URL ends with t=1700000000; each test starts from the GB18030 default.
class OutPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture hands over a plain pointer to its own member, so the clock has to stay installed
    // no longer than the fixture lives.
    SetRequestClock(&clock_);
    OutPacket::SetDefaultUtf8(false);
  }
  void TearDown() override {
    // Null brings back the system clock before clock_ is destroyed; without this, a later test
    // would read a dead object.
    SetRequestClock(nullptr);
    OutPacket::SetDefaultUtf8(false);
  }
  FixedClock clock_;
};

using Strings = std::vector<std::string>;

TEST_F(OutPacketTest, Catalogue) {
  struct Case {
    std::function<std::unique_ptr<OutPacket>()> make;
    int code;
    int method;
    int attempts;
    std::string url;
    Strings params;
    Strings files;
  } cases[] = {
      {[] { return std::make_unique<OutLoginServerPacket>("s 1"); },
       501,
       0,
       10,
       "/c/alogin.php?action=loginserver&site=s%201&t=1700000000",
       {"site=s%201"},
       {}},
      {[] { return std::make_unique<OutFAQFromUrlPacket>("/faq/7.xml", "/tmp/7.xml"); },
       503,
       3,
       3,
       "/faq/7.xml?t=1700000000",
       {},
       {}},
      {[] { return std::make_unique<OutFAQUpPacket>("/tmp/我的 faq.xml", nullptr); },
       504,
       2,
       3,
       "/c/acannedxml.php?action=save_canned&&t=1700000000",
       {},
       {"faqfile=/tmp/我的 faq.xml"}},
      {[] { return std::make_unique<OutFAQRefreshPacket>(); },
       505,
       0,
       3,
       "/c/afaqrefresh.php?t=1700000000",
       {},
       {}},
      {[] { return std::make_unique<OutSendMsgPacket>("v1", "r1", "a b"); },
       507,
       0,
       10,
       "/c/asendmsg.php?vid=v1&rid=r1&msg=a%20b&t=1700000000",
       {"vid=v1", "rid=r1", "msg=a%20b"},
       {}},
      {[] { return std::make_unique<OutStatusPacket>("busy"); },
       508,
       0,
       3,
       "/c/asetstatus.php?action=busy&t=1700000000",
       {"action=busy"},
       {}},
      {[] { return std::make_unique<OutSetGuestPacket>("g1", "a&b"); },
       509,
       0,
       3,
       "/c/asetguest.php?guestid=g1&name=a%26b&t=1700000000",
       {"guestid=g1", "name=a%26b"},
       {}},
      {[] { return std::make_unique<OutInvitePacket>("1.2.3.4", "v1"); },
       511,
       0,
       3,
       "/c/ainvite.php?vid=v1&t=1700000000",
       {"vid=v1"},
       {}},
      {[] { return std::make_unique<OutInitialChatPacket>("1.2.3.4", "v1"); },
       511,
       0,
       3,
       "/c/ainitialchat.php?vid=v1&t=1700000000",
       {"vid=v1"},
       {}},
      {[] { return std::make_unique<OutSendTypingPacket>("s1", "x=y", true); },
       512,
       0,
       1,
       "/c/atyping.php?sid=s1&sessionid=x%3Dy&istyping=1&t=1700000000",
       {"sid=s1", "sessionid=x%3Dy", "istyping=1"},
       {}},
      {[] { return std::make_unique<OutSendTypingPacket>("s1", "s", false); },
       512,
       0,
       1,
       "/c/atyping.php?sid=s1&sessionid=s&istyping=0&t=1700000000",
       {"sid=s1", "sessionid=s", "istyping=0"},
       {}},
      {[] { return std::make_unique<OutSendFilePacket>("v1", "r+1", "/tmp/a b.png", nullptr); },
       513,
       2,
       3,
       "/c/asendfile.php?&t=1700000000",
       {"vid=v1", "rid=r%2B1"},
       {"file=/tmp/a b.png"}},
      {[] { return std::make_unique<OutVisitorListPacket>(); },
       514,
       0,
       3,
       "/c/avisitorlist.php?t=1700000000",
       {},
       {}},
      {[] { return std::make_unique<OutKeepalivePacket>(); }, 515, 0, 3, "/c/a.php?t=1700000000", {}, {}},
      {[] { return std::make_unique<OutUrlPacket>("/c/x.php?a=1"); },
       516,
       0,
       3,
       "/c/x.php?a=1&t=1700000000",
       {},
       {}},
      {[] { return std::make_unique<OutCloseChatPacket>("v1", "r1"); },
       0,
       0,
       3,
       "/c/aclose.php?vid=v1&rid=r1&t=1700000000",
       {"vid=v1", "rid=r1"},
       {}},
      {[] { return std::make_unique<OutBlockIPPacket>("1.2.3.4"); },
       0,
       0,
       3,
       "/c/ablockip.php?block=1&ip=1.2.3.4&t=1700000000",
       {"block=1", "ip=1.2.3.4"},
       {}},
      {[] { return std::make_unique<OutAllowIPPacket>("1.2.3.4"); },
       0,
       0,
       3,
       "/c/ablockip.php?block=0&ip=1.2.3.4&t=1700000000",
       {"block=0", "ip=1.2.3.4"},
       {}},
      {[] { return std::make_unique<OutRequestPacket>("accept", "acc#1", "r1", "1001", "op7", "site 9"); },
       0,
       0,
       3,
       "/c/arequest.php?action=accept&acc=acc%231&rid=r1&oplogin=1001&opid=op7&site=site%209&t=1700000000",
       {"action=accept", "acc=acc%231", "rid=r1", "oplogin=1001", "opid=op7", "site=site%209"},
       {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<OutPacket> p = c.make();
    SCOPED_TRACE(c.url);
    EXPECT_EQ(p->code, c.code);
    EXPECT_EQ(p->method, c.method);
    EXPECT_EQ(p->attempts, c.attempts);
    EXPECT_EQ(p->BuildUrl(), c.url);
    EXPECT_EQ(p->GetParams(), c.params);
    EXPECT_EQ(p->GetFiles(), c.files);
  }
}

TEST_F(OutPacketTest, LoginUrlValuesAlwaysGoAsGb18030) {
  // UTF-8 is made the default here so that the GB18030 bytes in the path can't come from the
  // session's setting: 站 must still go out as %D5%BE, not as its three UTF-8 bytes.
  OutPacket::SetDefaultUtf8(true);
  OutLoginPacket login("站点1", "客服 1", false, false, "1.0", "velquor", "密&码");
  EXPECT_EQ(login.code, 502);
  EXPECT_EQ(login.method, OutPacket::kPost);
  EXPECT_EQ(login.attempts, 10);
  EXPECT_EQ(login.path,
            "/c/alogin.php?action=login&site=%D5%BE%B5%E31&user=%BF%CD%B7%FE%201&app=velquor&ver=1.0&hide=0");
  // The password stays out of the URL and follows the session's code page in the body.
  EXPECT_EQ(login.BuildUrl(), login.path + "&t=1700000000");
  EXPECT_EQ(login.GetParams(), Strings{"pass=%E5%AF%86%26%E7%A0%81"});

  OutPacket::SetDefaultUtf8(false);
  // With both flags set the path has hide=1 and gains trace=1 at its end; with both clear it has
  // hide=0 and no trace entry at all. The version is passed before the application name but comes
  // after it in the URL.
  OutLoginPacket traced("s", "u", true, true, "1.0", "v", "密");
  EXPECT_EQ(traced.path, "/c/alogin.php?action=login&site=s&user=u&app=v&ver=1.0&hide=1&trace=1");
  EXPECT_EQ(traced.GetParams(), Strings{"pass=%C3%DC"});
}

TEST_F(OutPacketTest, ValuesFollowTheCodePageTakenAtConstruction) {
  // Built before the default changes and read after it: a packet keeps the code page it started
  // with, so 中 stays two bytes (%D6%D0) here and is three (%E4%B8%AD) in the second packet.
  OutStatusPacket gb("中文 &=+");
  OutPacket::SetDefaultUtf8(true);
  OutStatusPacket utf8("中文 &=+");
  EXPECT_FALSE(gb.utf8);
  EXPECT_TRUE(utf8.utf8);
  EXPECT_EQ(gb.GetParams(), Strings{"action=%D6%D0%CE%C4%20%26%3D%2B"});
  EXPECT_EQ(utf8.GetParams(), Strings{"action=%E4%B8%AD%E6%96%87%20%26%3D%2B"});

  OutPacket raw;
  // The default is UTF-8 by now, so the code page is set by hand. A raw entry is converted to that
  // code page but not percent-encoded: the space and the "=" stay as they are.
  raw.utf8 = false;
  raw.AddRawParam("k", "中 =");
  EXPECT_EQ(raw.GetParams(), Strings{"k=\xD6\xD0 ="});
}

TEST_F(OutPacketTest, LongMessagesGoAsPost) {
  // path (16) + "vid=v" and "rid=r" (5 + 2 each) + "msg=" (4 + 2) = 36 before the message text.
  struct Case {
    size_t textLength;
    // 36 + 1964 = 2000 still goes as GET, and 36 + 1965 = 2001 is the first length to go as POST.
    int method;
  } cases[] = {{1964, OutPacket::kGet}, {1965, OutPacket::kPost}, {5000, OutPacket::kPost}};
  for (const auto& c : cases) {
    const std::string text(c.textLength, 'x');
    OutSendMsgPacket p("v", "r", text);
    EXPECT_EQ(p.method, c.method) << c.textLength;
    EXPECT_EQ(p.GetParams(), (Strings{"vid=v", "rid=r", "msg=" + text}));
    EXPECT_EQ(p.msg, text);
    // As POST the entries leave the URL, and only the bare path and the stamp remain. GetParams
    // gives the same list for both methods.
    if (c.method == OutPacket::kPost) {
      EXPECT_EQ(p.BuildUrl(), "/c/asendmsg.php?&t=1700000000");
    }
  }
  // The length counts the entries as sent: a Chinese character is six characters once encoded.
  std::string chinese;
  // 327 characters make 327 * 6 = 1962, plus 36 is 1998 and fits; one more gives 2004 and passes
  // the limit of 2000. Counting the unencoded text would leave both far below it.
  for (int i = 0; i < 327; ++i) chinese += "中";
  EXPECT_EQ(OutSendMsgPacket("v", "r", chinese).method, OutPacket::kGet);
  EXPECT_EQ(OutSendMsgPacket("v", "r", chinese + "中").method, OutPacket::kPost);
}

// Not a fixture test, because SetUp would install the constant clock.
TEST(RequestClock, SystemStampIsLocalWallClock) {
  SetRequestClock(nullptr);
  const int64_t now = SystemClock().NowLocalSeconds();
  OutKeepalivePacket p;
  const std::string url = p.BuildUrl();
  const int64_t stamp = std::stoll(url.substr(url.find("t=") + 2));
  // The two clock readings may fall in different seconds, hence the tolerance of two.
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(now - 28800), 2.0);
}

}  // namespace
}  // namespace velquor
