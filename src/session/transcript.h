#pragma once
// The HTML fragments a chat transcript is made of. The chat pane's view styles the classes outMsg (visitor),
// inMsg (operator) and evtMsg (notices); the texts here are what that view and the service expect.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_time.h"

namespace velquor {

// Fragments that a visitor offers as a file are HTML on purpose; they start with this text.
inline constexpr std::string_view kFileOfferPrefix = "请接收文件";

// "yyyy-mm-dd hh:nn:ss" of the service's wall-clock time (UTC+8), now or at a count of UTC seconds,
// whatever zone this machine is in.
std::string TranscriptTimeNow();
std::string TranscriptTime(int64_t utcSeconds);

// A visitor's message as stored: escaped, or sanitised when it is a file offer. `serviceHost` is the host
// pictures may come from besides data: URLs.
std::string VisitorMessageHtml(std::string_view msg, std::string_view serviceHost = {});
// Entries: the name and the time are text and are escaped here; `html` goes in as it is.
std::string VisitorMsgEntry(std::string_view displayName, std::string_view html, std::string_view time);
// The question a visitor asked with a chat request, shown as the chat's first line: it is drawn from the
// request (never sent) and marked apart from what the visitor said in the chat.
std::string RequestQuestionEntry(std::string_view displayName, std::string_view question,
                                 std::string_view time);

// The operator's input as it is shown and sent: line breaks of the markup dropped, line breaks typed into
// the text kept as <br>, links open in a new window.
std::string OperatorMessageHtml(std::string_view inputHtml);
std::string OperatorMsgEntry(std::string_view opname, std::string_view html, std::string_view time);
// An operator's message that carries a delivery mark: the entry's id is `mark` and `cls` (the state's class,
// none once delivered) stands beside inMsg. The class is the page's to draw; the message sent is `html`
// alone.
std::string MarkedOperatorMsgEntry(std::string_view opname, std::string_view html, std::string_view time,
                                   std::string_view mark, std::string_view cls);
// The opening tag of such an entry.
std::string MarkedEntryHead(std::string_view mark, std::string_view cls);
// Moves a stored marked entry from class `from` to class `to`; false when `entry` is not that entry.
bool RemarkEntry(std::string& entry, std::string_view mark, std::string_view from, std::string_view to);
// A quick reply as it goes into the editor: its markup (links, bold) kept, anything that runs code dropped.
std::string QuickReplyHtml(std::string_view text);
// Message parts of an operator entry for a sent file and a sent screen capture.
std::string FileSentHtml(std::string_view localPath);
// The views may not read local files: the picture shows through `thumbnailUrl` (a data: URL of a small copy),
// and the link to the full picture is opened by the console itself. Without a thumbnail the picture's own
// path stands in.
std::string CaptureSentHtml(std::string_view picturePath, std::string_view thumbnailUrl = {});

// The links of the failure notices: the console's own address, which no view follows.
inline constexpr std::string_view kResendUrlPrefix = "velquor://resend/";
// With a mark, the notice gains a 重发 link for that message.
std::string FailedMessageNotice(std::string_view text, std::string_view resendMark = {});
// The part of a failed request's message between the editor's wrapping tags (5 and 6 characters).
std::string FailedMessageText(std::string_view sentHtml);

// A transcript the service sends whole: one entry per line, each passed through the sanitiser.
std::vector<std::string> SplitServiceTranscript(std::string_view text, std::string_view serviceHost = {});

}  // namespace velquor
