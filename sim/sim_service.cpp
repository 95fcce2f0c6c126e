/*
 * Holds the base the rest of the service builds on: reading JSON fields, finding accounts,
 * sessions and visitors, queueing events, building frames, and keeping the faults and the request
 * log. The state is guarded by mu_: methods ending in Locked expect the caller to hold it, while
 * those that lock it themselves, such as TakeFault and LogRequest, would deadlock if called with
 * it held. A frame for operators is copied into the queue of each session it concerns, gets the
 * next event number and wakes the waiting threads. Start runs a thread that calls Tick about four
 * times a second, and Stop ends and joins it.
 */
#include "sim_service.h"

#include <algorithm>
#include <cstdio>

#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

// Adds eight hours (28800 seconds) and formats the result as if it were UTC, which gives UTC+8
// whatever zone the machine is set to. Time 0 becomes 1970-01-01 08:00:00.
std::string detail::WallClock(std::time_t t) {
  std::time_t shifted = t + 28800;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Missing and null both mean the fallback. Integers are accepted as well, so {"opid": 1001} reads
// as "1001", while a fraction, boolean, array or object throws ControlError.
std::string detail::Str(const json& j, const char* key, const std::string& fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  throw ControlError(std::string("field '") + key + "' must be a string");
}

// Booleans count as 1 and 0. A number written with a fraction, even 2.0, and a quoted "5" are both
// refused.
long long detail::Int(const json& j, const char* key, long long fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  throw ControlError(std::string("field '") + key + "' must be an integer");
}

// Accepts integers too, where anything but 0 is true.
bool detail::Bool(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  throw ControlError(std::string("field '") + key + "' must be a boolean");
}

const char* detail::StateName(VisitorState s) {
  switch (s) {
    case VisitorState::Browsing:
      return "browsing";
    case VisitorState::Calling:
      return "calling";
    case VisitorState::Invited:
      return "invited";
    case VisitorState::Chatting:
      return "chatting";
    case VisitorState::Left:
      return "left";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new state is left out.
  return "?";
}

SimService::SimService(SimOptions options) : options_(std::move(options)), rng_(options_.seed) {
  // Numbering starts at the current time in milliseconds, not at 0. After a restart new events
  // therefore rank above those of the earlier run, as long as that run averaged less than one
  // event per millisecond, and a client that remembers an old number does not take new events for
  // old ones.
  eventSeq_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  LoadData();
}

// The ticker uses the members, so it has to be joined before they are destroyed.
SimService::~SimService() {
  Stop();
}

void SimService::SetBaseUrl(const std::string& url) {
  std::lock_guard lock(mu_);
  baseUrl_ = url;
}

std::string SimService::BaseUrl() const {
  std::lock_guard lock(mu_);
  return baseUrl_;
}

std::string SimService::PublicKeyBase64() const {
  return Base64Encode(publicKey_);
}

// ---------------------------------------------------------------- lookups

const Account* SimService::FindAccount(const std::string& site, const std::string& login) const {
  // Only the arguments are lowered, so a stored account must have its site and login in lower case
  // to be found.
  for (const auto& a : accounts_)
    if (a->site == LowerAscii(site) && a->login == LowerAscii(login)) return a.get();
  return nullptr;
}

const Account* SimService::AccountByOpid(const std::string& site, const std::string& opid) const {
  for (const auto& a : accounts_)
    if (a->site == site && a->opid == opid) return a.get();
  return nullptr;
}

// An unknown opid is shown as it is, so frames still have something in the name field.
std::string SimService::OpName(const std::string& site, const std::string& opid) const {
  const Account* a = AccountByOpid(site, opid);
  return a ? a->name : opid;
}

bool SimService::OperatorOnlineLocked(const std::string& site, const std::string& opid) const {
  // An operator can have several sessions, and one that is not offline is enough.
  for (const auto& [id, s] : sessions_)
    if (s->account->site == site && s->account->opid == opid && s->status != "offline") return true;
  return false;
}

// An operator account nobody is logged into is played by the simulator itself (it takes and answers chats).
bool SimService::SimulatedOperatorLocked(const std::string& site, const std::string& opid) const {
  const Account* a = AccountByOpid(site, opid);
  if (!a || a->admin) return false;
  // Any session counts here, even one set to offline. For such an operator this and
  // OperatorOnlineLocked are both false.
  for (const auto& [id, s] : sessions_)
    if (s->account == a) return false;
  return true;
}

std::string SimService::Now() const {
  return T(std::time(nullptr));
}

// Pads the counter to eight digits: prefix "v" and counter 1 give v00000001. One counter serves
// every prefix. The buffer holds 31 characters, so a prefix longer than 23 would cut digits off
// and ids could repeat.
std::string SimService::NewId(const std::string& prefix) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%08llu", prefix.c_str(), static_cast<unsigned long long>(++idCounter_));
  return buf;
}

// ---------------------------------------------------------------- queues

void SimService::QueueLocked(Session& session, const std::string& frame) {
  // The counter is shared by all sessions, so numbers rise within a queue but can skip: a
  // broadcast to two sessions may give one 101 and the other 102.
  session.events.push_back({++eventSeq_, std::time(nullptr), frame});
  // A console that stopped polling must not grow the simulator without bound.
  while (session.events.size() > kMaxSessionEvents) session.events.pop_front();
  // Held polls and the ticker wait on the same variable, so waking just one thread could miss the
  // poll this event is for.
  cv_.notify_all();
}

void SimService::BroadcastLocked(const std::string& site, const std::string& frame) {
  for (auto& [id, s] : sessions_)
    if (s->account->site == site) QueueLocked(*s, frame);
}

// Every session of the operator gets the frame. If there is none, the frame is dropped and not
// kept for a later login.
void SimService::ToOperatorLocked(const std::string& site, const std::string& opid,
                                  const std::string& frame) {
  for (auto& [id, s] : sessions_)
    if (s->account->site == site && s->account->opid == opid) QueueLocked(*s, frame);
}

// Numbers are counted per visitor and start at 1. They go on rising when old events are dropped,
// so a reader's position stays meaningful.
void SimService::InboxLocked(Visitor& v, json event) {
  event["seq"] = ++v.inboxSeq;
  event["time"] = std::time(nullptr);
  v.inbox.push_back(std::move(event));
  while (v.inbox.size() > kMaxInbox) v.inbox.pop_front();
  if (v.web) cv_.notify_all();
}

Session* SimService::FindSessionLocked(const std::string& id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Visitor* SimService::FindVisitorLocked(const std::string& vid) {
  for (auto& v : visitors_)
    if (v->vid == vid) return v.get();
  return nullptr;
}

Visitor* SimService::FindVisitorByRidLocked(const std::string& rid) {
  for (auto& v : visitors_)
    if (!rid.empty() && v->rid == rid) return v.get();
  return nullptr;
}

// ---------------------------------------------------------------- frames

std::string SimService::VisitorAddFrame(const Visitor& v) const {
  // The fields have no names in the frame, so their order is the format.
  return EncodeFrame(kVisitorAdd, {v.vid, v.ip, T(v.firstSeen), v.guestid, v.guestname, v.region, v.pageTitle,
                                   v.pageUrl, v.referUrl, v.keyname, v.keyvalue});
}

std::string SimService::ChatFrame(const Visitor& v) const {
  // If the opid has no account, the login field goes out empty and the name field repeats the
  // opid.
  const Account* op = AccountByOpid(v.site, v.opid);
  return EncodeFrame(kChat, {v.vid, T(v.chatStart), v.rid, v.opid, op ? op->login : "",
                             OpName(v.site, v.opid), v.ip, v.region, v.pageUrl, v.referUrl, v.keyname,
                             v.keyvalue, v.guestid, v.guestname, v.pageTitle, v.guestextra});
}

std::string SimService::VisitorListXmlLocked(const std::string& site) const {
  // No XML declaration: the console reads the document after converting the body to its own code page.
  std::string xml = "<visitors>";
  for (const auto& v : visitors_) {
    if (v->site != site || v->state == VisitorState::Left) continue;
    // The rid, operator and start time are filled in only during a chat. Otherwise they go out
    // empty, with 0 for ct, whatever values the visitor still holds.
    bool chatting = v->state == VisitorState::Chatting;
    const Account* op = chatting ? AccountByOpid(site, v->opid) : nullptr;
    auto a = [&](const char* name, const std::string& value) {
      xml += std::string(" ") + name + "=\"" + EscapeXmlAttr(value) + "\"";
    };
    xml += "<v";
    a("vid", v->vid);
    a("t", T(v->firstSeen));
    // The state goes out as its number in the enum, so a calling visitor has st="1".
    a("st", std::to_string(static_cast<int>(v->state)));
    a("ip", v->ip);
    a("area", v->region);
    a("url", v->pageUrl);
    a("title", v->pageTitle);
    a("ref", v->referUrl);
    a("kn", v->keyname);
    a("kv", v->keyvalue);
    a("gid", v->guestid);
    a("gname", v->guestname);
    a("rid", chatting ? v->rid : "");
    a("opid", chatting ? v->opid : "");
    a("oplogin", op ? op->login : "");
    a("opname", chatting ? OpName(site, v->opid) : "");
    a("ct", chatting ? T(v->chatStart) : "0");
    a("gex", v->guestextra);
    xml += "/>";
  }
  xml += "</visitors>";
  return xml;
}

// The name is escaped here but the message is inserted as it is, so line.html must already be
// HTML. Lines are separated by CRLF, with none after the last.
std::string SimService::TranscriptText(const Visitor& v) const {
  std::string text;
  for (const auto& line : v.transcript) {
    if (!text.empty()) text += "\r\n";
    text += std::string("<div class='") + (line.fromVisitor ? "outMsg" : "inMsg") +
            "'><div class='titleTag'><span class='nameTag'>" + EscapeHtml(line.name) +
            "</span>说：<span class='createTime'>(" + WallClock(line.time) +
            ")</span></div><div class='msg'>" + line.html + "</div></div>";
  }
  return text;
}

// Indexing the map adds an empty entry for an account that has no file yet, which is why this
// method is not const. Such an account gets an empty URL.
std::string SimService::FaqUrlLocked(const Account& account) {
  return faqCurrent_[account.site + "/" + account.login];
}

// ---------------------------------------------------------------- faults and log

std::optional<Fault> SimService::TakeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  // The first fault for the path is used. With remaining 2 it is returned twice: the first call
  // leaves 1, the second reaches 0 and removes it, and then the next fault for that path takes
  // over.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path) continue;
    // Copied before the erase, which invalidates the iterator.
    Fault f = *it;
    if (--it->remaining <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// The number returned is the handle for AmendRequest, which adds what becomes known while the
// request is handled.
uint64_t SimService::LogRequest(json entry) {
  std::lock_guard lock(mu_);
  entry["seq"] = ++requestSeq_;
  requestLog_.push_back(std::move(entry));
  while (requestLog_.size() > kMaxRequestLog) requestLog_.pop_front();
  return requestSeq_;
}

void SimService::AmendRequest(uint64_t seq, const json& fields) {
  std::lock_guard lock(mu_);
  // Searched from the newest entry, since a request is amended while it is being handled. If the
  // entry has already been dropped, nothing happens. A field that exists is overwritten.
  for (auto it = requestLog_.rbegin(); it != requestLog_.rend(); ++it) {
    if ((*it)["seq"].get<uint64_t>() != seq) continue;
    for (const auto& [k, v] : fields.items()) (*it)[k] = v;
    return;
  }
}

// ---------------------------------------------------------------- ticker

void SimService::Start() {
  // Set before the thread starts, so the first Tick has a valid time to measure from.
  lastTick_ = Clock::now();
  ticker_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // Queued events notify cv_ as well. The predicate sends the thread back to sleep after
      // those, so ticks keep their pace, while a stop ends the wait early.
      cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_.load(); });
      if (stopping_) break;
      // The mutex is released while Tick runs and taken again because the wait needs it held.
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
}

void SimService::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex, so a thread that has just tested the flag and is about to sleep cannot
    // miss the notification below.
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined after the mutex is released, because the ticker needs it to leave its wait. A later
  // call, such as the destructor's, finds nothing to join.
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace velquor::sim
