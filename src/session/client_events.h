#pragma once
// What the Client tells the windows: one event type per happening, carrying exactly its data. Every event
// is delivered synchronously on the main thread to each registered observer in registration order; it and
// whatever it points to live only during the call.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/net_result.h"
#include "session/delivery_book.h"

namespace velquor {

class Visitor;

// The names the events had as window-message codes. Each event keeps its code as `kCode`, so that a log or
// a test can still tell them apart by number; no window switches on them.
enum CallbackCode : int {
  CbcAlert = 2,
  CbcOpMustReLogin = 3,
  CbcCheckSite = 4,
  CbcRegSite = 5,
  CbcLoginServer = 6,
  CbcLogin = 7,
  CbcOtherMeLogin = 8,
  CbcLeaveMsgCount = 10,
  CbcVisitorAll = 11,
  CbcVisitorAdd = 12,
  CbcVisitorChangePage = 13,
  CbcVisitorEndCall = 14,
  CbcVisitorCall = 15,
  CbcVisitorChat = 16,
  CbcVisitorChatContent = 17,
  CbcVisitorEndChat = 18,
  CbcVisitorLeft = 19,
  CbcVisitorPreMsg = 20,
  CbcVisitorMsg = 21,
  CbcMsgSendFailed = 23,
  CbcFAQDownloaded = 26,
  CbcFAQUpOK = 28,
  CbcVisitorInfo = 29,
  // Not one of the old codes: a quick-reply upload that failed used to borrow the failed login's.
  CbcFAQUpFailed = 30,
  // Not old codes either: what became of an operator's message, and the state of the connection.
  CbcMessageDelivery = 31,
  CbcConnection = 32,
  CbcReconnected = 33,
};

struct AlertEvent;
struct MustReLoginEvent;
struct CheckSiteEvent;
struct RegSiteEvent;
struct LoginServerEvent;
struct LoginServerFailedEvent;
struct LoginEvent;
struct LoginFailedEvent;
struct OtherMeLoginEvent;
struct LeaveMsgCountEvent;
struct VisitorListEvent;
struct VisitorAddEvent;
struct VisitorChangePageEvent;
struct VisitorEndCallEvent;
struct VisitorCallEvent;
struct VisitorChatEvent;
struct VisitorChatContentEvent;
struct VisitorEndChatEvent;
struct VisitorLeftEvent;
struct VisitorPreMsgEvent;
struct VisitorMsgEvent;
struct MsgSendFailedEvent;
struct VisitorInfoEvent;
struct FAQDownloadedEvent;
struct FAQUpOKEvent;
struct FAQUpFailedEvent;
struct MessageDeliveryEvent;
struct ConnectionEvent;
struct ReconnectedEvent;

// A window overrides what concerns it; every other event passes it by.
class ClientObserver {
 public:
  virtual ~ClientObserver() = default;

  virtual void OnAlert(const AlertEvent&) {}
  virtual void OnMustReLogin(const MustReLoginEvent&) {}
  virtual void OnCheckSite(const CheckSiteEvent&) {}
  virtual void OnRegSite(const RegSiteEvent&) {}
  virtual void OnLoginServer(const LoginServerEvent&) {}
  virtual void OnLoginServerFailed(const LoginServerFailedEvent&) {}
  virtual void OnLogin(const LoginEvent&) {}
  virtual void OnLoginFailed(const LoginFailedEvent&) {}
  virtual void OnOtherMeLogin(const OtherMeLoginEvent&) {}
  virtual void OnLeaveMsgCount(const LeaveMsgCountEvent&) {}
  virtual void OnVisitorList(const VisitorListEvent&) {}
  virtual void OnVisitorAdd(const VisitorAddEvent&) {}
  virtual void OnVisitorChangePage(const VisitorChangePageEvent&) {}
  virtual void OnVisitorEndCall(const VisitorEndCallEvent&) {}
  virtual void OnVisitorCall(const VisitorCallEvent&) {}
  virtual void OnVisitorChat(const VisitorChatEvent&) {}
  virtual void OnVisitorChatContent(const VisitorChatContentEvent&) {}
  virtual void OnVisitorEndChat(const VisitorEndChatEvent&) {}
  virtual void OnVisitorLeft(const VisitorLeftEvent&) {}
  virtual void OnVisitorPreMsg(const VisitorPreMsgEvent&) {}
  virtual void OnVisitorMsg(const VisitorMsgEvent&) {}
  virtual void OnMsgSendFailed(const MsgSendFailedEvent&) {}
  virtual void OnVisitorInfo(const VisitorInfoEvent&) {}
  virtual void OnFAQDownloaded(const FAQDownloadedEvent&) {}
  virtual void OnFAQUpOK(const FAQUpOKEvent&) {}
  virtual void OnFAQUpFailed(const FAQUpFailedEvent&) {}
  virtual void OnMessageDelivery(const MessageDeliveryEvent&) {}
  virtual void OnConnection(const ConnectionEvent&) {}
  virtual void OnReconnected(const ReconnectedEvent&) {}
};

// A failed guest rename: the text of the warning box.
struct AlertEvent {
  static constexpr CallbackCode kCode = CbcAlert;
  static constexpr auto kHandler = &ClientObserver::OnAlert;
  std::string_view text;
};

// The service ended the session, or a keep-alive failed.
struct MustReLoginEvent {
  static constexpr CallbackCode kCode = CbcOpMustReLogin;
  static constexpr auto kHandler = &ClientObserver::OnMustReLogin;
};

struct CheckSiteEvent {
  static constexpr CallbackCode kCode = CbcCheckSite;
  static constexpr auto kHandler = &ClientObserver::OnCheckSite;
  bool ok = false;
};

struct RegSiteEvent {
  static constexpr CallbackCode kCode = CbcRegSite;
  static constexpr auto kHandler = &ClientObserver::OnRegSite;
  bool ok = false;
};

// The server discovery's reply. When it named a server, the login request is already on its way there.
struct LoginServerEvent {
  static constexpr CallbackCode kCode = CbcLoginServer;
  static constexpr auto kHandler = &ClientObserver::OnLoginServer;
  bool ok = false;
  std::string_view realServer;
};

// The server discovery got no reply; `detail` says why when the exchange could tell (a proxy that refused).
struct LoginServerFailedEvent {
  static constexpr CallbackCode kCode = CbcLoginServer;
  static constexpr auto kHandler = &ClientObserver::OnLoginServerFailed;
  NetDetail detail = NetDetail::None;
};

// The login reply. On success the session's account holds the reply's values by now; on refusal the service's
// message, and a page to open when it gives one.
struct LoginEvent {
  static constexpr CallbackCode kCode = CbcLogin;
  static constexpr auto kHandler = &ClientObserver::OnLogin;
  bool ok = false;
  std::string_view message;
  std::string_view url;
};

// The login request got no reply.
struct LoginFailedEvent {
  static constexpr CallbackCode kCode = CbcLogin;
  static constexpr auto kHandler = &ClientObserver::OnLoginFailed;
  NetDetail detail = NetDetail::None;
};

// The same operator logged in elsewhere: this session is over.
struct OtherMeLoginEvent {
  static constexpr CallbackCode kCode = CbcOtherMeLogin;
  static constexpr auto kHandler = &ClientObserver::OnOtherMeLogin;
};

struct LeaveMsgCountEvent {
  static constexpr CallbackCode kCode = CbcLeaveMsgCount;
  static constexpr auto kHandler = &ClientObserver::OnLeaveMsgCount;
  int count = 0;
};

// The full visitor list replaced every visitor: no pointer to an earlier one may be used any more.
struct VisitorListEvent {
  static constexpr CallbackCode kCode = CbcVisitorAll;
  static constexpr auto kHandler = &ClientObserver::OnVisitorList;
};

// A visitor arrived or came back.
struct VisitorAddEvent {
  static constexpr CallbackCode kCode = CbcVisitorAdd;
  static constexpr auto kHandler = &ClientObserver::OnVisitorAdd;
  const Visitor& visitor;
};

struct VisitorChangePageEvent {
  static constexpr CallbackCode kCode = CbcVisitorChangePage;
  static constexpr auto kHandler = &ClientObserver::OnVisitorChangePage;
  const Visitor& visitor;
};

// A chat request was withdrawn.
struct VisitorEndCallEvent {
  static constexpr CallbackCode kCode = CbcVisitorEndCall;
  static constexpr auto kHandler = &ClientObserver::OnVisitorEndCall;
  const Visitor& visitor;
};

// A chat request, or an operator's invitation (the visitor's state tells which).
struct VisitorCallEvent {
  static constexpr CallbackCode kCode = CbcVisitorCall;
  static constexpr auto kHandler = &ClientObserver::OnVisitorCall;
  const Visitor& visitor;
};

// A chat started or was transferred.
struct VisitorChatEvent {
  static constexpr CallbackCode kCode = CbcVisitorChat;
  static constexpr auto kHandler = &ClientObserver::OnVisitorChat;
  const Visitor& visitor;
};

// Another operator's transcript arrived.
struct VisitorChatContentEvent {
  static constexpr CallbackCode kCode = CbcVisitorChatContent;
  static constexpr auto kHandler = &ClientObserver::OnVisitorChatContent;
  const Visitor& visitor;
};

struct VisitorEndChatEvent {
  static constexpr CallbackCode kCode = CbcVisitorEndChat;
  static constexpr auto kHandler = &ClientObserver::OnVisitorEndChat;
  const Visitor& visitor;
};

// The visitors that left, in list order (possibly none). The visitors stay the Client's; the span does not
// outlive the call.
struct VisitorLeftEvent {
  static constexpr CallbackCode kCode = CbcVisitorLeft;
  static constexpr auto kHandler = &ClientObserver::OnVisitorLeft;
  std::span<const Visitor* const> visitors;
};

// The visitor's typing preview changed.
struct VisitorPreMsgEvent {
  static constexpr CallbackCode kCode = CbcVisitorPreMsg;
  static constexpr auto kHandler = &ClientObserver::OnVisitorPreMsg;
  const Visitor& visitor;
};

// A visitor's message was added to the transcript.
struct VisitorMsgEvent {
  static constexpr CallbackCode kCode = CbcVisitorMsg;
  static constexpr auto kHandler = &ClientObserver::OnVisitorMsg;
  const Visitor& visitor;
};

// An operator message could not be sent; the notice is in the visitor's transcript.
struct MsgSendFailedEvent {
  static constexpr CallbackCode kCode = CbcMsgSendFailed;
  static constexpr auto kHandler = &ClientObserver::OnMsgSendFailed;
  const Visitor& visitor;
};

// Search words or the guest name changed.
struct VisitorInfoEvent {
  static constexpr CallbackCode kCode = CbcVisitorInfo;
  static constexpr auto kHandler = &ClientObserver::OnVisitorInfo;
  const Visitor& visitor;
};

// The quick-reply file was downloaded to `localPath`.
struct FAQDownloadedEvent {
  static constexpr CallbackCode kCode = CbcFAQDownloaded;
  static constexpr auto kHandler = &ClientObserver::OnFAQDownloaded;
  std::string_view localPath;
};

// The service accepted the quick-reply upload.
struct FAQUpOKEvent {
  static constexpr CallbackCode kCode = CbcFAQUpOK;
  static constexpr auto kHandler = &ClientObserver::OnFAQUpOK;
};

// The quick-reply upload got no reply; the service keeps the set it had.
struct FAQUpFailedEvent {
  static constexpr CallbackCode kCode = CbcFAQUpFailed;
  static constexpr auto kHandler = &ClientObserver::OnFAQUpFailed;
  NetDetail detail = NetDetail::None;
};

// An operator message changed state; its transcript entry (id `mark`) now carries `cls` (empty: no mark).
// The visitor is none when it has left the list meanwhile.
struct MessageDeliveryEvent {
  static constexpr CallbackCode kCode = CbcMessageDelivery;
  static constexpr auto kHandler = &ClientObserver::OnMessageDelivery;
  const Visitor* visitor = nullptr;
  std::string_view mark;
  DeliveryState state = DeliveryState::Sending;
  std::string_view cls;
  // The class the entry had before.
  std::string_view previous;
};

// The connection to the service was lost (a push poll or a keep-alive failed, or the service ended the
// session) or is back. `since` is the service clock's UTC second at which it was lost.
struct ConnectionEvent {
  static constexpr CallbackCode kCode = CbcConnection;
  static constexpr auto kHandler = &ClientObserver::OnConnection;
  bool interrupted = false;
  int64_t since = 0;
};

// The session is back after a re-login and the visitor list is fresh; `endedChats` names (as the list
// shows them) the chats with this operator that ended meanwhile, which stay in the list with their
// transcripts.
struct ReconnectedEvent {
  static constexpr CallbackCode kCode = CbcReconnected;
  static constexpr auto kHandler = &ClientObserver::OnReconnected;
  std::span<const std::string> endedChats;
};

}  // namespace velquor
