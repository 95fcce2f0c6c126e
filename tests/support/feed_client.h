#pragma once
// Inbound packets fed to a Client as its push channel and replies hand them over, so that the windows see
// only the event sequences the session really produces. Build the packets by field name (packets.h); a
// visitor a test needs in some state is best reached by the packets that lead there (VisitorArrival, then
// ChatRequest or ChatStart...), and only what no packet can set goes through client_model.h.
#include <string>
#include <utility>
#include <vector>

#include "session/client.h"
#include "support/packets.h"

namespace velquor::test {

inline void Feed(Client& client, InPacketPtr packet) {
  InPacketList list;
  list.push_back(std::move(packet));
  client.ProcessPackets(list);
}

// Several packets in one batch, in order, as one reply of the service carries them.
template <PacketBuilder... B>
void Feed(Client& client, const B&... builders) {
  InPacketList list;
  (list.push_back(PacketOf(builders)), ...);
  client.ProcessPackets(list);
}

// The sequences many cases start from. Each returns the Client's own record, which the windows were shown.

// The service's notice that the logged-in operator took `vid`'s chat, so that the chat is this console's.
inline ChatStart MyChatStart(const Client& client, const std::string& vid) {
  const User& user = client.CurrentUser();
  return ChatStart{
      .vid = vid, .rid = "r-" + vid, .opid = user.opid, .oplogin = user.oplogin, .opname = user.opname};
}

inline const Visitor& Arrive(Client& client, const VisitorArrival& arrival) {
  Feed(client, arrival);
  return *client.VisitorByVid(arrival.vid);
}
inline const Visitor& Arrive(Client& client, const std::string& vid) {
  return Arrive(client, VisitorArrival{.vid = vid});
}

// A listed visitor asks for a chat; `question` is what the request form said.
inline const Visitor& AskForChat(Client& client, const std::string& vid, const std::string& question = {}) {
  Feed(client, ChatRequest{.vid = vid, .sessionid = "s-" + vid, .rid = "r-" + vid, .callInfo = question});
  return *client.VisitorByVid(vid);
}

// The operator's own chat with `vid` (who arrives first when not listed), and the visitor's `messages`
// in it, each as HTML.
inline const Visitor& MyChat(Client& client, const std::string& vid,
                             const std::vector<std::string>& messages = {}) {
  if (client.VisitorByVid(vid) == nullptr) Arrive(client, vid);
  Feed(client, MyChatStart(client, vid));
  for (const std::string& msg : messages) Feed(client, VisitorMessage{.vid = vid, .msg = msg});
  return *client.VisitorByVid(vid);
}

// A colleague (opid 8) takes `vid`'s chat.
inline ChatStart ColleaguesChatStart(const std::string& vid) {
  return ChatStart{.vid = vid, .rid = "r-" + vid, .opid = "8", .oplogin = "1002", .opname = "小李"};
}

// The packets that bring a listed visitor who browses to `state`: a request (asking `question`) that this
// operator or a colleague takes, or that waits; an invitation by this operator (after the request, when
// there is a question); an own chat that ended; a departure.
inline const Visitor& BringTo(Client& client, const std::string& vid, int state,
                              const std::string& question = {}) {
  const User& user = client.CurrentUser();
  switch (state) {
    case VisitorChatMine:
      AskForChat(client, vid, question);
      Feed(client, MyChatStart(client, vid));
      break;
    case VisitorChatOthers:
      AskForChat(client, vid, question);
      Feed(client, ColleaguesChatStart(vid));
      break;
    case VisitorCalling:
      AskForChat(client, vid, question);
      break;
    case VisitorInvited:
      if (!question.empty()) AskForChat(client, vid, question);
      Feed(client, Invitation{.vid = vid,
                              .sessionid = "s-" + vid,
                              .rid = "r-" + vid,
                              .opid = user.opid,
                              .opname = user.opname});
      break;
    case VisitorChatEnded:
      AskForChat(client, vid, question);
      Feed(client, MyChatStart(client, vid), ChatEnd{.vid = vid});
      break;
    case VisitorLeft:
      Feed(client, VisitorsLeft{.vids = vid});
      break;
    default:
      break;
  }
  return *client.VisitorByVid(vid);
}

}  // namespace velquor::test
