#pragma once
// A Client over a recording network facade, with one window that records every event, and helpers that
// feed it inbound packets (see packets.h for building them by field name).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/packet_parser.h"
#include "session/client.h"
#include "support/client_model.h"
#include "support/feed_client.h"
#include "support/packets.h"
#include "support/recording_session_net.h"

namespace velquor::test {

// One event as a window saw it. The event lives only during the call: what the tests look at is copied.
struct SeenCallback {
  int code = 0;
  // 1 for the events of a request that got no reply.
  int extra = 0;
  const Visitor* visitor = nullptr;
  // Whether the event carried the service's reply, and what the reply said.
  bool replied = false;
  bool packetOk = false;
  std::string packetMessage;
  std::string text;
  NetDetail detail = NetDetail::None;
  VisitorList left;
};

class RecordingWindow : public ClientObserver {
 public:
  void OnAlert(const AlertEvent& e) override { Record(e).text = e.text; }
  void OnMustReLogin(const MustReLoginEvent& e) override { Record(e); }
  void OnCheckSite(const CheckSiteEvent& e) override { Reply(e, e.ok); }
  void OnRegSite(const RegSiteEvent& e) override { Reply(e, e.ok); }
  void OnLoginServer(const LoginServerEvent& e) override { Reply(e, e.ok); }
  void OnLoginServerFailed(const LoginServerFailedEvent& e) override { Failed(e); }
  void OnLogin(const LoginEvent& e) override { Reply(e, e.ok).packetMessage = e.message; }
  void OnLoginFailed(const LoginFailedEvent& e) override { Failed(e); }
  void OnOtherMeLogin(const OtherMeLoginEvent& e) override { Record(e); }
  void OnLeaveMsgCount(const LeaveMsgCountEvent& e) override { Record(e); }
  void OnVisitorList(const VisitorListEvent& e) override { Record(e); }
  void OnVisitorAdd(const VisitorAddEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorChangePage(const VisitorChangePageEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorEndCall(const VisitorEndCallEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorCall(const VisitorCallEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorChat(const VisitorChatEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorChatContent(const VisitorChatContentEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorEndChat(const VisitorEndChatEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorLeft(const VisitorLeftEvent& e) override {
    Record(e).left.assign(e.visitors.begin(), e.visitors.end());
  }
  void OnVisitorPreMsg(const VisitorPreMsgEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorMsg(const VisitorMsgEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnMsgSendFailed(const MsgSendFailedEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnVisitorInfo(const VisitorInfoEvent& e) override { Record(e).visitor = &e.visitor; }
  void OnFAQDownloaded(const FAQDownloadedEvent& e) override { Record(e).text = e.localPath; }
  void OnFAQUpOK(const FAQUpOKEvent& e) override { Record(e); }
  void OnFAQUpFailed(const FAQUpFailedEvent& e) override { Failed(e); }

  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& c : callbacks) codes.push_back(c.code);
    return codes;
  }
  std::vector<SeenCallback> callbacks;

 private:
  template <class Event>
  SeenCallback& Record(const Event&) {
    SeenCallback& seen = callbacks.emplace_back();
    seen.code = Event::kCode;
    return seen;
  }
  template <class Event>
  SeenCallback& Reply(const Event& e, bool ok) {
    SeenCallback& seen = Record(e);
    seen.replied = true;
    seen.packetOk = ok;
    return seen;
  }
  template <class Event>
  void Failed(const Event& e) {
    SeenCallback& seen = Record(e);
    seen.extra = 1;
    seen.detail = e.detail;
  }
};

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    client = MakeRecordedClient(net);
    client->RegisterWindow(&window);
  }

  void Feed(InPacketPtr packet) { test::Feed(*client, std::move(packet)); }
  void Feed(int code, const std::vector<std::string>& items) { Feed(MakePacket(code, items)); }
  template <PacketBuilder B>
  void Feed(const B& builder) {
    test::Feed(*client, builder);
  }

  Visitor& AddVisitor(const std::string& vid, int state, const std::string& ip = "1.2.3.4") {
    auto visitor = std::make_unique<Visitor>();
    visitor->vid = vid;
    visitor->state = state;
    visitor->ip = ip;
    visitor->region = "北京";
    return PlantVisitor(*client, std::move(visitor));
  }

  Visitor& AddChatting(const std::string& vid, int state, const std::string& opid = "7") {
    Visitor& visitor = AddVisitor(vid, state);
    ChatSession& chat = visitor.AddChat(2);
    // Derived from the visitor so that chats stay distinct: vid "v1" gives rid "r-v1".
    chat.rid = "r-" + vid;
    chat.opid = opid;
    return visitor;
  }

  RecordingSessionNet* net = nullptr;
  std::unique_ptr<Client> client;
  RecordingWindow window;
};

}  // namespace velquor::test
