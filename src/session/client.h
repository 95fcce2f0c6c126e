#pragma once
// The operator's session: owns the network facade, the logged-in User and every Visitor, turns the windows'
// actions into requests, applies every inbound packet to the model and tells the registered windows what
// changed. Everything here runs on the main thread, except KeepaliveOnce (called by the keep-alive worker).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/in_packet.h"
#include "session/session_net.h"
#include "session/user.h"
#include "session/visitor.h"

namespace velquor {

class MainThreadInvoker;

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
};

using VisitorList = std::vector<Visitor*>;

// One callback, the same record for every registered window. It and what it points to live only during the
// call, except `leftVisitors`, which a receiver may take over (std::move); a list nobody takes is freed
// after the last receiver.
struct ClientCallback {
  int code = 0;
  int extra = 0;
  // The visitor of codes 12 to 18, 20, 21, 23 and 29.
  Visitor* visitor = nullptr;
  // The reply of codes 4 to 7 (InCheckSitePacket, InRegSitePacket, InLoginServerPacket, InLoginPacket);
  // none when extra is 1 (the request failed).
  const InPacket* packet = nullptr;
  // With extra 1: why the request failed, when the exchange could tell (a proxy that refused, say).
  NetDetail detail = NetDetail::None;
  // CbcAlert: the text of the warning box.
  std::string text;
  // CbcVisitorLeft: the visitors that left (possibly none).
  std::unique_ptr<VisitorList> leftVisitors;
};

class ClientObserver {
 public:
  virtual ~ClientObserver() = default;
  // A window ignores codes it does not handle.
  virtual void OnClientCallback(ClientCallback& record) = 0;
};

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

  // Windows.
  void RegisterWindow(ClientObserver* window);
  void UnregisterWindow(ClientObserver* window);
  // Calls every registered window in registration order; false, doing nothing, when none is registered.
  bool Notify(ClientCallback& record);
  bool Notify(int code, Visitor* visitor = nullptr, int extra = 0);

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
  void SendFile(const Visitor& visitor, const std::string& path);
  void SetGuest(const std::string& guestid, const std::string& name);
  void FAQUp(const std::string& path);
  void FAQFromUrl(const std::string& url);
  void FAQRefresh();
  void StatusOnline();
  void StatusBusy();
  void StatusAway();
  void StatusHide();
  void StatusOffline();
  void SetCurrentVisitor(Visitor* visitor);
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
  SessionNet& net() { return *net_; }

  // The model; windows read it and change only what their Parts let them (draftHtml, treeNode, flags).
  std::unique_ptr<User> user;
  bool mustRelogin = false;
  std::string defaultServerUrl;
  std::string serverUrl;
  std::string updateQuery;
  std::vector<std::unique_ptr<Visitor>> visitors;
  VisitorList unreadVisitors;
  int pendingCalls = 0;
  int leaveMsgCount = 0;
  bool utf8 = false;
  bool memberInfo = false;
  bool trace = false;
  bool popupNewChat = false;
  Visitor* currentVisitor = nullptr;

  // Chat requests that wait for an operator, counted from the visitors themselves: `pendingCalls` also
  // goes down for chats that never were requests (transfers, chats an operator opened) and so drifts.
  int WaitingCalls() const;
  // Whether a full visitor list has been read since the last successful login: the login dialog asks for it
  // as soon as the login is in, so the console window may find it there when it opens.
  bool VisitorListSinceLogin() const { return visitorListSinceLogin_; }

 private:
  bool visitorListSinceLogin_ = false;
  void Dispatch(InPacketPtr packet);
  void Send(std::unique_ptr<OutPacket> packet);
  void Status(const char* action, const char* logName);
  bool IsUnread(const Visitor* visitor) const;
  void RemoveUnread(const Visitor* visitor);
  void AddUnread(Visitor* visitor);
  Visitor* FindVisitor(const std::function<bool(const Visitor&)>& condition) const;
  // The first visitor of `visitors` with this vid (and, when given, meeting the condition).
  Visitor* FindByVid(const std::string& vid, const std::function<bool(const Visitor&)>& condition = {}) const;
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

  std::unique_ptr<SessionNet> net_;
  std::vector<ClientObserver*> windows_;
  std::function<void(const ProxySettings&)> browserProxyHook_;
  ProxySettings proxy_;
  std::function<int64_t()> nowUtc_;
  // Where each vid first occurs in `visitors`, so that a packet does not scan the whole list. Only hints:
  // `visitors` is changed from outside too, so every hint is checked against the list before it is used,
  // and the table is rebuilt when the list's length or a hint is found wrong.
  mutable std::unordered_map<std::string, size_t> vidHints_;
  mutable size_t hintedCount_ = 0;
};

}  // namespace velquor
