#include "protocol/in_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/packets.h"

namespace velquor {
namespace {

using test::JoinItems;

// Repeats a whole string, which the fill constructor of std::string cannot do for a character of
// several UTF-8 bytes.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The content is often a temporary that is gone by the next statement, while tests read the fields
// later. Fields that are string views must therefore not point into this argument.
template <typename T>
T Make(const std::string& content) {
  return T(static_cast<int>(content.size()), 0, content);
}

// The leading "1" selects the long layout of 14 items. The twelfth, "9", reaches no field checked
// here, and the last two are the flags utf8 and memberInfo.
TEST(InLoginPacket, SuccessReadsEveryItem) {
  const std::string content = JoinItems(
      {"1", "sid", "acc", "site1", "op7", "1001", "小王", "1", "/faq/7.xml", "3", "2000", "9", "1", "0"});
  auto p = Make<InLoginPacket>(content);
  EXPECT_EQ(p.pcmd, 104);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.sessionId, "sid");
  EXPECT_EQ(p.accountRef, "acc");
  EXPECT_EQ(p.site, "site1");
  EXPECT_EQ(p.opid, "op7");
  EXPECT_EQ(p.oplogin, "1001");
  EXPECT_EQ(p.opname, "小王");
  EXPECT_TRUE(p.isAdmin);
  EXPECT_EQ(p.faqUrl, "/faq/7.xml");
  EXPECT_EQ(p.leaveMsgCount, 3);
  EXPECT_EQ(p.pushPause, 2000);
  EXPECT_TRUE(p.utf8);
  EXPECT_FALSE(p.memberInfo);
  EXPECT_EQ(p.pcontent, content);
}

// A leading "0" selects the short layout of result, message and address, so the second item
// becomes the message and sessionId stays empty.
TEST(InLoginPacket, FailureReadsMessageAndUrl) {
  auto p = Make<InLoginPacket>(JoinItems({"0", "密码错误", ""}));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.message, "密码错误");
  EXPECT_EQ(p.url, "");
  EXPECT_EQ(p.sessionId, "");
}

// The "x" is the twelfth item, the same position that holds "9" in the success case. It is
// converted even though no field shows it, so bad text there fails the whole packet.
TEST(InLoginPacket, UnusedNumericItemMustStillBeANumber) {
  EXPECT_THROW(
      Make<InLoginPacket>(JoinItems({"1", "s", "a", "b", "c", "d", "e", "0", "f", "1", "2", "x", "0", "0"})),
      ConversionError);
}

// The content is compared as a whole with "1", neither parsed as a number nor matched as a prefix,
// so "1 " and "11" both count as failure.
TEST(InPacket, WholeContentFlags) {
  struct Case {
    const char* content;
    bool ok;
  } cases[] = {{"1", true}, {"", false}, {"0", false}, {"1 ", false}, {"11", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Make<InCheckSitePacket>(c.content).ok, c.ok) << c.content;
    EXPECT_EQ(Make<InRegSitePacket>(c.content).ok, c.ok) << c.content;
  }
}

// Below the threshold realServer is "0" whatever was sent: seven bytes give "0", while eight give
// the content itself.
TEST(InLoginServerPacket, EightBytesOrMoreIsTheServer) {
  struct Case {
    const char* content;
    bool ok;
    const char* realServer;
  } cases[] = {{"0", false, "0"},
               {"", false, "0"},
               {"1234567", false, "0"},
               {"12345678", true, "12345678"},
               {"http://s2.example", true, "http://s2.example"},
               // Counted in the service's bytes: three Chinese characters are 6 bytes there (9 in UTF-8),
               // four are 8.
               {"服务器", false, "0"},
               {"服务主机", true, "服务主机"}};
  for (const auto& c : cases) {
    auto p = Make<InLoginServerPacket>(c.content);
    EXPECT_EQ(p.ok, c.ok) << c.content;
    EXPECT_EQ(p.realServer, c.realServer) << c.content;
  }
}

// The flag is read as a number and anything but zero turns escaping on, so "2" and "-1" act like
// "1".
TEST(InVisitorMsgPacket, EscapeFlagEscapesTheMessage) {
  struct Case {
    const char* escape;
    const char* msg;
    bool escaped;
    const char* expected;
  } cases[] = {{"0", "<b>", false, "<b>"},
               {"1", "<b>", true, "&lt;b&gt;"},
               {"2", "a&b", true, "a&amp;b"},
               {"-1", "<i>", true, "&lt;i&gt;"}};
  for (const auto& c : cases) {
    auto p = Make<InVisitorMsgPacket>(JoinItems({"v1", "1700000000", c.escape, c.msg}));
    EXPECT_EQ(p.vid, "v1");
    EXPECT_EQ(p.escape, c.escaped) << c.escape;
    EXPECT_EQ(p.msg, c.expected) << c.escape;
  }
}

TEST(InVisitorMsgPacket, ConstructionIsLogged) {
  test::LogCapture capture;
  Make<InVisitorMsgPacket>(JoinItems({"v1", "0", "0", "x"}));
  EXPECT_TRUE(capture.Contains("InPacket", "InVisitorMsgPacket"));
}

TEST(InVisitorChatContentPacket, TranscriptIsUrlDecoded) {
  auto p = Make<InVisitorChatContentPacket>(JoinItems({"x", "y", "sess", "a%20b+c", "1700000000"}));
  EXPECT_EQ(p.sessionid, "sess");
  EXPECT_EQ(p.transcript, "a b c");
  // 1700000000 is 22:13:20 on 14 November in UTC; the service clock runs eight hours ahead, which
  // moves the result to the next day.
  EXPECT_EQ(p.time.Format(), "2023-11-15 06:13:20");
  // A cut-off escape keeps the text as sent instead of failing the reply.
  EXPECT_EQ(Make<InVisitorChatContentPacket>(JoinItems({"", "", "s", "50%"})).transcript, "50%");
}

// The fifth item is the guest's id when the type is 1 but the rid when it is 2, and the items
// after it shift accordingly. For type 2 the trailing "x" must not end up in callInfo.
TEST(InVisitorCallPacket, TypeDecidesTheLayout) {
  auto request = Make<InVisitorCallPacket>(
      JoinItems({"1", "-", "v1", "sess", "g1", "r1", "1700000000", "客人", "info"}));
  EXPECT_EQ(request.type, 1);
  EXPECT_EQ(request.vid, "v1");
  EXPECT_EQ(request.sessionid, "sess");
  EXPECT_EQ(request.guestid, "g1");
  EXPECT_EQ(request.rid, "r1");
  EXPECT_EQ(request.time.ServiceCount(), 1700000000);
  EXPECT_EQ(request.guestname, "客人");
  EXPECT_EQ(request.callInfo, "info");

  auto invite =
      Make<InVisitorCallPacket>(JoinItems({"2", "-", "v1", "sess", "r2", "1700000000", "op9", "老李", "x"}));
  EXPECT_EQ(invite.type, 2);
  EXPECT_EQ(invite.rid, "r2");
  EXPECT_EQ(invite.opid, "op9");
  EXPECT_EQ(invite.opname, "老李");
  EXPECT_EQ(invite.guestid, "");
  EXPECT_EQ(invite.callInfo, "");
}

TEST(InVisitorPackets, ItemsLandInTheirFields) {
  auto add = Make<InVisitorAddPacket>(JoinItems(
      {"v1", "1.2.3.4", "1700000000", "g", "gn", "北京", "首页", "http://a/", "http://r/", "baidu", "词"}));
  EXPECT_EQ(add.ip, "1.2.3.4");
  EXPECT_EQ(add.region, "北京");
  EXPECT_EQ(add.pageTitle, "首页");
  EXPECT_EQ(add.pageUrl, "http://a/");
  EXPECT_EQ(add.refer_url, "http://r/");
  EXPECT_EQ(add.keyvalue, "词");

  // Each value names its own position, so a field holding "f13" was read from item 13. Item 1 is
  // the time and must be numeric, or the constructor would throw.
  std::vector<std::string> chatItems;
  for (int i = 0; i < 16; ++i) chatItems.push_back(i == 1 ? "1700000000" : "f" + std::to_string(i));
  auto chat = Make<InVisitorChatPacket>(JoinItems(chatItems));
  EXPECT_EQ(chat.rid, "f2");
  EXPECT_EQ(chat.guestname, "f13");
  EXPECT_EQ(chat.pageTitle, "f14");
  EXPECT_EQ(chat.guestextra, "f15");

  auto transfer =
      Make<InVisitorTransferPacket>(JoinItems({"v", "r", "o", "ol", "on", "1700000000", "<p>t</p>"}));
  EXPECT_EQ(transfer.oplogin, "ol");
  EXPECT_EQ(transfer.transcript, "<p>t</p>");

  auto left = Make<InVisitorLeftPacket>(JoinItems({"v1,v22", "1700000000"}));
  EXPECT_TRUE(left.NamesVisitor("v22"));
  EXPECT_TRUE(left.NamesVisitor("v2"));  // a substring counts, as the service's list format implies
  EXPECT_FALSE(left.NamesVisitor("v3"));
  // A plain substring search finds the empty string in every list, so an empty id has to be
  // refused separately.
  EXPECT_FALSE(left.NamesVisitor(""));

  EXPECT_EQ(Make<InVisitorAllPacket>(JoinItems({"<vs/>", "ignored"})).xml, "<vs/>");
  // Items after the last one a packet reads end the one before them and are never converted.
  auto msg = Make<InVisitorMsgPacket>(JoinItems({"v1", "1700000000", "0", "hi", "not a number", ""}));
  EXPECT_EQ(msg.msg, "hi");
  EXPECT_EQ(Make<InVisitorEndChatPacket>(JoinItems({"v1", "1700000000", "x"})).vid, "v1");
  // An empty last item is present, not missing.
  EXPECT_EQ(Make<InVisitorMsgPacket>(JoinItems({"v1", "1700000000", "1", ""})).msg, "");
  // The hour is 6 because the time is shown on the service clock; in UTC it would be 22.
  EXPECT_EQ(Make<InOpLoginPacket>(JoinItems({"op", "s", "1700000000"})).loginTime.Hour(), 6);
}

// A field is cut by what it would take in GB18030, at a character boundary, so that the cut text is still
// the start of what was sent.
TEST(InVisitorPackets, OversizedFieldsAreCutAtACharacterBoundary) {
  const size_t limit = kMaxVisitorFieldBytes;
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // Sizes in UTF-8 and GB18030 differ in both directions here. The 2048 Chinese characters kept
  // take 6144 UTF-8 bytes, above the limit, while the 1100 four-byte ones take only 2200 yet count
  // as 4400 and are cut to 1024.
  const std::vector<Case> cases = {
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"one byte over", std::string(limit + 1, 'a'), std::string(limit, 'a')},
      // Two GB18030 bytes per character: 2048 of them fill the limit.
      {"chinese", Repeat("中", 5000), Repeat("中", kMaxVisitorFieldBytes / 2)},
      // Four GB18030 bytes for a character of two UTF-8 bytes.
      {"four-byte", Repeat("\u00A2", 1100), Repeat("\u00A2", kMaxVisitorFieldBytes / 4)},
      // The last character would straddle the limit: it goes whole.
      {"straddling", std::string(limit - 1, 'a') + "中文", std::string(limit - 1, 'a')},
  };
  for (const Case& c : cases) {
    // The third item is the time and stays a number; the ten text items all get the same text, so
    // one loop can check every field against the same expected cut.
    auto add = Make<InVisitorAddPacket>(JoinItems(
        {c.text, c.text, "1700000000", c.text, c.text, c.text, c.text, c.text, c.text, c.text, c.text}));
    for (const std::string_view* field :
         {&add.vid, &add.ip, &add.guestid, &add.guestname, &add.region, &add.pageTitle, &add.pageUrl,
          &add.refer_url, &add.keyname, &add.keyvalue})
      EXPECT_EQ(*field, c.kept) << c.name;
  }
}

// Chat texts and the list of departed visitors are not fields: they reach the model as sent.
TEST(InVisitorPackets, ChatTextsAndDepartureListsAreNotCut) {
  const std::string big(3 * kMaxVisitorFieldBytes, 'm');
  EXPECT_EQ(Make<InVisitorMsgPacket>(JoinItems({"v", "1700000000", "0", big})).msg, big);
  EXPECT_EQ(
      Make<InVisitorTransferPacket>(JoinItems({"v", "r", "o", "ol", "on", "1700000000", big})).transcript,
      big);
  EXPECT_EQ(Make<InVisitorLeftPacket>(JoinItems({big, "1700000000"})).vids, big);
  // By contrast, all text items of this packet are fields and do get cut. The letter m takes one
  // byte in either encoding, so each must end up at exactly the limit.
  auto chat = Make<InVisitorChatPacket>(
      JoinItems({big, "1700000000", big, big, big, big, big, big, big, big, big, big, big, big, big, big}));
  for (const std::string_view* field :
       {&chat.vid, &chat.rid, &chat.opid, &chat.oplogin, &chat.opname, &chat.ip, &chat.region, &chat.pageUrl,
        &chat.refer_url, &chat.keyname, &chat.keyvalue, &chat.guestid, &chat.guestname, &chat.pageTitle,
        &chat.guestextra})
    EXPECT_EQ(field->size(), kMaxVisitorFieldBytes);
}

// Items are cut a block of bytes at a time: a separator at any offset in a block, or in the bytes after the
// last whole block, ends its item there; items past the last one read stay unread.
TEST(InPacket, ItemsEndAtEverySeparatorOffset) {
  // Item k has (k * 5 + shift) % 19 bytes: with shift 0, item 3 has 15 and item 4 has 20 % 19 = 1.
  // Over the shifts every item takes each length from 0 to 18, empty ones included, which moves
  // the separators through all block offsets.
  for (size_t shift = 0; shift < 20; ++shift) {
    std::vector<std::string> items;
    for (size_t k = 0; k < 16; ++k)
      items.push_back(std::string((k * 5 + shift) % 19, static_cast<char>('a' + k)));
    items[1] = "1700000000";
    // This seventeenth item lies past the last one read; if the splitter ran on, its text would
    // show up in guestextra.
    items.push_back("not read");
    const std::string content = JoinItems(items);
    auto chat = Make<InVisitorChatPacket>(content);
    // Index 1 belongs to the time, which is not a text field. The repeated vid only fills that
    // slot so that fields[k] matches items[k], and the loop skips it.
    const std::string_view* fields[] = {&chat.vid,     &chat.vid,       &chat.rid,       &chat.opid,
                                        &chat.oplogin, &chat.opname,    &chat.ip,        &chat.region,
                                        &chat.pageUrl, &chat.refer_url, &chat.keyname,   &chat.keyvalue,
                                        &chat.guestid, &chat.guestname, &chat.pageTitle, &chat.guestextra};
    for (size_t k = 0; k < 16; ++k) {
      if (k == 1) continue;
      EXPECT_EQ(*fields[k], items[k]) << "shift " << shift << " item " << k;
    }
    EXPECT_EQ(chat.time.ServiceCount(), 1700000000) << shift;
    // A content that ends with the last item read.
    auto add =
        Make<InVisitorAddPacket>(JoinItems({items[0], items[2], "1700000000", items[3], items[4], items[5],
                                            items[6], items[7], items[8], items[9], items[10]}));
    // This is the eleventh and last item, so it is ended by the end of the content and not by a
    // separator.
    EXPECT_EQ(add.keyvalue, items[10]) << shift;
    EXPECT_EQ(add.refer_url, items[8]) << shift;
  }
}

TEST(InPacket, MissingItemsReadAsEmptyZeroOrNoTime) {
  auto add = Make<InVisitorAddPacket>("v1");
  EXPECT_EQ(add.vid, "v1");
  // A missing time is null, but a time item that is present and empty is a conversion error, as
  // the numeric cases below show.
  EXPECT_TRUE(add.time.IsNull());
  EXPECT_EQ(add.keyvalue, "");
  EXPECT_EQ(Make<InLeaveMsgPacket>("").count, 0);
  auto call = Make<InVisitorCallPacket>("");
  EXPECT_EQ(call.type, 0);
  EXPECT_EQ(call.rid, "");
}

TEST(InPacket, NumericItemsThatAreNotNumbersThrow) {
  // Wrapping each packet in a lambda delays its construction until EXPECT_THROW calls it;
  // otherwise the first exception would escape while the list is being built.
  const std::vector<std::function<void()>> cases = {
      [] {
        Make<InVisitorAddPacket>(JoinItems({"v", "ip", "12a"}));
      },
      [] {
        Make<InVisitorAddPacket>(JoinItems({"v", "ip", ""}));
      },
      [] {
        Make<InVisitorMsgPacket>(JoinItems({"v", "1", "yes", "m"}));
      },
      [] { Make<InLeaveMsgPacket>("3.5"); },
      [] { Make<InLeaveMsgPacket>("99999999999"); },
      [] { Make<InVisitorCallPacket>(JoinItems({"one"})); },
      [] {
        Make<InVisitorEndChatPacket>(JoinItems({"v", "9223372036854775807"}));
      },
      [] {
        Make<InOpLoginPacket>(JoinItems({"o", "s", "-99999999999999"}));
      },
  };
  // Being numeric is not enough: "99999999999" is too large for the count, and the last two times
  // lie outside the range ServiceTime can hold. All of them must surface as ConversionError.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_THROW(cases[i](), ConversionError) << "case " << i;
  // One leading space and a minus sign are accepted, so the count can be negative.
  EXPECT_EQ(Make<InLeaveMsgPacket>(" -4").count, -4);
}

// Runs of digits are read several at a time: every length reads whole, and a byte that is not a digit
// anywhere in the run refuses it.
TEST(InPacket, NumbersAreReadWholeAtEveryLength) {
  for (size_t length = 1; length <= 20; ++length) {
    std::string digits;
    for (size_t k = 0; k < length; ++k) digits += static_cast<char>('9' - (k * 7) % 10);
    const std::string padded = std::string(20 - length, '0') + digits;
    if (length <= 9) {
      EXPECT_EQ(Make<InLeaveMsgPacket>(digits).count, std::stoi(digits)) << digits;
    } else {
      EXPECT_THROW(Make<InLeaveMsgPacket>(digits), ConversionError) << digits;
    }
    if (length <= 11) {
      EXPECT_EQ(Make<InVisitorEndChatPacket>(JoinItems({"v", digits})).time.ServiceCount(),
                std::stoll(digits));
      EXPECT_EQ(Make<InVisitorEndChatPacket>(JoinItems({"v", padded})).time.ServiceCount(),
                std::stoll(digits));
    } else {
      EXPECT_THROW(Make<InVisitorEndChatPacket>(JoinItems({"v", digits})), ConversionError) << digits;
    }
    for (size_t at = 0; at < length; ++at) {
      for (const char stray : {'/', ':', ' ', '\xfa', '\0'}) {
        std::string bad = digits;
        bad[at] = stray;
        // A blank before the digits is allowed, as is a sign.
        if (stray == ' ' && (at == 0 || bad.find_first_not_of(' ') > at)) continue;
        EXPECT_THROW(Make<InVisitorEndChatPacket>(JoinItems({"v", bad})), ConversionError)
            << length << " at " << at << " " << static_cast<int>(stray);
      }
    }
  }
}

TEST(InPacket, InternalPacketsOwnTheirRequest) {
  auto request = std::make_unique<OutKeepalivePacket>();
  // The address is noted before the move, since request is null afterwards and could no longer
  // prove that the packet holds the same object.
  OutPacket* raw = request.get();
  InTimeoutPacket timeout(std::move(request));
  EXPECT_EQ(timeout.pcmd, 3);
  EXPECT_EQ(timeout.request.get(), raw);

  InDownFilePacket down(true, std::make_unique<OutFAQFromUrlPacket>("/faq/1.xml", "/tmp/1.xml"));
  EXPECT_EQ(down.pcmd, 124);
  EXPECT_TRUE(down.ok);
  EXPECT_EQ(down.request->localPath, "/tmp/1.xml");
}

// A service count is seconds since 1970 in UTC, shown 28800 seconds (eight hours) ahead. Count
// -28801 thus becomes -1 on the wall clock, one second before 1970. The limits apply to wall-clock
// seconds, which is why the extreme counts subtract 28800.
TEST(ServiceTime, KeepsTheServiceWallClock) {
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {{0, "1970-01-01 08:00:00"},
               {-28801, "1969-12-31 23:59:59"},
               {1700000000, "2023-11-15 06:13:20"},
               {951753600, "2000-02-29 00:00:00"},
               {ServiceTime::kMaxSeconds - 28800, "9999-12-31 23:59:59"},
               {ServiceTime::kMinSeconds - 28800, "0001-01-01 00:00:00"}};
  for (const auto& c : cases) {
    ServiceTime t = ServiceTime::FromServiceCount(c.count);
    EXPECT_EQ(t.Format(), c.text) << c.count;
    EXPECT_EQ(t.ServiceCount(), c.count);
  }
  ServiceTime t = ServiceTime::FromWallClock(2024, 2, 29, 23, 5, 9);
  EXPECT_EQ(t.Format(), "2024-02-29 23:05:09");
  EXPECT_EQ(t.Year(), 2024);
  EXPECT_EQ(t.Month(), 2);
  EXPECT_EQ(t.Day(), 29);
  EXPECT_EQ(t.Minute(), 5);
  EXPECT_EQ(t.Second(), 9);
  // As a service count this lands 28800 seconds past the last second of year 9999, so it must be
  // refused.
  EXPECT_THROW(ServiceTime::FromServiceCount(ServiceTime::kMaxSeconds), std::out_of_range);
}

}  // namespace
}  // namespace velquor
