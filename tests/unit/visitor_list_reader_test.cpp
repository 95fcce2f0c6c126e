// The reader of the full visitor list reads the documents the service sends by itself and gives every other
// one to libxml2: whichever way a document goes, the result is libxml2's.
#include "session/visitor_list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

// Eighteen attributes; `title` and `region` as they stand in the document.
std::string Element(const std::string& vid, const std::string& title = "首页",
                    const std::string& region = "上海", const std::string& time = "1700000000") {
  return "<v vid=\"" + vid + "\" t=\"" + time + "\" s=\"1\" ip=\"1.2.3.4\" r=\"" + region +
         "\" u=\"http://s/p\" ti=\"" + title +
         "\" ref=\"\" kn=\"k\" kv=\"词\" gid=\"g\" gn=\"n\" rid=\"r\" op=\"7\" ol=\"kf\" on=\"小王\" "
         "ct=\"1700000100\" ge=\"e\"/>";
}

void ExpectSameAsLibxml(const std::string& xml) {
  const VisitorListRead read = ReadVisitorList(xml, "7");
  const VisitorListRead reference = ReadVisitorListWithLibxml(xml, "7");
  ASSERT_EQ(read.read, reference.read) << xml;
  if (read.read) {
    EXPECT_EQ(read.error, reference.error) << xml;
  }
  ASSERT_EQ(read.visitors.size(), reference.visitors.size()) << xml;
  for (size_t i = 0; i < read.visitors.size(); ++i) {
    const Visitor& a = *read.visitors[i];
    const Visitor& b = *reference.visitors[i];
    EXPECT_EQ(a.vid, b.vid) << xml;
    EXPECT_EQ(a.state, b.state) << xml;
    EXPECT_EQ(a.firstSeen, b.firstSeen) << xml;
    EXPECT_EQ(a.region, b.region) << xml;
    EXPECT_EQ(a.pageTitle, b.pageTitle) << xml;
    EXPECT_EQ(a.guestextra, b.guestextra) << xml;
    ASSERT_EQ(a.CurrentChat() != nullptr, b.CurrentChat() != nullptr) << xml;
    if (a.CurrentChat()) {
      EXPECT_EQ(a.CurrentChat()->opname, b.CurrentChat()->opname) << xml;
    }
  }
}

TEST(VisitorListReader, ReadsWhatLibxmlReads) {
  const std::string two = Element("1") + Element("2");
  const std::vector<std::string> documents = {
      // As the service sends it, with and without a declaration, and the declaration's variants.
      "<visitors>" + two + "</visitors>",
      "<?xml version=\"1.0\" encoding=\"GB2312\"?><visitors>" + two + "</visitors>",
      "<?xml version='1.0' standalone='yes' ?>\n<l>" + two + "</l>\n",
      "<?xml version=\"1.0\" encoding=\"\"?><l>" + two + "</l>",
      "<?xml version=\"1.1\"?><l>" + two + "</l>",
      "<?xml  version=\"1.0\"encoding=\"x\"?><l>" + two + "</l>",
      " <?xml version=\"1.0\"?><l>" + two + "</l>",
      "\xEF\xBB\xBF<l>" + two + "</l>",
      // References in values and text, white space and markup between the elements.
      "<l>" + Element("a&amp;b", "&lt;b&gt;&#x674E;&#26446;&quot;&apos;") + "</l>",
      "<l>\n  " + Element("1") + "\r\n\t" + Element("2") + "text &amp; &#10;</l>",
      "<l>" + Element("1", "&#0;") + "</l>",
      "<l>" + Element("1", "&#xD800;") + "</l>",
      "<l>" + Element("1", "&#xFFFE;") + "</l>",
      "<l>" + Element("1", "&nbsp;") + "</l>",
      "<l>" + Element("1", "&amp") + "</l>",
      "<l>" + Element("1", "a\tb\nc\r\nd") + "</l>",
      "<l>" + Element("1", "a<b") + "</l>",
      "<l>" + Element("1", "a>b]]>") + "</l>",
      "<l>]]></l>",
      "<l><!-- note -->" + two + "</l>",
      "<l><![CDATA[x]]>" + two + "</l>",
      "<l><?pi x?>" + two + "</l>",
      "<!DOCTYPE l [<!ENTITY s '店'>]><l>" + Element("1", "&s;") + "</l>",
      // Names, nesting, the end tags.
      "<l>" + Element("1") + "<v a='1'><deep><deeper b='2'>t</deeper></deep></v></l>",
      "<l><v a='1' a='2'/></l>",
      "<l><v a='1'b='2'/></l>",
      "<l><v a = '1' /></l>",
      "<l><v xmlns='urn:x' a='1'/></l>",
      "<l xmlns:p='urn:p'><p:v p:a='1'/></l>",
      "<l><v a='1'></w></l>",
      "<l><v a='1'></v ></l>",
      "<l>" + Element("1") + "</l><l/>",
      "<l>" + Element("1") + "</l> x",
      "<l>" + Element("1"),
      "<l/>",
      "",
      "   ",
      "<名单>" + Element("1") + "</名单>",
      // Bytes that are not UTF-8, or not characters of XML.
      "<l>" + Element("1", "\xC0\xAF") + "</l>",
      "<l>" + Element("1", "\xE4\xB8") + "</l>",
      "<l>" + Element("1", "\xEF\xBF\xBF") + "</l>",
      "<l>" + Element("1", "\xF4\x90\x80\x80") + "</l>",
      "<l>" + Element("1", std::string("a\0b", 3)) + "</l>",
      "<l>" + Element("1", "\x7F\xC2\x85") + "</l>",
      // Elements the model refuses: the read stops there, the document is still read.
      "<l>" + Element("1") + Element("2", "t", "r", "not a time") + Element("3") + "</l>",
      "<l>" + Element("1") + "<v a='1'/>" + Element("3") + "</l>",
      "<l>" + Element("1") + "<v a='1'/>" + Element("3") + "</x>",
  };
  for (const std::string& xml : documents) ExpectSameAsLibxml(xml);
}

TEST(VisitorListReader, DeepAndWideDocumentsStayBounded) {
  std::string deep = "<l>";
  for (int i = 0; i < 300; ++i) deep += "<d>";
  for (int i = 0; i < 300; ++i) deep += "</d>";
  ExpectSameAsLibxml(deep + "</l>");
  std::string wide = "<l><v";
  for (int i = 0; i < 1000; ++i) wide += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  ExpectSameAsLibxml(wide + "/></l>");
}

}  // namespace
}  // namespace velquor
