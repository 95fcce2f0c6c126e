#include "app/html_sanitizer.h"

#include <gtest/gtest.h>

namespace velquor {
namespace {

// The match is case-sensitive, so an attribute that could come back in either case needs a search
// for each spelling, as with ONLOAD and onload.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SanitizeHtml, KeepsFormattingAndText) {
  EXPECT_EQ(SanitizeHtml("<div class=\"outMsg\"><b>你好</b> <font color=\"red\">x</font><br></div>"),
            "<div class=\"outMsg\"><b>你好</b> <font color=\"red\">x</font><br></div>");
  EXPECT_EQ(SanitizeHtml("plain &amp; text"), "plain &amp; text");
  EXPECT_EQ(SanitizeHtml(""), "");
  std::string link = SanitizeHtml("<a href=\"http://example.com/a?b=1&amp;c=2\" target=\"_blank\">l</a>");
  EXPECT_EQ(link, "<a href=\"http://example.com/a?b=1&amp;c=2\" target=\"_blank\">l</a>");
}

TEST(SanitizeHtml, DropsCodeCarryingElementsWithTheirContent) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a<script>alert(1)</script>b", "ab"},
      {"a<SCRIPT src=x></SCRIPT>b", "ab"},
      {"<style>body{display:none}</style>t", "t"},
      {"<iframe src=\"http://x\">in</iframe>t", "t"},
      {"<object data=x><embed src=y></object>t", "t"},
      {"<svg><script>alert(1)</script></svg>t", "t"},
      {"<!-- c --><!--[if IE]><script>x</script><![endif]-->t", "t"},
      {"<form action=\"http://x\"><input name=p><button>b</button>t</form>", "t"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">t", "t"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeHtml(c.input), c.expected) << c.input;
}

// Only the unknown tag itself goes: its children stay and are still sanitized, unlike script or
// iframe, whose content is dropped with them.
TEST(SanitizeHtml, UnwrapsUnknownElements) {
  EXPECT_EQ(SanitizeHtml("<custom><b>x</b>y</custom>"), "<b>x</b>y");
  EXPECT_EQ(SanitizeHtml("<marquee onstart=\"alert(1)\">m</marquee>"), "m");
}

TEST(SanitizeHtml, RemovesEventHandlersAndUnknownAttributes) {
  std::string out = SanitizeHtml(
      "<img src=\"a.png\" onerror=\"alert(1)\" ONLOAD=x><div onclick='x' id=\"i\" name=\"n\" "
      "style=\"color:red\">d</div>");
  EXPECT_FALSE(Has(out, "onerror"));
  EXPECT_FALSE(Has(out, "ONLOAD"));
  EXPECT_FALSE(Has(out, "onload"));
  EXPECT_FALSE(Has(out, "onclick"));
  EXPECT_FALSE(Has(out, "id="));
  EXPECT_TRUE(Has(out, "style=\"color:red\""));
  EXPECT_EQ(SanitizeHtml("<p style=\"width:expression(alert(1))\">p</p>"), "<p>p</p>");
  EXPECT_EQ(SanitizeHtml("<p style=\"background:url(javascript:x)\">p</p>"), "<p>p</p>");
  // Control characters are left out when the result is written, so they must not hide a word from the check.
  EXPECT_EQ(SanitizeHtml("<p style=\"width:expr\x04"
                         "ession(alert(1))\">p</p>"),
            "<p>p</p>");
  // No split literal is needed here, because l is not a hex digit and ends the escape. In the case
  // above, the e of "ession" would otherwise be read as part of it, giving \x04e.
  EXPECT_EQ(SanitizeHtml("<p style=\"background:ur\x01l(http://x/)\">p</p>"), "<p>p</p>");
  EXPECT_EQ(SanitizeHtml("<p style=\"color:\tred\">p</p>"), "<p style=\"color:\tred\">p</p>");
}

TEST(SanitizeHtml, RefusesScriptAndOtherSchemesInUrls) {
  const char* bad[] = {
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\" java\tscript:alert(1)\">x</a>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\"&#x6A;avascript&colon;alert(1)\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
      "<a href=\"file:///etc/passwd\">x</a>",
      "<img src=\"javascript:alert(1)\">",
      "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
  };
  for (const char* input : bad) {
    for (const std::string& out : {SanitizeHtml(input, "svc.example"), SanitizeOperatorHtml(input)}) {
      EXPECT_FALSE(Has(out, "href=")) << input << " -> " << out;
      EXPECT_FALSE(Has(out, "src=")) << input << " -> " << out;
    }
  }
}

// Outside HTML may only point out of the console: a relative link would resolve against the view's own page
// (once a folder of the disk), and a picture from elsewhere tells a third party that the message was read.
TEST(SanitizeHtml, OutsideLinksAndPicturesWithWhatSurvives) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<a href=\"http://example.com/f.zip\">f</a>", "<a href=\"http://example.com/f.zip\">f</a>"},
      {"<a href=\"https://example.com/\" target=\"_blank\">f</a>",
       "<a href=\"https://example.com/\" target=\"_blank\">f</a>"},
      {"<a href=\"mailto:a@b.example\">m</a>", "<a href=\"mailto:a@b.example\">m</a>"},
      {"<a href=\"../../../../../../home/op/notes.txt\" "
       "style=\"position:fixed;left:0;top:0;width:100%;height:100%\">资料.pdf</a>",
       "<a>资料.pdf</a>"},
      {"<a href=\"/c/a?x=1\">r</a>", "<a>r</a>"},
      {"<a href=\"#top\">t</a>", "<a>t</a>"},
      {"<a href=\"//evil.example/x\">p</a>", "<a>p</a>"},
      {"<a href=\"file:///home/op/.ssh/id_rsa\">k</a>", "<a>k</a>"},
      {"<a href=\"ftp://example.com/f\">f</a>", "<a>f</a>"},
      {"<a href=\"velquor://chat/\">v</a>", "<a>v</a>"},
      // The writer %-escapes the line break, and the browser reads a relative address.
      {"<a href=\"ma\nilto:a@b.example\">n</a>", "<a>n</a>"},
      {"<a href=\" \thttp://example.com/\">b</a>", "<a href=\"http://example.com/\">b</a>"},
      {"<div href=\"http://example.com/\">d</div>", "<div>d</div>"},
      {"<img src=\"data:image/png;base64,AAAA\" alt=\"a\">",
       "<img src=\"data:image/png;base64,AAAA\" alt=\"a\">"},
      {"<img src=\"http://svc.example/up/a.png\">", "<img src=\"http://svc.example/up/a.png\">"},
      {"<img src=\"https://SVC.example:8443/a.png\">", "<img src=\"https://SVC.example:8443/a.png\">"},
      {"<img src=\"http://evil.example/a.png\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"http://svc.example@evil.example/a.png\">", "<img>"},
      {"<img src=\"http://evil.example\\@svc.example/a.png\">", "<img>"},
      {"<img src=\"http://svc.example.evil.example/a.png\">", "<img>"},
      {"<img src=\"/up/a.jpg\">", "<img>"},
      {"<img src=\"file:///home/op/a.png\">", "<img>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeHtml(c.input, "svc.example"), c.expected) << c.input;
  // Without a service host only inline pictures show.
  EXPECT_EQ(SanitizeHtml("<img src=\"http://svc.example/a.png\">"), "<img>");
}

// Quick replies go to the visitor's page, where a relative link means the site's own page.
TEST(SanitizeHtml, OperatorHtmlKeepsRelativeLinksAndWebPictures) {
  EXPECT_EQ(SanitizeOperatorHtml("<a href=\"/products.html\">p</a><img src=\"http://cdn.example/a.png\">"),
            "<a href=\"/products.html\">p</a><img src=\"http://cdn.example/a.png\">");
  EXPECT_EQ(SanitizeOperatorHtml("<p style=\"position:fixed;color:red\">p</p>"),
            "<p style=\"color:red\">p</p>");
}

TEST(SanitizeHtml, StyleKeepsFormattingOnlyWithWhatSurvives) {
  struct Case {
    const char* style;
    const char* kept;  // "" when the attribute goes
  } cases[] = {
      {"color:red", "color:red"},
      {"COLOR : Red", "COLOR : Red"},
      {"color:#ff0000;background-color:rgb(0, 0, 255)", "color:#ff0000;background-color:rgb(0, 0, 255)"},
      {"background:yellow", "background:yellow"},
      {"font-family:'宋体', Tahoma;font-size:14px;font-weight:bold",
       "font-family:'宋体', Tahoma;font-size:14px;font-weight:bold"},
      {"font:italic 12px/20px 'times new roman', serif", "font:italic 12px/20px 'times new roman', serif"},
      {"text-decoration:underline;text-align:center;vertical-align:super",
       "text-decoration:underline;text-align:center;vertical-align:super"},
      {"margin:0 4px auto;padding:2px 0 0 1.5em", "margin:0 4px auto;padding:2px 0 0 1.5em"},
      {"border:1px solid #ccc;border-collapse:collapse", "border:1px solid #ccc;border-collapse:collapse"},
      {"color:red;", "color:red;"},
      // Out of the message's box, or over other messages.
      {"position:fixed;left:0;top:0;width:100%;height:100%", ""},
      {"color:red;position:absolute;top:-40px", "color:red"},
      {"margin:-20px", ""},
      {"margin:0 0 -1px", ""},
      {"padding-left:-3px", ""},
      {"margin-top:calc(0px - 20px);color:blue", "color:blue"},
      {"z-index:9999", ""},
      {"transform:translate(0,-100px)", ""},
      {"vertical-align:-500px", ""},
      {"display:none", ""},
      {"float:left;color:red", "color:red"},
      // Loading from elsewhere, old script hooks, and what a browser reads differently from a plain check.
      {"background:url(http://evil.example/a.png)", ""},
      {"color:red;background-image:image-set('a.png' 1x)", ""},
      {"width:expression(alert(1))", ""},
      {"background:\\75rl(http://evil.example/)", ""},
      {"color:red;font-family:\\27x", ""},
      {"color:red/**/;position:fixed", ""},
      {"color:red;margin:0 /* x */", ""},
      {"color:var(--x)", ""},
      {"color:red !important", ""},
      {"font-family:'a;position:fixed'", ""},
      {"color:red;font-family:'unterminated", "color:red"},
      {"-webkit-text-fill-color:red", ""},
  };
  for (const auto& c : cases) {
    const std::string expected =
        *c.kept ? "<p style=\"" + std::string(c.kept) + "\">p</p>" : std::string("<p>p</p>");
    EXPECT_EQ(SanitizeHtml("<p style=\"" + std::string(c.style) + "\">p</p>"), expected) << c.style;
  }
}

TEST(SanitizeHtml, SurvivesBrokenInput) {
  EXPECT_EQ(SanitizeHtml("<b>unclosed"), "<b>unclosed</b>");
  EXPECT_FALSE(Has(SanitizeHtml("</body><script>alert(1)</script>"), "script"));
  EXPECT_FALSE(Has(SanitizeHtml("<scr<script>ipt>alert(1)</script>"), "<script"));
  // The explicit length of 7 is needed because the string starts with a zero byte; built from the
  // pointer alone it would be empty.
  std::string binary("\x00\xff\xfe<b>x", 7);
  SanitizeHtml(binary);  // must not crash
  EXPECT_FALSE(Has(SanitizeHtml("<a href=\"x\" onmouseover=alert(1)//"), "onmouseover"));
}

}  // namespace
}  // namespace velquor
