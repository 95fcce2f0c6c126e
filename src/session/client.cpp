#include "session/client.h"

#include <algorithm>
#include <ctime>
#include <random>
#include <stdexcept>

#include "app/app_config.h"
#include "app/clock.h"
#include "app/log.h"
#include "app/private_files.h"
#include "app/text_utils.h"
#include "protocol/out_packet.h"
#include "session/transcript.h"
#include "session/visitor_list_reader.h"

namespace velquor {

namespace {

constexpr const char* kTag = "Client";

MainThreadInvoker* g_invoker = nullptr;

// A name part of a local file path: no separator survives and no leading dot run, so the file stays in the
// folder it is meant for.
std::string SafeFileNamePart(std::string_view part) {
  // Example: "../x" first becomes ".._x" and then "___x". An empty part stays empty.
  std::string out(part);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  // Only the leading run of dots is replaced, so the dot before a file extension survives: "a.xml"
  // is unchanged.
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  return out;
}

}  // namespace

void Client::SetMainThreadInvoker(MainThreadInvoker* invoker) {
  // The pointer is kept, not owned, and is read once, when Instance builds the client. A later
  // call does not affect a client that already exists.
  g_invoker = invoker;
}

Client& Client::Instance() {
  // The static is initialised once, even with several threads calling. If the initialiser throws,
  // the static stays unset and the next call tries again. The object is never deleted, so its
  // destructor does not run at program exit.
  static Client* instance = [] {
    if (g_invoker == nullptr) throw std::logic_error("Client::Instance before SetMainThreadInvoker");
    return new Client(MakeNet(*g_invoker));
  }();
  return *instance;
}

Client::Client(std::unique_ptr<SessionNet> net)
    : user(std::make_unique<User>()),
      net_(std::move(net)),
      nowUtc_([] { return int64_t(std::time(nullptr)); }),
      deliveries_(std::random_device{}() * 0x100000001ull ^ std::random_device{}()) {
  defaultServerUrl = DefaultServerUrl();
  serverUrl = defaultServerUrl;
  updateQuery = "/dl/update.php?app=" + std::string(ProductWord()) + "&ver=" + VersionText();
  net_->SetServerUrl(defaultServerUrl);
  net_->SetOnPackets([this](InPacketList& packets) { ProcessPackets(packets); });
  net_->SetOnKeepalive([this] { KeepaliveOnce(); });
}

Client::~Client() {
  // The facade's workers may still hold these callbacks; nothing must reach a Client that is gone.
  net_->SetOnPackets(nullptr);
  net_->SetOnKeepalive(nullptr);
}

// ---- windows -------------------------------------------------------------------------------------------

void Client::RegisterWindow(ClientObserver* window) {
  // Windows are not owned and must unregister before they are destroyed. A window registered twice
  // is called twice, and each UnregisterWindow takes away one entry.
  windows_.push_back(window);
}

void Client::UnregisterWindow(ClientObserver* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it != windows_.end()) windows_.erase(it);
}

// ---- model helpers -------------------------------------------------------------------------------------

bool Client::IsUnread(const Visitor* visitor) const {
  return unreadSet_.Contains(visitor);
}

// The list may hold a visitor more than once, since SetUnreadList takes it as given. One call
// removes the first entry, and the set forgets the visitor only when no entry is left: with A, B,
// A the first call leaves B, A and A still unread, the second clears it. The second search may
// start at the erased position because the first one found nothing earlier.
void Client::RemoveUnread(const Visitor* visitor) {
  if (!unreadSet_.Contains(visitor)) return;
  auto it = std::find(unreadVisitors.begin(), unreadVisitors.end(), visitor);
  if (it != unreadVisitors.end()) it = unreadVisitors.erase(it);
  if (std::find(it, unreadVisitors.end(), visitor) == unreadVisitors.end()) unreadSet_.Erase(visitor);
}

// The set decides whether the visitor is new, so a repeated call adds no second entry and the
// existing order stays.
void Client::AddUnread(Visitor* visitor) {
  if (unreadSet_.Insert(visitor)) unreadVisitors.push_back(visitor);
}

void Client::SetUnreadList(std::vector<Visitor*> list) {
  unreadVisitors = std::move(list);
  unreadSet_.Clear(unreadVisitors.size());
  for (const Visitor* visitor : unreadVisitors) unreadSet_.Insert(visitor);
}

// Scans in list order and returns the first match, or null. The result is owned by the list and
// lives until the visitor is erased or the list replaced.
Visitor* Client::FindVisitor(const std::function<bool(const Visitor&)>& condition) const {
  for (const auto& visitor : visitors) {
    if (condition(*visitor)) return visitor.get();
  }
  return nullptr;
}

Visitor* Client::FindAmong(const VisitorSet& candidates,
                           const std::function<bool(const Visitor&)>& condition) const {
  // A single match can be returned whatever order the set is walked in. From the second match on,
  // several is true and the choice goes to a scan of the visitor list.
  const Visitor* found = nullptr;
  bool several = false;
  candidates.ForEach([&](const Visitor* visitor) {
    if (!condition(*visitor)) return;
    several = found != nullptr;
    found = visitor;
  });
  // Two chats under one key is the service's mistake; the list order still decides, as it always has.
  if (several) return FindVisitor([&](const Visitor& v) { return candidates.Contains(&v) && condition(v); });
  return const_cast<Visitor*>(found);
}

// Brings both state sets in line with the visitor's present state; any state other than these two
// leaves it in neither. It has to run after each change of state, which is why SetState pairs the
// two steps.
void Client::FileByState(const Visitor* visitor) {
  if (visitor->state == VisitorCalling)
    calling_.Insert(visitor);
  else
    calling_.Erase(visitor);
  if (visitor->state == VisitorChatOthers)
    chattingOthers_.Insert(visitor);
  else
    chattingOthers_.Erase(visitor);
}

Visitor* Client::FindByVid(const std::string& vid,
                           const std::function<bool(const Visitor&)>& condition) const {
  // An empty std::function throws when called, so a missing condition is replaced by one that
  // accepts any visitor.
  if (!condition) return byVid_.Find(vid, [](const Visitor&) { return true; });
  return byVid_.Find(vid, condition);
}

Visitor* Client::Own(const Visitor* visitor) const {
  // Only the address is looked at: a window may hold a pointer to a visitor that is gone.
  return members_.Contains(visitor) ? const_cast<Visitor*>(visitor) : nullptr;
}

Visitor& Client::AppendVisitor(std::unique_ptr<Visitor> visitor) {
  // The reference is taken before the pointer is moved away. It stays valid when the vector grows,
  // because the vector holds owners and the visitor itself does not move.
  Visitor& added = *visitor;
  members_.Insert(&added);
  FileByState(&added);
  byVid_.Add(&added, false);
  visitors.push_back(std::move(visitor));
  return added;
}

Visitor& Client::PrependVisitor(std::unique_ptr<Visitor> visitor) {
  Visitor& added = *visitor;
  members_.Insert(&added);
  FileByState(&added);
  // The flag follows the end of the list the visitor joins: true here for the front, false in
  // AppendVisitor for the back.
  byVid_.Add(&added, true);
  visitors.insert(visitors.begin(), std::move(visitor));
  return added;
}

VisitorOwners Client::ReplaceVisitors(VisitorOwners list) {
  byVid_.Clear(list.size());
  members_.Clear(list.size());
  calling_.Clear();
  chattingOthers_.Clear();
  for (const auto& visitor : list) {
    byVid_.Add(visitor.get(), false);
    members_.Insert(visitor.get());
    FileByState(visitor.get());
  }
  // The old visitors go only after the tables no longer point at them.
  visitors.swap(list);
  return list;
}

// The tables let go of the visitor while it still exists, since erasing its owner from the list
// destroys it. The pointer must not be used afterwards.
void Client::EraseVisitor(const Visitor* visitor) {
  members_.Erase(visitor);
  calling_.Erase(visitor);
  chattingOthers_.Erase(visitor);
  byVid_.Remove(visitor);
  auto it =
      std::find_if(visitors.begin(), visitors.end(), [visitor](const auto& v) { return v.get() == visitor; });
  if (it != visitors.end()) visitors.erase(it);
}

void Client::SetState(Visitor& visitor, int state) {
  visitor.state = state;
  FileByState(&visitor);
}

ServiceTime Client::ServiceNow() const {
  return ServiceTime::FromServiceCount(nowUtc_());
}

void Client::SetUtcClock(std::function<int64_t()> nowUtcSeconds) {
  nowUtc_ = std::move(nowUtcSeconds);
}

// ---- operations ----------------------------------------------------------------------------------------

void Client::Send(std::unique_ptr<OutPacket> packet) {
  net_->Send(std::move(packet));
}

void Client::SetUser(std::unique_ptr<User> newUser) {
  // A null argument is ignored and the present user stays. Otherwise the old User is destroyed, so
  // references into it end here.
  if (newUser) user = std::move(newUser);
}

void Client::StartNet() {
  net_->Start();
}

void Client::StartKeepalive() {
  net_->StartPush();
  net_->StartKeeplive();
}

void Client::StopKeepalive() {
  Log::Info(kTag, "    StopKeepalive");
  net_->StopPush();
  net_->StopKeeplive();
}

void Client::KeepaliveOnce() {
  Send(std::make_unique<OutKeepalivePacket>());
}

void Client::LoginServer() {
  Send(std::make_unique<OutLoginServerPacket>(user->site));
}

void Client::Login() {
  // The log masks pass= fields anyway; this catches the password wherever else a line might carry it, for
  // the whole run.
  Log::AddPassword(user->password);
  Send(std::make_unique<OutLoginPacket>(user->site, user->oplogin, trace, false, VersionText(),
                                        std::string(ProductWord()), user->password));
}

// serverUrl and the facade's URL have to change together: the facade sends to its own copy, while
// UpdateCheckUrl and the log line in FAQFromUrl use this one.
void Client::SetServer(const std::string& url) {
  serverUrl = url;
  net_->SetServerUrl(url);
}

void Client::RequestVisitorList() {
  Send(std::make_unique<OutVisitorListPacket>());
}

void Client::AcceptChat(const Visitor& visitor) {
  const std::string rid = visitor.CurrentChat() ? visitor.CurrentChat()->rid : std::string();
  Send(std::make_unique<OutRequestPacket>("accept", user->accountRef, rid, user->oplogin, user->opid,
                                          user->site));
}

void Client::InviteChat(const Visitor& visitor) {
  invitationsSent_[visitor.vid] = nowUtc_();
  Send(std::make_unique<OutInvitePacket>(visitor.ip, visitor.vid));
}

bool Client::TakeOwnInvitation(const std::string& vid, std::string_view opid) {
  // The service confirms an invitation within seconds; one it never confirmed (a lost request) must not
  // silence a colleague's hand-over of the same visitor much later.
  constexpr int64_t kConfirmSeconds = 120;
  auto it = invitationsSent_.find(vid);
  if (it == invitationsSent_.end()) return false;
  const bool recent = nowUtc_() - it->second <= kConfirmSeconds;
  invitationsSent_.erase(it);
  return recent && user && opid == user->opid;
}

bool Client::IsHandedToMe(const Visitor& visitor) const {
  const ChatSession* chat = visitor.CurrentChat();
  return visitor.state == VisitorInvited && chat != nullptr && user && chat->opid == user->opid &&
         !chat->invitedHere;
}

void Client::InitialChat(const Visitor& visitor) {
  Send(std::make_unique<OutInitialChatPacket>(visitor.ip, visitor.vid));
}

void Client::CloseChat(const Visitor& visitor) {
  const std::string rid = visitor.CurrentChat() ? visitor.CurrentChat()->rid : std::string();
  Send(std::make_unique<OutCloseChatPacket>(visitor.vid, rid));
}

void Client::BlockIP(const std::string& ip) {
  Send(std::make_unique<OutBlockIPPacket>(ip));
}

void Client::AllowIP(const std::string& ip) {
  Send(std::make_unique<OutAllowIPPacket>(ip));
}

void Client::SendTyping(const std::string& sid, const std::string& sessionid, bool typing) {
  Send(std::make_unique<OutSendTypingPacket>(sid, sessionid, typing));
}

void Client::SendMsg(const Visitor& visitor, const std::string& html) {
  const std::string rid = visitor.CurrentChat() ? visitor.CurrentChat()->rid : std::string();
  Send(std::make_unique<OutSendMsgPacket>(visitor.vid, rid, html));
}

void Client::SendFile(const Visitor& visitor, const OutgoingFile& file) {
  const std::string rid = visitor.CurrentChat() ? visitor.CurrentChat()->rid : std::string();
  Send(std::make_unique<OutSendFilePacket>(visitor.vid, rid, file.path, file.file));
}

void Client::SendFile(const Visitor& visitor, const std::string& path) {
  SendFile(visitor, CheckOutgoingFile(path));
}

void Client::SetGuest(const std::string& guestid, const std::string& name) {
  Send(std::make_unique<OutSetGuestPacket>(guestid, name));
}

void Client::FAQUp(const std::string& path) {
  Log::Info(kTag, "[Client::FAQUp]" + path);
  FileProblem problem = FileProblem::None;
  std::shared_ptr<const OpenedFile> file = OpenedFile::Open(path, kMaxSendFileBytes, problem);
  Send(std::make_unique<OutFAQUpPacket>(path, std::move(file)));
}

void Client::FAQFromUrl(const std::string& url) {
  if (url.empty()) return;
  if (user->faqLocalPath.empty()) {
    const std::string folder = PrivateTempDirectory();
    if (folder.empty()) {
      // No other folder keeps the operator's replies from other users of the machine.
      Log::Warning(
          kTag, "    [Client::FAQFromUrl] no private temporary folder: the quick replies are not downloaded");
      return;
    }
    const size_t slash = url.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash + 1);
    user->faqLocalPath = folder + SafeFileNamePart(user->oplogin) + "_" + SafeFileNamePart(last);
  }
  Log::Info(kTag, ReplaceAll("    [Client::FAQFromUrl]" + url + "\r\nfaqLocalPath:" + user->faqLocalPath,
                             serverUrl, ""));
  Send(std::make_unique<OutFAQFromUrlPacket>(url, user->faqLocalPath));
}

void Client::FAQRefresh() {
  Send(std::make_unique<OutFAQRefreshPacket>());
}

void Client::Status(const char* action, const char* logName) {
  Log::Info(kTag, logName);
  Send(std::make_unique<OutStatusPacket>(action));
}

void Client::StatusOnline() {
  Status("online", "[Client::StatusOnline]");
}
void Client::StatusBusy() {
  Status("busy", "[Client::StatusBusy]");
}
void Client::StatusAway() {
  Status("away", "[Client::StatusAway]");
}
void Client::StatusHide() {
  Status("hide", "[Client::StatusHide]");
}
void Client::StatusOffline() {
  Status("offline", "[Client::StatusOffline]");
}

// A null pointer or a visitor no longer in the list clears the selection. Choosing the visitor
// already selected returns early and leaves its unread count and list entry alone.
void Client::SetCurrentVisitor(const Visitor* visitor) {
  Visitor* own = Own(visitor);
  if (own == nullptr) {
    currentVisitor = nullptr;
    return;
  }
  if (own == currentVisitor) return;
  currentVisitor = own;
  own->unreadCount = 0;
  RemoveUnread(own);
}

// Only the unread list changes; unlike SetCurrentVisitor, this leaves the visitor's unreadCount as
// it is.
void Client::MarkRead(const Visitor* visitor) {
  RemoveUnread(visitor);
}

void Client::DeleteVisitor(const Visitor* visitor) {
  Visitor* own = Own(visitor);
  if (own == nullptr) return;
  // The selection and the unread entry are dropped first, because EraseVisitor destroys the object
  // they point to.
  if (currentVisitor == own) currentVisitor = nullptr;
  RemoveUnread(own);
  EraseVisitor(own);
}

void Client::PruneVisitors(const std::function<bool(const Visitor&)>& stale,
                           const std::function<void(const Visitor&)>& beforeDelete) {
  // Stops at the first visitor that is not stale: with stale, stale, fresh, stale only the first
  // two go. beforeDelete sees the visitor while it is still whole and listed.
  while (!visitors.empty() && stale(*visitors.front())) {
    const Visitor* first = visitors.front().get();
    if (beforeDelete) beforeDelete(*first);
    DeleteVisitor(first);
  }
}

void Client::PruneDeparted(const std::function<bool(const Visitor&)>& keep,
                           const std::function<void(const Visitor&)>& beforeDelete) {
  const int64_t now = ServiceNow().seconds;
  if (departedPrunedAt_ != 0 && now - departedPrunedAt_ < 60 && now >= departedPrunedAt_) return;
  departedPrunedAt_ = now;
  size_t departed = 0;
  for (const auto& visitor : visitors) departed += visitor->state == VisitorLeft ? 1 : 0;
  if (departed <= kKeptDeparted) return;
  size_t excess = departed - kKeptDeparted;
  VisitorSet doomed;
  for (const auto& owned : visitors) {
    if (excess == 0) break;
    const Visitor& v = *owned;
    if (v.state != VisitorLeft || v.leftTime.IsNull()) continue;
    const bool unread = v.unreadCount > 0 || IsUnread(&v);
    if (now - v.leftTime.seconds <= (unread ? kUnreadDepartedMinutes : kDepartedMinutes) * 60) continue;
    // A chat the service never ended is still the operator's business, whoever left.
    const bool openChat = v.CurrentChat() != nullptr && v.CurrentChat()->endTime.IsNull();
    if (openChat || &v == currentVisitor || (keep && keep(v))) continue;
    if (beforeDelete) beforeDelete(v);
    doomed.Insert(&v);
    --excess;
  }
  if (doomed.size() == 0) return;
  // One pass over the list rather than one search per visitor: a prune may take hundreds at once.
  doomed.ForEach([this](const Visitor* v) {
    RemoveUnread(v);
    members_.Erase(v);
    calling_.Erase(v);
    chattingOthers_.Erase(v);
    byVid_.Remove(v);
  });
  std::erase_if(visitors, [&doomed](const auto& v) { return doomed.Contains(v.get()); });
  Log::Info(kTag, "[Client::PruneDeparted] " + std::to_string(doomed.size()) + " of " +
                      std::to_string(departed) + " departed");
}

void Client::SetDraft(const Visitor& visitor, std::string html) {
  Visitor* own = Own(&visitor);
  if (own == nullptr) return;
  // Kept by vid as well: a re-login replaces every visitor record, and the draft must outlive that.
  if (html.empty())
    drafts_.erase(own->vid);
  else
    drafts_[own->vid] = html;
  own->draftHtml = std::move(html);
}

void Client::AddTranscriptEntry(const Visitor& visitor, std::string entry) {
  Visitor* own = Own(&visitor);
  if (own != nullptr && own->CurrentChat() != nullptr)
    own->CurrentChat()->transcript.push_back(std::move(entry));
}

bool Client::IsMyChat(const Visitor& visitor) const {
  const ChatSession* chat = visitor.CurrentChat();
  return chat != nullptr && chat->opid != "0" && chat->opid == user->opid;
}

std::string Client::ServiceHost() const {
  return UrlHost(serverUrl);
}

std::string Client::UpdateCheckUrl() const {
  // The stamp is the request clock's local seconds less the service's zone offset. The site is
  // encoded by the session's own utf8 flag, as no request object is involved.
  const int64_t stamp = RequestClock().NowLocalSeconds() - ServiceTime::kServiceZoneOffset;
  return serverUrl + updateQuery + "&l=" + OutPacket::EncodeValue(user->site, utf8) +
         "&t=" + std::to_string(stamp);
}

void Client::SetProxy(const ProxySettings& proxy) {
  if (proxy.HasCredentials()) {
    std::string password = proxy.PlainPassword();
    Log::AddPassword(password);
    WipeSecret(password);
  }
  proxy_ = proxy;
  net_->SetProxy(proxy);
  if (browserProxyHook_) browserProxyHook_(proxy);
}

void Client::SetProxy(const std::string& host, int port) {
  ProxySettings proxy;
  proxy.host = host;
  proxy.port = port;
  SetProxy(proxy);
}

void Client::ClearProxy() {
  proxy_ = ProxySettings();
  net_->ClearProxy();
  // The hook receives default-constructed settings, which stand for no proxy.
  if (browserProxyHook_) browserProxyHook_(proxy_);
}

// The hook is not called on being set; it first hears of a proxy at the next SetProxy or
// ClearProxy.
void Client::SetBrowserProxyHook(std::function<void(const ProxySettings& proxy)> hook) {
  browserProxyHook_ = std::move(hook);
}

void Client::DebugUrlRequest(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return;
  std::string rest = url.substr(scheme + 3);
  // Drop the host, then the first path segment: "scheme://host/a/b/c" asks for "/b/c".
  size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.erase(0, slash + 1);
  slash = rest.find('/');
  if (slash != std::string::npos) rest.erase(0, slash);
  // The timeout is set before Send so that this request already runs under it.
  net_->SetSendReadTimeout(600000);
  Send(std::make_unique<OutUrlPacket>(rest));
}

void Client::XDebugCookie() {
  net_->SetSendReadTimeout(10000);
  net_->SetCookie("XDEBUG_SESSION=");
}

// The path is sent as given, without the cutting that DebugUrlRequest does.
void Client::RequestUrl(const std::string& path) {
  Send(std::make_unique<OutUrlPacket>(path));
}

}  // namespace velquor
