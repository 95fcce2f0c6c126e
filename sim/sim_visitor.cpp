// The visitor's side of the service: chats from request to end, and what the widget and the control API do
// as a visitor.
#include <algorithm>

#include "sim_service.h"
#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

// ---------------------------------------------------------------- chats

void SimService::StartChatLocked(Visitor& v, const std::string& opid) {
  // Like the other functions with the Locked suffix, this expects the caller to hold mu_. A
  // visitor who called already has both ids from CallLocked, and they are kept so the chat carries
  // the ids sent in the call frame. New ones are made only where none exist.
  if (v.rid.empty()) v.rid = NewId("r");
  if (v.sessionid.empty()) v.sessionid = NewId("s");
  v.state = VisitorState::Chatting;
  v.opid = opid;
  v.chatStart = std::time(nullptr);
  // EndChatLocked leaves the old transcript in place, so VisitorInfo can still show a finished
  // chat. It has to be emptied here, or the new chat would begin with the lines of the last one.
  v.transcript.clear();
  // The question becomes the first transcript line, stamped with callTime, when it was asked, and
  // not with the later start of the chat. It is escaped because transcript lines hold HTML.
  if (!v.question.empty())
    v.transcript.push_back(
        {true, v.guestname.empty() ? "访客" : v.guestname, EscapeHtml(v.question), v.callTime});
  BroadcastLocked(v.site, ChatFrame(v));
  std::string opname = OpName(v.site, opid);
  InboxLocked(v, {{"type", "chat"}, {"opname", opname}, {"rid", v.rid}});
  // Only a simulated operator greets by itself. The greeting goes into the transcript first, so
  // the ChatContentLocked call after it already shows it to the colleagues.
  if (SimulatedOperatorLocked(v.site, opid)) {
    OperatorMessageLocked(v, opid, "您好，我是" + opname + "，请问有什么可以帮您？");
    ChatContentLocked(v);
  }
}

// Other operators follow a colleague's chat through its transcript. The text is percent-encoded in the
// receiving session's code page, so the decoded bytes match the rest of that session's replies.
void SimService::ChatContentLocked(Visitor& v) {
  // The text is built once in UTF-8 and converted per session below, because sessions of the same
  // site can use different code pages.
  std::string text = TranscriptText(v);
  for (auto& [id, s] : sessions_) {
    // Sessions of other sites must not see the chat, and the operator who holds it is no onlooker.
    // The comparison uses v.opid, so it has to be set before this is called.
    if (s->account->site != v.site || s->account->opid == v.opid) continue;
    std::string bytes = s->account->utf8 ? text : Utf8ToGb18030(text);
    QueueLocked(*s, EncodeFrame(kChatContent, {"", "", v.sessionid, PercentEncode(bytes), Now()}));
  }
}

// Returns the visitor to Browsing, from where CallLocked accepts a new request. The widget learns
// of the end through its inbox, the consoles through the broadcast.
void SimService::EndChatLocked(Visitor& v) {
  BroadcastLocked(v.site, EncodeFrame(kEndChat, {v.vid, Now()}));
  InboxLocked(v, {{"type", "end"}});
  v.state = VisitorState::Browsing;
  // Empty ids make the next StartChatLocked create new ones instead of continuing under those of
  // the ended chat.
  v.rid.clear();
  v.sessionid.clear();
  v.opid.clear();
  v.question.clear();
  // Replies counted by OperatorMessageLocked but not yet given belong to the ended chat and are
  // dropped with it.
  v.pendingReplies = 0;
}

void SimService::LeaveLocked(Visitor& v) {
  // Leaving twice is harmless: the second call sends no frames and keeps the first leftTime.
  if (v.state == VisitorState::Left) return;
  // EndChatLocked sets the state to Browsing, so the test below does not fire as well. A chatting
  // visitor therefore produces kEndChat and then kLeft, one with an open call or invitation
  // kEndCall and then kLeft, and a browsing one kLeft alone.
  if (v.state == VisitorState::Chatting) EndChatLocked(v);
  if (v.state == VisitorState::Calling || v.state == VisitorState::Invited)
    BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
  v.state = VisitorState::Left;
  v.leftTime = std::time(nullptr);
  BroadcastLocked(v.site, EncodeFrame(kLeft, {v.vid, Now()}));
}

void SimService::VisitorMessageLocked(Visitor& v, const std::string& msg, bool escape) {
  // With escape set, msg is plain text: the transcript stores it escaped, while the operator's
  // frame carries it raw with the flag "1". Without it, msg is taken as HTML, goes into both
  // unchanged and is flagged "0".
  v.transcript.push_back(
      {true, v.guestname.empty() ? "访客" : v.guestname, escape ? EscapeHtml(msg) : msg, std::time(nullptr)});
  // Each call adds one line, so removing one is enough to keep the limit: the 201st line pushes
  // out the oldest, which may be the opening question.
  if (v.transcript.size() > kMaxTranscript) v.transcript.erase(v.transcript.begin());
  // ChatContentLocked reads the transcript, so it must run after the line has been added.
  if (SimulatedOperatorLocked(v.site, v.opid)) ChatContentLocked(v);
  ToOperatorLocked(v.site, v.opid, EncodeFrame(kMsg, {v.vid, Now(), escape ? "1" : "0", msg}));
}

void SimService::OperatorMessageLocked(Visitor& v, const std::string& opid, const std::string& html) {
  // The text is stored and delivered as HTML without escaping, so a caller with plain text must
  // escape it first.
  v.transcript.push_back({false, OpName(v.site, opid), html, std::time(nullptr)});
  if (v.transcript.size() > kMaxTranscript) v.transcript.erase(v.transcript.begin());
  InboxLocked(v, {{"type", "msg"}, {"opname", OpName(v.site, opid)}, {"html", html}});
  if (v.bot) {
    ++v.pendingReplies;
    // The minimum can only bring the bot's next action forward. If Seconds(2, 5) gives 3 seconds,
    // an action due in 60 seconds moves to 3, while one due in 1 second stays where it is.
    v.nextAction = std::min(v.nextAction, Clock::now() + Seconds(2, 5));
  }
}

void SimService::TransferLocked(Visitor& v, const std::string& toOpid) {
  // Only the operator and the start time change. The rid, sessionid and transcript carry on,
  // unlike in StartChatLocked, and the frame includes the transcript so the new operator can read
  // what was said before.
  v.opid = toOpid;
  v.chatStart = std::time(nullptr);
  // An opid without an account is tolerated: the frame then carries an empty login.
  const Account* op = AccountByOpid(v.site, toOpid);
  BroadcastLocked(v.site,
                  EncodeFrame(kTransfer, {v.vid, v.rid, toOpid, op ? op->login : "", OpName(v.site, toOpid),
                                          T(v.chatStart), TranscriptText(v)}));
  InboxLocked(v, {{"type", "chat"}, {"opname", OpName(v.site, toOpid)}, {"rid", v.rid}, {"transfer", true}});
}

json SimService::VisitorInfo(const std::string& vid) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  // An unknown visitor gives a null JSON value here, not the error object that the visitor actions
  // return.
  if (!v) return json();
  json lines = json::array();
  for (const auto& l : v->transcript)
    lines.push_back({{"fromVisitor", l.fromVisitor}, {"name", l.name}, {"html", l.html}, {"time", l.time}});
  return {{"vid", v->vid},
          {"site", v->site},
          {"ip", v->ip},
          {"region", v->region},
          {"guestid", v->guestid},
          {"guestname", v->guestname},
          {"guestextra", v->guestextra},
          {"pageUrl", v->pageUrl},
          {"pageTitle", v->pageTitle},
          {"referUrl", v->referUrl},
          {"keyname", v->keyname},
          {"keyvalue", v->keyvalue},
          {"state", StateName(v->state)},
          {"rid", v->rid},
          {"sessionid", v->sessionid},
          {"opid", v->opid},
          {"bot", v->bot},
          {"web", v->web},
          {"firstSeen", v->firstSeen},
          {"transcript", lines}};
}

// ---------------------------------------------------------------- visitor side

Visitor& SimService::NewVisitorLocked(const json& in, const std::string& ip) {
  // The visitor is filled in completely before it joins visitors_. If a field has the wrong type,
  // Str throws ControlError and nothing has been added or announced.
  auto v = std::make_unique<Visitor>();
  v->vid = Str(in, "vid");
  // A requested id is honoured only while it is free. If it is missing or taken, the visitor gets
  // a generated one, so callers must use the vid of the result.
  if (v->vid.empty() || FindVisitorLocked(v->vid)) v->vid = NewId("v");
  v->site = LowerAscii(Str(in, "site", "demo"));
  // An ip in the request wins over the address passed in by the caller, which serves only as the
  // fallback.
  v->ip = Str(in, "ip", ip);
  v->region = Str(in, "region", "北京市");
  v->guestid = Str(in, "guestid");
  v->guestname = Str(in, "guestname");
  v->guestextra = Str(in, "guestextra");
  v->pageUrl = Str(in, "pageUrl", baseUrl_ + "/");
  v->pageTitle = Str(in, "pageTitle", "首页 - 演示商城");
  v->referUrl = Str(in, "referUrl");
  v->keyname = Str(in, "keyname");
  v->keyvalue = Str(in, "keyvalue");
  v->firstSeen = std::time(nullptr);
  v->lastSeen = Clock::now();
  visitors_.push_back(std::move(v));
  // The visitor lives on the heap and visitors_ holds just the pointer, so this reference survives
  // later growth of the container. It ends when the visitor is removed.
  Visitor& ref = *visitors_.back();
  BroadcastLocked(ref.site, VisitorAddFrame(ref));
  return ref;
}

json SimService::VisitorHello(const json& in, const std::string& ip) {
  std::lock_guard lock(mu_);
  std::string vid = Str(in, "vid");
  Visitor* v = vid.empty() ? nullptr : FindVisitorLocked(vid);
  std::string url = Str(in, "pageUrl"), title = Str(in, "pageTitle");
  // A widget visitor who is still present just reports in. Consoles hear of it only if the page
  // really changed, so reloading the same URL sends no frame.
  if (v && v->web && v->state != VisitorState::Left) {
    v->lastSeen = Clock::now();
    if (!url.empty() && url != v->pageUrl) {
      v->pageUrl = url;
      v->pageTitle = title;
      BroadcastLocked(v->site, EncodeFrame(kChangePage, {v->vid, Now(), url, title}));
    }
  } else if (v && v->web) {
    // A returning visitor keeps its id; the console revives its entry.
    v->state = VisitorState::Left == v->state ? VisitorState::Browsing : v->state;
    v->lastSeen = Clock::now();
    if (!url.empty()) v->pageUrl = url, v->pageTitle = title;
    BroadcastLocked(v->site, VisitorAddFrame(*v));
  } else {
    // Reached for a missing or unknown id, and for an id held by a visitor that did not come from
    // the widget. Such a visitor is not taken over: the page gets a fresh id, which it learns from
    // the reply.
    json copy = in;
    if (!vid.empty() && FindVisitorLocked(vid)) copy["vid"] = "";
    v = &NewVisitorLocked(copy, ip);
    // Marks the visitor as the widget's, which lets a later hello with the same vid find it in the
    // first two branches.
    v->web = true;
  }
  // VisitorPoll returns events with a seq above after. A page that gets 7 here and polls with it
  // skips everything up to 7 and starts with 8.
  return {{"vid", v->vid}, {"state", StateName(v->state)}, {"after", v->inboxSeq}};
}

json SimService::VisitorPoll(const std::string& vid, uint64_t after, int holdSeconds) {
  std::unique_lock lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  v->lastSeen = Clock::now();
  // The hold is limited to 0 to 30 seconds: a request for 45 waits at most 30, and one for -5
  // returns at once.
  auto deadline = Clock::now() + std::chrono::seconds(std::clamp(holdSeconds, 0, 30));
  // Waiting releases mu_, so the visitor can be removed meanwhile. The condition therefore looks
  // it up by vid on every check and does not touch v. It tests only the last inbox entry, which
  // relies on seq rising towards the back.
  cv_.wait_until(lock, deadline, [&] {
    Visitor* w = FindVisitorLocked(vid);
    return stopping_ || !w || (!w->inbox.empty() && w->inbox.back()["seq"].get<uint64_t>() > after);
  });
  // The pointer from before the wait may be stale and must be fetched again before use.
  v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  // Refreshed after the hold too, so the time spent waiting does not count as silence.
  v->lastSeen = Clock::now();
  // Events are copied, not removed, so a client that lost a reply can poll again with the same
  // after. A timeout gives an empty list together with the current state.
  json events = json::array();
  for (const auto& e : v->inbox)
    if (e["seq"].get<uint64_t>() > after) events.push_back(e);
  return {{"events", events}, {"state", StateName(v->state)}};
}

json SimService::CallLocked(Visitor& v, const std::string& question) {
  // Calling while invited accepts the invitation: the chat starts at once with the operator
  // already in v.opid, and no call frame is sent.
  if (v.state == VisitorState::Invited) {
    StartChatLocked(v, v.opid);
    return {{"ok", true}, {"rid", v.rid}, {"sessionid", v.sessionid}, {"state", StateName(v.state)}};
  }
  if (v.state != VisitorState::Browsing) return {{"error", std::string("visitor is ") + StateName(v.state)}};
  // A blocked visitor stays in Browsing and is told through its inbox, while the operators see
  // nothing of the attempt.
  if (blockedIps_[v.site].count(v.ip)) {
    InboxLocked(v, {{"type", "refused"}, {"text", "对不起，客服暂时无法接受您的对话请求。"}});
    return {{"ok", false}, {"refused", true}};
  }
  // The ids and callTime must be set before the frame is built from them. StartChatLocked later
  // reuses the ids and puts question and callTime into the transcript.
  v.state = VisitorState::Calling;
  v.rid = NewId("r");
  v.sessionid = NewId("s");
  v.question = question;
  v.callTime = std::time(nullptr);
  BroadcastLocked(v.site, EncodeFrame(kCall, {"1", "", v.vid, v.sessionid, v.guestid, v.rid, T(v.callTime),
                                              v.guestname, question}));
  return {{"ok", true}, {"rid", v.rid}, {"sessionid", v.sessionid}, {"state", StateName(v.state)}};
}

json SimService::VisitorCall(const std::string& vid, const std::string& question) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  return CallLocked(*v, question);
}

json SimService::VisitorWithdraw(const std::string& vid) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  if (v->state != VisitorState::Calling && v->state != VisitorState::Invited)
    return {{"error", "visitor has no open request"}};
  // The console is told which request ended by rid and sessionid, so the frame has to go out
  // before they are cleared.
  BroadcastLocked(v->site, EncodeFrame(kEndCall, {v->rid, v->sessionid, Now()}));
  v->state = VisitorState::Browsing;
  v->rid.clear();
  v->sessionid.clear();
  v->opid.clear();
  return {{"ok", true}};
}

json SimService::VisitorMessage(const std::string& vid, const std::string& msg, bool escape) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  // Outside a chat there is no operator to deliver to, so VisitorMessageLocked is reached only in
  // this state.
  if (v->state != VisitorState::Chatting) return {{"error", "visitor is not chatting"}};
  if (msg.empty()) return {{"error", "empty message"}};
  VisitorMessageLocked(*v, msg, escape);
  return {{"ok", true}};
}

json SimService::VisitorTyping(const std::string& vid, const std::string& text) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  if (v->state != VisitorState::Chatting) return {{"error", "visitor is not chatting"}};
  // The unfinished text goes only to the operator of the chat. It enters no transcript, so
  // colleagues and VisitorInfo do not see it.
  ToOperatorLocked(v->site, v->opid, EncodeFrame(kPreMsg, {v->vid, Now(), text}));
  return {{"ok", true}};
}

json SimService::VisitorEndChat(const std::string& vid) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  if (v->state != VisitorState::Chatting) return {{"error", "visitor is not chatting"}};
  EndChatLocked(*v);
  return {{"ok", true}};
}

json SimService::VisitorLeave(const std::string& vid) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  // Also succeeds for a visitor who has already left, since LeaveLocked then does nothing.
  LeaveLocked(*v);
  return {{"ok", true}};
}

json SimService::VisitorPage(const std::string& vid, const std::string& url, const std::string& title) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  if (v->state == VisitorState::Left) return {{"error", "visitor has left"}};
  // Unlike VisitorHello, this announces the page even when the URL is the same as before.
  v->pageUrl = url;
  v->pageTitle = title;
  BroadcastLocked(v->site, EncodeFrame(kChangePage, {v->vid, Now(), url, title}));
  return {{"ok", true}};
}

json SimService::VisitorSearchword(const std::string& vid, const std::string& words) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  // There is no state check: the words replace the stored ones and are broadcast even for a
  // visitor who has left.
  v->keyvalue = words;
  BroadcastLocked(v->site, EncodeFrame(kSearchword, {v->vid, words}));
  return {{"ok", true}};
}

std::optional<StoredFile> SimService::File(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  // The caller gets a copy made under the lock, so it does not depend on the map entry after mu_
  // is released.
  return it->second;
}

}  // namespace velquor::sim
