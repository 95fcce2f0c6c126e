#include "app/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/code_page.h"

namespace velquor {
namespace {

TEST(Split, KeepsEmptyItemsAndHandlesEmptyText) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> items;
  } cases[] = {
      {"a\x06"
       "b\x06",
       "\x06",
       {"a", "b", ""}},
      {"", "\x06", {}},
      {"abc", ",", {"abc"}},
      {",,", ",", {"", "", ""}},
      {"a<>b<>c", "<>", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.sep), c.items) << c.text;
}

TEST(TextUtils, TrimReplaceAndCompare) {
  EXPECT_EQ(Trim(" \t\r\n a b \r\n"), "a b");
  EXPECT_EQ(Trim(" \t \t"), "");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // the inserted text is not searched again
  EXPECT_EQ(ReplaceAll("x<A y<A z", "<A ", "<A target=_blank "), "x<A target=_blank y<A target=_blank z");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  EXPECT_TRUE(EqualsIgnoreCase("GZip", "gzip"));
  EXPECT_FALSE(EqualsIgnoreCase("gzip", "gzi"));
  EXPECT_FALSE(EqualsIgnoreCase("\xD6\xD0", "\xF6\xF0"));  // only ASCII letters fold
}

TEST(TextUtils, Escaping) {
  EXPECT_EQ(EscapeHtml("<a href=\"x\">'&'</a>"), "&lt;a href=\"x\"&gt;'&amp;'&lt;/a&gt;");
  EXPECT_EQ(EscapeXml("\"it's\" <b>&"), "&quot;it&apos;s&quot; &lt;b&gt;&amp;");
  // Runs between references, at both ends and around multi-byte characters, come through whole.
  EXPECT_EQ(EscapeHtml("&中文<"), "&amp;中文&lt;");
  EXPECT_EQ(EscapeHtml("no specials 你好"), "no specials 你好");
  EXPECT_EQ(EscapeHtml(""), "");
  EXPECT_EQ(EscapeHtml(std::string_view("a\0<", 3)), std::string("a\0&lt;", 6));
}

// Long texts are searched a block at a time: a special byte at any offset of a block, or in the bytes after
// the last whole block, is found, and the text after it is searched on.
TEST(TextUtils, EscapingFindsSpecialsAtEveryOffset) {
  const std::pair<char, const char*> specials[] = {
      {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
  for (size_t at = 0; at < 40; ++at) {
    for (const auto& [special, reference] : specials) {
      const bool html = special != '\'' && special != '"';
      std::string text(40, 'x');
      text[at] = special;
      text += "中文<";
      const std::string tail = "中文&lt;";
      const std::string before(at, 'x'), after(39 - at, 'x');
      EXPECT_EQ(EscapeXml(text), before + reference + after + tail) << at << special;
      EXPECT_EQ(EscapeHtml(text), before + (html ? reference : std::string(1, special)) + after + tail)
          << at << special;
      EXPECT_EQ(FindHtmlSpecial(text), html ? at : 40 + std::string("中文").size()) << at << special;
      std::string into(EscapedHtmlSize(text), '?');
      EscapeHtmlTo(text, into.data());
      EXPECT_EQ(into, EscapeHtml(text)) << at << special;
    }
  }
  EXPECT_EQ(FindHtmlSpecial(std::string(100, 'x')), std::string_view::npos);
}

TEST(UrlCoding, EncodeTable) {
  EXPECT_EQ(UrlEncode("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(UrlEncode("\xD6\xD0"), "%D6%D0");
  EXPECT_EQ(UrlEncode("http://x/y?z'~\x7F"), "http://x/y?z'~\x7F");
  EXPECT_EQ(UrlEncode("*#%<>[]+=&\""), "%2A%23%25%3C%3E%5B%5D%2B%3D%26%22");
  EXPECT_EQ(UrlEncode(std::string("\x00\x1F", 2)), "%00%1F");
}

TEST(UrlCoding, Decode) {
  EXPECT_EQ(UrlDecode("a+b%2B%2b%D6%d0"), "a b++\xD6\xD0");
  EXPECT_EQ(UrlDecode("100%zz"), "100%zz");
  EXPECT_FALSE(UrlDecode("abc%").has_value());
  EXPECT_FALSE(UrlDecode("abc%4").has_value());
  EXPECT_EQ(UrlDecode("%41"), "A");
}

TEST(Base64, DecodeSkipsForeignBytes) {
  EXPECT_EQ(Base64Decode("YWJj"), "abc");
  EXPECT_EQ(Base64Decode("YW\r\nJ j=="), "abc");
  EXPECT_EQ(Base64Decode("YQ=="), "a");
  EXPECT_EQ(Base64Decode("YWI="), "ab");
  EXPECT_EQ(Base64Decode("YWJjZ"), "abc");  // a single pending character gives nothing
  EXPECT_EQ(Base64Decode(""), "");
}

TEST(FormatDuration, Table) {
  struct Case {
    unsigned s;
    const char* text;
  } cases[] = {{0, "0:00"},     {59, "0:59"},      {61, "1:01"},
               {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.s), c.text);
}

TEST(TextUtils, TempDirectoryEndsWithSlash) {
  std::string t = TempDirectory();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '/');
  EXPECT_FALSE(IsWindowsVersion6());
}

TEST(CodePage, RoundTripAndBadInput) {
  const std::string zh = "中文abc";
  EXPECT_EQ(Utf8ToGb18030(zh),
            "\xD6\xD0\xCE\xC4"
            "abc");
  EXPECT_EQ(Gb18030ToUtf8("\xD6\xD0\xCE\xC4"
                          "abc"),
            zh);
  // A lone lead byte at the end and an invalid UTF-8 byte never fail the conversion.
  EXPECT_EQ(Gb18030ToUtf8("a\xD6"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToGb18030("a\xFF"
                          "b"),
            "a?b");
  EXPECT_EQ(Utf8ToGb18030("a\xE4\xB8"), "a??");
  // Emoji are outside GBK but GB18030 keeps them (four bytes).
  EXPECT_EQ(Gb18030ToUtf8(Utf8ToGb18030("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(IsValidUtf8(zh));
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));
}

TEST(CodePage, CountsAndCutsByGbBytes) {
  EXPECT_EQ(GbByteLength("中文ab"), 6u);
  EXPECT_EQ(GbCut("中文ab", 3), "中");  // never splits the second character
  EXPECT_EQ(GbCut("中文ab", 4), "中文");
  EXPECT_EQ(GbCut("ab中", 3), "ab");
  EXPECT_EQ(GbCut("abc", 10), "abc");
  EXPECT_EQ(GbCut("", 5), "");
}

}  // namespace
}  // namespace velquor
