// The Client's packet handlers: one per inbound packet code, run on the main thread in arrival order.
#include <algorithm>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/code_page.h"
#include "app/log.h"
#include "app/text_utils.h"
#include "session/client.h"
#include "session/transcript.h"
#include "session/visitor_list_reader.h"

namespace velquor {

namespace {

constexpr const char* kTag = "Client";

// The inverse of EscapeHtml: the three references it writes, back to their characters, in one pass.
std::string UnescapeHtml(std::string_view text) {
  // The result is never longer than the input, so one reservation is enough. Each step tests the
  // text at i and consumes the whole reference, so what it writes is not scanned again: "&amp;lt;"
  // gives '&' at i = 0, jumps to i = 5 and copies "lt;", ending as "&lt;" and not as '<'. Two
  // passes would undo one escape too many. An ampersand that starts none of the three is copied as
  // it stands.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, 4) == "&lt;") {
      out += '<';
      i += 4;
    } else if (text.substr(i, 4) == "&gt;") {
      out += '>';
      i += 4;
    } else if (text.substr(i, 5) == "&amp;") {
      out += '&';
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A visitor first met in an arrival or a chat packet, from the fields both carry.
template <class P>
std::unique_ptr<Visitor> NewVisitor(const P& packet) {
  auto added = std::make_unique<Visitor>();
  added->state = VisitorBrowsing;
  added->vid = packet.vid;
  added->ip = packet.ip;
  added->guestid = packet.guestid;
  added->guestname = packet.guestname;
  if constexpr (requires { packet.guestextra; }) added->guestextra = packet.guestextra;
  added->region = packet.region;
  added->firstSeen = packet.time;
  added->pageTitle = packet.pageTitle;
  added->pageUrl = packet.pageUrl;
  added->AddPage(std::string(packet.pageTitle), std::string(packet.pageUrl), packet.time);
  added->refer_url = packet.refer_url;
  added->keyname = packet.keyname;
  added->keyvalue = packet.keyvalue;
  return added;
}

// A chat starts or changes hands: the current chat takes the packet's operator and times, or a new one
// (kind 2) is made for them.
template <class P>
void AttachChat(Visitor& visitor, const P& packet) {
  ChatSession& chat = visitor.CurrentChat() ? *visitor.CurrentChat() : visitor.AddChat(2);
  chat.rid = packet.rid;
  chat.opid = packet.opid;
  chat.oplogin = packet.oplogin;
  chat.opname = packet.opname;
  chat.requestTime = packet.time;
  chat.chatStartTime = packet.time;
}

// The vid of a packet about one visitor; empty for the others.
using VidReader = std::string_view (*)(const InPacket& packet);

template <class P>
std::string_view VidIn(const InPacket& packet) {
  return static_cast<const P&>(packet).vid;
}

std::string_view NoVid(const InPacket&) {
  return {};
}

constexpr PacketTable<VidReader> kVidReaders =
    MakePacketTable<VidReader>(&NoVid, []<class P>(std::type_identity<P>) -> VidReader {
      if constexpr (requires(const P& packet) { std::string_view(packet.vid); }) {
        return &VidIn<P>;
      } else {
        return &NoVid;
      }
    });

std::string_view VidOf(const InPacket& packet) {
  return kVidReaders[packet.pcmd](packet);
}

using Runner = void (*)(Client& client, InPacket& packet);

// Each handler names its packet class by its parameter.
template <auto Handler>
struct HandlerOf;
template <class P, void (Client::*Handler)(P&)>
struct HandlerOf<Handler> {
  using Packet = P;
  static void Run(Client& client, InPacket& packet) { (client.*Handler)(static_cast<P&>(packet)); }
};

// The one handler among `Handlers` that takes a P.
template <class P, auto... Handlers>
constexpr Runner RunnerFor() {
  static_assert((int(std::is_same_v<typename HandlerOf<Handlers>::Packet, P>) + ...) == 1,
                "every packet class has one handler");
  Runner runner = nullptr;
  ((runner = std::is_same_v<typename HandlerOf<Handlers>::Packet, P> ? &HandlerOf<Handlers>::Run : runner),
   ...);
  return runner;
}

}  // namespace

void Client::ProcessPackets(InPacketList& packets) {
  // With many visitors an event mostly waits on memory: the slot of its vid, then the visitor. While one
  // packet is handled, the next one's visitor and the slot of the one after are asked for, so that those
  // waits overlap this packet's work instead of following it. Only hints: nothing is read or kept that the
  // handlers do not look up afresh.
  const size_t count = packets.size();
  for (size_t i = 0; i < count; ++i) {
    // With packets 0 to 3, handling 0 asks for the slot of 2 and the visitor of 1; handling 1 asks
    // for the slot of 3 and the visitor of 2. So a vid's slot is requested one step before the
    // visitor found through it. The packets looked at here lie after i and have not been moved
    // away yet; a null entry is passed over.
    if (i + 2 < count && packets[i + 2]) byVid_.PrefetchSlot(VidOf(*packets[i + 2]));
    if (i + 1 < count && packets[i + 1]) byVid_.PrefetchVisitor(VidOf(*packets[i + 1]));
    if (packets[i]) Dispatch(std::move(packets[i]));
  }
}

template <class P>
constexpr Client::PacketHandler Client::HandlerFor() {
  if constexpr (std::is_same_v<P, InUnknownPacket>) {
    return &HandlerOf<&Client::Process_DOWN_UNKNOWN_PACKET>::Run;
  } else {
    return RunnerFor<P, &Client::Process_DOWN_OPERATION_TIMEOUT, &Client::Process_DOWN_REQUEST_SENT,
                     &Client::Process_DOWN_LINK, &Client::Process_OP_MUSTRELOGIN_PACKET,
                     &Client::Process_DOWN_CHECKSITE, &Client::Process_DOWN_REGSITE,
                     &Client::Process_DOWN_LOGINSERVER, &Client::Process_DOWN_LOGIN,
                     &Client::Process_DOWN_VISITOR_ADD, &Client::Process_DOWN_VISITOR_CHANGE_PAGE,
                     &Client::Process_DOWN_VISITOR_CALL, &Client::Process_DOWN_VISITOR_CHAT,
                     &Client::Process_DOWN_VISITOR_LEFT, &Client::Process_DOWN_VISITOR_MSG,
                     &Client::Process_DOWN_VISITOR_ENDCHAT, &Client::Process_DOWN_VISITOR_ALL,
                     &Client::Process_DOWN_FAQ_CHANGED, &Client::Process_DOWN_FAQ_UPOK,
                     &Client::Process_DOWN_FILE_DOWNLOAED, &Client::Process_DOWN_OP_LOGIN,
                     &Client::Process_DOWN_VISITOR_PREMSG, &Client::Process_DOWN_VISITOR_GUEST,
                     &Client::Process_DOWN_VISITOR_CHAT_CONTENT, &Client::Process_DOWN_VISITOR_ENDCALL,
                     &Client::Process_DOWN_LEAVEMSG_COUNT, &Client::Process_DOWN_VISITOR_TRANSFER,
                     &Client::Process_DOWN_VISITOR_SEARCHWORD>();
  }
}

// The packet is released when this returns, after any event that pointed into it.
void Client::Dispatch(InPacketPtr packet) {
  static constexpr PacketTable<PacketHandler> kHandlers =
      MakePacketTable<PacketHandler>(&HandlerOf<&Client::Process_DOWN_UNKNOWN_PACKET>::Run,
                                     []<class P>(std::type_identity<P>) { return HandlerFor<P>(); });
  InPacket& p = *packet;
  try {
    // Only a packet's own class sets its code, so the code picks the class it was made as.
    kHandlers[p.pcmd](*this, p);
  } catch (const std::exception& e) {
    Log::Exception(kTag, "    ProcessPackets pcmd=" + std::to_string(p.pcmd) + " exception: " + e.what());
  }
}

void Client::Process_DOWN_UNKNOWN_PACKET(InPacket&) {
  Log::Info(kTag, "    Process_DOWN_UNKNOWN_PACKET");
}

// ---- login and upkeep ----------------------------------------------------------------------------------

void Client::Process_DOWN_LOGINSERVER(InLoginServerPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_LOGINSERVER");
  if (packet.realServer != "0") {
    const std::string realServer(packet.realServer);
    Log::Info(kTag, "        RealServer=" + realServer);
    SetServer(realServer);
    Login();
  }
  Notify(LoginServerEvent{.ok = packet.ok, .realServer = packet.realServer});
}

void Client::Process_DOWN_LOGIN(InLoginPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_LOGIN");
  if (packet.ok) {
    user->sessionId = packet.sessionId;
    user->accountRef = packet.accountRef;
    user->site = packet.site;
    user->opid = packet.opid;
    user->oplogin = packet.oplogin;
    user->opname = packet.opname;
    user->isAdmin = packet.isAdmin;
    user->loginTime = ServiceNow();
    user->faqUrl = packet.faqUrl;
    net_->SetPushChannel(user->sessionId);
    net_->SetPushPause(packet.pushPause);
    leaveMsgCount = packet.leaveMsgCount;
    utf8 = packet.utf8;
    memberInfo = packet.memberInfo;
    OutPacket::SetDefaultUtf8(utf8);
    visitorListSinceLogin_ = false;
    if (ConnectionInterrupted()) reloggedInOutage_ = true;
  }
  mustRelogin = false;
  Notify(LoginEvent{.ok = packet.ok, .message = packet.message, .url = packet.url});
}

void Client::Process_DOWN_OP_LOGIN(InOpLoginPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_OP_LOGIN");
  // While the console logs in again, the service tells the old session about the new one, and that notice
  // can overtake the login reply: it names this console's own login, not somebody else's.
  if (mustRelogin) return;
  if (packet.opid == user->opid && packet.sessionId != user->sessionId &&
      packet.loginTime > user->loginTime) {
    Log::Info(kTag, "        CbcOtherMeLogin");
    Notify(OtherMeLoginEvent{});
  }
}

void Client::Process_OP_MUSTRELOGIN_PACKET(InOpMustReLoginPacket&) {
  Log::Info(kTag, "    Process_OP_MUSTRELOGIN_PACKET");
  mustRelogin = true;
  ConnectionLost();
  Notify(MustReLoginEvent{});
}

void Client::Process_DOWN_CHECKSITE(InCheckSitePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_CHECKSITE");
  Notify(CheckSiteEvent{.ok = packet.ok});
}

void Client::Process_DOWN_REGSITE(InRegSitePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_REGSITE");
  Notify(RegSiteEvent{.ok = packet.ok});
}

void Client::Process_DOWN_OPERATION_TIMEOUT(InTimeoutPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_OPERATION_TIMEOUT");
  if (!packet.request) return;
  switch (packet.request->code) {
    case kRequestLoginServer:
      Notify(LoginServerFailedEvent{.detail = packet.detail});
      break;
    case kRequestLogin:
      Log::Info(kTag, "      Process_DOWN_OPERATION_TIMEOUT UP_LOGIN");
      Notify(LoginFailedEvent{.detail = packet.detail});
      break;
    case kRequestFAQUp:
      Notify(FAQUpFailedEvent{.detail = packet.detail});
      break;
    case kRequestSendMsg:
      if (auto* request = dynamic_cast<OutSendMsgPacket*>(packet.request.get()))
        FailedMessageNotice(*request);
      break;
    case kRequestSetGuest:
      Notify(AlertEvent{.text = "修改备注姓名失败"});
      break;
    case kRequestKeepalive:
      mustRelogin = true;
      ConnectionLost();
      Notify(MustReLoginEvent{});
      break;
    default:
      break;
  }
}

void Client::FailedMessageNotice(const OutSendMsgPacket& request) {
  Delivery* delivery = request.receipt != 0 ? deliveries_.ByReceipt(request.receipt) : nullptr;
  if (delivery != nullptr && ConnectionInterrupted()) {
    // Failed because the connection is down: it goes again, in its turn, once the connection is back.
    SetDeliveryState(*delivery, DeliveryState::Held);
    return;
  }
  if (delivery != nullptr) SetDeliveryState(*delivery, DeliveryState::Failed);
  Visitor* visitor = FindByVid(request.vid, [](const Visitor& v) { return v.state == VisitorChatMine; });
  if (visitor == nullptr) return;
  visitor->typingText.clear();
  if (visitor->CurrentChat() == nullptr) visitor->AddChat(2);
  visitor->CurrentChat()->transcript.push_back(velquor::FailedMessageNotice(
      FailedMessageText(request.msg), delivery != nullptr ? std::string_view(delivery->mark) : ""));
  ++visitor->unreadCount;
  Notify(MsgSendFailedEvent{*visitor});
}

// ---- visitors and chats --------------------------------------------------------------------------------

void Client::Process_DOWN_VISITOR_ALL(InVisitorAllPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_ALL BEGIN");
  VisitorListRead list = ReadVisitorList(packet.xml, user->opid);
  const std::string& error = list.error;
  if (list.read) {
    // The list replaces every visitor, also after a re-login; what the operator has not read yet is still
    // unread, so the marks are carried over to the new records of the same visitors.
    std::vector<std::pair<std::string, int>> unread;
    for (const Visitor* visitor : unreadVisitors) unread.emplace_back(visitor->vid, visitor->unreadCount);
    SetUnreadList({});
    currentVisitor = nullptr;
    VisitorOwners old = ReplaceVisitors(std::move(list.visitors));
    CarryOver(old);
    visitorListSinceLogin_ = true;
    for (const auto& [vid, count] : unread) {
      Visitor* visitor = FindByVid(vid);
      // A chat announced but never looked at stays "new" only while it goes on.
      if (visitor == nullptr || (count == 0 && visitor->state != VisitorChatMine)) continue;
      visitor->unreadCount = count;
      AddUnread(visitor);
    }
  }
  if (!error.empty()) Log::Exception(kTag, "    Process_DOWN_VISITOR_ALL exception: " + error);
  Log::Info(kTag, "    Process_DOWN_VISITOR_ALL END");
  Notify(VisitorListEvent{});
  if (list.read && reloggedInOutage_) ConnectionBack();
}

void Client::Process_DOWN_VISITOR_ADD(InVisitorAddPacket& packet) {
  const std::string vid(packet.vid);
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_ADD    vid=", vid, " ip=", packet.ip, packet.region,
                          " keyname=", packet.keyname, " keyvalue=", packet.keyvalue,
                          " refer_url=", packet.refer_url}));
  Visitor* visitor = FindByVid(vid, [](const Visitor& v) { return v.state == VisitorLeft; });
  if (visitor != nullptr) {
    // Lines that read the visitor's own fields are built only when somebody takes them: with a long
    // list each such field is another cache miss per event.
    if (Log::Enabled())
      Log::Info(kTag, Concat({"        vid=", visitor->vid, " ip=", visitor->ip, visitor->region,
                              " page=", packet.pageUrl}));
    SetState(*visitor, VisitorBrowsing);
    visitor->pageTitle = packet.pageTitle;
    visitor->pageUrl = packet.pageUrl;
    visitor->AddPage(std::string(packet.pageTitle), std::string(packet.pageUrl), packet.time);
    visitor->lastPageTime = packet.time;
  } else {
    visitor = &AppendVisitor(NewVisitor(packet));
  }
  Notify(VisitorAddEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_CHANGE_PAGE(InVisitorChangePagePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_CHANGE_PAGE");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  if (Log::Enabled())
    Log::Info(kTag, Concat({"        ip=", visitor->ip, visitor->region, " page=", packet.pageUrl}));
  if (visitor->state == VisitorLeft) SetState(*visitor, VisitorBrowsing);
  visitor->pageTitle = packet.pageTitle;
  visitor->pageUrl = packet.pageUrl;
  visitor->AddPage(std::string(packet.pageTitle), std::string(packet.pageUrl), packet.time);
  visitor->lastPageTime = packet.time;
  Notify(VisitorChangePageEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_LEFT(InVisitorLeftPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_LEFT");
  VisitorList left;
  auto depart = [&](Visitor* visitor) {
    if (visitor->state == VisitorLeft) return;
    if (visitor->unreadCount == 0) RemoveUnread(visitor);
    SetState(*visitor, VisitorLeft);
    visitor->leftTime = packet.time;
    left.push_back(visitor);
  };
  // A visitor is named when its vid occurs anywhere in the text. Rather than test every visitor, every
  // piece of the text as long as a vid can be is looked up, which costs the same however many visitors
  // there are; only a text longer than the list is worth scanning the list for.
  const std::string_view text = packet.vids;
  const size_t longest = std::min(byVid_.MaxLength(), text.size());
  if (text.size() * longest > visitors.size()) {
    for (const auto& visitor : visitors) {
      if (packet.NamesVisitor(visitor->vid)) depart(visitor.get());
    }
  } else {
    for (size_t from = 0; from < text.size(); ++from) {
      for (size_t length = 1; length <= longest && from + length <= text.size(); ++length) {
        const std::string_view piece = text.substr(from, length);
        if (byVid_.MayHold(piece)) byVid_.ForEach(piece, depart);
      }
    }
  }
  Notify(VisitorLeftEvent{left});
}

void Client::Process_DOWN_VISITOR_CALL(InVisitorCallPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_CALL");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  if (packet.type == 1) {
    if (!packet.guestname.empty()) visitor->guestname = packet.guestname;
    visitor->guestid = packet.guestid;
    ChatSession& chat = visitor->AddChat(1);
    chat.sessionid = packet.sessionid;
    chat.rid = packet.rid;
    chat.callInfo = packet.callInfo;
    chat.requestTime = packet.time;
    SetState(*visitor, VisitorCalling);
    ++pendingCalls;
    visitor->callNumber = std::to_string(pendingCalls);
  } else {
    SetState(*visitor, VisitorInvited);
    // An invitation to a visitor who never had a chat gets a record of its own to keep the inviter in.
    ChatSession& chat = visitor->CurrentChat() ? *visitor->CurrentChat() : visitor->AddChat(0);
    chat.kind = 0;
    chat.sessionid = packet.sessionid;
    chat.rid = packet.rid;
    chat.opid = packet.opid;
    chat.opname = packet.opname;
    chat.requestTime = packet.time;
    chat.invitedHere = TakeOwnInvitation(visitor->vid, packet.opid);
  }
  Notify(VisitorCallEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_ENDCALL(InVisitorEndCallPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_ENDCALL");
  // An empty key names no request: every chat record has an empty sid, and one without a session key must
  // not end somebody else's request.
  Visitor* visitor = FindAmong(calling_, [&](const Visitor& v) {
    if (v.state != VisitorCalling || v.CurrentChat() == nullptr) return false;
    return (!packet.sessionid.empty() && v.CurrentChat()->sessionid == packet.sessionid) ||
           (!packet.sid.empty() && v.CurrentChat()->sid == packet.sid);
  });
  if (visitor == nullptr) return;
  visitor->CurrentChat()->endTime = packet.time;
  SetState(*visitor, VisitorChatEnded);
  visitor->typingText.clear();
  --pendingCalls;
  Notify(VisitorEndCallEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_CHAT(InVisitorChatPacket& packet) {
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_CHAT   vid=", packet.vid, " rid=", packet.rid,
                          " opid=", packet.opid, " oplogin=", packet.oplogin, " opname=", packet.opname}));
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) {
    Log::Info(kTag, "        not find visitor, create now");
    visitor = &PrependVisitor(NewVisitor(packet));
  }
  if (Log::Enabled()) Log::Info(kTag, "        finded visitor ip=" + visitor->ip + visitor->region);
  // A request that is taken opens its chat with the question it asked, which the operator answers first.
  if (ChatSession* asked = visitor->CurrentChat(); asked != nullptr && visitor->state == VisitorCalling &&
                                                   asked->kind == 1 && !asked->callInfo.empty() &&
                                                   asked->transcript.empty())
    asked->transcript.push_back(
        RequestQuestionEntry(visitor->DisplayName(), asked->callInfo, asked->requestTime.Format()));
  AttachChat(*visitor, packet);
  if (packet.opid != user->opid) {
    SetState(*visitor, VisitorChatOthers);
    visitor->isMine = false;
  } else {
    SetState(*visitor, VisitorChatMine);
    visitor->isMine = true;
    if (popupNewChat && visitor != currentVisitor) AddUnread(visitor);
  }
  if (!packet.guestid.empty() && packet.guestid != "0") {
    visitor->guestid = packet.guestid;
    visitor->guestname = packet.guestname;
    visitor->guestextra = packet.guestextra;
  }
  --pendingCalls;
  Notify(VisitorChatEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_TRANSFER(InVisitorTransferPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_TRANSFER");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  AttachChat(*visitor, packet);
  if (packet.opid == user->opid) {
    SetState(*visitor, VisitorChatMine);
    visitor->ReplaceTranscript(packet.transcript, ServiceHost());
    visitor->isMine = true;
    visitor->unreadCount = 1;
    AddUnread(visitor);
  } else if (visitor->state == VisitorChatMine) {
    SetState(*visitor, VisitorChatOthers);
    visitor->ReplaceTranscript(packet.transcript, ServiceHost());
    visitor->isMine = false;
  } else {
    SetState(*visitor, VisitorChatOthers);
  }
  --pendingCalls;
  Notify(VisitorChatEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_PREMSG(InVisitorPreMsgPacket& packet) {
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_PREMSG    ", packet.text}));
  Visitor* visitor =
      FindByVid(std::string(packet.vid), [](const Visitor& v) { return v.state == VisitorChatMine; });
  if (visitor == nullptr) return;
  visitor->typingText = packet.text;
  Notify(VisitorPreMsgEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_MSG(InVisitorMsgPacket& packet) {
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_MSG    msg=", packet.msg}));
  Visitor* visitor =
      FindByVid(std::string(packet.vid), [](const Visitor& v) { return v.state == VisitorChatMine; });
  if (visitor == nullptr) return;
  if (visitor->guestname.empty() || visitor->guestname == "0") visitor->guestname = " ";
  if (Log::Enabled()) Log::Info(kTag, "        ip=" + visitor->ip + visitor->region);
  // The transcript entry escapes the text itself; a text the packet already escaped would show "&lt;".
  // An escaped file offer stays as it came: shown as text, as the service asked.
  std::string msg(packet.msg);
  if (packet.escape) {
    std::string raw = UnescapeHtml(packet.msg);
    if (!raw.starts_with("请接收文件")) msg = std::move(raw);
  }
  visitor->AddVisitorMsg(msg, TranscriptTime(nowUtc_()), ServiceHost());
  if (visitor != currentVisitor) AddUnread(visitor);
  Notify(VisitorMsgEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_ENDCHAT(InVisitorEndChatPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_ENDCHAT");
  Visitor* visitor = FindByVid(std::string(packet.vid), [](const Visitor& v) {
    return v.state == VisitorChatOthers || v.state == VisitorChatMine || v.state == VisitorCalling;
  });
  if (visitor == nullptr) return;
  if (Log::Enabled()) Log::Info(kTag, "        ip=" + visitor->ip + visitor->region);
  if (visitor->CurrentChat() != nullptr) visitor->CurrentChat()->endTime = packet.time;
  SetState(*visitor, VisitorChatEnded);
  visitor->typingText.clear();
  if (visitor->unreadCount == 0) RemoveUnread(visitor);
  Notify(VisitorEndChatEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_GUEST(InVisitorGuestPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_GUEST");
  // An empty id names nobody; otherwise every visitor without a name would take this one.
  if (packet.guestid.empty()) return;
  for (const auto& visitor : visitors) {
    if (visitor->guestid == packet.guestid) {
      visitor->guestname = packet.guestname;
    } else if (visitor->vid == packet.guestid) {
      visitor->guestid = packet.guestid;
      visitor->guestname = packet.guestname;
    } else {
      continue;
    }
    Notify(VisitorInfoEvent{*visitor});
  }
}

void Client::Process_DOWN_VISITOR_SEARCHWORD(InVisitorSearchwordPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_SEARCHWORD");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  if (Log::Enabled())
    Log::Info(kTag, Concat({"        ip=", visitor->ip, " searchword=", packet.searchword}));
  visitor->keyvalue = packet.searchword;
  Notify(VisitorInfoEvent{*visitor});
}

void Client::Process_DOWN_VISITOR_CHAT_CONTENT(InVisitorChatContentPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_CHAT_CONTENT");
  if (packet.sessionid.empty()) return;
  Visitor* visitor = FindAmong(chattingOthers_, [&](const Visitor& v) {
    return v.state == VisitorChatOthers && v.CurrentChat() != nullptr &&
           v.CurrentChat()->sessionid == packet.sessionid;
  });
  if (visitor == nullptr) return;
  visitor->typingText.clear();
  // The escapes spell bytes of the session's code page; the rest of the reply was converted on arrival,
  // these bytes were not. Bytes that are not UTF-8 never enter the model as they are.
  const std::string& bytes = packet.transcript;
  visitor->ReplaceTranscript(utf8 && IsValidUtf8(bytes) ? bytes : Gb18030ToUtf8(bytes), ServiceHost());
  Notify(VisitorChatContentEvent{*visitor});
}

void Client::Process_DOWN_LEAVEMSG_COUNT(InLeaveMsgPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_LEAVEMSG_COUNT");
  leaveMsgCount = packet.count;
  Notify(LeaveMsgCountEvent{.count = leaveMsgCount});
}

// ---- quick replies -------------------------------------------------------------------------------------

void Client::Process_DOWN_FAQ_CHANGED(InFAQXmlPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_FAQ_CHANGED");
  // An empty address is stored too and starts no download. Otherwise the windows hear nothing yet:
  // FAQFromUrl requests the file, and its arrival is handled by Process_DOWN_FILE_DOWNLOAED.
  user->faqUrl = packet.url;
  if (!user->faqUrl.empty()) FAQFromUrl(user->faqUrl);
}

void Client::Process_DOWN_FILE_DOWNLOAED(InDownFilePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_FILE_DOWNLOAED");
  if (packet.ok && packet.request && packet.request->code == kRequestFAQFromUrl) {
    user->faqLocalPath = packet.request->localPath;
    Notify(FAQDownloadedEvent{.localPath = user->faqLocalPath});
  }
}

void Client::Process_DOWN_FAQ_UPOK(InFAQUpOKPacket&) {
  Log::Info(kTag, "    Process_DOWN_FAQ_UPOK");
  Notify(FAQUpOKEvent{});
}

}  // namespace velquor
