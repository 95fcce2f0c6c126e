// The simulated live-chat service: accounts, operator sessions with their push queues, the site's visitors
// and chats, quick-reply files, the update offer and the request log. All state sits behind one mutex; the
// HTTP layer (SimServer) only translates requests into calls here. The implementation is spread by concern:
// sim_service.cpp (lookups, queues, frames, log), sim_data.cpp (data folder, defaults, update offer),
// sim_operator.cpp, sim_visitor.cpp, sim_control.cpp and sim_bots.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim_codec.h"

namespace velquor::sim {

// Start-up settings, taken over by the SimService constructor and read-only to others through
// Options().
struct SimOptions {
  std::string bind = "127.0.0.1";
#ifdef VELQUOR_SIM_DEFAULT_PORT
  // A build can replace the usual port 8480 by defining this macro.
  int port = VELQUOR_SIM_DEFAULT_PORT;
#else
  int port = 8480;
#endif
  std::string dataDir;
  double botsPerMinute = 0;
  // The same seed gives the same sequence of random numbers, so a run can be repeated as far as
  // its draws come in the same order.
  unsigned seed = 1;
  bool utf8 = false;
  int pushHoldSeconds = 25;
  int sessionTimeoutSeconds = 180;
  int visitorTimeoutSeconds = 30;
};

// An operator's login on one site. Sessions point to these objects, so an account must outlive
// every session opened for it.
struct Account {
  std::string site;
  std::string login;
  std::string name;
  std::string password;
  // Identifies the operator within the site. AccountByOpid returns the first match, so two
  // accounts of a site must not share one.
  std::string opid;
  // The simulator never plays an administrator, even when nobody is logged in as one.
  bool admin = false;
  bool utf8 = false;
};

// One frame waiting in a session's queue, stamped by QueueLocked.
struct Event {
  uint64_t seq = 0;
  std::time_t time = 0;
  std::string frame;  // UTF-8; converted when the reply is written
};

// One logged-in console, with its own queue. Two consoles of the same operator are two sessions,
// and each gets its own copy of a frame.
struct Session {
  std::string id;
  // Not owned. The lookups and broadcasts use it without a null check, so it must be set before
  // the session is put into sessions_.
  const Account* account = nullptr;
  std::time_t loginTime = 0;
  // On the steady clock, so a change of the system time cannot make a session look older or newer.
  std::chrono::steady_clock::time_point lastKeepalive;
  // Oldest first, with rising numbers. When the queue is over its limit, events are dropped from
  // the front.
  std::deque<Event> events;
  uint64_t ackedSeq = 0;
  std::time_t ackedTime = 0;
  // Only the exact text "offline" counts as offline. Any other value makes the operator count as
  // online.
  std::string status = "online";
  std::string app;
  std::string ver;
};

// One message of a chat, kept in the order it was said.
struct ChatLine {
  bool fromVisitor = true;
  std::string name;
  // Ready HTML: the transcript frame inserts it unescaped, so plain text has to be escaped before
  // it is stored here.
  std::string html;
  std::time_t time = 0;
};

// The numbers are sent to the console in the visitor list, from Browsing as 0 to Chatting as 3, so
// the order must not change. Left visitors are not listed.
enum class VisitorState { Browsing, Calling, Invited, Chatting, Left };

// One visitor of a site, whether a browser, a bot or one made through the control API. An entry
// can remain after the visitor has left, so code that walks visitors_ has to check the state.
struct Visitor {
  // Visitors are looked up by vid without the site, so a vid must be unique across all sites.
  std::string vid, site, ip, region, guestid, guestname, guestextra;
  std::string pageUrl, pageTitle, referUrl, keyname, keyvalue;
  std::time_t firstSeen = 0;
  std::time_t leftTime = 0;
  VisitorState state = VisitorState::Browsing;
  // The rid finds the visitor from the chat's side. While it is empty, the visitor cannot be found
  // that way.
  std::string rid, sessionid, opid, question;
  std::time_t callTime = 0, chatStart = 0;
  std::vector<ChatLine> transcript;
  // What a visitor's browser (or a test) receives: JSON events with increasing seq.
  std::deque<nlohmann::json> inbox;
  // The last number given out, so the first event gets 1.
  uint64_t inboxSeq = 0;
  bool bot = false;
  // Set for a visitor whose new events must wake a waiting poll. For others, events just collect
  // in the inbox.
  bool web = false;
  std::chrono::steady_clock::time_point lastSeen;
  // Bot schedule.
  std::chrono::steady_clock::time_point nextAction;
  std::chrono::steady_clock::time_point leaveAt;
  int pendingReplies = 0;
  int messagesSent = 0;
};

// A file kept in memory and served under /files/ by its id. The name is what the browser is told
// to save it as. The stored type is not used for that reply, which goes out as
// application/octet-stream.
struct StoredFile {
  std::string id;
  std::string name;
  std::string contentType;
  std::string data;
};

// A failure to play on coming requests for one path, which is compared as a whole and not as a
// prefix.
struct Fault {
  std::string path;
  // How many more requests it applies to. TakeFault counts it down and removes the fault at 0.
  int remaining = 1;
  int status = 0;
  bool empty = false;
  int delayMs = 0;
  bool close = false;
  bool badGzip = false;
};

// The update shown to consoles, together with the installer's bytes.
struct UpdateOffer {
  std::string version;
  int noticetype = 1;
  std::string description;
  std::string filename;
  std::string installer;
  // The installer's SHA-256 and the Ed25519 signature of the publisher's statement, both in hexadecimal.
  std::string sha256Hex;
  std::string signatureHex;
  // Kept apart from the installer itself, so the size announced can differ from the real one.
  long long announcedSize = 0;
};

// What a handler wants written back to the operator.
struct OpReply {
  // OperatorScript sends a 404 without a body, so frames set together with that status do not
  // reach the console.
  int status = 200;
  std::string body;  // UTF-8 frames
  bool utf8 = false;
  std::map<std::string, std::string> headers;
};

// Start may be called once after construction, and Stop ends the ticker. HTTP threads and the
// ticker use the object at the same time. Pointers from the private lookups belong to the service
// and may be used only while mu_ is held, so public methods return copies.
class SimService {
 public:
  explicit SimService(SimOptions options);
  ~SimService();

  // The address can be set after construction, and it is locked because requests may be reading
  // it.
  void SetBaseUrl(const std::string& url);
  std::string BaseUrl() const;
  const SimOptions& Options() const { return options_; }
  std::string PublicKeyBase64() const;

  // Must not be called while the ticker runs, since assigning over a running thread ends the
  // process.
  void Start();  // bot ticker
  void Stop();   // wakes every held poll
  // Reads an atomic, so it needs no lock and can be called with or without mu_ held.
  bool Stopping() const { return stopping_; }

  // Operator side. `sessionId` is the PHPSESSID cookie (or empty).
  OpReply LoginServer(const std::string& site);
  OpReply Login(const Params& query, const Params& form, std::string* newSessionId);
  // script is the URL path. A path without a handler gives status 404.
  OpReply Operator(const std::string& script, const std::string& sessionId, const Params& params);
  // The paths Operator() answers; the HTTP layer routes each of them here.
  static std::vector<std::string> OperatorScripts();
  OpReply SendFile(const std::string& sessionId, const std::vector<MultipartPart>& parts);
  OpReply UploadFaq(const std::string& sessionId, const std::vector<MultipartPart>& parts);
  // hasTag tells a tag that was left out from one sent empty, which look the same in the string.
  OpReply Push(const std::string& channel, const std::string& time, const std::string& tag, bool hasTag);
  // Quick-reply file by URL path; the name recorded in the gzip header matches the console's local copy.
  std::optional<std::pair<std::string, std::string>> FaqFile(const std::string& path,
                                                             const std::string& sessionId);
  bool SessionValid(const std::string& sessionId);
  // Returns a copy, so the caller can read it without the lock. It is empty when the id names no
  // valid session.
  std::optional<Account> SessionAccount(const std::string& sessionId);
  bool SessionUtf8(const std::string& sessionId);

  std::string UpdateIni();
  std::optional<std::string> Download(const std::string& name);  // installer or its .sig
  std::optional<StoredFile> File(const std::string& id);

  // Web pages.
  std::vector<std::pair<std::string, std::string>> OtherOperators(
      const std::string& sessionId);  // opid, name
  // Returns false when the chat was not passed on, with the reason in *error for the page to show.
  bool Transfer(const std::string& sessionId, const std::string& vid, const std::string& toOpid,
                std::string* error);
  nlohmann::json VisitorInfo(const std::string& vid);

  // Visitor side (browser widget and control API). Each returns a JSON result; errors as {"error": ...}.
  nlohmann::json VisitorHello(const nlohmann::json& in, const std::string& ip);
  // Blocks the calling thread for up to holdSeconds. The after value is the last event number the
  // visitor has already received.
  nlohmann::json VisitorPoll(const std::string& vid, uint64_t after, int holdSeconds);
  nlohmann::json VisitorCall(const std::string& vid, const std::string& question);
  nlohmann::json VisitorWithdraw(const std::string& vid);
  // With escape the message is plain text and is turned into HTML. Without it the caller supplies
  // HTML.
  nlohmann::json VisitorMessage(const std::string& vid, const std::string& msg, bool escape);
  nlohmann::json VisitorTyping(const std::string& vid, const std::string& text);
  nlohmann::json VisitorEndChat(const std::string& vid);
  nlohmann::json VisitorLeave(const std::string& vid);
  nlohmann::json VisitorPage(const std::string& vid, const std::string& url, const std::string& title);
  nlohmann::json VisitorSearchword(const std::string& vid, const std::string& words);

  // Control API.
  nlohmann::json Control(const std::string& path, const nlohmann::json& body, const Params& query);

  // Faults and the request log (called by the HTTP layer).
  std::optional<Fault> TakeFault(const std::string& path);
  uint64_t LogRequest(nlohmann::json entry);
  void AmendRequest(uint64_t seq, const nlohmann::json& fields);

 private:
  using Clock = std::chrono::steady_clock;
  // Only declared here, which is enough for the handler signatures, so its layout can change
  // without touching this header.
  struct OpCall;
  using OpHandler = void (SimService::*)(OpCall&);
  struct ControlCall;
  using ControlHandler = nlohmann::json (SimService::*)(const ControlCall&);
  struct ControlRoute {
    const char* path;  // segments after /_sim/; "*" matches any one
    ControlHandler handler;
  };

  const Account* FindAccount(const std::string& site, const std::string& login) const;
  // Returns null for an unknown id. The pointer stays valid until the session is erased from
  // sessions_.
  Session* FindSessionLocked(const std::string& id);
  // The session a console request names; without one, `reply` is set to tell the console to log in again.
  Session* SessionOrReloginLocked(const std::string& sessionId, OpReply& reply);
  Visitor* FindVisitorLocked(const std::string& vid);
  Visitor* FindVisitorByRidLocked(const std::string& rid);
  void QueueLocked(Session& session, const std::string& frame);
  void BroadcastLocked(const std::string& site, const std::string& frame);
  void ToOperatorLocked(const std::string& site, const std::string& opid, const std::string& frame);
  void InboxLocked(Visitor& v, nlohmann::json event);
  std::string Now() const;
  std::string NewId(const std::string& prefix);
  std::string OpName(const std::string& site, const std::string& opid) const;
  const Account* AccountByOpid(const std::string& site, const std::string& opid) const;
  bool OperatorOnlineLocked(const std::string& site, const std::string& opid) const;
  bool SimulatedOperatorLocked(const std::string& site, const std::string& opid) const;

  std::string VisitorAddFrame(const Visitor& v) const;
  std::string ChatFrame(const Visitor& v) const;
  std::string VisitorListXmlLocked(const std::string& site) const;
  std::string TranscriptText(const Visitor& v) const;
  std::string FaqUrlLocked(const Account& account);

  // The reference stays valid when more visitors are added, because the vector holds pointers and
  // the visitor itself does not move.
  Visitor& NewVisitorLocked(const nlohmann::json& in, const std::string& ip);
  nlohmann::json CallLocked(Visitor& v, const std::string& question);
  void StartChatLocked(Visitor& v, const std::string& opid);
  void EndChatLocked(Visitor& v);
  void LeaveLocked(Visitor& v);
  void VisitorMessageLocked(Visitor& v, const std::string& msg, bool escape);
  void OperatorMessageLocked(Visitor& v, const std::string& opid, const std::string& html);
  void TransferLocked(Visitor& v, const std::string& toOpid);
  void ChatContentLocked(Visitor& v);
  void ExpireSessionLocked(const std::string& id);

  // Operator scripts, by path.
  static const std::map<std::string, OpHandler>& OperatorTable();
  void OpKeepalive(OpCall& call);
  void OpSetStatus(OpCall& call);
  void OpVisitorList(OpCall& call);
  void OpAcceptRequest(OpCall& call);
  void OpSendMessage(OpCall& call);
  void OpTyping(OpCall& call);
  void OpInvite(OpCall& call);
  void OpInitialChat(OpCall& call);
  void OpCloseChat(OpCall& call);
  void OpBlockIp(OpCall& call);
  void OpSetGuest(OpCall& call);
  void OpFaqRefresh(OpCall& call);
  void OpPing(OpCall& call);

  // Control API, by path.
  static const std::vector<ControlRoute>& ControlTable();
  std::vector<Session*> TargetSessionsLocked(const nlohmann::json& body);
  nlohmann::json CtlVisitors(const ControlCall& call);
  nlohmann::json CtlVisitor(const ControlCall& call);
  nlohmann::json CtlVisitorInbox(const ControlCall& call);
  nlohmann::json CtlVisitorPage(const ControlCall& call);
  nlohmann::json CtlVisitorSearchword(const ControlCall& call);
  nlohmann::json CtlVisitorCall(const ControlCall& call);
  nlohmann::json CtlVisitorWithdraw(const ControlCall& call);
  nlohmann::json CtlVisitorMessage(const ControlCall& call);
  nlohmann::json CtlVisitorTyping(const ControlCall& call);
  nlohmann::json CtlVisitorEndChat(const ControlCall& call);
  nlohmann::json CtlVisitorLeave(const ControlCall& call);
  nlohmann::json CtlUnknownVisitorAction(const ControlCall& call);
  nlohmann::json CtlBots(const ControlCall& call);
  nlohmann::json CtlSessions(const ControlCall& call);
  nlohmann::json CtlSessionsExpire(const ControlCall& call);
  nlohmann::json CtlSessionsKick(const ControlCall& call);
  nlohmann::json CtlUnknownSessionsAction(const ControlCall& call);
  nlohmann::json CtlFrame(const ControlCall& call);
  nlohmann::json CtlOperatorAction(const ControlCall& call);
  nlohmann::json CtlLeaveMsg(const ControlCall& call);
  nlohmann::json CtlUpdate(const ControlCall& call);
  nlohmann::json CtlFaults(const ControlCall& call);
  nlohmann::json CtlFaultsClear(const ControlCall& call);
  nlohmann::json CtlRequests(const ControlCall& call);
  nlohmann::json CtlRequestsClear(const ControlCall& call);
  nlohmann::json CtlFiles(const ControlCall& call);
  nlohmann::json CtlFaq(const ControlCall& call);
  nlohmann::json CtlState(const ControlCall& call);

  void Tick();
  void SpawnBotLocked();
  void BotStepLocked(Visitor& v, Clock::time_point now);
  void BotBrowseLocked(Visitor& v, Clock::time_point now);
  void BotWaitLocked(Visitor& v, Clock::time_point now);
  void BotInvitedLocked(Visitor& v);
  void BotChatLocked(Visitor& v, Clock::time_point now);
  // The list must not be empty: with size 0 the upper bound wraps round to the largest size_t and
  // the index runs outside it. The result refers into the list, so the list must outlive it.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng_)];
  }
  // From 0 up to but not including 1. It draws from rng_, which is not synchronized, so callers
  // hold mu_. An added draw shifts all later ones for the same seed.
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  // A random span between lo and hi in whole milliseconds: Seconds(2, 5) with a draw of 0.5 gives
  // 1000 * (2 + 3 * 0.5) = 3500 ms.
  Clock::duration Seconds(double lo, double hi) {
    return std::chrono::milliseconds(static_cast<long long>(1000 * (lo + (hi - lo) * Uniform())));
  }

  void LoadData();
  void LoadAccounts();
  void LoadFaq(const Account& account);
  void LoadSigningKey();
  void MakeDefaultFaq(const Account& account);
  void MakeOfferLocked(const nlohmann::json& body);

  // Must stay above rng_: members are built in this order, and the constructor takes the seed from
  // here.
  SimOptions options_;
  // Mutable so that const methods such as BaseUrl can lock it. It is not recursive, so a method
  // that locks it must not call another that does.
  mutable std::mutex mu_;
  // Shared by the ticker and the held polls, so each waiter has to test its own condition after
  // waking.
  std::condition_variable cv_;
  // Atomic for Stopping(), which reads it without the lock. Stop still sets it under mu_ for the
  // sake of the waiting threads.
  std::atomic<bool> stopping_{false};
  std::thread ticker_;
  std::mt19937 rng_;
  std::string baseUrl_;

  // Held by pointer so that an account keeps its address when the vector grows, since sessions
  // store that address.
  std::vector<std::unique_ptr<Account>> accounts_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<Visitor>> visitors_;
  std::map<std::string, std::set<std::string>> blockedIps_;              // site -> ips
  std::map<std::string, int> leaveMsgCount_;                             // site -> count
  std::map<std::string, std::pair<std::string, std::string>> faqFiles_;  // url -> (site/login key, bytes)
  std::map<std::string, std::string> faqCurrent_;                        // site/login -> url
  std::map<std::string, int> faqVersion_;
  std::map<std::string, StoredFile> files_;
  // The order matters: of several faults for one path, the earliest in the list is used up first.
  std::vector<Fault> faults_;
  std::deque<nlohmann::json> requestLog_;
  // The last number given out. It keeps rising when old entries are dropped, so a number never
  // points to a different request.
  uint64_t requestSeq_ = 0;
  std::optional<UpdateOffer> offer_;
  std::string publicKey_, secretKey_;
  // The last event number, shared by all sessions and started from the clock by the constructor.
  uint64_t eventSeq_ = 0;
  uint64_t idCounter_ = 0;
  double botDebt_ = 0;
  // Written by Start before the ticker thread exists, so no lock is needed there.
  Clock::time_point lastTick_;
};

}  // namespace velquor::sim
