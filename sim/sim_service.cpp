#include "sim_service.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace velquor::sim {

using nlohmann::json;

namespace {

// Codes of the frames the service sends.
constexpr int kAck = 100;  // not a packet the console knows: it parses as unknown and is ignored
constexpr int kMustRelogin = 6;
constexpr int kLoginServer = 103;
constexpr int kLogin = 104;
constexpr int kVisitorAdd = 106;
constexpr int kChangePage = 107;
constexpr int kCall = 108;
constexpr int kChat = 109;
constexpr int kLeft = 110;
constexpr int kMsg = 112;
constexpr int kEndChat = 115;
constexpr int kVisitorAll = 119;
constexpr int kFaqXml = 122;
constexpr int kFaqUpOk = 123;
constexpr int kOpLogin = 125;
constexpr int kPreMsg = 126;
constexpr int kGuest = 127;
constexpr int kChatContent = 130;
constexpr int kEndCall = 131;
constexpr int kLeaveMsg = 132;
constexpr int kTransfer = 133;
constexpr int kSearchword = 135;

constexpr size_t kMaxSessionEvents = 5000;
constexpr size_t kMaxInbox = 500;
constexpr size_t kMaxRequestLog = 5000;
constexpr size_t kMaxTranscript = 200;

struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string T(std::time_t t) {
  return std::to_string(static_cast<long long>(t));
}

// Transcript times are shown as the service's wall clock, UTC+8.
std::string WallClock(std::time_t t) {
  std::time_t shifted = t + 28800;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string Str(const json& j, const char* key, const std::string& fallback = {}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  throw ControlError(std::string("field '") + key + "' must be a string");
}

long long Int(const json& j, const char* key, long long fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  throw ControlError(std::string("field '") + key + "' must be an integer");
}

bool Bool(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  throw ControlError(std::string("field '") + key + "' must be a boolean");
}

const char* StateName(VisitorState s) {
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
  return "?";
}

const std::vector<std::pair<std::string, std::string>> kPages = {
    {"/", "首页 - 演示商城"},
    {"/products.html", "产品介绍 - 演示商城"},
    {"/about.html", "关于我们 - 演示商城"},
    {"/contact.html", "联系我们 - 演示商城"},
};
const std::vector<std::string> kRegions = {"北京市",       "上海市",       "广东省深圳市", "浙江省杭州市",
                                           "四川省成都市", "湖北省武汉市", "Singapore",    "United States"};
struct Referrer {
  std::string url, keyname, keyvalue;
};
const std::vector<Referrer> kReferrers = {
    {"", "", ""},
    {"https://www.baidu.com/s?wd=%D4%DA%CF%DF%BF%CD%B7%FE", "百度", "在线客服"},
    {"https://www.google.com/search?q=live+chat+demo", "Google", "live chat demo"},
    {"https://www.so.com/s?q=demo", "360搜索", "演示商城 价格"},
    {"https://news.example.net/article/42", "", ""},
};
const std::vector<std::string> kQuestions = {"你好，请问这个产品怎么收费？", "请问支持货到付款吗？",
                                             "Hello, do you ship to Singapore?", "我想咨询一下售后服务",
                                             "Is there a trial version?"};
const std::vector<std::string> kChatter = {"好的，谢谢",           "明白了。还有一个问题：多久能发货？",
                                           "OK, thanks!",          "Can I pay by card?",
                                           "价格能再优惠一点吗？", "稍等，我看一下 <b>订单号</b>"};
const std::vector<std::string> kSearchwords = {"客服软件 免费", "在线咨询", "live chat pricing",
                                               "演示商城 优惠券"};

}  // namespace

SimService::SimService(SimOptions options) : options_(std::move(options)), rng_(options_.seed) {
  eventSeq_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  LoadData();
}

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

// ---------------------------------------------------------------- data

void SimService::LoadData() {
  json data;
  if (!options_.dataDir.empty()) {
    std::ifstream in(std::filesystem::path(options_.dataDir) / "accounts.json");
    if (in) {
      try {
        data = json::parse(in);
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("accounts.json: ") + e.what());
      }
    }
  }
  if (data.is_null()) {
    data = json::parse(R"({"accounts": [
      {"site": "demo", "login": "1001", "name": "小李", "password": "demo123", "opid": "11", "admin": true},
      {"site": "demo", "login": "1002", "name": "小王", "password": "demo123", "opid": "12", "admin": false}
    ]})");
  }
  int n = 0;
  for (const auto& a : data.at("accounts")) {
    auto account = std::make_unique<Account>();
    account->site = LowerAscii(Str(a, "site"));
    account->login = LowerAscii(Str(a, "login"));
    account->name = Str(a, "name", account->login);
    account->password = Str(a, "password");
    account->opid = Str(a, "opid", std::to_string(11 + n));
    account->admin = Bool(a, "admin", false);
    account->utf8 = Bool(a, "utf8", options_.utf8);
    if (account->site.empty() || account->login.empty())
      throw std::runtime_error("account without site or login");
    ++n;
    accounts_.push_back(std::move(account));
  }
  for (const auto& account : accounts_) {
    std::string faqPath;
    if (!options_.dataDir.empty()) {
      auto p =
          std::filesystem::path(options_.dataDir) / ("faq_" + account->site + "_" + account->login + ".xml");
      if (std::filesystem::exists(p)) faqPath = p.string();
    }
    if (faqPath.empty()) {
      MakeDefaultFaq(*account);
    } else {
      std::ifstream in(faqPath, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string key = account->site + "/" + account->login;
      std::string url = "/faq/" + account->site + "_" + account->login + "_1.xml";
      faqVersion_[key] = 1;
      faqCurrent_[key] = url;
      faqFiles_[url] = {key, bytes};
    }
  }

  // The update signing key: a 32-byte seed in base64 from the data folder, or a fresh one per run.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::optional<std::string> seed;
  if (!options_.dataDir.empty()) {
    std::ifstream in(std::filesystem::path(options_.dataDir) / "update_sign.key");
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      seed = Base64Decode(text);
      if (!seed || seed->size() != crypto_sign_SEEDBYTES)
        throw std::runtime_error("update_sign.key must hold a base64 32-byte seed");
    }
  }
  if (seed)
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
  else
    crypto_sign_keypair(pk, sk);
  publicKey_.assign(reinterpret_cast<char*>(pk), sizeof pk);
  secretKey_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  sodium_memzero(sk, sizeof sk);
}

void SimService::MakeDefaultFaq(const Account& account) {
  // Written the way the console writes its uploads: GB2312 prologue, one line, nested categories.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
      "<c n=\"常用语\"><i n=\"问候\">您好，很高兴为您服务！请问有什么可以帮您？</i>"
      "<i n=\"稍等\">请稍等，我帮您查询一下。</i>"
      "<c n=\"结束语\"><i n=\"再见\">感谢您的咨询，祝您生活愉快！</i><i n=\"Bye\">Thank you for "
      "visiting, have a nice day!</i></c></c>"
      "<c n=\"English\"><i n=\"Hello\">Hello! How can I help you today?</i>"
      "<i n=\"Price\">Our prices are listed at &lt;a "
      "href=&quot;/products.html&quot;&gt;products&lt;/a&gt;.</i></c>"
      "<c n=\"空分类\"></c>"
      "<i n=\"联系方式\">客服热线：400-000-0000&amp;工作日 9:00-18:00</i>"
      "</root>";
  std::string key = account.site + "/" + account.login;
  std::string url = "/faq/" + account.site + "_" + account.login + "_1.xml";
  faqVersion_[key] = 1;
  faqCurrent_[key] = url;
  faqFiles_[url] = {key, Utf8ToGb18030(xml)};
}

const Account* SimService::FindAccount(const std::string& site, const std::string& login) const {
  for (const auto& a : accounts_)
    if (a->site == LowerAscii(site) && a->login == LowerAscii(login)) return a.get();
  return nullptr;
}

const Account* SimService::AccountByOpid(const std::string& site, const std::string& opid) const {
  for (const auto& a : accounts_)
    if (a->site == site && a->opid == opid) return a.get();
  return nullptr;
}

std::string SimService::OpName(const std::string& site, const std::string& opid) const {
  const Account* a = AccountByOpid(site, opid);
  return a ? a->name : opid;
}

bool SimService::OperatorOnlineLocked(const std::string& site, const std::string& opid) const {
  for (const auto& [id, s] : sessions_)
    if (s->account->site == site && s->account->opid == opid && s->status != "offline") return true;
  return false;
}

// An operator account nobody is logged into is played by the simulator itself (it takes and answers chats).
bool SimService::SimulatedOperatorLocked(const std::string& site, const std::string& opid) const {
  const Account* a = AccountByOpid(site, opid);
  if (!a || a->admin) return false;
  for (const auto& [id, s] : sessions_)
    if (s->account == a) return false;
  return true;
}

std::string SimService::Now() const {
  return T(std::time(nullptr));
}

std::string SimService::NewId(const std::string& prefix) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%08llu", prefix.c_str(), static_cast<unsigned long long>(++idCounter_));
  return buf;
}

// ---------------------------------------------------------------- queues

void SimService::QueueLocked(Session& session, const std::string& frame) {
  session.events.push_back({++eventSeq_, std::time(nullptr), frame});
  // A console that stopped polling must not grow the simulator without bound.
  while (session.events.size() > kMaxSessionEvents) session.events.pop_front();
  cv_.notify_all();
}

void SimService::BroadcastLocked(const std::string& site, const std::string& frame) {
  for (auto& [id, s] : sessions_)
    if (s->account->site == site) QueueLocked(*s, frame);
}

void SimService::ToOperatorLocked(const std::string& site, const std::string& opid,
                                  const std::string& frame) {
  for (auto& [id, s] : sessions_)
    if (s->account->site == site && s->account->opid == opid) QueueLocked(*s, frame);
}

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
  return EncodeFrame(kVisitorAdd, {v.vid, v.ip, T(v.firstSeen), v.guestid, v.guestname, v.region, v.pageTitle,
                                   v.pageUrl, v.referUrl, v.keyname, v.keyvalue});
}

std::string SimService::ChatFrame(const Visitor& v) const {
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
    bool chatting = v->state == VisitorState::Chatting;
    const Account* op = chatting ? AccountByOpid(site, v->opid) : nullptr;
    auto a = [&](const char* name, const std::string& value) {
      xml += std::string(" ") + name + "=\"" + EscapeXmlAttr(value) + "\"";
    };
    xml += "<v";
    a("vid", v->vid);
    a("t", T(v->firstSeen));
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

std::string SimService::FaqUrlLocked(const Account& account) {
  return faqCurrent_[account.site + "/" + account.login];
}

// ---------------------------------------------------------------- login

OpReply SimService::LoginServer(const std::string& site) {
  std::lock_guard lock(mu_);
  OpReply reply;
  std::string s = LowerAscii(Gb18030ToUtf8(site));
  bool known = std::any_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a->site == s; });
  reply.body = EncodeRawFrame(kLoginServer, known ? baseUrl_ : "0");
  return reply;
}

OpReply SimService::Login(const Params& query, const Params& form, std::string* newSessionId) {
  std::lock_guard lock(mu_);
  OpReply reply;
  // The login URL's own values always travel as GB18030.
  std::string site = Gb18030ToUtf8(ParamValue(query, "site"));
  std::string user = Gb18030ToUtf8(ParamValue(query, "user"));
  std::string pass = ParamValue(form, "pass");
  const Account* account = FindAccount(site, user);
  reply.utf8 = account ? account->utf8 : options_.utf8;
  bool passOk = account && !pass.empty() &&
                (pass == account->password || pass == Utf8ToGb18030(account->password) ||
                 Gb18030ToUtf8(pass) == account->password);
  if (!account) {
    bool siteKnown = std::any_of(accounts_.begin(), accounts_.end(),
                                 [&](const auto& a) { return a->site == LowerAscii(site); });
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
    for (unsigned char c : raw) id += {kHex[c >> 4], kHex[c & 15]};
  }
  auto session = std::make_unique<Session>();
  session->id = id;
  session->account = account;
  session->loginTime = std::time(nullptr);
  session->ackedTime = session->loginTime;
  session->lastKeepalive = Clock::now();
  session->status = ParamValue(query, "hide") == "1" ? "hide" : "online";
  session->app = ParamValue(query, "app");
  session->ver = ParamValue(query, "ver");
  // Every other session of the same operator learns that it has been replaced.
  for (auto& [otherId, other] : sessions_)
    if (other->account == account)
      QueueLocked(*other, EncodeFrame(kOpLogin, {account->opid, id, T(session->loginTime)}));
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

void SimService::ExpireSessionLocked(const std::string& id) {
  sessions_.erase(id);
  cv_.notify_all();
}

// ---------------------------------------------------------------- operator requests

OpReply SimService::Operator(const std::string& script, const std::string& sessionId, const Params& params) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = FindSessionLocked(sessionId);
  if (!session) {
    reply.utf8 = options_.utf8;
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  const Account& me = *session->account;
  reply.utf8 = me.utf8;
  auto P = [&](const std::string& key) {
    std::string raw = ParamValue(params, key);
    return me.utf8 && IsValidUtf8(raw) ? raw : Gb18030ToUtf8(raw);
  };
  std::string ack = "ok";
  std::string extra;

  if (script == "/c/a.php") {
    session->lastKeepalive = Clock::now();
    extra = EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[me.site])});
  } else if (script == "/c/asetstatus.php") {
    std::string action = P("action");
    static const std::set<std::string> kActions = {"online", "busy", "away", "hide", "offline"};
    if (kActions.count(action))
      session->status = action;
    else
      ack = "unknown status";
  } else if (script == "/c/avisitorlist.php") {
    extra = EncodeFrame(kVisitorAll, {VisitorListXmlLocked(me.site)});
  } else if (script == "/c/arequest.php") {
    Visitor* v = FindVisitorByRidLocked(P("rid"));
    if (P("action") != "accept") {
      ack = "unknown action";
    } else if (!v || v->site != me.site) {
      ack = "no such chat";
    } else if (v->state == VisitorState::Chatting) {
      ack = "taken";
    } else if (v->state != VisitorState::Calling && v->state != VisitorState::Invited) {
      ack = "withdrawn";
    } else {
      StartChatLocked(*v, me.opid);
    }
  } else if (script == "/c/asendmsg.php") {
    Visitor* v = FindVisitorLocked(P("vid"));
    if (v && v->state == VisitorState::Chatting && v->opid == me.opid && v->rid == P("rid"))
      OperatorMessageLocked(*v, me.opid, P("msg"));
    else
      ack = "not in chat";
  } else if (script == "/c/atyping.php") {
    std::string sessionid = P("sessionid");
    for (auto& v : visitors_)
      if (v->state == VisitorState::Chatting && !sessionid.empty() && v->sessionid == sessionid)
        InboxLocked(*v, {{"type", "typing"}, {"on", P("istyping") == "1"}});
  } else if (script == "/c/ainvite.php") {
    Visitor* v = FindVisitorLocked(P("vid"));
    if (v && v->site == me.site && v->state == VisitorState::Browsing) {
      v->state = VisitorState::Invited;
      v->rid = NewId("r");
      v->sessionid = NewId("s");
      v->opid = me.opid;
      v->callTime = std::time(nullptr);
      BroadcastLocked(me.site, EncodeFrame(kCall, {"2", "", v->vid, v->sessionid, v->rid, T(v->callTime),
                                                   me.opid, me.name}));
      InboxLocked(*v, {{"type", "invite"}, {"opname", me.name}});
      if (v->bot) v->nextAction = Clock::now() + Seconds(2, 6);
    } else {
      ack = "cannot invite";
    }
  } else if (script == "/c/ainitialchat.php") {
    Visitor* v = FindVisitorLocked(P("vid"));
    if (v && v->site == me.site && v->state != VisitorState::Left && v->state != VisitorState::Chatting) {
      if (v->rid.empty()) v->rid = NewId("r");
      if (v->sessionid.empty()) v->sessionid = NewId("s");
      StartChatLocked(*v, me.opid);
    } else {
      ack = "cannot open chat";
    }
  } else if (script == "/c/aclose.php") {
    Visitor* v = FindVisitorLocked(P("vid"));
    if (v && v->state == VisitorState::Chatting && v->opid == me.opid)
      EndChatLocked(*v);
    else
      ack = "not in chat";
  } else if (script == "/c/ablockip.php") {
    std::string ip = P("ip");
    if (P("block") == "1")
      blockedIps_[me.site].insert(ip);
    else
      blockedIps_[me.site].erase(ip);
  } else if (script == "/c/asetguest.php") {
    std::string key = P("guestid"), name = P("name");
    if (key.empty()) {
      ack = "no guest";
    } else {
      for (auto& v : visitors_) {
        if (v->site != me.site) continue;
        if (v->guestid == key) {
          v->guestname = name;
        } else if (v->vid == key) {
          v->guestid = key;
          v->guestname = name;
        }
      }
      BroadcastLocked(me.site, EncodeFrame(kGuest, {key, name}));
    }
  } else if (script == "/c/afaqrefresh.php") {
    extra = EncodeFrame(kFaqXml, {FaqUrlLocked(me)});
  } else if (script == "/ping.php") {
    ack = "pong";
  } else {
    reply.status = 404;
    reply.body.clear();
    return reply;
  }
  reply.body = EncodeFrame(kAck, {ack}) + extra;
  return reply;
}

OpReply SimService::SendFile(const std::string& sessionId, const std::vector<MultipartPart>& parts) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = FindSessionLocked(sessionId);
  if (!session) {
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  const Account& me = *session->account;
  reply.utf8 = me.utf8;
  std::string vid, rid;
  const MultipartPart* file = nullptr;
  for (const auto& p : parts) {
    auto text = [&] { return me.utf8 && IsValidUtf8(p.data) ? p.data : Gb18030ToUtf8(p.data); };
    if (p.name == "vid") vid = text();
    if (p.name == "rid") rid = text();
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
  std::string url = "/files/" + stored.id + "/" + PercentEncode(name);
  v->transcript.push_back({false, me.name, "发送文件 “" + EscapeHtml(name) + "”", std::time(nullptr)});
  InboxLocked(*v, {{"type", "file"}, {"name", name}, {"url", url}, {"size", stored.data.size()}});
  files_[stored.id] = std::move(stored);
  reply.body = EncodeFrame(kAck, {"ok"});
  return reply;
}

OpReply SimService::UploadFaq(const std::string& sessionId, const std::vector<MultipartPart>& parts) {
  std::lock_guard lock(mu_);
  OpReply reply;
  Session* session = FindSessionLocked(sessionId);
  if (!session) {
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  const Account& me = *session->account;
  reply.utf8 = me.utf8;
  const MultipartPart* file = nullptr;
  for (const auto& p : parts)
    if (p.name == "faqfile") file = &p;
  if (!file || file->data.empty()) {
    reply.body = EncodeFrame(kAck, {"no faqfile"});
    return reply;
  }
  std::string key = me.site + "/" + me.login;
  int version = ++faqVersion_[key];
  std::string url = "/faq/" + me.site + "_" + me.login + "_" + std::to_string(version) + ".xml";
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
  if (Session* s = FindSessionLocked(sessionId)) name = s->account->login + "_" + name;
  return std::make_pair(name, it->second.second);
}

// ---------------------------------------------------------------- push

OpReply SimService::Push(const std::string& channel, const std::string& time, const std::string& tag,
                         bool hasTag) {
  (void)time;  // the tag alone names the position; the date is for humans reading the log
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
    if (end && *end == '\0' && t > 0 && t <= eventSeq_) cursor = t;
  }
  // Everything up to the cursor has reached the console: drop it.
  while (!session->events.empty() && session->events.front().seq <= cursor) {
    session->ackedTime = session->events.front().time;
    session->events.pop_front();
  }
  session->ackedSeq = std::max(session->ackedSeq, cursor);
  const std::string id = channel;
  auto deadline = Clock::now() + std::chrono::seconds(options_.pushHoldSeconds);
  auto ready = [&] {
    Session* s = FindSessionLocked(id);
    return stopping_ || !s || (!s->events.empty() && s->events.back().seq > cursor);
  };
  cv_.wait_until(lock, deadline, ready);
  session = FindSessionLocked(id);
  if (!session) {
    reply.body = EncodeFrame(kMustRelogin, {});
    return reply;
  }
  uint64_t last = cursor;
  std::time_t lastTime = session->ackedTime;
  for (const auto& e : session->events) {
    if (e.seq <= cursor) continue;
    reply.body += e.frame;
    last = e.seq;
    lastTime = e.time;
  }
  reply.headers["Last-Modified"] = HttpDate(lastTime);
  reply.headers["Etag"] = std::to_string(last);
  if (reply.body.empty()) reply.status = 304;
  return reply;
}

// ---------------------------------------------------------------- chats

void SimService::StartChatLocked(Visitor& v, const std::string& opid) {
  if (v.rid.empty()) v.rid = NewId("r");
  if (v.sessionid.empty()) v.sessionid = NewId("s");
  v.state = VisitorState::Chatting;
  v.opid = opid;
  v.chatStart = std::time(nullptr);
  v.transcript.clear();
  if (!v.question.empty())
    v.transcript.push_back(
        {true, v.guestname.empty() ? "访客" : v.guestname, EscapeHtml(v.question), v.callTime});
  BroadcastLocked(v.site, ChatFrame(v));
  std::string opname = OpName(v.site, opid);
  InboxLocked(v, {{"type", "chat"}, {"opname", opname}, {"rid", v.rid}});
  if (SimulatedOperatorLocked(v.site, opid)) {
    OperatorMessageLocked(v, opid, "您好，我是" + opname + "，请问有什么可以帮您？");
    ChatContentLocked(v);
  }
}

// Other operators follow a colleague's chat through its transcript. The text is percent-encoded in the
// receiving session's code page, so the decoded bytes match the rest of that session's replies.
void SimService::ChatContentLocked(Visitor& v) {
  std::string text = TranscriptText(v);
  for (auto& [id, s] : sessions_) {
    if (s->account->site != v.site || s->account->opid == v.opid) continue;
    std::string bytes = s->account->utf8 ? text : Utf8ToGb18030(text);
    QueueLocked(*s, EncodeFrame(kChatContent, {"", "", v.sessionid, PercentEncode(bytes), Now()}));
  }
}

void SimService::EndChatLocked(Visitor& v) {
  BroadcastLocked(v.site, EncodeFrame(kEndChat, {v.vid, Now()}));
  InboxLocked(v, {{"type", "end"}});
  v.state = VisitorState::Browsing;
  v.rid.clear();
  v.sessionid.clear();
  v.opid.clear();
  v.question.clear();
  v.pendingReplies = 0;
}

void SimService::LeaveLocked(Visitor& v) {
  if (v.state == VisitorState::Left) return;
  if (v.state == VisitorState::Chatting) EndChatLocked(v);
  if (v.state == VisitorState::Calling || v.state == VisitorState::Invited)
    BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
  v.state = VisitorState::Left;
  v.leftTime = std::time(nullptr);
  BroadcastLocked(v.site, EncodeFrame(kLeft, {v.vid, Now()}));
}

void SimService::VisitorMessageLocked(Visitor& v, const std::string& msg, bool escape) {
  v.transcript.push_back(
      {true, v.guestname.empty() ? "访客" : v.guestname, escape ? EscapeHtml(msg) : msg, std::time(nullptr)});
  if (v.transcript.size() > kMaxTranscript) v.transcript.erase(v.transcript.begin());
  if (SimulatedOperatorLocked(v.site, v.opid)) ChatContentLocked(v);
  ToOperatorLocked(v.site, v.opid, EncodeFrame(kMsg, {v.vid, Now(), escape ? "1" : "0", msg}));
}

void SimService::OperatorMessageLocked(Visitor& v, const std::string& opid, const std::string& html) {
  v.transcript.push_back({false, OpName(v.site, opid), html, std::time(nullptr)});
  if (v.transcript.size() > kMaxTranscript) v.transcript.erase(v.transcript.begin());
  InboxLocked(v, {{"type", "msg"}, {"opname", OpName(v.site, opid)}, {"html", html}});
  if (v.bot) {
    ++v.pendingReplies;
    v.nextAction = std::min(v.nextAction, Clock::now() + Seconds(2, 5));
  }
}

void SimService::TransferLocked(Visitor& v, const std::string& toOpid) {
  v.opid = toOpid;
  v.chatStart = std::time(nullptr);
  const Account* op = AccountByOpid(v.site, toOpid);
  BroadcastLocked(v.site,
                  EncodeFrame(kTransfer, {v.vid, v.rid, toOpid, op ? op->login : "", OpName(v.site, toOpid),
                                          T(v.chatStart), TranscriptText(v)}));
  InboxLocked(v, {{"type", "chat"}, {"opname", OpName(v.site, toOpid)}, {"rid", v.rid}, {"transfer", true}});
}

bool SimService::Transfer(const std::string& sessionId, const std::string& vid, const std::string& toOpid,
                          std::string* error) {
  std::lock_guard lock(mu_);
  Session* s = FindSessionLocked(sessionId);
  if (!s) return *error = "会话已过期，请重新登录。", false;
  Visitor* v = FindVisitorLocked(vid);
  if (!v || v->state != VisitorState::Chatting || v->opid != s->account->opid)
    return *error = "该对话不属于您，无法转接。", false;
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
    if (OperatorOnlineLocked(a->site, a->opid) || SimulatedOperatorLocked(a->site, a->opid))
      result.emplace_back(a->opid, a->name);
  }
  return result;
}

json SimService::VisitorInfo(const std::string& vid) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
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
  auto v = std::make_unique<Visitor>();
  v->vid = Str(in, "vid");
  if (v->vid.empty() || FindVisitorLocked(v->vid)) v->vid = NewId("v");
  v->site = LowerAscii(Str(in, "site", "demo"));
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
  Visitor& ref = *visitors_.back();
  BroadcastLocked(ref.site, VisitorAddFrame(ref));
  return ref;
}

json SimService::VisitorHello(const json& in, const std::string& ip) {
  std::lock_guard lock(mu_);
  std::string vid = Str(in, "vid");
  Visitor* v = vid.empty() ? nullptr : FindVisitorLocked(vid);
  std::string url = Str(in, "pageUrl"), title = Str(in, "pageTitle");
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
    json copy = in;
    if (!vid.empty() && FindVisitorLocked(vid)) copy["vid"] = "";
    v = &NewVisitorLocked(copy, ip);
    v->web = true;
  }
  return {{"vid", v->vid}, {"state", StateName(v->state)}, {"after", v->inboxSeq}};
}

json SimService::VisitorPoll(const std::string& vid, uint64_t after, int holdSeconds) {
  std::unique_lock lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  v->lastSeen = Clock::now();
  auto deadline = Clock::now() + std::chrono::seconds(std::clamp(holdSeconds, 0, 30));
  cv_.wait_until(lock, deadline, [&] {
    Visitor* w = FindVisitorLocked(vid);
    return stopping_ || !w || (!w->inbox.empty() && w->inbox.back()["seq"].get<uint64_t>() > after);
  });
  v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  v->lastSeen = Clock::now();
  json events = json::array();
  for (const auto& e : v->inbox)
    if (e["seq"].get<uint64_t>() > after) events.push_back(e);
  return {{"events", events}, {"state", StateName(v->state)}};
}

json SimService::CallLocked(Visitor& v, const std::string& question) {
  if (v.state == VisitorState::Invited) {
    StartChatLocked(v, v.opid);
    return {{"ok", true}, {"rid", v.rid}, {"sessionid", v.sessionid}, {"state", StateName(v.state)}};
  }
  if (v.state != VisitorState::Browsing) return {{"error", std::string("visitor is ") + StateName(v.state)}};
  if (blockedIps_[v.site].count(v.ip)) {
    InboxLocked(v, {{"type", "refused"}, {"text", "对不起，客服暂时无法接受您的对话请求。"}});
    return {{"ok", false}, {"refused", true}};
  }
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
  LeaveLocked(*v);
  return {{"ok", true}};
}

json SimService::VisitorPage(const std::string& vid, const std::string& url, const std::string& title) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  if (v->state == VisitorState::Left) return {{"error", "visitor has left"}};
  v->pageUrl = url;
  v->pageTitle = title;
  BroadcastLocked(v->site, EncodeFrame(kChangePage, {v->vid, Now(), url, title}));
  return {{"ok", true}};
}

json SimService::VisitorSearchword(const std::string& vid, const std::string& words) {
  std::lock_guard lock(mu_);
  Visitor* v = FindVisitorLocked(vid);
  if (!v) return {{"error", "unknown visitor"}};
  v->keyvalue = words;
  BroadcastLocked(v->site, EncodeFrame(kSearchword, {v->vid, words}));
  return {{"ok", true}};
}

std::optional<StoredFile> SimService::File(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- update

std::string SimService::UpdateIni() {
  std::lock_guard lock(mu_);
  std::string version = "0.0.0.0";
  int nums[4] = {0, 0, 0, 0};
  std::string url, filename, description;
  long long size = 0;
  int notice = 0;
  if (offer_) {
    version = offer_->version;
    std::sscanf(version.c_str(), "%d.%d.%d.%d", &nums[0], &nums[1], &nums[2], &nums[3]);
    filename = offer_->filename;
    url = baseUrl_ + "/dl/" + filename;
    size = offer_->announcedSize;
    notice = offer_->noticetype;
    description = offer_->description;
  }
  std::ostringstream ini;
  ini << "[velquor]\r\nversion=" << version << "\r\nmajor_version=" << nums[0]
      << "\r\nminor_version=" << nums[1] << "\r\nrelease_version=" << nums[2]
      << "\r\nbuild_version=" << nums[3] << "\r\nurl_download=" << url << "\r\nfilename=" << filename
      << "\r\nfilesize=" << size << "\r\nnoticetype=" << notice << "\r\ndescription=" << description
      << "\r\n";
  if (offer_) ini << "sha256=" << offer_->sha256Hex << "\r\nsignature=" << offer_->signatureHex << "\r\n";
  return ini.str();
}

std::optional<std::string> SimService::Download(const std::string& name) {
  std::lock_guard lock(mu_);
  if (!offer_) return std::nullopt;
  if (name == offer_->filename) return offer_->installer;
  return std::nullopt;
}

void SimService::MakeOfferLocked(const json& body) {
  if (Bool(body, "clear", false)) {
    offer_.reset();
    return;
  }
  UpdateOffer offer;
  offer.version = Str(body, "version");
  int a, b, c, d;
  char tail;
  if (std::sscanf(offer.version.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4)
    throw ControlError("version must look like 1.2.3.4");
  offer.noticetype = static_cast<int>(Int(body, "noticetype", 1));
  offer.description = Str(body, "description", "修复若干问题||提升稳定性");
  offer.filename = Str(body, "filename", "velquor-setup-" + offer.version + ".run");
  if (offer.filename.find_first_of("/\\") != std::string::npos || offer.filename.empty() ||
      offer.filename[0] == '.')
    throw ControlError("filename must be a plain file name");
  if (body.contains("contentBase64")) {
    auto bytes = Base64Decode(Str(body, "contentBase64"));
    if (!bytes) throw ControlError("contentBase64 is not base64");
    offer.installer = *bytes;
  } else {
    offer.installer = Str(body, "content", "#!/bin/sh\necho \"velquor " + offer.version + " installer\"\n");
  }
  // The publisher signs a statement of what it releases: name, version, size and SHA-256 of the installer.
  // signedVersion / signedFilename sign another version or name than the one offered (a replayed release).
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(offer.installer.data()),
                     offer.installer.size());
  char digestHex[sizeof digest * 2 + 1];
  sodium_bin2hex(digestHex, sizeof digestHex, digest, sizeof digest);
  offer.sha256Hex = digestHex;
  std::string statement = "velquor-update-statement 1\nname=" + Str(body, "signedFilename", offer.filename) +
                          "\nversion=" + Str(body, "signedVersion", offer.version) +
                          "\nsize=" + std::to_string(offer.installer.size()) + "\nsha256=" + offer.sha256Hex +
                          "\n";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size(), reinterpret_cast<const unsigned char*>(secretKey_.data()));
  if (Bool(body, "badSignature", false)) sig[0] ^= 1;
  char sigHex[sizeof sig * 2 + 1];
  sodium_bin2hex(sigHex, sizeof sigHex, sig, sizeof sig);
  offer.signatureHex = sigHex;
  offer.announcedSize = static_cast<long long>(offer.installer.size()) + Int(body, "sizeDelta", 0);
  offer_ = std::move(offer);
}

// ---------------------------------------------------------------- faults and log

std::optional<Fault> SimService::TakeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path) continue;
    Fault f = *it;
    if (--it->remaining <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

uint64_t SimService::LogRequest(json entry) {
  std::lock_guard lock(mu_);
  entry["seq"] = ++requestSeq_;
  requestLog_.push_back(std::move(entry));
  while (requestLog_.size() > kMaxRequestLog) requestLog_.pop_front();
  return requestSeq_;
}

void SimService::AmendRequest(uint64_t seq, const json& fields) {
  std::lock_guard lock(mu_);
  for (auto it = requestLog_.rbegin(); it != requestLog_.rend(); ++it) {
    if ((*it)["seq"].get<uint64_t>() != seq) continue;
    for (const auto& [k, v] : fields.items()) (*it)[k] = v;
    return;
  }
}

// ---------------------------------------------------------------- control API

json SimService::Control(const std::string& path, const json& body, const Params& query) {
  auto result = [&]() -> json {
    std::vector<std::string> seg;
    {
      std::stringstream ss(path.substr(std::string("/_sim/").size()));
      std::string part;
      while (std::getline(ss, part, '/'))
        if (!part.empty()) seg.push_back(part);
    }
    if (seg.empty()) throw ControlError("no command");
    const std::string& cmd = seg[0];
    auto need = [&](const char* key) {
      std::string v = Str(body, key);
      if (v.empty()) throw ControlError(std::string("field '") + key + "' is required");
      return v;
    };
    auto check = [](json r) {
      if (r.contains("error")) throw ControlError(r["error"].get<std::string>());
      return r;
    };

    if (cmd == "visitors" && seg.size() == 1) {
      if (body.is_null()) {  // GET: the list
        std::lock_guard lock(mu_);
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
      std::lock_guard lock(mu_);
      if (!Str(body, "site").empty() && std::none_of(accounts_.begin(), accounts_.end(), [&](const auto& a) {
            return a->site == LowerAscii(Str(body, "site"));
          }))
        throw ControlError("unknown site");
      Visitor& v = NewVisitorLocked(body, Str(body, "ip", "10.0.0." + std::to_string(idCounter_ % 250 + 1)));
      return {{"vid", v.vid}};
    }
    if (cmd == "visitors" && seg.size() >= 2) {
      const std::string& vid = seg[1];
      if (seg.size() == 2) {
        json info = VisitorInfo(vid);
        if (info.is_null()) throw ControlError("unknown visitor");
        return info;
      }
      const std::string& action = seg[2];
      if (action == "inbox") {
        std::string after = ParamValue(query, "after");
        return check(VisitorPoll(vid, after.empty() ? 0 : std::stoull(after), 0));
      }
      if (action == "page") return check(VisitorPage(vid, need("url"), Str(body, "title")));
      if (action == "searchword") return check(VisitorSearchword(vid, need("words")));
      if (action == "call") return check(VisitorCall(vid, Str(body, "question")));
      if (action == "withdraw") return check(VisitorWithdraw(vid));
      if (action == "message") return check(VisitorMessage(vid, need("msg"), Bool(body, "escape", true)));
      if (action == "typing") return check(VisitorTyping(vid, Str(body, "text")));
      if (action == "endchat") return check(VisitorEndChat(vid));
      if (action == "leave") return check(VisitorLeave(vid));
      throw ControlError("unknown visitor action '" + action + "'");
    }
    if (cmd == "bots") {
      std::lock_guard lock(mu_);
      long long count = Int(body, "count", 1);
      if (count < 0 || count > 10000) throw ControlError("count must be 0..10000");
      for (long long i = 0; i < count; ++i) SpawnBotLocked();
      return {{"ok", true}};
    }
    if (cmd == "sessions" && seg.size() == 1) {
      std::lock_guard lock(mu_);
      json list = json::array();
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
    if (cmd == "sessions" || cmd == "frame") {
      std::lock_guard lock(mu_);
      std::vector<Session*> targets;
      std::string sid = Str(body, "session"), login = LowerAscii(Str(body, "login"));
      for (auto& [id, s] : sessions_)
        if ((!sid.empty() && id == sid) ||
            (sid.empty() && !login.empty() && s->account->login == login &&
             (Str(body, "site").empty() || s->account->site == LowerAscii(Str(body, "site")))))
          targets.push_back(s.get());
      if (targets.empty()) throw ControlError("no such session");
      if (cmd == "frame") {
        long long pcmd = Int(body, "pcmd", -1);
        if (pcmd < 0) throw ControlError("field 'pcmd' is required");
        std::string frame;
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
        if (body.contains("psize")) {
          // A declared size of the test's choosing (the console must not rely on it).
          std::string content = frame.substr(frame.find('\x05', frame.find('\x05') + 1) + 2);
          content.pop_back();
          frame = "\x02" + std::to_string(pcmd) + "\x05" + Str(body, "psize") + "\x05\x05" + content + "\x03";
        }
        for (Session* s : targets) QueueLocked(*s, frame);
        return {{"ok", true}, {"sessions", targets.size()}};
      }
      if (seg.size() < 2) throw ControlError("sessions needs expire or kick");
      if (seg[1] == "expire") {
        std::vector<std::string> ids;
        for (Session* s : targets) ids.push_back(s->id);
        for (const auto& id : ids) ExpireSessionLocked(id);
        return {{"ok", true}};
      }
      if (seg[1] == "kick") {
        std::string other = Str(body, "newSession", "elsewhere" + std::to_string(++idCounter_));
        for (Session* s : targets)
          QueueLocked(*s, EncodeFrame(kOpLogin, {s->account->opid, other, T(std::time(nullptr) + 1)}));
        return {{"ok", true}};
      }
      throw ControlError("unknown sessions action");
    }
    if (cmd == "operator") {
      std::lock_guard lock(mu_);
      if (seg.size() < 2) throw ControlError("operator needs take or transfer");
      Visitor* v = FindVisitorLocked(need("vid"));
      if (!v) throw ControlError("unknown visitor");
      if (seg[1] == "take") {
        std::string opid = Str(body, "opid", "12");
        if (!AccountByOpid(v->site, opid)) throw ControlError("unknown opid");
        if (v->state != VisitorState::Calling && v->state != VisitorState::Invited)
          throw ControlError("visitor has no open request");
        StartChatLocked(*v, opid);
        return {{"ok", true}, {"rid", v->rid}};
      }
      if (seg[1] == "transfer") {
        std::string to = need("to");
        if (v->state != VisitorState::Chatting) throw ControlError("visitor is not chatting");
        if (!AccountByOpid(v->site, to)) throw ControlError("unknown opid");
        TransferLocked(*v, to);
        return {{"ok", true}};
      }
      if (seg[1] == "message") {
        if (v->state != VisitorState::Chatting) throw ControlError("visitor is not chatting");
        OperatorMessageLocked(*v, v->opid, need("html"));
        ChatContentLocked(*v);
        return {{"ok", true}};
      }
      throw ControlError("unknown operator action");
    }
    if (cmd == "leavemsg") {
      std::lock_guard lock(mu_);
      std::string site = LowerAscii(Str(body, "site", "demo"));
      leaveMsgCount_[site] = static_cast<int>(Int(body, "count", leaveMsgCount_[site] + 1));
      BroadcastLocked(site, EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[site])}));
      return {{"ok", true}, {"count", leaveMsgCount_[site]}};
    }
    if (cmd == "update") {
      std::lock_guard lock(mu_);
      if (!body.is_null()) MakeOfferLocked(body);
      json r = {{"publicKey", Base64Encode(publicKey_)}};
      if (offer_) {
        r["version"] = offer_->version;
        r["url"] = baseUrl_ + "/dl/" + offer_->filename;
        r["size"] = offer_->installer.size();
        r["filesize"] = offer_->announcedSize;
      }
      return r;
    }
    if (cmd == "faults") {
      std::lock_guard lock(mu_);
      if (seg.size() > 1 && seg[1] == "clear") {
        faults_.clear();
        return {{"ok", true}};
      }
      if (!body.is_null()) {
        Fault f;
        f.path = need("path");
        f.remaining = static_cast<int>(Int(body, "count", 1));
        f.status = static_cast<int>(Int(body, "status", 0));
        f.empty = Bool(body, "empty", false);
        f.delayMs = static_cast<int>(Int(body, "delayMs", 0));
        f.close = Bool(body, "close", false);
        f.badGzip = Bool(body, "badGzip", false);
        if (f.remaining < 1) throw ControlError("count must be at least 1");
        if (f.status != 0 && (f.status < 100 || f.status > 599))
          throw ControlError("status must be 100..599");
        if (f.delayMs < 0 || f.delayMs > 600000) throw ControlError("delayMs must be 0..600000");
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
    if (cmd == "requests") {
      std::lock_guard lock(mu_);
      if (seg.size() > 1 && seg[1] == "clear") {
        requestLog_.clear();
        return {{"ok", true}};
      }
      std::string afterText = ParamValue(query, "after"), pathFilter = ParamValue(query, "path");
      uint64_t after = afterText.empty() ? 0 : std::stoull(afterText);
      json list = json::array();
      for (const auto& e : requestLog_)
        if (e["seq"].get<uint64_t>() > after && (pathFilter.empty() || e["path"] == pathFilter))
          list.push_back(e);
      return {{"requests", list}, {"last", requestSeq_}};
    }
    if (cmd == "files") {
      std::lock_guard lock(mu_);
      json list = json::array();
      for (const auto& [id, f] : files_)
        list.push_back({{"id", id},
                        {"name", f.name},
                        {"size", f.data.size()},
                        {"url", "/files/" + id + "/" + PercentEncode(f.name)}});
      return {{"files", list}};
    }
    if (cmd == "faq") {
      std::lock_guard lock(mu_);
      std::string key =
          LowerAscii(
              Str(body, "site", ParamValue(query, "site").empty() ? "demo" : ParamValue(query, "site"))) +
          "/" + LowerAscii(Str(body, "login", ParamValue(query, "login")));
      auto it = faqCurrent_.find(key);
      if (it == faqCurrent_.end()) throw ControlError("unknown operator");
      return {{"url", it->second}, {"xml", Gb18030ToUtf8(faqFiles_[it->second].second)}};
    }
    if (cmd == "state") {
      std::lock_guard lock(mu_);
      size_t present = std::count_if(visitors_.begin(), visitors_.end(),
                                     [](const auto& v) { return v->state != VisitorState::Left; });
      return {{"sessions", sessions_.size()},
              {"visitors", visitors_.size()},
              {"present", present},
              {"baseUrl", baseUrl_},
              {"publicKey", Base64Encode(publicKey_)}};
    }
    throw ControlError("unknown command '" + cmd + "'");
  };
  try {
    return result();
  } catch (const ControlError& e) {
    return {{"error", e.what()}};
  } catch (const std::exception& e) {
    return {{"error", std::string("bad request: ") + e.what()}};
  }
}

// ---------------------------------------------------------------- bots

void SimService::Start() {
  lastTick_ = Clock::now();
  ticker_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_.load(); });
      if (stopping_) break;
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
}

void SimService::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void SimService::SpawnBotLocked() {
  const auto& page = Pick(kPages);
  const auto& ref = Pick(kReferrers);
  json in = {{"site", accounts_.empty() ? "demo" : accounts_.front()->site},
             {"region", Pick(kRegions)},
             {"pageUrl", baseUrl_ + page.first},
             {"pageTitle", page.second},
             {"referUrl", ref.url},
             {"keyname", ref.keyname},
             {"keyvalue", ref.keyvalue}};
  if (Uniform() < 0.2) {
    in["guestid"] = NewId("g");
    in["guestname"] = Uniform() < 0.5 ? "老客户张先生" : "Mr. Smith";
  }
  char ip[32];
  std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", 58 + static_cast<int>(Uniform() * 60),
                static_cast<int>(Uniform() * 255), static_cast<int>(Uniform() * 255),
                1 + static_cast<int>(Uniform() * 253));
  Visitor& v = NewVisitorLocked(in, ip);
  v.bot = true;
  v.nextAction = Clock::now() + Seconds(3, 15);
  v.leaveAt = Clock::now() + Seconds(60, 600);
}

void SimService::BotStepLocked(Visitor& v, Clock::time_point now) {
  v.nextAction = now + Seconds(8, 30);
  switch (v.state) {
    case VisitorState::Browsing: {
      if (now >= v.leaveAt) {
        if (Uniform() < 0.05) {
          ++leaveMsgCount_[v.site];
          BroadcastLocked(v.site, EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[v.site])}));
        }
        LeaveLocked(v);
        return;
      }
      double r = Uniform();
      if (r < 0.12 && v.messagesSent == 0) {
        CallLocked(v, Pick(kQuestions));
        v.nextAction = now + Seconds(5, 15);
      } else if (r < 0.7) {
        const auto& page = Pick(kPages);
        v.pageUrl = baseUrl_ + page.first;
        v.pageTitle = page.second;
        BroadcastLocked(v.site, EncodeFrame(kChangePage, {v.vid, Now(), v.pageUrl, v.pageTitle}));
      } else if (r < 0.75) {
        v.keyvalue = Pick(kSearchwords);
        BroadcastLocked(v.site, EncodeFrame(kSearchword, {v.vid, v.keyvalue}));
      }
      return;
    }
    case VisitorState::Calling: {
      std::string simOp;
      for (const auto& a : accounts_)
        if (a->site == v.site && SimulatedOperatorLocked(v.site, a->opid)) simOp = a->opid;
      if (!simOp.empty() && Uniform() < 0.3) {
        StartChatLocked(v, simOp);
      } else if (std::time(nullptr) - v.callTime > 90 && Uniform() < 0.5) {
        BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
        v.state = VisitorState::Browsing;
        v.rid.clear();
        v.sessionid.clear();
        v.messagesSent = 1;  // does not ask again
      }
      v.nextAction = now + Seconds(5, 15);
      return;
    }
    case VisitorState::Invited: {
      if (Uniform() < 0.5) {
        StartChatLocked(v, v.opid);
      } else {
        BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
        v.state = VisitorState::Browsing;
        v.rid.clear();
        v.sessionid.clear();
        v.opid.clear();
      }
      return;
    }
    case VisitorState::Chatting: {
      bool simulated = SimulatedOperatorLocked(v.site, v.opid);
      if (v.pendingReplies > 0 || Uniform() < 0.3) {
        std::string msg = Pick(kChatter);
        if (!simulated)
          ToOperatorLocked(v.site, v.opid, EncodeFrame(kPreMsg, {v.vid, Now(), msg.substr(0, 6)}));
        VisitorMessageLocked(v, msg, true);
        ++v.messagesSent;
        v.pendingReplies = 0;
        if (simulated) {
          OperatorMessageLocked(v, v.opid,
                                Uniform() < 0.5 ? "好的，马上为您处理。" : "Sure, one moment please.");
          v.pendingReplies = 0;
          ChatContentLocked(v);
        }
      } else if (v.messagesSent > 4 && Uniform() < 0.3) {
        EndChatLocked(v);
        v.leaveAt = std::min(v.leaveAt, now + Seconds(10, 60));
      } else if (simulated && Uniform() < 0.05) {
        // The simulated colleague hands the chat to an operator who is really logged in.
        for (const auto& [id, s] : sessions_)
          if (s->account->site == v.site && s->status != "offline" && s->account->opid != v.opid) {
            TransferLocked(v, s->account->opid);
            break;
          }
      }
      v.nextAction = now + Seconds(10, 40);
      return;
    }
    case VisitorState::Left:
      return;
  }
}

void SimService::Tick() {
  std::lock_guard lock(mu_);
  auto now = Clock::now();
  double minutes = std::chrono::duration<double>(now - lastTick_).count() / 60.0;
  lastTick_ = now;
  if (options_.botsPerMinute > 0) {
    botDebt_ += options_.botsPerMinute * minutes;
    while (botDebt_ >= 1) {
      SpawnBotLocked();
      botDebt_ -= 1;
    }
  }
  for (auto& v : visitors_) {
    if (v->bot && v->state != VisitorState::Left && now >= v->nextAction) BotStepLocked(*v, now);
    if (v->web && v->state != VisitorState::Left &&
        now - v->lastSeen > std::chrono::seconds(options_.visitorTimeoutSeconds))
      LeaveLocked(*v);
  }
  // Visitors gone for ten minutes are forgotten.
  std::time_t cutoff = std::time(nullptr) - 600;
  visitors_.erase(
      std::remove_if(visitors_.begin(), visitors_.end(),
                     [&](const auto& v) { return v->state == VisitorState::Left && v->leftTime < cutoff; }),
      visitors_.end());
  std::vector<std::string> expired;
  for (const auto& [id, s] : sessions_)
    if (now - s->lastKeepalive > std::chrono::seconds(options_.sessionTimeoutSeconds)) expired.push_back(id);
  for (const auto& id : expired) ExpireSessionLocked(id);
}

}  // namespace velquor::sim
