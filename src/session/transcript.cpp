#include "session/transcript.h"

#include <cctype>
#include <ctime>

#include "app/html_sanitizer.h"
#include "app/text_utils.h"

namespace velquor {

namespace {

// The name (a visitor's guest name and region, the operator's name from the login reply) and the time are
// text, whoever chose them; only `html` is markup, and its callers make it safe.
std::string Entry(std::string_view cls, std::string_view name, std::string_view html, std::string_view time,
                  std::string_view verb = "说：", std::string_view head = {}) {
  std::string out;
  out.reserve(128 + name.size() + html.size());
  if (head.empty()) {
    out += "<div class='";
    out += cls;
    out += "'>";
  } else {
    out += head;
  }
  out += "<div class='titleTag'><span class='nameTag'>";
  out += EscapeHtml(name);
  out += "</span>";
  out += verb;
  out += "<span class='createTime'>(";
  out += EscapeHtml(time);
  out += ")</span></div><div class='msg'>";
  out += html;
  out += "</div></div>";
  return out;
}

// Byte offset of the n-th code point from the start (or the end when `fromEnd`); UTF-8 continuation bytes are
// never counted, so a cut never splits a character.
size_t CodePointCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

size_t OffsetOfCodePoint(std::string_view text, size_t index) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == index) return i;
      ++n;
    }
  }
  return text.size();
}

// The editor keeps white space as typed, so a line break the operator typed (Shift+Enter) is a bare "\n" in
// its text. Anywhere else HTML folds it into a blank; a <br> keeps the line the operator saw. Line feeds
// inside tags and comments are markup, not text, and stay.
std::string LineBreaksToBr(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '\n') {
      out += "<br>";
      ++i;
    } else if (c == '<' && html.substr(i, 4) == "<!--") {
      size_t end = html.find("-->", i + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(i, end - i));
      i = end;
    } else if (c == '<' && i + 1 < html.size() &&
               (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
                html[i + 1] == '!' || html[i + 1] == '?')) {
      // A tag runs to the first '>' outside quotes.
      char quote = 0;
      size_t j = i + 1;
      for (; j < html.size(); ++j) {
        const char t = html[j];
        if (quote) {
          if (t == quote) quote = 0;
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '>') {
          break;
        }
      }
      const size_t end = j < html.size() ? j + 1 : html.size();
      out.append(html.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string TranscriptTimeNow() {
  return TranscriptTime(std::time(nullptr));
}

std::string TranscriptTime(int64_t utcSeconds) {
  // Entries the service sends (a transfer, a colleague's chat, the history) carry its zone's time; ours must
  // read on the same clock, or one chat lists its lines out of order wherever this machine is.
  return ServiceTime::FromServiceCount(utcSeconds).Format();
}

std::string VisitorMessageHtml(std::string_view msg, std::string_view serviceHost) {
  if (msg.starts_with(kFileOfferPrefix)) return SanitizeHtml(msg, serviceHost);
  return EscapeHtml(msg);
}

std::string VisitorMsgEntry(std::string_view displayName, std::string_view html, std::string_view time) {
  return Entry("outMsg", displayName, html, time);
}

std::string RequestQuestionEntry(std::string_view displayName, std::string_view question,
                                 std::string_view time) {
  return Entry("outMsg askMsg", displayName, EscapeHtml(question), time, "咨询：");
}

std::string OperatorMessageHtml(std::string_view inputHtml) {
  std::string html = LineBreaksToBr(ReplaceAll(inputHtml, "\r\n", ""));
  html = ReplaceAll(html, "<A ", "<A target=_blank ");
  return ReplaceAll(html, "<a ", "<a target=_blank ");
}

std::string OperatorMsgEntry(std::string_view opname, std::string_view html, std::string_view time) {
  return Entry("inMsg", opname, html, time);
}

std::string MarkedEntryHead(std::string_view mark, std::string_view cls) {
  std::string out = "<div class='inMsg";
  if (!cls.empty()) {
    out += ' ';
    out += cls;
  }
  out += "' id='";
  out += mark;
  out += "'>";
  return out;
}

std::string MarkedOperatorMsgEntry(std::string_view opname, std::string_view html, std::string_view time,
                                   std::string_view mark, std::string_view cls) {
  return Entry("inMsg", opname, html, time, "说：", MarkedEntryHead(mark, cls));
}

bool RemarkEntry(std::string& entry, std::string_view mark, std::string_view from, std::string_view to) {
  const std::string head = MarkedEntryHead(mark, from);
  if (!entry.starts_with(head)) return false;
  entry.replace(0, head.size(), MarkedEntryHead(mark, to));
  return true;
}

std::string FileSentHtml(std::string_view localPath) {
  // A file name may hold markup characters (a download named by a web site, say).
  std::string out = "发送文件 “";
  out += EscapeHtml(localPath);
  out += "”";
  return out;
}

std::string CaptureSentHtml(std::string_view picturePath, std::string_view thumbnailUrl) {
  // Inside quoted attributes: the quotes are escaped too (TMPDIR may hold anything).
  const std::string path = EscapeXml(picturePath);
  std::string out = "<a target=_blank href='";
  out += path;
  out += "'><img border=0 src='";
  out += thumbnailUrl.empty() ? path : EscapeXml(thumbnailUrl);
  // No scroll of its own: the transcript view follows its end as the picture makes it taller, and leaves an
  // operator reading further up where they are.
  out += "' onload='if(this.width>120)this.width=120;else if(this.height>120)this.height=120;' /></a>";
  return out;
}

std::string QuickReplyHtml(std::string_view text) {
  std::string out = "<P>";
  out += SanitizeOperatorHtml(text);
  out += "</P>";
  return out;
}

std::string FailedMessageNotice(std::string_view text, std::string_view resendMark) {
  // The text is a cut of the sent HTML: the cut may split a tag, and the sanitiser closes what it leaves open
  // so that the notice's own markup stays whole.
  std::string out = "<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“";
  out += SanitizeOperatorHtml(text);
  out += "”发送失败";
  if (!resendMark.empty()) {
    out += " <a class='resend' id='r";
    out += resendMark;
    out += "' href='";
    out += kResendUrlPrefix;
    out += resendMark;
    out += "'>重发</a>";
  }
  out += "<br/></div>";
  return out;
}

std::string FailedMessageText(std::string_view sentHtml) {
  size_t count = CodePointCount(sentHtml);
  if (count <= 11) return {};
  size_t begin = OffsetOfCodePoint(sentHtml, 5);
  size_t end = OffsetOfCodePoint(sentHtml, count - 6);
  return std::string(sentHtml.substr(begin, end - begin));
}

std::vector<std::string> SplitServiceTranscript(std::string_view text, std::string_view serviceHost) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    entries.push_back(SanitizeHtml(text.substr(start, end - start), serviceHost));
    start = end;
    // One line break is "\r\n", "\n" or a lone "\r".
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return entries;
}

}  // namespace velquor
