#pragma once
// The pages of the visitor detail tabs: the two the window builds ("信息" and "轨迹") and the addresses of
// the ones it loads. Plain functions of the model, so that their bytes can be checked without a view.
#include <string>
#include <string_view>

#include "session/visitor.h"

namespace velquor {

// A value for a cell of the info page: "0" and empty give "&nbsp;"; longer than `limit` GB18030 bytes gives
// its first bytes (never half a character) and "..."; the value itself is HTML-escaped.
std::string DetailCell(std::string_view value, size_t limit);

// Style head of both built pages; the body font is `bodyFontPx`.
std::string DetailPageHead(int bodyFontPx);

// The whole "信息" page; the current chat of the visitor gives the question and the operator.
std::string BuildVisitorInfoPage(const Visitor& visitor);
// The whole "轨迹" page, newest page first.
std::string BuildVisitorTrackPage(const Visitor& visitor);

// "记录": empty when the visitor has no guestid (the view then shows its empty page).
std::string ChatRecordsUrl(const std::string& serverUrl, const Visitor& visitor);
// "页面": the visitor's page with "kf=0"; empty when it is not an http or https address, since anything
// else (file:, javascript:, data:) must not be opened from what a web page reported.
std::string VisitorPageUrl(const std::string& pageUrl);
// "会员": empty when the visitor has no guestid.
std::string MemberInfoUrl(const std::string& serverUrl, const std::string& sessionId, const Visitor& visitor);

}  // namespace velquor
