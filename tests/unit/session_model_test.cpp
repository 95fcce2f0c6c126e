#include <gtest/gtest.h>

#include <cctype>

#include "session/transcript.h"
#include "session/visitor.h"

namespace velquor {
namespace {

TEST(VisitorTest, DisplayNameUsesGuestNameOrAddress) {
  Visitor visitor;
  visitor.ip = "10.0.0.1";
  visitor.region = "Beijing";
  // Without a guest name the label falls back to 访客 and the address, and the region isn't used;
  // with a name, the region takes the address's place in the brackets.
  EXPECT_EQ(visitor.DisplayName(), "访客[10.0.0.1]");
  visitor.guestname = "Li";
  EXPECT_EQ(visitor.DisplayName(), "Li[Beijing]");
}

TEST(VisitorTest, VisitorMessageEntryIsEscapedAndCounted) {
  Visitor visitor;
  visitor.ip = "1.1.1.1";
  visitor.typingText = "a<";
  visitor.AddChat(2);
  visitor.AddVisitorMsg("a<b", "2024-01-02 03:04:05");
  ASSERT_EQ(visitor.CurrentChat()->transcript.size(), 1u);
  EXPECT_EQ(visitor.CurrentChat()->transcript[0],
            "<div class='outMsg'><div class='titleTag'><span class='nameTag'>访客[1.1.1.1]</span>说：<span "
            "class='createTime'>(2024-01-02 03:04:05)</span></div><div class='msg'>a&lt;b</div></div>");
  EXPECT_EQ(visitor.CurrentChat()->lastMsg, "a<b");
  EXPECT_EQ(visitor.unreadCount, 1);
  EXPECT_TRUE(visitor.typingText.empty());
}

TEST(VisitorTest, EntryTimeIsNowWhenNotGiven) {
  Visitor visitor;
  visitor.AddVisitorMsg("hi");
  ASSERT_NE(visitor.CurrentChat(), nullptr);
  const std::string& entry = visitor.CurrentChat()->transcript[0];
  const size_t open = entry.find("<span class='createTime'>(");
  ASSERT_NE(open, std::string::npos);
  const std::string time = entry.substr(open + 26, 19);
  // yyyy-mm-dd hh:nn:ss
  for (size_t i = 0; i < time.size(); ++i) {
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[i]))) << time;
    } else {
      EXPECT_EQ(time[i], expected) << time;
    }
  }
  EXPECT_EQ(entry.substr(open + 26 + 19, 8), ")</span>");
}

TEST(VisitorTest, FileOfferKeepsHarmlessMarkupAndLosesScript) {
  Visitor visitor;
  visitor.AddChat(2);
  visitor.AddVisitorMsg("请接收文件<a href='http://x/f.zip'>f.zip</a><script>alert(1)</script>", "t");
  const std::string& entry = visitor.CurrentChat()->transcript[0];
  EXPECT_NE(entry.find("请接收文件<a href=\"http://x/f.zip\">f.zip</a>"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("script"), std::string::npos) << entry;
  // The same text without the prefix is escaped, never parsed.
  visitor.AddVisitorMsg("<a href='x'>f</a>", "t");
  EXPECT_NE(visitor.CurrentChat()->transcript[1].find("&lt;a href='x'&gt;f&lt;/a&gt;"), std::string::npos);
}

TEST(VisitorTest, ServiceTranscriptReplacesEntriesOnePerLine) {
  Visitor visitor;
  visitor.AddChat(2).transcript = {"old"};
  visitor.ReplaceTranscript("<b>one</b>\r\ntwo\nthree<img src=x onerror=alert(1)>\n");
  ASSERT_EQ(visitor.CurrentChat()->transcript.size(), 3u);
  EXPECT_EQ(visitor.CurrentChat()->transcript[0], "<b>one</b>");
  EXPECT_EQ(visitor.CurrentChat()->transcript[1], "two");
  EXPECT_EQ(visitor.CurrentChat()->transcript[2].find("onerror"), std::string::npos);
}

// A view showing the transcript appends what is new unless the entries it drew changed.
TEST(VisitorTest, ServiceTranscriptCountsAsRewrittenOnlyWhenItChangesHeldEntries) {
  struct Case {
    const char* sent;
    unsigned rewrites;
  } cases[] = {
      {"one\ntwo", 0},         // the same entries
      {"one\ntwo\nthree", 0},  // one more at the end
      {"one\nTWO\nthree", 1},  // an entry drawn already is different
      {"one", 1},              // fewer entries
  };
  for (const Case& c : cases) {
    Visitor visitor;
    visitor.AddChat(2).transcript = {"one", "two"};
    visitor.ReplaceTranscript(c.sent);
    EXPECT_EQ(visitor.CurrentChat()->transcriptRewrites, c.rewrites) << c.sent;
  }
}

TEST(TranscriptTest, OperatorEntries) {
  const std::string html = OperatorMessageHtml("<p>a\r\n<a href='u'>x</a><A href='v'>y</A></p>");
  EXPECT_EQ(html, "<p>a<a target=_blank href='u'>x</a><A target=_blank href='v'>y</A></p>");
  EXPECT_EQ(OperatorMsgEntry("小王", html, "2024-01-02 03:04:05"),
            "<div class='inMsg'><div class='titleTag'><span class='nameTag'>小王</span>说：<span "
            "class='createTime'>(2024-01-02 03:04:05)</span></div><div class='msg'>" +
                html + "</div></div>");
  EXPECT_EQ(FileSentHtml("/tmp/a.txt"), "发送文件 “/tmp/a.txt”");
  EXPECT_EQ(CaptureSentHtml("/tmp/c.jpg"),
            "<a target=_blank href='/tmp/c.jpg'><img border=0 src='/tmp/c.jpg' "
            "onload='if(this.width>120)this.width=120;else "
            "if(this.height>120)this.height=120;' /></a>");
  EXPECT_TRUE(CaptureSentHtml("/tmp/c.jpg", "data:image/jpeg;base64,AAAA")
                  .starts_with(
                      "<a target=_blank href='/tmp/c.jpg'><img border=0 src='data:image/jpeg;base64,AAAA' "));
}

TEST(TranscriptTest, TypedLineBreaksStayLineBreaks) {
  struct Case {
    const char* input;
    const char* sent;
  } cases[] = {
      // Shift+Enter in the editor: bare line feeds in the text.
      {"<div>第一行\n第二行\n</div>", "<div>第一行<br>第二行<br></div>"},
      // Line breaks of the markup itself still go, as the old control's CR LF pairs did.
      {"<p>a\r\nb</p>", "<p>ab</p>"},
      // Inside a tag or a comment a line feed is markup.
      {"<span title='x\n>y'\n class=a>t</span>", "<span title='x\n>y'\n class=a>t</span>"},
      {"<!-- a\nb -->c\nd", "<!-- a\nb -->c<br>d"},
      {"a < b\nc", "a < b<br>c"},
  };
  // A line feed becomes <br> only in text. In the third case the ">" inside the quoted title
  // doesn't end the tag, so the line feed after it stays; in the last, "<" before a blank opens no
  // tag.
  for (const auto& c : cases) EXPECT_EQ(OperatorMessageHtml(c.input), c.sent) << c.input;
}

// Names come from the visitor (guest name, region) and from the login reply (the operator's name): they are
// text in every entry, and a name without markup characters stays byte for byte.
TEST(TranscriptTest, NamesInEntriesAreText) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Li[Beijing]", "Li[Beijing]"},
      {"O'Brien \"Bob\" 小李", "O'Brien \"Bob\" 小李"},
      {"A&B", "A&amp;B"},
      {"<img src=x onerror=\"alert(1)\">", "&lt;img src=x onerror=\"alert(1)\"&gt;"},
      {"x</span><script>alert(2)</script>", "x&lt;/span&gt;&lt;script&gt;alert(2)&lt;/script&gt;"},
  };
  for (const Case& c : cases) {
    const std::string tail =
        "</span>说：<span class='createTime'>(t)</span></div><div class='msg'>m</div></div>";
    EXPECT_EQ(VisitorMsgEntry(c.name, "m", "t"),
              "<div class='outMsg'><div class='titleTag'><span class='nameTag'>" + c.shown + tail);
    EXPECT_EQ(OperatorMsgEntry(c.name, "m", "t"),
              "<div class='inMsg'><div class='titleTag'><span class='nameTag'>" + c.shown + tail);
  }
  // Through the model: the guest name and the region both reach the entry's name.
  Visitor visitor;
  visitor.guestname = "<img src=x onerror=alert(1)>";
  visitor.region = "<b>r</b>";
  visitor.AddVisitorMsg("hi", "t");
  EXPECT_NE(visitor.CurrentChat()->transcript[0].find(
                "<span class='nameTag'>&lt;img src=x onerror=alert(1)&gt;[&lt;b&gt;r&lt;/b&gt;]</span>"),
            std::string::npos)
      << visitor.CurrentChat()->transcript[0];
}

TEST(TranscriptTest, SentFilePathsAreText) {
  EXPECT_EQ(FileSentHtml("/tmp/<img src=x onerror=alert(1)>.txt"),
            "发送文件 “/tmp/&lt;img src=x onerror=alert(1)&gt;.txt”");
  // In the capture's attributes a quote would end the value: it is escaped too.
  const std::string capture = CaptureSentHtml("/tmp/a' onerror='alert(1).jpg");
  // The path goes into both href and src, and this search covers the two of them.
  EXPECT_EQ(capture.find("' onerror='alert"), std::string::npos) << capture;
  EXPECT_NE(capture.find("href='/tmp/a&apos; onerror=&apos;alert(1).jpg'"), std::string::npos) << capture;
}

TEST(TranscriptTest, QuickReplyKeepsFormattingAndLosesScript) {
  EXPECT_EQ(QuickReplyHtml("您好，请稍等"), "<P>您好，请稍等</P>");
  const std::string kept = QuickReplyHtml("<b>bold</b> <a href='http://example.com/a'>link</a>");
  EXPECT_EQ(kept, "<P><b>bold</b> <a href=\"http://example.com/a\">link</a></P>");
  for (const char* payload : {"<img src=x onerror=\"alert(1)\">", "<script>alert(1)</script>",
                              "<a href='javascript:alert(1)'>x</a>", "<div onclick=alert(1)>x</div>"}) {
    const std::string html = QuickReplyHtml(payload);
    // Looks for the word "alert" rather than for the tags, so a script whose tags were removed but
    // whose text was left behind fails too.
    EXPECT_EQ(html.find("alert"), std::string::npos) << payload << " -> " << html;
  }
}

TEST(TranscriptTest, FailedMessageText) {
  // The results match a cut of 5 characters in front (<DIV>) and 6 behind (</DIV>): 16 - 11 leaves
  // the 5 of "hello". Input of 11 bytes or fewer gives an empty string.
  EXPECT_EQ(FailedMessageText("<DIV>hello</DIV>"), "hello");
  EXPECT_EQ(FailedMessageText("<DIV>你好</DIV>"), "你好");
  EXPECT_EQ(FailedMessageText("<DIV></DIV>"), "");
  EXPECT_EQ(FailedMessageText("short"), "");
  EXPECT_EQ(FailedMessageNotice("hello"),
            "<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“hello”发送失败<br/></div>");
  // The cut may leave a tag open; the notice stays one whole element without handlers.
  const std::string notice = FailedMessageNotice("<img src=x onerror=alert(1)><div>open");
  EXPECT_EQ(notice.find("onerror"), std::string::npos) << notice;
  // The open <div> is closed before the closing quotation mark, so it can't swallow the rest of
  // the notice or the entries after it.
  EXPECT_TRUE(notice.ends_with("</div>”发送失败<br/></div>")) << notice;
}

}  // namespace
}  // namespace velquor
