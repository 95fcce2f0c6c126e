/*
 * Drives a Client from its receiving side: Feed puts one packet in a list and hands it to
 * ProcessPackets, and the registered window turns each callback into a SeenCallback that can be
 * read after the call. AddVisitor and AddChatting write straight into the client's visitors
 * without a packet, so a test can begin in the middle of a conversation.
 */
#pragma once
// A Client over a recording network facade, with one window that records every callback, and helpers that
// feed it inbound packets (see packets.h for building them by field name).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/packet_parser.h"
#include "session/client.h"
#include "support/packets.h"
#include "support/recording_session_net.h"

namespace velquor::test {

struct SeenCallback {
  int code = 0;
  int extra = 0;
  // Only the pointer is kept: it can be compared later, but read only while the visitor object
  // still exists.
  Visitor* visitor = nullptr;
  // The packet lives only during the call: what the tests look at is copied.
  int packetCode = 0;
  bool packetOk = false;
  std::string packetMessage;
  std::string text;
  std::vector<Visitor*> left;
};

class RecordingWindow : public ClientObserver {
 public:
  void OnClientCallback(ClientCallback& record) override {
    SeenCallback seen;
    seen.code = record.code;
    seen.extra = record.extra;
    seen.visitor = record.visitor;
    seen.text = record.text;
    if (record.packet != nullptr) {
      seen.packetCode = record.packet->pcmd;
      // At most one of these casts matches. Any other packet leaves packetOk false, so false means
      // either a refusal or a packet whose result is not recorded here.
      if (auto* p = dynamic_cast<const InLoginServerPacket*>(record.packet)) seen.packetOk = p->ok;
      if (auto* p = dynamic_cast<const InCheckSitePacket*>(record.packet)) seen.packetOk = p->ok;
      if (auto* p = dynamic_cast<const InRegSitePacket*>(record.packet)) seen.packetOk = p->ok;
      if (auto* p = dynamic_cast<const InLoginPacket*>(record.packet)) {
        seen.packetOk = p->ok;
        seen.packetMessage = p->message;
      }
    }
    // Copies the list, not the visitors in it.
    if (record.leftVisitors) seen.left = *record.leftVisitors;
    callbacks.push_back(std::move(seen));
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& c : callbacks) codes.push_back(c.code);
    return codes;
  }
  std::vector<SeenCallback> callbacks;
};

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    client = MakeRecordedClient(net);
    client->RegisterWindow(&window);
  }

  void Feed(InPacketPtr packet) {
    InPacketList list;
    list.push_back(std::move(packet));
    client->ProcessPackets(list);
  }
  void Feed(int code, const std::vector<std::string>& items) { Feed(MakePacket(code, items)); }
  template <PacketBuilder B>
  void Feed(const B& builder) {
    Feed(PacketOf(builder));
  }

  Visitor& AddVisitor(const std::string& vid, int state, const std::string& ip = "1.2.3.4") {
    auto visitor = std::make_unique<Visitor>();
    visitor->vid = vid;
    visitor->state = state;
    visitor->ip = ip;
    visitor->region = "北京";
    client->visitors.push_back(std::move(visitor));
    // Refers to the heap object, so adding more visitors does not invalidate it.
    return *client->visitors.back();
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
