// The operator's side of the service: discovery and login, the operator scripts, uploads, quick-reply files,
// the push channel and the transfer page's choices.
#include <sodium.h>

#include <algorithm>

#include "sim_service.h"
#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

// One operator request under way: the caller's session, its values decoded, and what goes back.
struct SimService::OpCall {
  // All three are references into the service's state and the caller's parameters, so an OpCall
  // lives only for one request inside Operator, while the lock is held, and must not be stored.
  Session& session;
  const Account& me;
  const Params& params;
  // Starts as success: a handler that returns without touching it has accepted the request, and a
  // refusal is a different text put here.
  std::string ack = "ok";
  std::string extra;  // frames after the acknowledgement

  // Values arrive in the session's code page; GB18030 is still understood from a UTF-8 session.
  std::string P(const std::string& key) const {
    // Plain ASCII comes out the same either way. In a UTF-8 session, GB18030 bytes that happen to
    // form valid UTF-8 are taken as UTF-8.
    std::string raw = ParamValue(params, key);
    return me.utf8 && IsValidUtf8(raw) ? raw : Gb18030ToUtf8(raw);
  }
};

// ---------------------------------------------------------------- login

OpReply SimService::LoginServer(const std::string& site) {
  std::lock_guard lock(mu_);
  OpReply reply;
  std::string s = LowerAscii(Gb18030ToUtf8(site));
  // Only the caller's text is lowered, so the sites in accounts_ must be held in lower case to
  // match.
  bool known = std::any_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a->site == s; });
  reply.body = EncodeRawFrame(kLoginServer, known ? baseUrl_ : "0");
  return reply;
}

// Checks the account and password, then creates a session, tells the operator's older sessions
// about it and answers with the profile fields in a fixed order. newSessionId is written on
// success alone; after a refusal it keeps whatever the caller had in it.
OpReply SimService::Login(const Params& query, const Params& form, std::string* newSessionId) {
  std::lock_guard lock(mu_);
  OpReply reply;
  // The login URL's own values always travel as GB18030.
  std::string site = Gb18030ToUtf8(ParamValue(query, "site"));
  std::string user = Gb18030ToUtf8(ParamValue(query, "user"));
  std::string pass = ParamValue(form, "pass");
  const Account* account = FindAccount(site, user);
  // Set before any refusal, so that error texts also go out in the account's code page. With no
  // account to ask, the service-wide option decides.
  reply.utf8 = account ? account->utf8 : options_.utf8;
  // The form may carry the password in either code page: it matches as UTF-8 bytes, as the GB18030
  // form of the stored one, or after decoding. An empty password is refused even if the stored one
  // is empty.
  bool passOk = account && !pass.empty() &&
                (pass == account->password || pass == Utf8ToGb18030(account->password) ||
                 Gb18030ToUtf8(pass) == account->password);
  if (!account) {
    bool siteKnown = std::any_of(accounts_.begin(), accounts_.end(),
                                 [&](const auto& a) { return a->site == LowerAscii(site); });
    // The two cases differ in the last field as well: an unknown site also gets a link to the
    // password page, while an unknown user on a known site gets an empty field.
    reply.body =
        EncodeFrame(kLogin, {"0", siteKnown ? "工号不存在，请检查后重试。" : "网站ID不存在，请检查后重试。",
                             siteKnown ? "" : baseUrl_ + "/reg/getpassword.php"});
    return reply;
  }
  if (!passOk) {
    reply.body = EncodeFrame(kLogin, {"0", "密码错误，请重试。", ""});
    return reply;
  }
  std::string id;
  {
    static const char kHex[] = "0123456789abcdef";
    unsigned char raw[13];
    randombytes_buf(raw, sizeof raw);
    // Each byte becomes two hex digits, high half first, so 13 bytes give a 26-character id; 0xa7,
    // for example, adds "a7".
    for (unsigned char c : raw) id += {kHex[c >> 4], kHex[c & 15]};
  }
  auto session = std::make_unique<Session>();
  session->id = id;
  session->account = account;
  session->loginTime = std::time(nullptr);
  // Gives Push a date for its Last-Modified header before any event has been acknowledged.
  session->ackedTime = session->loginTime;
  session->lastKeepalive = Clock::now();
  session->status = ParamValue(query, "hide") == "1" ? "hide" : "online";
  session->app = ParamValue(query, "app");
  session->ver = ParamValue(query, "ver");
  // Every other session of the same operator learns that it has been replaced.
  for (auto& [otherId, other] : sessions_)
    if (other->account == account)
      QueueLocked(*other, EncodeFrame(kOpLogin, {account->opid, id, T(session->loginTime)}));
  // Stored after the loop above, so the new session does not get the notice of its own login. The
  // move leaves the local pointer empty, which is why the reply below reads from account and id.
  sessions_[id] = std::move(session);
  *newSessionId = id;
  reply.body = EncodeFrame(
      kLogin, {"1", id, "acc_" + account->site, account->site, account->opid, account->login, account->name,
               account->admin ? "1" : "0", FaqUrlLocked(*account),
               std::to_string(leaveMsgCount_[account->site]), "1000", "0", account->utf8 ? "1" : "0", "1"});
  return reply;
}

bool SimService::SessionValid(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  return FindSessionLocked(sessionId) != nullptr;
}

// Returns a copy, so the caller can go on using it after the lock is released and even after the
// session has ended.
std::optional<Account> SimService::SessionAccount(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  Session* s = FindSessionLocked(sessionId);
  if (!s) return std::nullopt;
  return *s->account;
}

bool SimService::SessionUtf8(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  Session* s = FindSessionLocked(sessionId);
  return s ? s->account->utf8 : options_.utf8;
}

// The caller holds mu_. The erase destroys the session, so pointers to it die here; the wake-up
// lets a Push waiting on it find it gone and answer with a relogin frame instead of sitting out
// its hold time.
void SimService::ExpireSessionLocked(const std::string& id) {
  sessions_.erase(id);
  cv_.notify_all();
}

// ---------------------------------------------------------------- operator requests

const std::map<std::string, SimService::OpHandler>& SimService::OperatorTable() {
  // Built once, on first use. Adding a line here is enough for both dispatch in Operator and the
  // list from OperatorScripts, which comes out in path order because the map is sorted.
  static const std::map<std::string, OpHandler> table = {
      {"/c/a.php", &SimService::OpKeepalive},
      {"/c/asetstatus.php", &SimService::OpSetStatus},
      {"/c/avisitorlist.php", &SimService::OpVisitorList},
      {"/c/arequest.php", &SimService::OpAcceptRequest},
      {"/c/asendmsg.php", &SimService::OpSendMessage},
      {"/c/atyping.php", &SimService::OpTyping},
      {"/c/ainvite.php", &SimService::OpInvite},
      {"/c/ainitialchat.php", &SimService::OpInitialChat},
      {"/c/aclose.php", &SimService::OpCloseChat},
      {"/c/ablockip.php", &SimService::OpBlockIp},
      {"/c/asetguest.php", &SimService::OpSetGuest},
      {"/c/afaqrefresh.php", &SimService::OpFaqRefresh},
      {"/ping.php", &SimService::OpPing},
  };
  return table;
}

std::vector<std::string> SimService::OperatorScripts() {
  std::vector<std::string> scripts;
  for (const auto& [script, handler] : OperatorTable()) scripts.push_back(script);
  return scripts;
}

// A null result means the reply already holds the relogin frame, and the caller has to return it
// as it stands. The caller must hold mu_, and the pointer is good only while it does.
Session* SimService::SessionOrReloginLocked(const std::string& sessionId, OpReply& reply) {
  Session* session = FindSessionLocked(sessionId);
  if (!session) {
    reply.utf8 = options_.utf8;
    reply.body = EncodeFrame(kMustRelogin, {});
  }
  return session;
}

// Runs one script under the lock from lookup to reply, so handlers may use the Locked helpers and
// must not take mu_ themselves.
OpReply SimService::Operator(const std::string& script, const std::string& sessionId, const Params& params) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = SessionOrReloginLocked(sessionId, reply);
  if (!session) return reply;
  // Looked up after the session, so a stale session asking for an unknown script gets the relogin
  // frame rather than a 404.
  auto it = OperatorTable().find(script);
  if (it == OperatorTable().end()) {
    reply.status = 404;
    return reply;
  }
  OpCall call{*session, *session->account, params, "ok", {}};
  reply.utf8 = call.me.utf8;
  (this->*(it->second))(call);
  // The acknowledgement comes first and the handler's frames follow it. Handlers never see the
  // reply itself, so a refusal shows in the ack text and not in the HTTP status.
  reply.body = EncodeFrame(kAck, {call.ack}) + call.extra;
  return reply;
}

void SimService::OpKeepalive(OpCall& call) {
  call.session.lastKeepalive = Clock::now();
  call.extra = EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[call.me.site])});
}

void SimService::OpSetStatus(OpCall& call) {
  std::string action = call.P("action");
  static const std::set<std::string> kActions = {"online", "busy", "away", "hide", "offline"};
  // An unlisted status leaves the current one in place.
  if (kActions.count(action))
    call.session.status = action;
  else
    call.ack = "unknown status";
}

void SimService::OpVisitorList(OpCall& call) {
  call.extra = EncodeFrame(kVisitorAll, {VisitorListXmlLocked(call.me.site)});
}

void SimService::OpAcceptRequest(OpCall& call) {
  // The lookup may give null; the tests below check for that before the state is read, so their
  // order matters. A chat of another site is answered just like one that does not exist.
  Visitor* v = FindVisitorByRidLocked(call.P("rid"));
  if (call.P("action") != "accept") {
    call.ack = "unknown action";
  } else if (!v || v->site != call.me.site) {
    call.ack = "no such chat";
  } else if (v->state == VisitorState::Chatting) {
    // Also the answer when the same operator accepts twice, since the first accept has already
    // moved the visitor to Chatting.
    call.ack = "taken";
  } else if (v->state != VisitorState::Calling && v->state != VisitorState::Invited) {
    // Only a calling or invited visitor can be accepted; one who is back to browsing or has left
    // ends here.
    call.ack = "withdrawn";
  } else {
    StartChatLocked(*v, call.me.opid);
  }
}

void SimService::OpSendMessage(OpCall& call) {
  Visitor* v = FindVisitorLocked(call.P("vid"));
  // The request id has to match too, so a late message meant for an earlier chat with this visitor
  // does not land in the current one.
  if (v && v->state == VisitorState::Chatting && v->opid == call.me.opid && v->rid == call.P("rid"))
    OperatorMessageLocked(*v, call.me.opid, call.P("msg"));
  else
    call.ack = "not in chat";
}

void SimService::OpTyping(OpCall& call) {
  // An empty or unknown id is no error: nobody is notified and the ack stays "ok".
  std::string sessionid = call.P("sessionid");
  for (auto& v : visitors_)
    if (v->state == VisitorState::Chatting && !sessionid.empty() && v->sessionid == sessionid)
      InboxLocked(*v, {{"type", "typing"}, {"on", call.P("istyping") == "1"}});
}

void SimService::OpInvite(OpCall& call) {
  const Account& me = call.me;
  Visitor* v = FindVisitorLocked(call.P("vid"));
  // Only a browsing visitor can be invited, so a second invitation, or one that crosses the
  // visitor's own call, is refused and leaves the ids of that chat alone.
  if (!v || v->site != me.site || v->state != VisitorState::Browsing) {
    call.ack = "cannot invite";
    return;
  }
  v->state = VisitorState::Invited;
  // Fresh ids are set before the broadcast below, because the call frame carries them and a later
  // accept finds the visitor by this rid.
  v->rid = NewId("r");
  v->sessionid = NewId("s");
  v->opid = me.opid;
  v->callTime = std::time(nullptr);
  BroadcastLocked(
      me.site, EncodeFrame(kCall, {"2", "", v->vid, v->sessionid, v->rid, T(v->callTime), me.opid, me.name}));
  InboxLocked(*v, {{"type", "invite"}, {"opname", me.name}});
  // Only visitors marked bot have their next action rescheduled.
  if (v->bot) v->nextAction = Clock::now() + Seconds(2, 6);
}

void SimService::OpInitialChat(OpCall& call) {
  Visitor* v = FindVisitorLocked(call.P("vid"));
  if (v && v->site == call.me.site && v->state != VisitorState::Left && v->state != VisitorState::Chatting) {
    // Ids from a pending call or invitation are kept, so consoles that already know them still
    // refer to the same chat; a visitor who has none gets new ones.
    if (v->rid.empty()) v->rid = NewId("r");
    if (v->sessionid.empty()) v->sessionid = NewId("s");
    StartChatLocked(*v, call.me.opid);
  } else {
    call.ack = "cannot open chat";
  }
}

void SimService::OpCloseChat(OpCall& call) {
  Visitor* v = FindVisitorLocked(call.P("vid"));
  if (v && v->state == VisitorState::Chatting && v->opid == call.me.opid)
    EndChatLocked(*v);
  else
    call.ack = "not in chat";
}

void SimService::OpBlockIp(OpCall& call) {
  std::string ip = call.P("ip");
  // Any value other than "1" unblocks. The list is kept per site, and unblocking an address that
  // is not in it changes nothing.
  if (call.P("block") == "1")
    blockedIps_[call.me.site].insert(ip);
  else
    blockedIps_[call.me.site].erase(ip);
}

void SimService::OpSetGuest(OpCall& call) {
  std::string key = call.P("guestid"), name = call.P("name");
  if (key.empty()) {
    call.ack = "no guest";
    return;
  }
  // The key may be a guest id or a visitor id. For a visitor id, the visitor takes it as guest id:
  // with key "v7", visitor v7 gets guestid "v7", and a later rename matches on the first branch.
  // Several visitors sharing a guest id are all renamed.
  for (auto& v : visitors_) {
    if (v->site != call.me.site) continue;
    if (v->guestid == key) {
      v->guestname = name;
    } else if (v->vid == key) {
      v->guestid = key;
      v->guestname = name;
    }
  }
  // Sent to the whole site even when no present visitor matched.
  BroadcastLocked(call.me.site, EncodeFrame(kGuest, {key, name}));
}

void SimService::OpFaqRefresh(OpCall& call) {
  call.extra = EncodeFrame(kFaqXml, {FaqUrlLocked(call.me)});
}

void SimService::OpPing(OpCall& call) {
  call.ack = "pong";
}

// Stores an operator's upload and hands the visitor a link to it. It needs the same standing as
// OpSendMessage: a running chat, owned by this operator, with the matching request id.
OpReply SimService::SendFile(const std::string& sessionId, const std::vector<MultipartPart>& parts) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = SessionOrReloginLocked(sessionId, reply);
  if (!session) return reply;
  const Account& me = *session->account;
  reply.utf8 = me.utf8;
  std::string vid, rid;
  const MultipartPart* file = nullptr;
  for (const auto& p : parts) {
    // Same decoding rule as OpCall::P, applied to form parts.
    auto text = [&] { return me.utf8 && IsValidUtf8(p.data) ? p.data : Gb18030ToUtf8(p.data); };
    if (p.name == "vid") vid = text();
    if (p.name == "rid") rid = text();
    // A part without a file name does not count as a file. The pointer reaches into parts, so
    // nothing is copied until the checks have passed.
    if (p.name == "file" && !p.filename.empty()) file = &p;
  }
  Visitor* v = FindVisitorLocked(vid);
  if (!file || !v || v->state != VisitorState::Chatting || v->opid != me.opid || v->rid != rid) {
    reply.body = EncodeFrame(kAck, {file ? "not in chat" : "no file"});
    return reply;
  }
  StoredFile stored;
  stored.id = NewId("f");
  // The console sends its full local path; only the base name is kept, and a name from outside never
  // becomes a path on this side.
  std::string name = BaseName(file->filename);
  // Local paths travel unconverted, so the name is UTF-8 from this console whatever the session's code
  // page; GB18030 bytes are still understood.
  if (!IsValidUtf8(name)) name = Gb18030ToUtf8(name);
  if (name.empty() || name == "." || name == "..") name = "file";
  stored.name = name;
  stored.contentType = file->contentType.empty() ? "application/octet-stream" : file->contentType;
  stored.data = file->data;
  // The unique id comes first in the path, so two files of the same name get different links.
  std::string url = "/files/" + stored.id + "/" + PercentEncode(name);
  v->transcript.push_back({false, me.name, "发送文件 “" + EscapeHtml(name) + "”", std::time(nullptr)});
  InboxLocked(*v, {{"type", "file"}, {"name", name}, {"url", url}, {"size", stored.data.size()}});
  // Moved last, because the inbox entry above still reads the id and the data size.
  files_[stored.id] = std::move(stored);
  reply.body = EncodeFrame(kAck, {"ok"});
  return reply;
}

OpReply SimService::UploadFaq(const std::string& sessionId, const std::vector<MultipartPart>& parts) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = SessionOrReloginLocked(sessionId, reply);
  if (!session) return reply;
  const Account& me = *session->account;
  reply.utf8 = me.utf8;
  const MultipartPart* file = nullptr;
  for (const auto& p : parts)
    if (p.name == "faqfile") file = &p;
  if (!file || file->data.empty()) {
    reply.body = EncodeFrame(kAck, {"no faqfile"});
    return reply;
  }
  // Quick replies belong to one login on one site, not to a session.
  std::string key = me.site + "/" + me.login;
  // The counter starts at 0, so the first upload for login "amy" on site "shop" becomes
  // /faq/shop_amy_1.xml and the next one _2. A new address for each upload lets consoles tell that
  // the content has changed.
  int version = ++faqVersion_[key];
  std::string url = "/faq/" + me.site + "_" + me.login + "_" + std::to_string(version) + ".xml";
  // The superseded file is dropped, so FaqFile no longer finds its old address.
  faqFiles_.erase(faqCurrent_[key]);
  faqCurrent_[key] = url;
  faqFiles_[url] = {key, file->data};
  std::string changed = EncodeFrame(kFaqXml, {url});
  // Other sessions of the same operator hear of the change by push; this one in the reply.
  for (auto& [id, s] : sessions_)
    if (s->account == &me && id != sessionId) QueueLocked(*s, changed);
  reply.body = EncodeFrame(kFaqUpOk, {"ok"}) + changed;
  return reply;
}

std::optional<std::pair<std::string, std::string>> SimService::FaqFile(const std::string& path,
                                                                       const std::string& sessionId) {
  std::lock_guard lock(mu_);
  auto it = faqFiles_.find(path);
  if (it == faqFiles_.end()) return std::nullopt;
  // The console keeps its copy as "<login>_<last segment>" and inflates to the name in the gzip header.
  std::string name = BaseName(path);
  // For login "amy", /faq/shop_amy_2.xml is named "amy_shop_amy_2.xml"; without a live session the
  // base name stands alone.
  if (Session* s = FindSessionLocked(sessionId)) name = s->account->login + "_" + name;
  return std::make_pair(name, it->second.second);
}

// ---------------------------------------------------------------- push

OpReply SimService::Push(const std::string& channel, const std::string& time, const std::string& tag,
                         bool hasTag) {
  (void)time;  // the tag alone names the position; the date is for humans reading the log
  // A unique_lock, because the wait below has to release the mutex while it sleeps; otherwise
  // nobody could queue an event.
  std::unique_lock lock(mu_);
  OpReply reply;
  Session* session = FindSessionLocked(channel);
  if (!session) {
    reply.utf8 = options_.utf8;
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  reply.utf8 = session->account->utf8;
  // A tag this run never handed out (empty, "0" from a fresh console, or one from an earlier run or a
  // session now gone) falls back to what this session acknowledged last.
  uint64_t cursor = session->ackedSeq;
  if (hasTag && !tag.empty()) {
    char* end = nullptr;
    unsigned long long t = std::strtoull(tag.c_str(), &end, 10);
    // The whole tag must be a number from 1 to the newest sequence handed out. With eventSeq_ at
    // 50, "50" is taken, while "0", "51" and "12x" leave the cursor at the acknowledged position.
    if (end && *end == '\0' && t > 0 && t <= eventSeq_) cursor = t;
  }
  // Everything up to the cursor has reached the console: drop it.
  while (!session->events.empty() && session->events.front().seq <= cursor) {
    session->ackedTime = session->events.front().time;
    session->events.pop_front();
  }
  // An older tag never moves the acknowledged position back: with 40 acknowledged, tag 35 drops
  // nothing and ackedSeq stays 40.
  session->ackedSeq = std::max(session->ackedSeq, cursor);
  const std::string id = channel;
  auto deadline = Clock::now() + std::chrono::seconds(options_.pushHoldSeconds);
  // Looks the session up afresh on each wake-up, since it may have been erased during the wait.
  // Checking the last event is enough because the queue is in rising sequence order.
  auto ready = [&] {
    Session* s = FindSessionLocked(id);
    return stopping_ || !s || (!s->events.empty() && s->events.back().seq > cursor);
  };
  cv_.wait_until(lock, deadline, ready);
  // The pointer from before the wait may dangle by now, so it is fetched again.
  session = FindSessionLocked(id);
  if (!session) {
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  // Starts at the cursor, so a poll that brings nothing returns the same position it was asked
  // about.
  uint64_t last = cursor;
  std::time_t lastTime = session->ackedTime;
  // Sent events stay queued until a later poll names them, so a lost reply can be repeated. With
  // cursor 5 and events 6 and 9, both frames go out under Etag 9; the next poll with tag 9 removes
  // them.
  for (const auto& e : session->events) {
    if (e.seq <= cursor) continue;
    reply.body += e.frame;
    last = e.seq;
    lastTime = e.time;
  }
  reply.headers["Last-Modified"] = HttpDate(lastTime);
  reply.headers["Etag"] = std::to_string(last);
  // Reached when the hold time runs out or the service is stopping.
  if (reply.body.empty()) reply.status = 304;
  return reply;
}

// On false, *error holds the text to show, so error must not be null; on success it is left
// untouched.
bool SimService::Transfer(const std::string& sessionId, const std::string& vid, const std::string& toOpid,
                          std::string* error) {
  std::lock_guard lock(mu_);
  Session* s = FindSessionLocked(sessionId);
  // The comma operator sets the text first and then yields false as the return value.
  if (!s) return *error = "会话已过期，请重新登录。", false;
  Visitor* v = FindVisitorLocked(vid);
  if (!v || v->state != VisitorState::Chatting || v->opid != s->account->opid)
    return *error = "该对话不属于您，无法转接。", false;
  // The target must belong to the visitor's site, be someone else, and be either online or
  // simulated.
  if (!AccountByOpid(v->site, toOpid) || toOpid == s->account->opid ||
      !(OperatorOnlineLocked(v->site, toOpid) || SimulatedOperatorLocked(v->site, toOpid)))
    return *error = "该客服不在线。", false;
  TransferLocked(*v, toOpid);
  return true;
}

std::vector<std::pair<std::string, std::string>> SimService::OtherOperators(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> result;
  Session* s = FindSessionLocked(sessionId);
  if (!s) return result;
  for (const auto& a : accounts_) {
    if (a->site != s->account->site || a->opid == s->account->opid) continue;
    // The same test as in Transfer, so the listed choices are ones it would accept at this moment;
    // an operator may still go offline before the choice is made.
    if (OperatorOnlineLocked(a->site, a->opid) || SimulatedOperatorLocked(a->site, a->opid))
      result.emplace_back(a->opid, a->name);
  }
  return result;
}

}  // namespace velquor::sim
