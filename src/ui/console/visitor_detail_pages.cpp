#include "ui/console/visitor_detail_pages.h"

#include <cstdio>

#include "app/code_page.h"
#include "app/text_utils.h"
#include "ui/app/ui_look.h"

namespace velquor {

namespace {

// This is finished markup and must not go through Escape, which would make the page show the
// entity's letters instead of a blank.
constexpr const char kNbsp[] = "&nbsp;";
constexpr const char kOuterTable[] =
    "<table class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 width=100%>";
constexpr const char kInnerTable[] =
    "<table class=aws_data border=1 bordercolor=#EAEAEA cellpadding=0 cellspacing=0 width=100%>";
// Closes the inner table and then the cell, row and table around it; the builders leave that outer
// row and cell open for this.
constexpr const char kCloseTables[] = "</table></td></tr></table>";
constexpr const char kPageEnd[] = "</body></html>";

// The result also lands inside href attributes in single quotes, so a replacement has to cover the
// apostrophe as well as the angle brackets and the ampersand.
std::string Escape(std::string_view value) {
  return EscapeXml(value);
}

// Blank for "0" or empty, otherwise the escaped value.
std::string OrBlank(const std::string& value) {
  return value.empty() || value == "0" ? std::string(kNbsp) : Escape(value);
}

// Cut to `limit` characters (code points), for the track page.
std::string CutCharacters(const std::string& value, size_t limit) {
  if (value.empty()) return kNbsp;
  size_t chars = 0;
  size_t i = 0;
  while (i < value.size()) {
    // Tested only while text remains, so a value of exactly `limit` characters gets no dots: with
    // 3, "abc" stays whole and "abcd" becomes "abc...". Cutting comes before escaping, so an
    // entity is never split.
    if (chars == limit) return Escape(value.substr(0, i)) + "...";
    unsigned char c = static_cast<unsigned char>(value[i]);
    // The UTF-8 lead byte tells the length of the character: 0xE4 >> 4 is 14, so three bytes. A
    // stray or invalid byte counts as one, which keeps the loop moving; a sequence broken off at
    // the end only carries `i` past the size and ends the loop.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    ++chars;
  }
  return Escape(value);
}

std::string TwoDigits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The limit counts bytes in the GB encoding, where a common Chinese character takes two, so 80
// lets 40 of them through. CutCharacters counts code points instead, so the two limits are not
// interchangeable. Here too the value is cut before it is escaped, so the escapes don't use up the
// limit.
std::string DetailCell(std::string_view value, size_t limit) {
  if (value == "0") return kNbsp;
  if (GbByteLength(value) > limit) return Escape(GbCut(value, limit)) + "...";
  if (value.empty()) return kNbsp;
  return Escape(value);
}

std::string DetailPageHead(int bodyFontPx) {
  std::string head;
  head += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
  head += "<html><head><style type='text/css'>\r\n";
  // The `*` rule puts 14px on each element directly, which beats inheritance, so bodyFontPx
  // governs text standing straight in the body and not the table cells.
  head += "*{margin:0;padding:0;font-size:14px;font-family:" + PageFontFamily() +
          ";}\r\nbody{border:none;margin:1px;font-size:" + std::to_string(bodyFontPx) +
          "px;background-color: #FFFFFF;}\r\n";
  head += "img{border:none;}\r\n";
  head += "a:link,a:visited{color:#194F95; text-decoration:none;}\r\n";
  head += "a:hover,a:active{color:#FF6600;}\r\n";
  head += ".aws_table th {background-color: #CCCCDD;text-align:left;padding: 3px 5px 1px;}\r\n";
  head += ".aws_table td {padding:5px;}\r\n";
  head += ".aws_data {padding-right: 10px;}\r\n";
  head += ".aws_data th{background-color:#F5F5F5;text-align:left;\tpadding: 3px 5px 1px;}\r\n";
  head +=
      ".aws_data td{text-align:left;padding: 3px 5px 1px "
      "5px;table-layout:fixed;word-break:break-all;word-wrap:break-word;}\r\n";
  // The body is left open here; the caller appends its content and then kPageEnd.
  head += "</style></head><body>";
  return head;
}

std::string BuildVisitorInfoPage(const Visitor& v) {
  std::string state;
  switch (v.state) {
    case VisitorBrowsing:
    case VisitorChatEnded:
      state = "浏览";
      break;
    case VisitorCalling:
      state = "呼叫";
      break;
    case VisitorChatOthers:
    case VisitorChatMine:
      state = "对话";
      break;
    case VisitorLeft:
      state = "离开";
      break;
    default:
      state = kNbsp;
  }
  std::string question = kNbsp;
  std::string operatorName = kNbsp;
  if (v.CurrentChat()) {
    question = OrBlank(v.CurrentChat()->callInfo);
    operatorName = OrBlank(v.CurrentChat()->opname);
  }

  std::string html = DetailPageHead(14);
  html += kOuterTable;
  html += "<tr><th>- 客户信息</th></tr><tr><td>";
  html += kInnerTable;
  html += "<tr><th nowrap=nowrap width=55>访客IP</th><td>" + Escape(v.ip) + "</td></tr>";
  html += "<tr><th>地区</th><td>" + Escape(v.region) + "</td></tr>";
  html += "<tr><th>状态</th><td>" + state + "</td></tr>";
  html += "<tr><th>页面标题</th><td>" + DetailCell(v.pageTitle, 80) + "</td></tr>";
  html += "<tr><th>页面URL</th><td><a target='_blank' href='" + Escape(v.pageUrl) + "'>" +
          DetailCell(v.pageUrl, 500) + "</a></td></tr>";
  html += "<tr><th>来源</th><td>" + DetailCell(v.keyname, 80) + "</td></tr>";
  html += "<tr><th>关键词</th><td>" + DetailCell(v.keyvalue, 80) + "</td></tr>";
  html += "<tr><th>来源网址</th><td><a target='_blank' href='" + Escape(v.refer_url) + "'>" +
          DetailCell(v.refer_url, 80) + "</a></td></tr>";
  html += "<tr><th>姓名</th><td>" + OrBlank(v.guestname) + "</td></tr>";
  html += "<tr><th>咨询问题</th><td>" + question + "</td></tr>";
  html += "<tr><th>客服</th><td>" + operatorName + "</td></tr>";
  html += "<tr><th>浏览页数</th><td>&nbsp;</td></tr>";
  html += "<tr><th>联系方式</th><td>&nbsp;</td></tr>";
  html += kCloseTables;
  html += "<br />";
  html += kPageEnd;
  return html;
}

std::string BuildVisitorTrackPage(const Visitor& v) {
  std::string html = DetailPageHead(12);
  html += kOuterTable;
  html += "<tr><th>- 当前浏览页面</th></tr><tr><td>";
  html += kInnerTable;
  html +=
      "<tr><th nowrap=nowrap width=40>时间</th><th nowrap=nowrap width=50>页面</th><th nowrap=nowrap "
      "width=30>标题</th></tr>";
  // Walks the list backwards, so the page added last is the top row: a, b, c are shown as c, b, a.
  for (auto page = v.pages.rbegin(); page != v.pages.rend(); ++page) {
    html += "<tr><td><nobr>" + TwoDigits(page->time.Hour()) + ":" + TwoDigits(page->time.Minute()) +
            "</nobr></td><td><a target='_blank' href='" + Escape(page->url) + "'>" +
            CutCharacters(page->url, 500) + "</a></td><td>" + CutCharacters(page->title, 500) + "</td></tr>";
  }
  html += kCloseTables;
  html += "<br />";
  html += kPageEnd;
  return html;
}

std::string ChatRecordsUrl(const std::string& serverUrl, const Visitor& v) {
  // Without a guest id there are no records to ask for; a caller has to check for the empty result
  // before opening it.
  if (v.guestid.empty()) return {};
  return serverUrl + "/c/aguestoldchats.php?vid=" + v.vid + "&gid=" + v.guestid;
}

std::string VisitorPageUrl(const std::string& pageUrl) {
  // The scheme is matched in any letter case. Anything else, including an empty address or one
  // without a scheme, gives an empty result.
  if (!StartsWithIgnoreCase(pageUrl, "http://") && !StartsWithIgnoreCase(pageUrl, "https://")) return {};
  // The parameter joins an existing query with '&' and otherwise starts one: a page ending in
  // "?x=1" becomes "?x=1&kf=0", one without a query just gains "?kf=0".
  return pageUrl + (pageUrl.find('?') != std::string::npos ? "&kf=0" : "?kf=0");
}

std::string MemberInfoUrl(const std::string& serverUrl, const std::string& sessionId, const Visitor& v) {
  // Needs a guest id, as ChatRecordsUrl does. An empty guestextra is accepted and leaves "&gex="
  // without a value.
  if (v.guestid.empty()) return {};
  return serverUrl + "/c/atuserinfo.php?PHPSESSID=" + sessionId + "&gid=" + v.guestid +
         "&gex=" + v.guestextra;
}

}  // namespace velquor
