// The control API under /_sim/: tests and the demo drive visitors, sessions, faults and the update offer,
// and read back state and the request log. One handler per path; "*" in a path stands for one segment.
#include <algorithm>
#include <sstream>

#include "sim_service.h"
#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

// One control request: the path's segments after /_sim/, the JSON body (null for GET) and the query.
struct SimService::ControlCall {
  // The route pattern fixes how many segments there are, so handlers index seg without a check.
  // /_sim/visitors/v1/page gives {"visitors", "v1", "page"}: the command, the id, the action.
  std::vector<std::string> seg;
  // Both references point at Control's own arguments, so a ControlCall must not outlive the
  // request it was built for.
  const json& body;
  const Params& query;

  // The test is on the value Str returns, so a field sent as an empty string is refused too. Call
  // it before changing state, because the throw ends the handler.
  std::string Need(const char* key) const {
    std::string v = Str(body, key);
    if (v.empty()) throw ControlError(std::string("field '") + key + "' is required");
    return v;
  }
};

namespace {

// Cuts the prefix off by its length without comparing it, so the caller must pass a path that
// begins with /_sim/. Empty parts are dropped: "/_sim//sessions/" gives just {"sessions"}.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> seg;
  std::stringstream ss(path.substr(std::string("/_sim/").size()));
  std::string part;
  while (std::getline(ss, part, '/'))
    if (!part.empty()) seg.push_back(part);
  return seg;
}

bool Matches(const std::vector<std::string>& pattern, const std::vector<std::string>& seg) {
  if (pattern.size() != seg.size()) return false;
  for (size_t i = 0; i < seg.size(); ++i)
    if (pattern[i] != "*" && pattern[i] != seg[i]) return false;
  return true;
}

// A visitor call's own error becomes the control request's error.
json Checked(json r) {
  // The Visitor calls report failure inside their result. Throwing it here lets Control shape
  // every error reply in one place.
  if (r.contains("error")) throw ControlError(r["error"].get<std::string>());
  return r;
}

}  // namespace

// Built on the first call and shared by all later ones. A path with more segments than the
// patterns of its command, such as visitors/v1/page/x, falls through the table to Control's
// "unknown command" error.
const std::vector<SimService::ControlRoute>& SimService::ControlTable() {
  // First match wins: the catch-all entries of a command come after its actions.
  static const std::vector<ControlRoute> table = {
      {"visitors", &SimService::CtlVisitors},
      {"visitors/*", &SimService::CtlVisitor},
      {"visitors/*/inbox", &SimService::CtlVisitorInbox},
      {"visitors/*/page", &SimService::CtlVisitorPage},
      {"visitors/*/searchword", &SimService::CtlVisitorSearchword},
      {"visitors/*/call", &SimService::CtlVisitorCall},
      {"visitors/*/withdraw", &SimService::CtlVisitorWithdraw},
      {"visitors/*/message", &SimService::CtlVisitorMessage},
      {"visitors/*/typing", &SimService::CtlVisitorTyping},
      {"visitors/*/endchat", &SimService::CtlVisitorEndChat},
      {"visitors/*/leave", &SimService::CtlVisitorLeave},
      {"visitors/*/*", &SimService::CtlUnknownVisitorAction},
      {"bots", &SimService::CtlBots},
      {"sessions", &SimService::CtlSessions},
      {"sessions/expire", &SimService::CtlSessionsExpire},
      {"sessions/kick", &SimService::CtlSessionsKick},
      {"sessions/*", &SimService::CtlUnknownSessionsAction},
      {"frame", &SimService::CtlFrame},
      {"operator", &SimService::CtlOperatorAction},
      {"operator/*", &SimService::CtlOperatorAction},
      {"leavemsg", &SimService::CtlLeaveMsg},
      {"update", &SimService::CtlUpdate},
      {"faults", &SimService::CtlFaults},
      {"faults/clear", &SimService::CtlFaultsClear},
      {"requests", &SimService::CtlRequests},
      {"requests/clear", &SimService::CtlRequestsClear},
      {"files", &SimService::CtlFiles},
      {"faq", &SimService::CtlFaq},
      {"state", &SimService::CtlState},
  };
  return table;
}

// Picks the handler by path and turns ControlError and every other standard exception into an
// {"error": ...} object, so handlers can simply throw. It does not take mu_ itself: handlers that
// touch shared state lock it on their own.
json SimService::Control(const std::string& path, const json& body, const Params& query) {
  try {
    ControlCall call{Segments(path), body, query};
    // The error text built further down reads seg[0], so an empty path has to stop here.
    if (call.seg.empty()) throw ControlError("no command");
    for (const auto& route : ControlTable()) {
      std::vector<std::string> pattern;
      std::stringstream ss(route.path);
      for (std::string part; std::getline(ss, part, '/');) pattern.push_back(part);
      // The first matching route ends the search even when its handler throws. The error goes out
      // and no later route is tried.
      if (Matches(pattern, call.seg)) return (this->*route.handler)(call);
    }
    // Rebuilt from the segments, so the message shows the path without doubled or trailing
    // slashes.
    std::string joined = call.seg[0];
    for (size_t i = 1; i < call.seg.size(); ++i) joined += "/" + call.seg[i];
    throw ControlError("unknown command '" + joined + "'");
  } catch (const ControlError& e) {
    // Comes before the general catch so that a handler's own message goes out unchanged, without
    // the "bad request" prefix.
    return {{"error", e.what()}};
  } catch (const std::exception& e) {
    // Takes what the handlers do not check themselves, for example std::stoull failing on an
    // "after" value that is not a number, or a JSON value of the wrong type.
    return {{"error", std::string("bad request: ") + e.what()}};
  }
}

// ---------------------------------------------------------------- visitors

json SimService::CtlVisitors(const ControlCall& call) {
  std::lock_guard lock(mu_);
  const json& body = call.body;
  // Only a null body asks for the list. An empty object {} already creates a visitor with default
  // values.
  if (body.is_null()) {  // GET: the list
    json list = json::array();
    for (const auto& v : visitors_)
      list.push_back({{"vid", v->vid},
                      {"site", v->site},
                      {"ip", v->ip},
                      {"state", StateName(v->state)},
                      {"rid", v->rid},
                      {"opid", v->opid},
                      {"bot", v->bot},
                      {"web", v->web},
                      {"pageUrl", v->pageUrl}});
    return {{"visitors", list}};
  }
  // LoadAccounts stores sites in lower case, so the request's site is lowered before the
  // comparison. The lowered copy serves this check only; body itself is passed on as it came.
  std::string site = LowerAscii(Str(body, "site"));
  if (!site.empty() &&
      std::none_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a->site == site; }))
    throw ControlError("unknown site");
  Visitor& v = NewVisitorLocked(body, Str(body, "ip", "10.0.0." + std::to_string(idCounter_ % 250 + 1)));
  return {{"vid", v.vid}};
}

json SimService::CtlVisitor(const ControlCall& call) {
  json info = VisitorInfo(call.seg[1]);
  // VisitorInfo signals an unknown id with null, not with an "error" field, so Checked would not
  // notice it.
  if (info.is_null()) throw ControlError("unknown visitor");
  return info;
}

json SimService::CtlVisitorInbox(const ControlCall& call) {
  // Without "after" the poll starts from 0. Text that does not start with a number makes
  // std::stoull throw, which the caller sees as a bad request.
  std::string after = ParamValue(call.query, "after");
  return Checked(VisitorPoll(call.seg[1], after.empty() ? 0 : std::stoull(after), 0));
}

json SimService::CtlVisitorPage(const ControlCall& call) {
  // Only the url is compulsory; a missing title is passed on as whatever Str gives for an absent
  // field.
  return Checked(VisitorPage(call.seg[1], call.Need("url"), Str(call.body, "title")));
}

json SimService::CtlVisitorSearchword(const ControlCall& call) {
  return Checked(VisitorSearchword(call.seg[1], call.Need("words")));
}

json SimService::CtlVisitorCall(const ControlCall& call) {
  return Checked(VisitorCall(call.seg[1], Str(call.body, "question")));
}

json SimService::CtlVisitorWithdraw(const ControlCall& call) {
  return Checked(VisitorWithdraw(call.seg[1]));
}

json SimService::CtlVisitorMessage(const ControlCall& call) {
  // Escaping is on unless the request sends "escape": false, and the choice is handed to
  // VisitorMessage.
  return Checked(VisitorMessage(call.seg[1], call.Need("msg"), Bool(call.body, "escape", true)));
}

json SimService::CtlVisitorTyping(const ControlCall& call) {
  // The text is read with Str, not Need, so an empty text is allowed here, unlike the msg of a
  // message.
  return Checked(VisitorTyping(call.seg[1], Str(call.body, "text")));
}

json SimService::CtlVisitorEndChat(const ControlCall& call) {
  return Checked(VisitorEndChat(call.seg[1]));
}

json SimService::CtlVisitorLeave(const ControlCall& call) {
  return Checked(VisitorLeave(call.seg[1]));
}

// Reached when no named three-segment visitor route matched. The id is not looked up, so a
// misspelt action gives this error even for a visitor that does not exist.
json SimService::CtlUnknownVisitorAction(const ControlCall& call) {
  throw ControlError("unknown visitor action '" + call.seg[2] + "'");
}

json SimService::CtlBots(const ControlCall& call) {
  std::lock_guard lock(mu_);
  long long count = Int(call.body, "count", 1);
  // Checked before the loop, so a refused count spawns nothing. All bots are spawned under one
  // hold of mu_, so the limit also bounds how long other requests wait. A count of 0 is accepted
  // and does nothing.
  if (count < 0 || count > 10000) throw ControlError("count must be 0..10000");
  for (long long i = 0; i < count; ++i) SpawnBotLocked();
  return {{"ok", true}};
}

// ---------------------------------------------------------------- sessions

json SimService::CtlSessions(const ControlCall&) {
  std::lock_guard lock(mu_);
  json list = json::array();
  // Reads through s->account without a test, so every entry in sessions_ must have its account
  // set.
  for (const auto& [id, s] : sessions_)
    list.push_back({{"session", id},
                    {"site", s->account->site},
                    {"login", s->account->login},
                    {"opid", s->account->opid},
                    {"status", s->status},
                    {"pending", s->events.size()},
                    {"acked", s->ackedSeq},
                    {"app", s->app},
                    {"ver", s->ver}});
  return {{"sessions", list}};
}

// The sessions a request names: by id, or by login (and site) for every session of that operator.
std::vector<Session*> SimService::TargetSessionsLocked(const json& body) {
  // The pointers belong to sessions_ and hold only while mu_ is held and the session stays in the
  // map. A session id takes precedence and makes login and site irrelevant; a site alone selects
  // nothing. With {"login": "1001"} the sessions of that login on every site are chosen.
  std::vector<Session*> targets;
  std::string sid = Str(body, "session"), login = LowerAscii(Str(body, "login"));
  std::string site = LowerAscii(Str(body, "site"));
  for (auto& [id, s] : sessions_)
    if ((!sid.empty() && id == sid) || (sid.empty() && !login.empty() && s->account->login == login &&
                                        (site.empty() || s->account->site == site)))
      targets.push_back(s.get());
  // Callers never get an empty list, so they need no check of their own.
  if (targets.empty()) throw ControlError("no such session");
  return targets;
}

json SimService::CtlSessionsExpire(const ControlCall& call) {
  std::lock_guard lock(mu_);
  // Ids are copied out before the first session is expired, so the second loop does not lean on
  // Session pointers that expiry may invalidate.
  std::vector<std::string> ids;
  for (Session* s : TargetSessionsLocked(call.body)) ids.push_back(s->id);
  for (const auto& id : ids) ExpireSessionLocked(id);
  return {{"ok", true}};
}

json SimService::CtlSessionsKick(const ControlCall& call) {
  std::lock_guard lock(mu_);
  // Resolved before the counter moves, so a request that matches no session uses up no id.
  auto targets = TargetSessionsLocked(call.body);
  // All targets are told the same new session id. The default is built even when newSession is
  // given, so idCounter_ goes up either way.
  std::string other = Str(call.body, "newSession", "elsewhere" + std::to_string(++idCounter_));
  // The time in the frame lies one second ahead of now, later than any taken up to this moment.
  // The handler itself only queues the frame and removes no session.
  for (Session* s : targets)
    QueueLocked(*s, EncodeFrame(kOpLogin, {s->account->opid, other, T(std::time(nullptr) + 1)}));
  return {{"ok", true}};
}

json SimService::CtlUnknownSessionsAction(const ControlCall& call) {
  std::lock_guard lock(mu_);
  // Called for its throw alone: a request that names no existing session gets "no such session",
  // and the action error appears only when the target is real.
  TargetSessionsLocked(call.body);
  throw ControlError("unknown sessions action");
}

// A frame of the test's making, queued for the named sessions as the service would send it.
json SimService::CtlFrame(const ControlCall& call) {
  std::lock_guard lock(mu_);
  const json& body = call.body;
  auto targets = TargetSessionsLocked(body);
  // The default of -1 doubles as the mark for a missing field, so an explicit negative pcmd gets
  // the same error.
  long long pcmd = Int(body, "pcmd", -1);
  if (pcmd < 0) throw ControlError("field 'pcmd' is required");
  std::string frame;
  // Items go through EncodeFrame, which cleans and joins them. Without items, "content" goes to
  // EncodeRawFrame as one piece, which lets a test lay out the separators itself.
  if (body.contains("items")) {
    if (!body["items"].is_array()) throw ControlError("items must be an array of strings");
    std::vector<std::string> items;
    for (const auto& i : body["items"]) {
      if (!i.is_string()) throw ControlError("items must be an array of strings");
      items.push_back(i.get<std::string>());
    }
    frame = EncodeFrame(static_cast<int>(pcmd), items);
  } else {
    frame = EncodeRawFrame(static_cast<int>(pcmd), Str(body, "content"));
  }
  // The content is cut out again by position: the first 0x05 ends pcmd, the second ends psize, and
  // two bytes on, past the empty reserved field, the content starts. For pcmd 7, a one-digit size
  // and content "ab", the separators are at 2 and 4 and the content begins at 6. A reserved field
  // that is not empty would break this.
  if (body.contains("psize")) {
    // A declared size of the test's choosing (the console must not rely on it).
    std::string content = frame.substr(frame.find('\x05', frame.find('\x05') + 1) + 2);
    // Removes the closing ETX, which the rebuilt frame adds again.
    content.pop_back();
    frame = "\x02" + std::to_string(pcmd) + "\x05" + Str(body, "psize") + "\x05\x05" + content + "\x03";
  }
  // Every target gets the same bytes, and the reply tells how many sessions that was.
  for (Session* s : targets) QueueLocked(*s, frame);
  return {{"ok", true}, {"sessions", targets.size()}};
}

// ---------------------------------------------------------------- a simulated operator's actions

json SimService::CtlOperatorAction(const ControlCall& call) {
  std::lock_guard lock(mu_);
  // The bare "operator" route has the same handler, so seg[1] may be absent and must be checked
  // before it is read.
  if (call.seg.size() < 2) throw ControlError("operator needs take or transfer");
  // The visitor is looked up before the action is examined, so a request with both wrong reports
  // the visitor.
  Visitor* v = FindVisitorLocked(call.Need("vid"));
  if (!v) throw ControlError("unknown visitor");
  const std::string& action = call.seg[1];
  if (action == "take") {
    // In the built-in accounts, opid 12 is the second operator, login 1002.
    std::string opid = Str(call.body, "opid", "12");
    if (!AccountByOpid(v->site, opid)) throw ControlError("unknown opid");
    // Only a visitor who is calling or invited can be taken; a chat already under way has to go
    // through transfer.
    if (v->state != VisitorState::Calling && v->state != VisitorState::Invited)
      throw ControlError("visitor has no open request");
    // The reply reads rid after this call, so it shows the value as it stands once the chat has
    // started.
    StartChatLocked(*v, opid);
    return {{"ok", true}, {"rid", v->rid}};
  }
  if (action == "transfer") {
    std::string to = call.Need("to");
    if (v->state != VisitorState::Chatting) throw ControlError("visitor is not chatting");
    // The operator is looked up on the visitor's own site, so a chat cannot be moved to another
    // site's opid.
    if (!AccountByOpid(v->site, to)) throw ControlError("unknown opid");
    TransferLocked(*v, to);
  } else if (action == "message") {
    if (v->state != VisitorState::Chatting) throw ControlError("visitor is not chatting");
    // The message is sent in the name of the operator who holds the chat, not one chosen by the
    // request.
    OperatorMessageLocked(*v, v->opid, call.Need("html"));
    ChatContentLocked(*v);
  } else {
    throw ControlError("unknown operator action");
  }
  return {{"ok", true}};
}

// ---------------------------------------------------------------- service state

json SimService::CtlLeaveMsg(const ControlCall& call) {
  std::lock_guard lock(mu_);
  std::string site = LowerAscii(Str(call.body, "site", "demo"));
  // Without a count the number goes up by one. A site not seen before starts from 0, so its first
  // call gives 1, while "count": 5 sets it to 5 whatever it was.
  leaveMsgCount_[site] = static_cast<int>(Int(call.body, "count", leaveMsgCount_[site] + 1));
  BroadcastLocked(site, EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[site])}));
  return {{"ok", true}, {"count", leaveMsgCount_[site]}};
}

json SimService::CtlUpdate(const ControlCall& call) {
  std::lock_guard lock(mu_);
  // A null body only reads the offer. Otherwise the offer is replaced or cleared first, and the
  // reply describes the result.
  if (!call.body.is_null()) MakeOfferLocked(call.body);
  json r = {{"publicKey", Base64Encode(publicKey_)}};
  if (offer_) {
    r["version"] = offer_->version;
    r["url"] = baseUrl_ + "/dl/" + offer_->filename;
    // "size" is the installer's real length and "filesize" the one UpdateIni announces. They
    // differ when the offer was made with a sizeDelta.
    r["size"] = offer_->installer.size();
    r["filesize"] = offer_->announcedSize;
  }
  return r;
}

json SimService::CtlFaults(const ControlCall& call) {
  std::lock_guard lock(mu_);
  const json& body = call.body;
  if (!body.is_null()) {
    // Filled and checked as a local, then added at the end, so a refused request leaves faults_ as
    // it was.
    Fault f;
    f.path = call.Need("path");
    f.remaining = static_cast<int>(Int(body, "count", 1));
    f.status = static_cast<int>(Int(body, "status", 0));
    f.empty = Bool(body, "empty", false);
    f.delayMs = static_cast<int>(Int(body, "delayMs", 0));
    f.close = Bool(body, "close", false);
    f.badGzip = Bool(body, "badGzip", false);
    if (f.remaining < 1) throw ControlError("count must be at least 1");
    // 0 is the default for a request without a status, so it passes although it lies outside the
    // range.
    if (f.status != 0 && (f.status < 100 || f.status > 599)) throw ControlError("status must be 100..599");
    if (f.delayMs < 0 || f.delayMs > 600000) throw ControlError("delayMs must be 0..600000");
    // Need has already refused an empty path, so there is a first character to look at.
    if (f.path[0] != '/') throw ControlError("path must begin with /");
    faults_.push_back(f);
  }
  json list = json::array();
  for (const auto& f : faults_)
    list.push_back({{"path", f.path},
                    {"count", f.remaining},
                    {"status", f.status},
                    {"empty", f.empty},
                    {"delayMs", f.delayMs},
                    {"close", f.close},
                    {"badGzip", f.badGzip}});
  return {{"faults", list}};
}

json SimService::CtlFaultsClear(const ControlCall&) {
  std::lock_guard lock(mu_);
  faults_.clear();
  return {{"ok", true}};
}

json SimService::CtlRequests(const ControlCall& call) {
  std::lock_guard lock(mu_);
  std::string afterText = ParamValue(call.query, "after"), pathFilter = ParamValue(call.query, "path");
  // The bound is exclusive: after=5 lists entries from seq 6 on, and the default of 0 admits every
  // seq above 0.
  uint64_t after = afterText.empty() ? 0 : std::stoull(afterText);
  json list = json::array();
  for (const auto& e : requestLog_)
    if (e["seq"].get<uint64_t>() > after && (pathFilter.empty() || e["path"] == pathFilter))
      list.push_back(e);
  // "last" is the service's counter, not the last listed entry, so a caller has a value for its
  // next "after" even when the filter leaves the list empty.
  return {{"requests", list}, {"last", requestSeq_}};
}

json SimService::CtlRequestsClear(const ControlCall&) {
  std::lock_guard lock(mu_);
  // requestSeq_ is left alone, so an "after" value noted before the clear still works.
  requestLog_.clear();
  return {{"ok", true}};
}

json SimService::CtlFiles(const ControlCall&) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const auto& [id, f] : files_)
    list.push_back({{"id", id},
                    {"name", f.name},
                    {"size", f.data.size()},
                    {"url", "/files/" + id + "/" + PercentEncode(f.name)}});
  return {{"files", list}};
}

json SimService::CtlFaq(const ControlCall& call) {
  std::lock_guard lock(mu_);
  std::string querySite = ParamValue(call.query, "site");
  // The body's values come first, then the query's, then "demo" for the site. The key must have
  // the form that LoadFaq stores, such as "demo/1001" in lower case.
  std::string key = LowerAscii(Str(call.body, "site", querySite.empty() ? "demo" : querySite)) + "/" +
                    LowerAscii(Str(call.body, "login", ParamValue(call.query, "login")));
  auto it = faqCurrent_.find(key);
  if (it == faqCurrent_.end()) throw ControlError("unknown operator");
  // Goes from operator to current URL to stored bytes. Those are GB18030, and JSON text has to be
  // UTF-8, hence the conversion.
  return {{"url", it->second}, {"xml", Gb18030ToUtf8(faqFiles_[it->second].second)}};
}

json SimService::CtlState(const ControlCall&) {
  std::lock_guard lock(mu_);
  // Visitors who left can still be in visitors_: with five entries, two of them Left, "visitors"
  // is 5 and "present" is 3.
  size_t present = std::count_if(visitors_.begin(), visitors_.end(),
                                 [](const auto& v) { return v->state != VisitorState::Left; });
  return {{"sessions", sessions_.size()},
          {"visitors", visitors_.size()},
          {"present", present},
          {"baseUrl", baseUrl_},
          {"publicKey", Base64Encode(publicKey_)}};
}

}  // namespace velquor::sim
