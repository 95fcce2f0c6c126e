#include "ui/console/visitor_cells.h"

#include <strings.h>

#include <cstdio>

#include "app/code_page.h"
#include "app/text_utils.h"

namespace velquor {

namespace {

// Rows stand in the order of VisitorColumn, because the column number is used directly as the
// index. A column added to the enum needs its row at the same position; a row left out still
// compiles and leaves a null caption at the end.
constexpr VisitorColumnInfo kColumns[kVisitorColumnCount] = {
    {"状态", 56, 20, 56, true, true},       {"熟客", 60, 20, 220, true, false},
    {"访客IP", 100, 20, 180, true, true},   {"地区", 130, 20, 0, true, true},
    {"客服", 96, 20, 220, true, true},      {"关注页面", 150, 20, 0, true, true},
    {"来源", 80, 20, 200, true, true},      {"关键词", 100, 20, 0, true, true},
    {"来源网址", 150, 20, 0, true, true},   {"进入", 60, 28, 0, true, true},
    {"等待", 60, 20, 0, false, true},       {"对话时长", 60, 20, 0, true, true},
    {"开始对话", 80, 20, 0, true, true},    {"页面URL", 340, 20, 0, true, true},
    {"咨询问题", 100, 20, 0, false, false}, {"历史对话", 45, 0, 0, false, false},
    {"浏览页数", 45, 0, 0, false, false},   {"联系方式", 0, 0, 0, false, false},
    {"咨询组", 20, 0, 0, false, false},
};

std::string TwoDigits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

std::string HourMinute(const ServiceTime& t) {
  return TwoDigits(t.Hour()) + ":" + TwoDigits(t.Minute());
}

// A clock that runs behind the service's (or a time from the future) must not show as four billion seconds.
std::string Duration(const ServiceTime& from, const ServiceTime& to) {
  // The difference is clamped while it is still signed: from 100 to 97 gives -3, which the cast
  // below would turn into 4294967293.
  int64_t seconds = to.seconds - from.seconds;
  if (seconds < 0) seconds = 0;
  return FormatDuration(static_cast<unsigned int>(seconds));
}

// strcasecmp promises only a sign, so the result is folded to -1, 0 or 1. It works byte by byte:
// Chinese text is ordered by its encoded bytes, not by pronunciation.
int CompareText(const std::string& a, const std::string& b) {
  int r = strcasecmp(a.c_str(), b.c_str());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares rather than subtracts, since the difference of two 64-bit times can lose its sign when
// narrowed to int.
int CompareNumber(int64_t a, int64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A request nobody has taken yet has no operator; an invitation names its operator without a login.
std::string OperatorCellText(const ChatSession& chat) {
  if (chat.oplogin.empty()) return chat.opname;
  if (chat.opname.empty()) return chat.oplogin;
  return chat.opname + "[" + chat.oplogin + "]";
}

int64_t ChatTime(const Visitor& v, ServiceTime ChatSession::*field) {
  return v.CurrentChat() ? (v.CurrentChat()->*field).seconds : -1;
}

}  // namespace

// A column out of range gets the last row, so the reference is valid for any number: -1 and 19
// both give row 18.
const VisitorColumnInfo& VisitorColumnSpec(int column) {
  return kColumns[column >= 0 && column < kVisitorColumnCount ? column : kVisitorColumnCount - 1];
}

bool VisitorCellsFollowClock(const Visitor& v) {
  return v.CurrentChat() != nullptr &&
         (v.state == VisitorCalling || v.state == VisitorChatOthers || v.state == VisitorChatMine);
}

std::string VisitorCellText(const Visitor& v, int column, ServiceTime now) {
  const ChatSession* chat = v.CurrentChat();
  switch (column) {
    case ColState:
      switch (v.state) {
        case VisitorBrowsing:
        case VisitorChatEnded:
          return "浏览";
        case VisitorCalling:
          return "呼叫";
        case VisitorChatOthers:
        case VisitorChatMine:
          return "对话";
        case VisitorInvited:
          return "转接";
        case VisitorLeft:
          return "离开";
        default:
          return {};
      }
    case ColGuest:
      return v.guestname;
    case ColIp:
      return v.ip;
    case ColRegion:
      return v.region;
    case ColOperator:
      return chat ? OperatorCellText(*chat) : std::string();
    case ColPageTitle:
      return v.pageTitle;
    case ColKeyname:
      return v.keyname;
    case ColKeyvalue:
      return v.keyvalue;
    case ColReferUrl:
      return ReplaceAll(v.refer_url, "http://", "");
    case ColFirstSeen:
      return TwoDigits(v.firstSeen.Hour()) + ":" + TwoDigits(v.firstSeen.Minute()) + ":" +
             TwoDigits(v.firstSeen.Second());
    case ColWait:
      if (v.state == VisitorCalling && chat) return Duration(chat->requestTime, now);
      return {};
    case ColChatDuration:
      if (!chat || v.state == VisitorCalling) return {};
      if (v.state == VisitorChatOthers || v.state == VisitorChatMine)
        return Duration(chat->chatStartTime, now);
      return Duration(chat->chatStartTime, chat->endTime);
    case ColChatStart:
      if (chat && v.state != VisitorCalling && v.state != VisitorInvited)
        return HourMinute(chat->chatStartTime);
      return {};
    case ColPageUrl:
      return ReplaceAll(v.pageUrl, "http://", "");
    case ColCallInfo:
      return chat ? chat->callInfo : std::string();
    default:
      return {};
  }
}

int VisitorCellIcon(const Visitor& v, int column) {
  switch (column) {
    case ColState:
      switch (v.state) {
        case VisitorBrowsing:
        case VisitorChatEnded:
          return IconBrowsing;
        case VisitorCalling:
          return IconCalling;
        case VisitorChatMine:
          return IconChatMine;
        case VisitorChatOthers:
          return IconChatOther;
        case VisitorInvited:
          return IconInvited;
        case VisitorLeft:
          return IconLeft;
        default:
          return IconNone;
      }
    case ColGuest:
      // A guest name of "0" counts as no name, the same reading OrBlank has on the detail page.
      return !v.guestname.empty() && v.guestname != "0" ? IconGuest : IconNone;
    case ColOperator:
      if (v.state == VisitorChatMine) return IconOperatorMine;
      if (v.state == VisitorChatOthers) return IconOperatorOther;
      return IconNone;
    case ColPageTitle:
      return IconPage;
    case ColKeyname: {
      static constexpr std::pair<const char*, int> kEngines[] = {
          {"百度", IconBaidu}, {"谷歌", IconGoogle}, {"搜狗", IconSogou},
          {"360", Icon360},    {"搜搜", IconSoso},   {"一淘", IconEtao},
      };
      for (const auto& [name, icon] : kEngines) {
        // Matches by substring, so a source name that merely contains the engine's name still gets
        // its icon. The first entry found wins, which makes the table's order matter for a name
        // containing two of them.
        if (v.keyname.find(name) != std::string::npos) return icon;
      }
      return IconNone;
    }
    case ColKeyvalue:
      return v.keyvalue.empty() ? IconNone : IconKeyword;
    case ColReferUrl:
      return v.refer_url.size() > 7 ? IconReferrer : IconNone;
    default:
      return IconNone;
  }
}

// A hint shows a related field rather than the cell's own text, such as the region over the IP
// address.
std::string VisitorCellHint(const Visitor& v, int column) {
  switch (column) {
    case ColIp:
      return v.region;
    case ColRegion:
      return v.pageUrl;
    case ColPageTitle:
      return v.keyvalue;
    default:
      return {};
  }
}

int VisitorRowTextColor(const Visitor& v, bool selected, bool myChat) {
  switch (v.state) {
    case VisitorBrowsing:
    case VisitorChatEnded:
      return selected ? 0x000000 : 0x003D76;
    case VisitorCalling:
      return selected ? 0xA80101 : 0xFF0000;
    case VisitorChatMine:
      return selected || v.unreadCount > 0 ? 0xA80101 : 0xFF0000;
    case VisitorChatOthers:
      return 0xDF9D00;
    case VisitorInvited:
      return myChat ? 0xFF00FF : -1;
    case VisitorLeft:
      return 0x808080;
    default:
      return -1;
  }
}

int VisitorUnreadFill(const Visitor& v) {
  return v.unreadCount > 0 ? 0xFEE9C7 : -1;
}

bool VisitorSortNumber(const Visitor& v, int column, int64_t& number) {
  switch (column) {
    case ColState:
      number = v.state;
      return true;
    case ColFirstSeen:
      number = v.firstSeen.seconds;
      return true;
    case ColWait:
    case ColChatDuration:
      number = ChatTime(v, &ChatSession::requestTime);
      return true;
    case ColChatStart:
      number = ChatTime(v, &ChatSession::chatStartTime);
      return true;
    default:
      return false;
  }
}

const std::string* VisitorSortText(const Visitor& v, int column) {
  static const std::string kNone;
  switch (column) {
    case ColGuest:
      return &v.guestname;
    case ColIp:
      return &v.ip;
    case ColRegion:
      return &v.region;
    case ColOperator:
      return v.CurrentChat() ? &v.CurrentChat()->opname : &kNone;
    case ColPageTitle:
      return &v.pageTitle;
    case ColKeyname:
      return &v.keyname;
    case ColKeyvalue:
      return &v.keyvalue;
    case ColReferUrl:
      return &v.refer_url;
    case ColPageUrl:
      return &v.pageUrl;
    default:
      return nullptr;
  }
}

int CompareVisitorTexts(const std::string& a, const std::string& b) {
  return CompareText(a, b);
}

int CompareVisitors(const Visitor& a, const Visitor& b, int column) {
  if (column == ColState) return a.state < b.state ? -1 : 1;
  int64_t first = 0, second = 0;
  if (VisitorSortNumber(a, column, first) && VisitorSortNumber(b, column, second))
    return CompareNumber(first, second);
  if (const std::string* text = VisitorSortText(a, column))
    return CompareText(*text, *VisitorSortText(b, column));
  return 0;
}

// Groups may overlap: a visitor marked isMine who has left is in both GroupHistoryMine and
// GroupLeft. A calling or invited visitor matches only GroupAll, plus GroupHistoryMine if marked
// isMine. GroupNone and unknown kinds reach the default and match nobody, and a null visitor is in
// no group, not even GroupAll.
bool IsVisitorInGroupKind(const Visitor* v, int kind) {
  if (v == nullptr) return false;
  switch (kind) {
    case GroupAll:
      return true;
    case GroupChatMine:
      return v->state == VisitorChatMine;
    case GroupHistoryMine:
      return v->isMine && v->state != VisitorChatMine && v->state != VisitorChatOthers;
    case GroupChatOthers:
      return v->state == VisitorChatOthers;
    case GroupBrowsing:
      return v->state == VisitorBrowsing || v->state == VisitorChatEnded;
    case GroupLeft:
      return v->state == VisitorLeft;
    default:
      return false;
  }
}

}  // namespace velquor
