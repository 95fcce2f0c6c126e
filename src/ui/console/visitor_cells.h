#pragma once
// What the visitor list shows for a visitor: every cell's text, icon and hint, the row colours, the row order
// and the filter groups. Computed from the Visitor each time it is asked, never cached, so a repaint always
// shows the current fields.
#include <cstdint>
#include <string>

#include "app/service_time.h"
#include "session/visitor.h"

namespace velquor {

enum VisitorColumn : int {
  ColState = 0,
  ColGuest,
  ColIp,
  ColRegion,
  ColOperator,
  ColPageTitle,
  ColKeyname,
  ColKeyvalue,
  ColReferUrl,
  ColFirstSeen,
  ColWait,
  ColChatDuration,
  ColChatStart,
  ColPageUrl,
  ColCallInfo,
  ColHistory,
  ColPageCount,
  ColContact,
  ColGroup,
  kVisitorColumnCount
};

struct VisitorColumnInfo {
  const char* caption;
  int width;     // 0: the view's default
  int minWidth;  // 0: none
  int maxWidth;  // 0: none
  bool shown;
  bool sortable;
};
const VisitorColumnInfo& VisitorColumnSpec(int column);

// Indexes of the list's image list (the group tree uses it too).
enum VisitorIcon : int {
  IconNone = -1,
  IconBrowsing = 0,
  IconCalling,
  IconChatMine,
  IconChatOther,
  IconInvited,
  IconLeft,
  IconGuest,
  IconOperatorMine,
  IconOperatorOther,
  IconPage,
  IconReferrer,
  IconKeyword,
  IconBaidu,
  IconGoogle,
  IconSogou,
  Icon360,
  IconSoso,
  IconEtao,
  kVisitorIconCount
};

// "now" is the service's wall clock (UTC+8), the clock of every time the visitor carries.
std::string VisitorCellText(const Visitor& visitor, int column, ServiceTime now);
// True while some cell of the row reads the clock (a waiting time, a running chat's length).
bool VisitorCellsFollowClock(const Visitor& visitor);
int VisitorCellIcon(const Visitor& visitor, int column);
std::string VisitorCellHint(const Visitor& visitor, int column);

// Text colour of a row as 0xRRGGBB, or -1 for the view's own colour.
// `myChat`: the visitor's chat is this operator's (Client::IsMyChat).
int VisitorRowTextColor(const Visitor& visitor, bool selected, bool myChat);
// The fill of the cells of a row that is not selected, or -1 for none.
int VisitorUnreadFill(const Visitor& visitor);
inline constexpr int kSelectionColor = 0xCFE4F9;

// Row order for the given column: negative, 0 or positive. Column 0 never reports two rows equal.
int CompareVisitors(const Visitor& first, const Visitor& second, int column);
// The number the column orders rows by, for the columns that sort by a number (the state and the times);
// false for the others. Two rows of one state have the same number, though CompareVisitors never says so.
bool VisitorSortNumber(const Visitor& visitor, int column, int64_t& number);
// The text the column orders rows by, for the columns that sort by a text; null for the others.
const std::string* VisitorSortText(const Visitor& visitor, int column);
// The order of two such texts: without regard to letter case, as the C library compares 8-bit text.
int CompareVisitorTexts(const std::string& first, const std::string& second);

// Filter groups of the group tree.
enum VisitorGroupKind : int {
  GroupNone = -1,  // no group focused: no row is visible
  GroupAll = 0,
  GroupChatMine = 1,
  GroupHistoryMine = 2,
  GroupChatOthers = 3,
  GroupBrowsing = 6,
  GroupLeft = 7,
};
bool IsVisitorInGroupKind(const Visitor* visitor, int kind);

struct VisitorGroupSpec {
  int kind;
  const char* caption;
  int image;
};
// The root first, then its five children, in tree order.
inline constexpr VisitorGroupSpec kVisitorGroups[] = {
    {GroupAll, "全部", IconOperatorOther},         {GroupChatMine, "我的当前对话", IconChatMine},
    {GroupHistoryMine, "我的历史对话", IconGuest}, {GroupChatOthers, "其他人的对话", IconChatOther},
    {GroupBrowsing, "浏览中的访客", IconBrowsing}, {GroupLeft, "已离线的访客", IconLeft},
};

}  // namespace velquor
