// Simulated visitors: they arrive at the configured rate, browse, ask, chat with an operator (or with a
// simulated colleague) and leave. Driven by the ticker, under the service's lock.
#include <algorithm>
#include <cstdio>

#include "sim_service.h"
#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

namespace {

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
// The first entry is a visit without a referrer; the last has a referring page but no search
// words.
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
// BotChatLocked sends the first 6 bytes of an entry ahead of the message, so a new entry needs a
// character boundary there: two Chinese characters of 3 bytes, or six ASCII ones.
const std::vector<std::string> kChatter = {"好的，谢谢",           "明白了。还有一个问题：多久能发货？",
                                           "OK, thanks!",          "Can I pay by card?",
                                           "价格能再优惠一点吗？", "稍等，我看一下 <b>订单号</b>"};
const std::vector<std::string> kSearchwords = {"客服软件 免费", "在线咨询", "live chat pricing",
                                               "演示商城 优惠券"};

}  // namespace

// The caller must hold mu_, as Tick does. Bots go to the first account's site, or to "demo" while
// there are no accounts.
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
  // A draw of 0.5 makes the first octet 58 + 30 = 88 and the last 1 + 126 = 127; the last starts
  // at 1, so it is not 0.
  std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", 58 + static_cast<int>(Uniform() * 60),
                static_cast<int>(Uniform() * 255), static_cast<int>(Uniform() * 255),
                1 + static_cast<int>(Uniform() * 253));
  Visitor& v = NewVisitorLocked(in, ip);
  v.bot = true;
  v.nextAction = Clock::now() + Seconds(3, 15);
  // Checked only while the bot is browsing, so a call or chat under way can outlast it.
  v.leaveAt = Clock::now() + Seconds(60, 600);
}

void SimService::BotStepLocked(Visitor& v, Clock::time_point now) {
  // The default pause is set before the dispatch so that a handler can replace it;
  // BotInvitedLocked keeps it.
  v.nextAction = now + Seconds(8, 30);
  switch (v.state) {
    case VisitorState::Browsing:
      return BotBrowseLocked(v, now);
    case VisitorState::Calling:
      return BotWaitLocked(v, now);
    case VisitorState::Invited:
      return BotInvitedLocked(v);
    case VisitorState::Chatting:
      return BotChatLocked(v, now);
    case VisitorState::Left:
      return;
  }
}

void SimService::BotBrowseLocked(Visitor& v, Clock::time_point now) {
  if (now >= v.leaveAt) {
    if (Uniform() < 0.05) {
      ++leaveMsgCount_[v.site];
      BroadcastLocked(v.site, EncodeFrame(kLeaveMsg, {std::to_string(leaveMsgCount_[v.site])}));
    }
    LeaveLocked(v);
    return;
  }
  // One draw decides the step. A draw of 0.05 calls an operator, but once messagesSent is above 0
  // it falls through to the page change; 0.72 changes the search words, and 0.75 or more does
  // nothing.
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
}

// A simulated operator of the site, the last one found, may pick up the call at each step. If none
// does, the bot may give up once the call is more than 90 seconds old.
void SimService::BotWaitLocked(Visitor& v, Clock::time_point now) {
  std::string simOp;
  for (const auto& a : accounts_)
    if (a->site == v.site && SimulatedOperatorLocked(v.site, a->opid)) simOp = a->opid;
  if (!simOp.empty() && Uniform() < 0.3) {
    StartChatLocked(v, simOp);
  } else if (std::time(nullptr) - v.callTime > 90 && Uniform() < 0.5) {
    // The frame carries rid and sessionid, so it goes out before they are cleared.
    BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
    v.state = VisitorState::Browsing;
    v.rid.clear();
    v.sessionid.clear();
    v.messagesSent = 1;  // does not ask again
  }
  v.nextAction = now + Seconds(5, 15);
}

// Accepts or declines with even odds. Declining also clears opid, but leaves messagesSent alone,
// so a bot that has not asked yet may still call later.
void SimService::BotInvitedLocked(Visitor& v) {
  if (Uniform() < 0.5) {
    StartChatLocked(v, v.opid);
    return;
  }
  BroadcastLocked(v.site, EncodeFrame(kEndCall, {v.rid, v.sessionid, Now()}));
  v.state = VisitorState::Browsing;
  v.rid.clear();
  v.sessionid.clear();
  v.opid.clear();
}

void SimService::BotChatLocked(Visitor& v, Clock::time_point now) {
  bool simulated = SimulatedOperatorLocked(v.site, v.opid);
  if (v.pendingReplies > 0 || Uniform() < 0.3) {
    std::string msg = Pick(kChatter);
    if (!simulated) ToOperatorLocked(v.site, v.opid, EncodeFrame(kPreMsg, {v.vid, Now(), msg.substr(0, 6)}));
    VisitorMessageLocked(v, msg, true);
    ++v.messagesSent;
    v.pendingReplies = 0;
    if (simulated) {
      OperatorMessageLocked(v, v.opid, Uniform() < 0.5 ? "好的，马上为您处理。" : "Sure, one moment please.");
      // Cleared a second time so that the colleague's own line does not force an answer at the
      // next step.
      v.pendingReplies = 0;
      ChatContentLocked(v);
    }
  } else if (v.messagesSent > 4 && Uniform() < 0.3) {
    EndChatLocked(v);
    // Only brings the departure forward: with 300 seconds left and a draw of 20 the bot is due to
    // leave in 20, with 5 left it stays at 5.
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
}

void SimService::Tick() {
  std::lock_guard lock(mu_);
  auto now = Clock::now();
  double minutes = std::chrono::duration<double>(now - lastTick_).count() / 60.0;
  lastTick_ = now;
  if (options_.botsPerMinute > 0) {
    // The fraction of a bot is carried between ticks: at 30 a minute, one-second ticks add 0.5
    // each, so every second tick spawns one. After a long gap the loop spawns all that are due at
    // once.
    botDebt_ += options_.botsPerMinute * minutes;
    while (botDebt_ >= 1) {
      SpawnBotLocked();
      botDebt_ -= 1;
    }
  }
  for (auto& v : visitors_) {
    // The state is tested again for the timeout below because this step may already have made the
    // visitor leave.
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
  // Ids are collected first so that ExpireSessionLocked can change sessions_ without upsetting the
  // loop over it.
  std::vector<std::string> expired;
  for (const auto& [id, s] : sessions_)
    if (now - s->lastKeepalive > std::chrono::seconds(options_.sessionTimeoutSeconds)) expired.push_back(id);
  for (const auto& id : expired) ExpireSessionLocked(id);
}

}  // namespace velquor::sim
