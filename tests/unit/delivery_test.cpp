// The delivery of the operator's messages, 重发, and what an outage and the re-login after it keep.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/session_fixture.h"

namespace velquor::test {
namespace {

struct DeliveryWindow : ClientObserver {
  void OnMessageDelivery(const MessageDeliveryEvent& e) override {
    states.push_back(e.state);
    marks.emplace_back(e.mark);
  }
  void OnConnection(const ConnectionEvent& e) override { connection.push_back(e.interrupted); }
  void OnReconnected(const ReconnectedEvent& e) override {
    reconnected.emplace_back(e.endedChats.begin(), e.endedChats.end());
  }
  std::vector<DeliveryState> states;
  std::vector<std::string> marks;
  std::vector<bool> connection;
  std::vector<std::vector<std::string>> reconnected;
};

std::string VisitorElement(const std::string& vid, const std::string& rid = "",
                           const std::string& opid = "") {
  return "<v vid='" + vid + "' t='1700000000' x='' ip='1.1.1." + vid +
         "' r='上海' u='http://s/p' ti='首页' ref='' kn='' kv='' gid='' gn='' rid='" + rid + "' opid='" +
         opid + "' ol='kf' on='小张' ct='1700000100' ge=''/>";
}

class Delivery : public SessionFixture {
 protected:
  Delivery() { client->RegisterWindow(&seen); }

  // The last request sent, as the message it carries.
  const OutSendMsgPacket& LastMessage() const {
    auto* msg = dynamic_cast<const OutSendMsgPacket*>(net->sent.back().get());
    EXPECT_NE(msg, nullptr);
    return *msg;
  }
  size_t MessagesSent() const {
    size_t n = 0;
    for (const auto& p : net->sent) n += p->code == kRequestSendMsg;
    return n;
  }
  std::unique_ptr<OutPacket> TakeLast() {
    std::unique_ptr<OutPacket> last = std::move(net->sent.back());
    net->sent.pop_back();
    return last;
  }
  void Fail(std::unique_ptr<OutPacket> request) {
    Feed(std::make_unique<InTimeoutPacket>(std::move(request)));
  }
  // The message fails after its retries; returns its mark.
  std::string SendAndFail(const Visitor& visitor, const std::string& html) {
    client->SendOperatorMessage(visitor, html);
    Fail(TakeLast());
    return seen.marks.back();
  }

  DeliveryWindow seen;
};

TEST_F(Delivery, TheMarkStaysUntilTheServiceAnswersAndNeverTravels) {
  Visitor& v = AddChatting("v1", VisitorChatMine);
  const std::string entry = client->SendOperatorMessage(v, "<P>hi</P>");
  ASSERT_EQ(v.CurrentChat()->transcript.size(), 1u);
  EXPECT_EQ(v.CurrentChat()->transcript[0], entry);
  EXPECT_NE(entry.find("<div class='inMsg sending' id='m"), std::string::npos);
  const OutSendMsgPacket& msg = LastMessage();
  EXPECT_EQ(msg.msg, "<P>hi</P>");
  EXPECT_EQ(msg.vid, "v1");
  EXPECT_EQ(msg.rid, "r-v1");
  EXPECT_EQ(msg.BuildUrl().find("sending"), std::string::npos);
  ASSERT_NE(msg.receipt, 0u);

  Feed(std::make_unique<InSentPacket>(msg.receipt));
  EXPECT_EQ(v.CurrentChat()->transcript[0].find("sending"), std::string::npos);
  EXPECT_EQ(v.CurrentChat()->transcript[0].rfind("<div class='inMsg' id='m", 0), 0u);
  EXPECT_EQ(seen.states, std::vector<DeliveryState>{DeliveryState::Delivered});
  // A receipt the book does not hold (a stale one, or twice) changes nothing.
  Feed(std::make_unique<InSentPacket>(msg.receipt));
  Feed(std::make_unique<InSentPacket>(msg.receipt + 100));
  EXPECT_EQ(seen.states.size(), 1u);
}

TEST_F(Delivery, FailureKeepsTheNoticeTextAndOffersOneResend) {
  Visitor& v = AddChatting("v1", VisitorChatMine);
  const std::string mark = SendAndFail(v, "<DIV>hello</DIV>");
  ASSERT_EQ(v.CurrentChat()->transcript.size(), 2u);
  EXPECT_NE(v.CurrentChat()->transcript[0].find("class='inMsg unsent'"), std::string::npos);
  const std::string& notice = v.CurrentChat()->transcript[1];
  EXPECT_EQ(notice.rfind("<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“hello”发送失败", 0), 0u);
  EXPECT_NE(notice.find("href='velquor://resend/" + mark + "'>重发</a>"), std::string::npos);
  EXPECT_EQ(window.Codes().back(), CbcMsgSendFailed);

  EXPECT_EQ(client->LastFailedMark(v), mark);
  const size_t before = MessagesSent();
  Client::ResendResult first = client->Resend(mark);
  EXPECT_EQ(first.refusal, ResendRefusal::None);
  EXPECT_EQ(first.visitor, &v);
  EXPECT_EQ(MessagesSent(), before + 1);
  EXPECT_EQ(LastMessage().msg, "<DIV>hello</DIV>");
  EXPECT_NE(LastMessage().receipt, 0u);
  ASSERT_EQ(v.CurrentChat()->transcript.size(), 3u);
  EXPECT_EQ(v.CurrentChat()->transcript[2], first.entry);
  EXPECT_NE(first.entry.find("inMsg sending"), std::string::npos);
  EXPECT_NE(v.CurrentChat()->transcript[1].find("class='resend done'"), std::string::npos);

  EXPECT_EQ(client->Resend(mark).refusal, ResendRefusal::Unknown);
  EXPECT_EQ(MessagesSent(), before + 1);
  EXPECT_EQ(client->LastFailedMark(v), "");
}

TEST_F(Delivery, ResendGoesOnlyToTheSameChatWhileItGoesOn) {
  struct Case {
    const char* name;
    void (*change)(Client& client, Visitor& v);
    ResendRefusal refusal;
  };
  const Case cases[] = {
      {"chat ended", [](Client& c, Visitor& v) { SetVisitorState(c, &v, VisitorChatEnded); },
       ResendRefusal::ChatEnded},
      {"another operator's now", [](Client&, Visitor& v) { v.CurrentChat()->opid = "9"; },
       ResendRefusal::ChatEnded},
      {"a new chat", [](Client&, Visitor& v) { v.AddChat(2).rid = "r-new"; }, ResendRefusal::ChatEnded},
      {"re-logging in",
       [](Client& c, Visitor&) {
         InPacketList list;
         list.push_back(std::make_unique<InOpMustReLoginPacket>());
         c.ProcessPackets(list);
       },
       ResendRefusal::Offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visitor& v = AddChatting(std::string("v-") + c.name, VisitorChatMine);
    const std::string mark = SendAndFail(v, "<DIV>hello world</DIV>");
    c.change(*client, v);
    const size_t before = MessagesSent();
    EXPECT_EQ(client->Resend(mark).refusal, c.refusal);
    EXPECT_EQ(MessagesSent(), before);
  }
  EXPECT_EQ(client->Resend("m-forged").refusal, ResendRefusal::Unknown);
}

TEST_F(Delivery, OutageHoldsMessagesAndTheReloginKeepsChatsDraftsAndOrder) {
  Visitor& stays = AddChatting("1", VisitorChatMine);
  stays.CurrentChat()->rid = "r1";
  Visitor& ends = AddChatting("2", VisitorChatMine);
  ends.CurrentChat()->rid = "r2";
  client->SetDraft(stays, "<P>half a sentence</P>");

  // A message under way when the push poll fails, and one written afterwards.
  client->SendOperatorMessage(stays, "<P>first</P>");
  std::unique_ptr<OutPacket> inFlight = TakeLast();
  Feed(std::make_unique<InLinkPacket>(false));
  EXPECT_TRUE(client->ConnectionInterrupted());
  EXPECT_EQ(seen.connection, std::vector<bool>{true});
  const size_t before = MessagesSent();
  client->SendOperatorMessage(stays, "<P>second</P>");
  EXPECT_EQ(MessagesSent(), before);
  Fail(std::move(inFlight));
  // Failed because of the outage: no notice, it waits its turn.
  EXPECT_EQ(stays.CurrentChat()->transcript.size(), 2u);
  const std::vector<int> codes = window.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), int(CbcMsgSendFailed)), 0);
  ends.AddVisitorMsg("bye");

  // The keep-alive gives up, the console logs in again; the push coming back first ends nothing yet.
  Fail(std::make_unique<OutKeepalivePacket>());
  Feed(LoginAccepted{.sessionId = "s2", .opid = "7", .oplogin = "kf", .opname = "小张"});
  Feed(std::make_unique<InLinkPacket>(true));
  EXPECT_TRUE(client->ConnectionInterrupted());
  EXPECT_TRUE(seen.reconnected.empty());

  Feed(FullVisitorList{.xml = "<?xml version='1.0'?><list>" + VisitorElement("1", "r1", "7") +
                              VisitorElement("3") + "</list>"});
  EXPECT_FALSE(client->ConnectionInterrupted());
  EXPECT_EQ(seen.connection, (std::vector<bool>{true, false}));
  ASSERT_EQ(seen.reconnected.size(), 1u);
  EXPECT_EQ(seen.reconnected[0], std::vector<std::string>{"访客[1.2.3.4]"});

  // Both held messages went, in the order they were written, to the chat that goes on.
  ASSERT_EQ(MessagesSent(), before + 2);
  EXPECT_EQ(dynamic_cast<OutSendMsgPacket&>(*net->sent[net->sent.size() - 2]).msg, "<P>first</P>");
  EXPECT_EQ(LastMessage().msg, "<P>second</P>");
  EXPECT_EQ(LastMessage().rid, "r1");

  const Visitor* again = client->VisitorByVid("1");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->draftHtml, "<P>half a sentence</P>");
  ASSERT_NE(again->CurrentChat(), nullptr);
  EXPECT_EQ(again->CurrentChat()->transcript.size(), 2u);
  // The chat that ended meanwhile stays, with its transcript, among this operator's past chats.
  const Visitor* ended = client->VisitorByVid("2");
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->state, VisitorChatEnded);
  EXPECT_TRUE(ended->isMine);
  ASSERT_NE(ended->CurrentChat(), nullptr);
  EXPECT_EQ(ended->CurrentChat()->transcript.size(), 1u);
}

TEST_F(Delivery, AShortPushFailureEndsWithoutAReloginNotice) {
  Feed(std::make_unique<InLinkPacket>(false));
  Feed(std::make_unique<InLinkPacket>(false));
  Feed(std::make_unique<InLinkPacket>(true));
  EXPECT_EQ(seen.connection, (std::vector<bool>{true, false}));
  EXPECT_TRUE(seen.reconnected.empty());
  // Without an outage a failed message is the notice, as always.
  Visitor& v = AddChatting("v1", VisitorChatMine);
  SendAndFail(v, "<DIV>hello world</DIV>");
  EXPECT_EQ(window.Codes().back(), CbcMsgSendFailed);
}

TEST_F(Delivery, OpenConversationsCountChatsOfThisOperatorAndWaitingRequests) {
  AddChatting("a", VisitorChatMine);
  AddChatting("b", VisitorChatOthers, "9");
  AddChatting("c", VisitorCalling, "0");
  AddVisitor("d", VisitorBrowsing);
  EXPECT_EQ(client->OpenConversations(), 2);
}

}  // namespace
}  // namespace velquor::test
