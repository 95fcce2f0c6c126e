#pragma once
// The operator's session: owns the network facade, the logged-in User and every Visitor, turns the windows'
// actions into requests, applies every inbound packet to the model and tells the registered windows what
// changed. Everything here runs on the main thread, except KeepaliveOnce (called by the keep-alive worker).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/in_packet.h"
#include "session/client_events.h"
#include "session/delivery_book.h"
#include "session/outgoing_file.h"
#include "session/session_net.h"
#include "session/user.h"
#include "session/visitor.h"
#include "session/visitor_index.h"

namespace velquor {

class MainThreadInvoker;

// Visitors as the windows see them: read-only, owned by the Client.
using VisitorList = std::vector<const Visitor*>;

// A read-only range over one of the Client's lists of visitors, yielding `const Visitor*` in list order.
// It is valid until the list next changes (any packet or operation of the Client).
template <class Items>
class VisitorRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const Visitor*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = const Visitor*;
    iterator() = default;
    explicit iterator(typename Items::const_iterator it) : it_(it) {}
    const Visitor* operator*() const { return Ptr(*it_); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const iterator& other) const { return it_ == other.it_; }

   private:
    typename Items::const_iterator it_{};
  };

  explicit VisitorRange(const Items& items) : items_(&items) {}
  iterator begin() const { return iterator(items_->begin()); }
  iterator end() const { return iterator(items_->end()); }
  size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const Visitor* operator[](size_t i) const { return Ptr((*items_)[i]); }
  const Visitor* front() const { return Ptr(items_->front()); }
  const Visitor* back() const { return Ptr(items_->back()); }
  bool contains(const Visitor* visitor) const {
    for (const auto& item : *items_) {
      if (Ptr(item) == visitor) return true;
    }
    return false;
  }
  // A copy of the pointers, in order.
  VisitorList ToList() const { return VisitorList(begin(), end()); }
  friend bool operator==(const VisitorRange& range, const VisitorList& list) {
    return range.size() == list.size() && std::equal(range.begin(), range.end(), list.begin());
  }

 private:
  static const Visitor* Ptr(const std::unique_ptr<Visitor>& item) { return item.get(); }
  static const Visitor* Ptr(const Visitor* item) { return item; }
  const Items* items_;
};

using VisitorOwners = std::vector<std::unique_ptr<Visitor>>;
using VisitorsView = VisitorRange<VisitorOwners>;
using UnreadView = VisitorRange<std::vector<Visitor*>>;

class Client {
 public:
  // The network facade of Instance() hands its packets to the main thread through this invoker; set it
  // before the first call of Instance().
  static void SetMainThreadInvoker(MainThreadInvoker* invoker);
  // The process's session, made on first use with the real network facade; never destroyed.
  static Client& Instance();
  // The real network facade over the given invoker (tests and Instance()).
  static std::unique_ptr<SessionNet> MakeNet(MainThreadInvoker& invoker);

  // A session over the given facade; registers ProcessPackets as its packet event.
  explicit Client(std::unique_ptr<SessionNet> net);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Windows: each hears every event from its registration until it unregisters.
  void RegisterWindow(ClientObserver* window);
  void UnregisterWindow(ClientObserver* window);

  // Applies one batch of inbound packets in order; every packet is released when its handler has finished.
  void ProcessPackets(InPacketList& packets);

  // Operations of the windows. None waits for a reply.
  void SetUser(std::unique_ptr<User> newUser);
  void StartNet();
  void StartKeepalive();
  void StopKeepalive();
  void KeepaliveOnce();
  void LoginServer();
  void Login();
  void SetServer(const std::string& url);
  void RequestVisitorList();
  void AcceptChat(const Visitor& visitor);
  void InviteChat(const Visitor& visitor);
  void InitialChat(const Visitor& visitor);
  void CloseChat(const Visitor& visitor);
  void BlockIP(const std::string& ip);
  void AllowIP(const std::string& ip);
  void SendTyping(const std::string& sid, const std::string& sessionid, bool typing);
  void SendMsg(const Visitor& visitor, const std::string& html);
  // The upload reads the file as its check opened it. One that failed its check goes out as a request
  // without a file, which fails like any upload; callers that tell the operator why check first.
  void SendFile(const Visitor& visitor, const OutgoingFile& file);
  // Checks (opens) the file at `path` now and sends it.
  void SendFile(const Visitor& visitor, const std::string& path);
  void SetGuest(const std::string& guestid, const std::string& name);
  void FAQUp(const std::string& path);
  // Downloads the quick-reply file into the private temporary folder; without that folder nothing is fetched.
  void FAQFromUrl(const std::string& url);
  void FAQRefresh();
  void StatusOnline();
  void StatusBusy();
  void StatusAway();
  void StatusHide();
  void StatusOffline();
  // The visitor the operator looks at: its messages are read as they come. None (nullptr) for no visitor.
  void SetCurrentVisitor(const Visitor* visitor);
  // Takes the visitor off the unread list; its count of unread messages stays.
  void MarkRead(const Visitor* visitor);
  // Forgets a visitor the window no longer lists: it leaves the list, the unread list and the current
  // visitor. The visitor is destroyed; no pointer to it may be used afterwards.
  void DeleteVisitor(const Visitor* visitor);
  // Deletes visitors from the front of the list (the oldest arrivals) while `stale` says so, telling
  // `beforeDelete` about each first so the windows can let go of it.
  void PruneVisitors(const std::function<bool(const Visitor&)>& stale,
                     const std::function<void(const Visitor&)>& beforeDelete);
  // Departed visitors stay listed so that one who comes back finds its trail, and so that the operator can
  // look back at who was there; over a day's shift at a few thousand arrivals an hour they would be nearly
  // all of the list and all of its growth. `PruneDeparted` deletes the oldest arrivals among the departed
  // while more than `kKeptDeparted` are listed (half an hour of a busy site: more than anyone scrolls back
  // through), but only those gone longer than `kDepartedMinutes`. Messages the operator has not read keep a
  // visitor for `kUnreadDepartedMinutes` after it left, long enough for a break, not for a console left
  // running unattended overnight: nobody can answer them any more. Never deleted: a visitor with an open
  // chat, the current visitor and those `keep` names (what a window shows). It looks at the list at most
  // once a minute of the service's clock, so windows may call it on every departure.
  static constexpr size_t kKeptDeparted = 1000;
  static constexpr int64_t kDepartedMinutes = 30;
  static constexpr int64_t kUnreadDepartedMinutes = 60;
  void PruneDeparted(const std::function<bool(const Visitor&)>& keep,
                     const std::function<void(const Visitor&)>& beforeDelete);
  // The editor's unsent text for the visitor, kept while the operator looks at another one.
  void SetDraft(const Visitor& visitor, std::string html);
  // Appends a transcript entry (the operator's own message) to the visitor's current chat, if it has one.
  void AddTranscriptEntry(const Visitor& visitor, std::string entry);
  // The operator's message (already rewritten for sending) to a visitor chatting with this operator:
  // recorded with its delivery mark and sent, or held while the connection is down. Returns the entry as
  // recorded, for the view.
  std::string SendOperatorMessage(const Visitor& visitor, const std::string& html);
  struct ResendResult {
    ResendRefusal refusal = ResendRefusal::Unknown;
    // The chat the message went to again, and its new entry.
    const Visitor* visitor = nullptr;
    std::string entry;
  };
  // 重发 of the failure notice whose link names `mark`.
  ResendResult Resend(std::string_view mark);
  // The mark of the visitor's newest failed message in its current chat, for 重发 from the keyboard; empty
  // when there is none.
  std::string LastFailedMark(const Visitor& visitor) const;
  // Chats going on with this operator and requests waiting for an operator.
  int OpenConversations() const;
  // The connection as the session last saw it; `since` is a UTC second of the service clock.
  bool ConnectionInterrupted() const { return interruptedSince_ != 0; }
  int64_t InterruptedSince() const { return interruptedSince_; }
  int64_t NowUtc() const { return nowUtc_(); }
  // The editor's unsent text for the visitor with this vid, kept across a rebuilt list.
  const std::string& Draft(const Visitor& visitor) const;
  void SetTrace(bool on) { trace = on; }
  void SetPopupNewChat(bool on) { popupNewChat = on; }
  std::string UpdateCheckUrl() const;
  // The proxy of the workers, the embedded browser and (through `Proxy`) the updater.
  void SetProxy(const ProxySettings& proxy);
  void SetProxy(const std::string& host, int port);
  void ClearProxy();
  const ProxySettings& Proxy() const { return proxy_; }
  // The embedded browser's proxy lives in the UI layer: it installs this hook, which SetProxy and ClearProxy
  // call with the new setting (no host: no proxy).
  void SetBrowserProxyHook(std::function<void(const ProxySettings& proxy)> hook);

  // Debugging.
  void DebugUrlRequest(const std::string& url);
  void XDebugCookie();
  void RequestUrl(const std::string& path);

  // The service's clock: UTC seconds now. Tests replace it.
  void SetUtcClock(std::function<int64_t()> nowUtcSeconds);

  // The model, read-only; it changes only through the packets and the operations above.
  const User& CurrentUser() const { return *user; }
  bool MustRelogin() const { return mustRelogin; }
  const std::string& DefaultServer() const { return defaultServerUrl; }
  const std::string& ServerUrl() const { return serverUrl; }
  // The service's host, the one place besides data: URLs that pictures in outside HTML may come from.
  std::string ServiceHost() const;
  const std::string& UpdateQuery() const { return updateQuery; }
  VisitorsView Visitors() const { return VisitorsView(visitors); }
  // The first visitor of the list with this vid, or none.
  const Visitor* VisitorByVid(const std::string& vid) const { return FindByVid(vid); }
  // Whether the pointer is one of the list's visitors; a stale pointer is only compared, never read.
  bool HasVisitor(const Visitor* visitor) const { return Own(visitor) != nullptr; }
  // Visitors with messages the operator has not read, in the order they became unread.
  UnreadView UnreadVisitors() const { return UnreadView(unreadVisitors); }
  const Visitor* CurrentVisitor() const { return currentVisitor; }
  int LeaveMsgCount() const { return leaveMsgCount; }
  bool Utf8() const { return utf8; }
  bool MemberInfo() const { return memberInfo; }
  bool Trace() const { return trace; }
  bool PopupNewChat() const { return popupNewChat; }
  // Whether the visitor's current chat is this operator's: its record names this operator, as the chat's
  // or the invitation's operator. An operator id "0" names nobody.
  bool IsMyChat(const Visitor& visitor) const;
  // Whether this operator is chatting with the visitor now: what a message, a typing notice, a file or a
  // transfer needs.
  bool ChattingWithMe(const Visitor& visitor) const {
    return visitor.state == VisitorChatMine && IsMyChat(visitor);
  }
  // An invitation (state 8) that names this operator and that this console did not send: a colleague
  // hands the chat over, and the operator is to be told. The console's own invitations are not news.
  bool IsHandedToMe(const Visitor& visitor) const;

  // Chat requests that wait for an operator, counted from the visitors themselves: `pendingCalls`, which
  // only numbers the requests, also goes down for chats that never were requests (transfers, chats an
  // operator opened) and so drifts.
  int WaitingCalls() const { return static_cast<int>(calling_.size()); }
  // Whether a full visitor list has been read since the last successful login: the login dialog asks for it
  // as soon as the login is in, so the console window may find it there when it opens.
  bool VisitorListSinceLogin() const { return visitorListSinceLogin_; }

 private:
  bool visitorListSinceLogin_ = false;
  // Delivers the event to every registered window in registration order; false, doing nothing, when none
  // is registered.
  template <class Event>
  bool Notify(const Event& event);
  using PacketHandler = void (*)(Client& client, InPacket& packet);
  // The handler of packets of class P; the dispatch table is made of these.
  template <class P>
  static constexpr PacketHandler HandlerFor();
  void Dispatch(InPacketPtr packet);
  void Send(std::unique_ptr<OutPacket> packet);
  void Status(const char* action, const char* logName);
  bool IsUnread(const Visitor* visitor) const;
  void RemoveUnread(const Visitor* visitor);
  void AddUnread(Visitor* visitor);
  // Puts `list` in place of the unread list.
  void SetUnreadList(std::vector<Visitor*> list);
  Visitor* FindVisitor(const std::function<bool(const Visitor&)>& condition) const;
  // The first visitor of the list in `candidates` meeting the condition.
  Visitor* FindAmong(const VisitorSet& candidates,
                     const std::function<bool(const Visitor&)>& condition) const;
  // Files the visitor under its state in `calling_` and `chattingOthers_`.
  void FileByState(const Visitor* visitor);
  // The first visitor of `visitors` with this vid (and, when given, meeting the condition).
  Visitor* FindByVid(const std::string& vid, const std::function<bool(const Visitor&)>& condition = {}) const;
  // The Client's own visitor behind a pointer a window holds; none when it is not in the list.
  Visitor* Own(const Visitor* visitor) const;
  // Every change of `visitors` goes through these, which keep `byVid_` exact.
  Visitor& AppendVisitor(std::unique_ptr<Visitor> visitor);
  Visitor& PrependVisitor(std::unique_ptr<Visitor> visitor);
  // Returns the old visitors, for what is carried over from them.
  VisitorOwners ReplaceVisitors(VisitorOwners list);
  void EraseVisitor(const Visitor* visitor);
  // Every change of a listed visitor's state goes through here, which keeps `calling_` and `chattingOthers_`
  // exact.
  void SetState(Visitor& visitor, int state);
  ServiceTime ServiceNow() const;

  void Process_DOWN_OPERATION_TIMEOUT(InTimeoutPacket& packet);
  void Process_DOWN_UNKNOWN_PACKET(InPacket& packet);
  void Process_OP_MUSTRELOGIN_PACKET(InOpMustReLoginPacket& packet);
  void Process_DOWN_CHECKSITE(InCheckSitePacket& packet);
  void Process_DOWN_REGSITE(InRegSitePacket& packet);
  void Process_DOWN_LOGINSERVER(InLoginServerPacket& packet);
  void Process_DOWN_LOGIN(InLoginPacket& packet);
  void Process_DOWN_VISITOR_ADD(InVisitorAddPacket& packet);
  void Process_DOWN_VISITOR_CHANGE_PAGE(InVisitorChangePagePacket& packet);
  void Process_DOWN_VISITOR_CALL(InVisitorCallPacket& packet);
  void Process_DOWN_VISITOR_CHAT(InVisitorChatPacket& packet);
  void Process_DOWN_VISITOR_LEFT(InVisitorLeftPacket& packet);
  void Process_DOWN_VISITOR_MSG(InVisitorMsgPacket& packet);
  void Process_DOWN_VISITOR_ENDCHAT(InVisitorEndChatPacket& packet);
  void Process_DOWN_VISITOR_ALL(InVisitorAllPacket& packet);
  void Process_DOWN_FAQ_CHANGED(InFAQXmlPacket& packet);
  void Process_DOWN_FAQ_UPOK(InFAQUpOKPacket& packet);
  void Process_DOWN_FILE_DOWNLOAED(InDownFilePacket& packet);
  void Process_DOWN_OP_LOGIN(InOpLoginPacket& packet);
  void Process_DOWN_VISITOR_PREMSG(InVisitorPreMsgPacket& packet);
  void Process_DOWN_VISITOR_GUEST(InVisitorGuestPacket& packet);
  void Process_DOWN_VISITOR_CHAT_CONTENT(InVisitorChatContentPacket& packet);
  void Process_DOWN_VISITOR_ENDCALL(InVisitorEndCallPacket& packet);
  void Process_DOWN_LEAVEMSG_COUNT(InLeaveMsgPacket& packet);
  void Process_DOWN_VISITOR_TRANSFER(InVisitorTransferPacket& packet);
  void Process_DOWN_VISITOR_SEARCHWORD(InVisitorSearchwordPacket& packet);
  void FailedMessageNotice(const OutSendMsgPacket& request);
  void Process_DOWN_REQUEST_SENT(InSentPacket& packet);
  void Process_DOWN_LINK(InLinkPacket& packet);
  // Delivery bookkeeping: the request of a delivery, its mark moved to a new state in the stored entry.
  void SendDelivery(Delivery& delivery);
  void SetDeliveryState(Delivery& delivery, DeliveryState state);
  // The connection is lost: remembers since when, and which chats with this operator went on.
  void ConnectionLost();
  // The connection works again; after a re-login only once the fresh visitor list has been read.
  void ConnectionBack();
  // Carries transcripts, drafts and the chats that ended meanwhile from the old list into a new one.
  void CarryOver(VisitorOwners& old);

  friend struct ClientModelAccess;  // tests plant and edit the model through it

  std::unique_ptr<User> user;
  bool mustRelogin = false;
  std::string defaultServerUrl;
  std::string serverUrl;
  std::string updateQuery;
  VisitorOwners visitors;
  std::vector<Visitor*> unreadVisitors;
  int pendingCalls = 0;
  int leaveMsgCount = 0;
  bool utf8 = false;
  bool memberInfo = false;
  bool trace = false;
  bool popupNewChat = false;
  Visitor* currentVisitor = nullptr;

  std::unique_ptr<SessionNet> net_;
  std::vector<ClientObserver*> windows_;
  std::function<void(const ProxySettings&)> browserProxyHook_;
  ProxySettings proxy_;
  std::function<int64_t()> nowUtc_;
  // Invitations this console sent and the service has not yet confirmed: vid and when (UTC seconds).
  std::map<std::string, int64_t> invitationsSent_;
  bool TakeOwnInvitation(const std::string& vid, std::string_view opid);
  // When `PruneDeparted` last looked at the list (service seconds); 0: never.
  int64_t departedPrunedAt_ = 0;
  // Every visitor of `visitors` by vid, those sharing a vid in list order (almost always one).
  VidIndex byVid_;
  // The address of every visitor of `visitors`, to tell a window's pointer from a stale one.
  VisitorSet members_;
  // The visitors of `unreadVisitors`, so that a message need not search the list to know.
  VisitorSet unreadSet_;
  // The visitors of `visitors` asking for a chat (the windows show their number after every event) and
  // those chatting with another operator: packets naming a chat by its session key search only these.
  VisitorSet calling_;
  VisitorSet chattingOthers_;
  DeliveryBook deliveries_;
  // 0 while connected; the UTC second the connection was lost otherwise.
  int64_t interruptedSince_ = 0;
  // A re-login happened during the outage: the list the service sends next replaces the model, and the
  // outage ends only then.
  bool reloggedInOutage_ = false;
  // Chats with this operator when the connection was lost: vid and the name the list shows.
  std::vector<std::pair<std::string, std::string>> outageChats_;
  std::map<std::string, std::string, std::less<>> drafts_;
};

template <class Event>
bool Client::Notify(const Event& event) {
  if (windows_.empty()) return false;
  // A window may register or unregister (itself or another) while it handles an event: work on a copy,
  // and skip a window that has gone in the meantime.
  const std::vector<ClientObserver*> receivers = windows_;
  for (ClientObserver* window : receivers) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) continue;
    (window->*Event::kHandler)(event);
  }
  return true;
}

}  // namespace velquor
