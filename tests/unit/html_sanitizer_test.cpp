/*
 * Feeds markup strings to SanitizeHtml and compares or searches the string it returns. Exact
 * comparison pins down the output where its form matters, while Has looks for one fragment where
 * only its presence counts. The tests share no state and run from markup that passes unchanged,
 * through dropped elements, attributes and URLs, to malformed input.
 */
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
  // The escaped ampersand in the address must come back escaped exactly once; a bare or a doubly
  // escaped one would fail the comparison.
  std::string link = SanitizeHtml("<a href=\"http://example.com/a?b=1&amp;c=2\" target=\"_blank\">l</a>");
  EXPECT_EQ(link, "<a href=\"http://example.com/a?b=1&amp;c=2\" target=\"_blank\">l</a>");
  EXPECT_TRUE(Has(SanitizeHtml("<img src=\"/up/a.jpg\" alt=\"a\">"), "src=\"/up/a.jpg\""));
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
  // The scheme has to be judged after decoding and normalizing: &#106; and &#x6A; are both the
  // letter j, &colon; is the colon, and the case, leading space and embedded tab must not hide the
  // word.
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
    std::string out = SanitizeHtml(input);
    EXPECT_FALSE(Has(out, "href=")) << input << " -> " << out;
    EXPECT_FALSE(Has(out, "src=")) << input << " -> " << out;
  }
  const char* good[] = {"<a href=\"https://x/y\">x</a>", "<a href=\"mailto:a@b\">x</a>",
                        "<a href=\"/c/a?x=1\">x</a>", "<a href=\"#top\">x</a>",
                        "<img src=\"data:image/png;base64,AAAA\">"};
  for (const char* input : good) {
    std::string out = SanitizeHtml(input);
    // Each good input carries just one of the two attributes, so this one check serves links and
    // images alike.
    EXPECT_TRUE(Has(out, "href=") || Has(out, "src=")) << input << " -> " << out;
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
