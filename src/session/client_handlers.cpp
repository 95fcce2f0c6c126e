// The Client's packet handlers: one per inbound packet code, run on the main thread in arrival order.
#include <algorithm>
#include <exception>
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

template <class P>
P* As(InPacket& packet) {
  return dynamic_cast<P*>(&packet);
}

template <class P>
std::string_view VidIn(InPacket& packet) {
  const P* p = As<P>(packet);
  return p != nullptr ? std::string_view(p->vid) : std::string_view();
}

// The vid of a packet about one visitor; empty for the others.
std::string_view VidOf(InPacket& packet) {
  switch (packet.pcmd) {
    case kVisitorAdd:
      return VidIn<InVisitorAddPacket>(packet);
    case kVisitorChangePage:
      return VidIn<InVisitorChangePagePacket>(packet);
    case kVisitorCall:
      return VidIn<InVisitorCallPacket>(packet);
    case kVisitorChat:
      return VidIn<InVisitorChatPacket>(packet);
    case kVisitorTransfer:
      return VidIn<InVisitorTransferPacket>(packet);
    case kVisitorPreMsg:
      return VidIn<InVisitorPreMsgPacket>(packet);
    case kVisitorMsg:
      return VidIn<InVisitorMsgPacket>(packet);
    case kVisitorEndChat:
      return VidIn<InVisitorEndChatPacket>(packet);
    case kVisitorSearchword:
      return VidIn<InVisitorSearchwordPacket>(packet);
    default:
      return {};
  }
}

}  // namespace

void Client::ProcessPackets(InPacketList& packets) {
  // With many visitors an event mostly waits on memory: the slot of its vid, then the visitor. While one
  // packet is handled, the next one's visitor and the slot of the one after are asked for, so that those
  // waits overlap this packet's work instead of following it. Only hints: nothing is read or kept that the
  // handlers do not look up afresh.
  const size_t count = packets.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 < count && packets[i + 2]) byVid_.PrefetchSlot(VidOf(*packets[i + 2]));
    if (i + 1 < count && packets[i + 1]) byVid_.PrefetchVisitor(VidOf(*packets[i + 1]));
    if (packets[i]) Dispatch(std::move(packets[i]));
  }
}

// The packet is released when this returns, after any callback that carried it.
void Client::Dispatch(InPacketPtr packet) {
  InPacket& p = *packet;
  try {
    // A packet whose class does not match its code is treated as unknown rather than misread.
    switch (p.pcmd) {
      case kTimeout:
        if (auto* q = As<InTimeoutPacket>(p)) return Process_DOWN_OPERATION_TIMEOUT(*q);
        break;
      case kOpMustReLogin:
        if (auto* q = As<InOpMustReLoginPacket>(p)) return Process_OP_MUSTRELOGIN_PACKET(*q);
        break;
      case kCheckSite:
        if (auto* q = As<InCheckSitePacket>(p)) return Process_DOWN_CHECKSITE(*q);
        break;
      case kRegSite:
        if (auto* q = As<InRegSitePacket>(p)) return Process_DOWN_REGSITE(*q);
        break;
      case kLoginServer:
        if (auto* q = As<InLoginServerPacket>(p)) return Process_DOWN_LOGINSERVER(*q);
        break;
      case kLogin:
        if (auto* q = As<InLoginPacket>(p)) return Process_DOWN_LOGIN(*q);
        break;
      case kVisitorAdd:
        if (auto* q = As<InVisitorAddPacket>(p)) return Process_DOWN_VISITOR_ADD(*q);
        break;
      case kVisitorChangePage:
        if (auto* q = As<InVisitorChangePagePacket>(p)) return Process_DOWN_VISITOR_CHANGE_PAGE(*q);
        break;
      case kVisitorCall:
        if (auto* q = As<InVisitorCallPacket>(p)) return Process_DOWN_VISITOR_CALL(*q);
        break;
      case kVisitorChat:
        if (auto* q = As<InVisitorChatPacket>(p)) return Process_DOWN_VISITOR_CHAT(*q);
        break;
      case kVisitorLeft:
        if (auto* q = As<InVisitorLeftPacket>(p)) return Process_DOWN_VISITOR_LEFT(*q);
        break;
      case kVisitorMsg:
        if (auto* q = As<InVisitorMsgPacket>(p)) return Process_DOWN_VISITOR_MSG(*q);
        break;
      case kVisitorEndChat:
        if (auto* q = As<InVisitorEndChatPacket>(p)) return Process_DOWN_VISITOR_ENDCHAT(*q);
        break;
      case kVisitorAll:
        if (auto* q = As<InVisitorAllPacket>(p)) return Process_DOWN_VISITOR_ALL(*q);
        break;
      case kFAQXml:
        if (auto* q = As<InFAQXmlPacket>(p)) return Process_DOWN_FAQ_CHANGED(*q);
        break;
      case kFAQUpOK:
        if (auto* q = As<InFAQUpOKPacket>(p)) return Process_DOWN_FAQ_UPOK(*q);
        break;
      case kDownFile:
        if (auto* q = As<InDownFilePacket>(p)) return Process_DOWN_FILE_DOWNLOAED(*q);
        break;
      case kOpLogin:
        if (auto* q = As<InOpLoginPacket>(p)) return Process_DOWN_OP_LOGIN(*q);
        break;
      case kVisitorPreMsg:
        if (auto* q = As<InVisitorPreMsgPacket>(p)) return Process_DOWN_VISITOR_PREMSG(*q);
        break;
      case kVisitorGuest:
        if (auto* q = As<InVisitorGuestPacket>(p)) return Process_DOWN_VISITOR_GUEST(*q);
        break;
      case kVisitorChatContent:
        if (auto* q = As<InVisitorChatContentPacket>(p)) return Process_DOWN_VISITOR_CHAT_CONTENT(*q);
        break;
      case kVisitorEndCall:
        if (auto* q = As<InVisitorEndCallPacket>(p)) return Process_DOWN_VISITOR_ENDCALL(*q);
        break;
      case kLeaveMsg:
        if (auto* q = As<InLeaveMsgPacket>(p)) return Process_DOWN_LEAVEMSG_COUNT(*q);
        break;
      case kVisitorTransfer:
        if (auto* q = As<InVisitorTransferPacket>(p)) return Process_DOWN_VISITOR_TRANSFER(*q);
        break;
      case kVisitorSearchword:
        if (auto* q = As<InVisitorSearchwordPacket>(p)) return Process_DOWN_VISITOR_SEARCHWORD(*q);
        break;
      default:
        break;
    }
    Process_DOWN_UNKNOWN_PACKET(p);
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
  ClientCallback record;
  record.code = CbcLoginServer;
  record.loginServer = &packet;
  Notify(record);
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
  }
  mustRelogin = false;
  ClientCallback record;
  record.code = CbcLogin;
  record.login = &packet;
  Notify(record);
}

void Client::Process_DOWN_OP_LOGIN(InOpLoginPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_OP_LOGIN");
  // While the console logs in again, the service tells the old session about the new one, and that notice
  // can overtake the login reply: it names this console's own login, not somebody else's.
  if (mustRelogin) return;
  if (packet.opid == user->opid && packet.sessionId != user->sessionId &&
      packet.loginTime > user->loginTime) {
    Log::Info(kTag, "        CbcOtherMeLogin");
    Notify(CbcOtherMeLogin);
  }
}

void Client::Process_OP_MUSTRELOGIN_PACKET(InOpMustReLoginPacket&) {
  Log::Info(kTag, "    Process_OP_MUSTRELOGIN_PACKET");
  mustRelogin = true;
  Notify(CbcOpMustReLogin);
}

void Client::Process_DOWN_CHECKSITE(InCheckSitePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_CHECKSITE");
  ClientCallback record;
  record.code = CbcCheckSite;
  record.checkSite = &packet;
  Notify(record);
}

void Client::Process_DOWN_REGSITE(InRegSitePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_REGSITE");
  ClientCallback record;
  record.code = CbcRegSite;
  record.regSite = &packet;
  Notify(record);
}

void Client::Process_DOWN_OPERATION_TIMEOUT(InTimeoutPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_OPERATION_TIMEOUT");
  if (!packet.request) return;
  switch (packet.request->code) {
    case kRequestLoginServer:
    case kRequestLogin: {
      if (packet.request->code == kRequestLogin)
        Log::Info(kTag, "      Process_DOWN_OPERATION_TIMEOUT UP_LOGIN");
      ClientCallback record;
      record.code = packet.request->code == kRequestLogin ? CbcLogin : CbcLoginServer;
      record.extra = 1;
      record.detail = packet.detail;
      Notify(record);
      break;
    }
    case kRequestFAQUp:
      Notify(CbcLogin, nullptr, 1);
      break;
    case kRequestSendMsg:
      if (auto* request = dynamic_cast<OutSendMsgPacket*>(packet.request.get()))
        FailedMessageNotice(*request);
      break;
    case kRequestSetGuest: {
      ClientCallback record;
      record.code = CbcAlert;
      record.text = "修改备注姓名失败";
      Notify(record);
      break;
    }
    case kRequestKeepalive:
      mustRelogin = true;
      Notify(CbcOpMustReLogin);
      break;
    default:
      break;
  }
}

void Client::FailedMessageNotice(const OutSendMsgPacket& request) {
  Visitor* visitor = FindByVid(request.vid, [](const Visitor& v) { return v.state == VisitorChatMine; });
  if (visitor == nullptr) return;
  visitor->typingText.clear();
  if (visitor->currentChat == nullptr) visitor->AddChat(2);
  visitor->currentChat->transcript.push_back(velquor::FailedMessageNotice(FailedMessageText(request.msg)));
  ++visitor->unreadCount;
  Notify(CbcMsgSendFailed, visitor);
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
    ReplaceVisitors(std::move(list.visitors));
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
  Notify(CbcVisitorAll);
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
    auto added = std::make_unique<Visitor>();
    added->state = VisitorBrowsing;
    added->vid = packet.vid;
    added->ip = packet.ip;
    added->guestid = packet.guestid;
    added->guestname = packet.guestname;
    added->region = packet.region;
    added->firstSeen = packet.time;
    added->pageTitle = packet.pageTitle;
    added->pageUrl = packet.pageUrl;
    added->AddPage(std::string(packet.pageTitle), std::string(packet.pageUrl), packet.time);
    added->refer_url = packet.refer_url;
    added->keyname = packet.keyname;
    added->keyvalue = packet.keyvalue;
    visitor = &AppendVisitor(std::move(added));
  }
  Notify(CbcVisitorAdd, visitor);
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
  Notify(CbcVisitorChangePage, visitor);
}

void Client::Process_DOWN_VISITOR_LEFT(InVisitorLeftPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_LEFT");
  auto left = std::make_unique<VisitorList>();
  auto depart = [&](Visitor* visitor) {
    if (visitor->state == VisitorLeft) return;
    if (visitor->unreadCount == 0) RemoveUnread(visitor);
    SetState(*visitor, VisitorLeft);
    visitor->leftTime = packet.time;
    left->push_back(visitor);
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
  ClientCallback record;
  record.code = CbcVisitorLeft;
  record.leftVisitors = std::move(left);
  Notify(record);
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
    ChatSession& chat = visitor->currentChat ? *visitor->currentChat : visitor->AddChat(0);
    chat.kind = 0;
    chat.sessionid = packet.sessionid;
    chat.rid = packet.rid;
    chat.opid = packet.opid;
    chat.opname = packet.opname;
    chat.requestTime = packet.time;
  }
  Notify(CbcVisitorCall, visitor);
}

void Client::Process_DOWN_VISITOR_ENDCALL(InVisitorEndCallPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_ENDCALL");
  // An empty key names no request: every chat record has an empty sid, and one without a session key must
  // not end somebody else's request.
  Visitor* visitor = FindAmong(calling_, [&](const Visitor& v) {
    if (v.state != VisitorCalling || v.currentChat == nullptr) return false;
    return (!packet.sessionid.empty() && v.currentChat->sessionid == packet.sessionid) ||
           (!packet.sid.empty() && v.currentChat->sid == packet.sid);
  });
  if (visitor == nullptr) return;
  visitor->currentChat->endTime = packet.time;
  SetState(*visitor, VisitorChatEnded);
  visitor->typingText.clear();
  --pendingCalls;
  Notify(CbcVisitorEndCall, visitor);
}

void Client::Process_DOWN_VISITOR_CHAT(InVisitorChatPacket& packet) {
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_CHAT   vid=", packet.vid, " rid=", packet.rid,
                          " opid=", packet.opid, " oplogin=", packet.oplogin, " opname=", packet.opname}));
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) {
    Log::Info(kTag, "        not find visitor, create now");
    auto added = std::make_unique<Visitor>();
    added->state = VisitorBrowsing;
    added->vid = packet.vid;
    added->ip = packet.ip;
    added->guestid = packet.guestid;
    added->guestname = packet.guestname;
    added->guestextra = packet.guestextra;
    added->region = packet.region;
    added->firstSeen = packet.time;
    added->pageTitle = packet.pageTitle;
    added->pageUrl = packet.pageUrl;
    added->AddPage(std::string(packet.pageTitle), std::string(packet.pageUrl), packet.time);
    added->refer_url = packet.refer_url;
    added->keyname = packet.keyname;
    added->keyvalue = packet.keyvalue;
    visitor = &PrependVisitor(std::move(added));
  }
  if (Log::Enabled()) Log::Info(kTag, "        finded visitor ip=" + visitor->ip + visitor->region);
  ChatSession& chat = visitor->currentChat ? *visitor->currentChat : visitor->AddChat(2);
  chat.rid = packet.rid;
  chat.opid = packet.opid;
  chat.oplogin = packet.oplogin;
  chat.opname = packet.opname;
  chat.requestTime = packet.time;
  chat.chatStartTime = packet.time;
  if (packet.opid != user->opid) {
    SetState(*visitor, VisitorChatOthers);
    visitor->isOthers = true;
    visitor->isMine = false;
  } else {
    SetState(*visitor, VisitorChatMine);
    visitor->isMine = true;
    visitor->isOthers = false;
    if (popupNewChat && visitor != currentVisitor) AddUnread(visitor);
  }
  if (!packet.guestid.empty() && packet.guestid != "0") {
    visitor->guestid = packet.guestid;
    visitor->guestname = packet.guestname;
    visitor->guestextra = packet.guestextra;
  }
  --pendingCalls;
  Notify(CbcVisitorChat, visitor);
}

void Client::Process_DOWN_VISITOR_TRANSFER(InVisitorTransferPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_TRANSFER");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  ChatSession& chat = visitor->currentChat ? *visitor->currentChat : visitor->AddChat(2);
  chat.rid = packet.rid;
  chat.opid = packet.opid;
  chat.oplogin = packet.oplogin;
  chat.opname = packet.opname;
  chat.requestTime = packet.time;
  chat.chatStartTime = packet.time;
  if (packet.opid == user->opid) {
    SetState(*visitor, VisitorChatMine);
    visitor->ReplaceTranscript(packet.transcript, ServiceHost());
    visitor->isMine = true;
    visitor->isOthers = false;
    visitor->unreadCount = 1;
    AddUnread(visitor);
  } else if (visitor->state == VisitorChatMine) {
    SetState(*visitor, VisitorChatOthers);
    visitor->ReplaceTranscript(packet.transcript, ServiceHost());
    visitor->isMine = false;
    visitor->isOthers = true;
  } else {
    SetState(*visitor, VisitorChatOthers);
  }
  --pendingCalls;
  Notify(CbcVisitorChat, visitor);
}

void Client::Process_DOWN_VISITOR_PREMSG(InVisitorPreMsgPacket& packet) {
  Log::Info(kTag, Concat({"    Process_DOWN_VISITOR_PREMSG    ", packet.text}));
  Visitor* visitor =
      FindByVid(std::string(packet.vid), [](const Visitor& v) { return v.state == VisitorChatMine; });
  if (visitor == nullptr) return;
  visitor->typingText = packet.text;
  Notify(CbcVisitorPreMsg, visitor);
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
  visitor->AddVisitorMsg(msg, {}, ServiceHost());
  if (visitor != currentVisitor) AddUnread(visitor);
  Notify(CbcVisitorMsg, visitor);
}

void Client::Process_DOWN_VISITOR_ENDCHAT(InVisitorEndChatPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_ENDCHAT");
  Visitor* visitor = FindByVid(std::string(packet.vid), [](const Visitor& v) {
    return v.state == VisitorChatOthers || v.state == VisitorChatMine || v.state == VisitorCalling;
  });
  if (visitor == nullptr) return;
  if (Log::Enabled()) Log::Info(kTag, "        ip=" + visitor->ip + visitor->region);
  if (visitor->currentChat != nullptr) visitor->currentChat->endTime = packet.time;
  SetState(*visitor, VisitorChatEnded);
  visitor->typingText.clear();
  if (visitor->unreadCount == 0) RemoveUnread(visitor);
  Notify(CbcVisitorEndChat, visitor);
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
    Notify(CbcVisitorInfo, visitor.get());
  }
}

void Client::Process_DOWN_VISITOR_SEARCHWORD(InVisitorSearchwordPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_SEARCHWORD");
  Visitor* visitor = FindByVid(std::string(packet.vid));
  if (visitor == nullptr) return;
  if (Log::Enabled())
    Log::Info(kTag, Concat({"        ip=", visitor->ip, " searchword=", packet.searchword}));
  visitor->keyvalue = packet.searchword;
  Notify(CbcVisitorInfo, visitor);
}

void Client::Process_DOWN_VISITOR_CHAT_CONTENT(InVisitorChatContentPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_VISITOR_CHAT_CONTENT");
  if (packet.sessionid.empty()) return;
  Visitor* visitor = FindAmong(chattingOthers_, [&](const Visitor& v) {
    return v.state == VisitorChatOthers && v.currentChat != nullptr &&
           v.currentChat->sessionid == packet.sessionid;
  });
  if (visitor == nullptr) return;
  visitor->typingText.clear();
  // The escapes spell bytes of the session's code page; the rest of the reply was converted on arrival,
  // these bytes were not. Bytes that are not UTF-8 never enter the model as they are.
  const std::string& bytes = packet.transcript;
  visitor->ReplaceTranscript(utf8 && IsValidUtf8(bytes) ? bytes : Gb18030ToUtf8(bytes), ServiceHost());
  Notify(CbcVisitorChatContent, visitor);
}

void Client::Process_DOWN_LEAVEMSG_COUNT(InLeaveMsgPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_LEAVEMSG_COUNT");
  leaveMsgCount = packet.count;
  Notify(CbcLeaveMsgCount);
}

// ---- quick replies -------------------------------------------------------------------------------------

void Client::Process_DOWN_FAQ_CHANGED(InFAQXmlPacket& packet) {
  Log::Info(kTag, "    Process_DOWN_FAQ_CHANGED");
  user->faqUrl = packet.url;
  if (!user->faqUrl.empty()) FAQFromUrl(user->faqUrl);
}

void Client::Process_DOWN_FILE_DOWNLOAED(InDownFilePacket& packet) {
  Log::Info(kTag, "    Process_DOWN_FILE_DOWNLOAED");
  if (packet.ok && packet.request && packet.request->code == kRequestFAQFromUrl) {
    user->faqLocalPath = packet.request->localPath;
    Notify(CbcFAQDownloaded);
  }
}

void Client::Process_DOWN_FAQ_UPOK(InFAQUpOKPacket&) {
  Log::Info(kTag, "    Process_DOWN_FAQ_UPOK");
  Notify(CbcFAQUpOK);
}

}  // namespace velquor
