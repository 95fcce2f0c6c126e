#include "session/faq_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/code_page.h"
#include "app/private_files.h"
#include "protocol/out_packet.h"
#include "support/temp_home.h"

namespace velquor {
namespace {

// A compact picture of a tree: "c:name[...]" for a category, "i:title=content" for a reply.
std::string Describe(const FAQNodeList& nodes) {
  // Recursion follows a category's children, so the brackets show the nesting and the commas the
  // order of siblings.
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ",";
    if (n->IsCategory()) {
      out += "c:" + n->data.name + "[" + Describe(n->children) + "]";
    } else {
      out += "i:" + n->data.name + "=" + n->data.content;
    }
  }
  return out;
}

// The kind is not set here, so this relies on a new node being a reply by default.
std::unique_ptr<FAQNode> Reply(std::string title, std::string content) {
  auto n = std::make_unique<FAQNode>();
  n->data.name = std::move(title);
  n->data.content = std::move(content);
  return n;
}

std::unique_ptr<FAQNode> Category(std::string name) {
  auto n = std::make_unique<FAQNode>();
  n->data.kind = TFAQNodeData::kCategory;
  n->data.name = std::move(name);
  return n;
}

// The declaration names gb2312 although the text passed to the parser is already UTF-8, so the
// parser must not convert it again. The DOCTYPE is needed because XML predefines just five
// entities, and nbsp is not among them.
const char* const kPrologue =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]>";

// The title is the first attribute whatever it is called, so title="T" wins over n="second".
// Character references are resolved, &#65; to A and &#x4E2D; to 中. A nested element inside a reply
// loses its own text, but the text on both sides is joined: head and tail give "headtail".
TEST(FAQStore, ReadingRules) {
  struct Case {
    const char* name;
    std::string xml;
    std::string tree;
  } cases[] = {
      {"categories nest, replies keep text",
       "<root><c n=\"售前\"><i n=\"问候\">您好！</i><c n=\"深\"><i n=\"a\">b</i></c></c></root>",
       "c:售前[i:问候=您好！,c:深[i:a=b]]"},
      {"any root name and attribute name", "<x><q title=\"T\" n=\"second\">text</q></x>", "i:T=text"},
      {"empty category stays", "<root><c n=\"空\"/><c n=\"e2\"></c></root>", "c:空[],c:e2[]"},
      {"entities and references", "<root><i n=\"a&amp;b&quot;\">x&nbsp;y&#65;&#x4E2D;&lt;b&gt;</i></root>",
       "i:a&b\"=x\u00A0yA中<b>"},
      {"children of a reply ignored", "<root><i n=\"t\">head<b>bold</b>tail</i></root>", "i:t=headtail"},
      {"category text ignored", "<root><c n=\"k\">stray<i n=\"a\">b</i></c></root>", "c:k[i:a=b]"},
      {"no attribute gives empty name", "<root><i>x</i></root>", "i:=x"},
      {"CDATA is text", "<root><i n=\"t\"><![CDATA[<p>&]]></i></root>", "i:t=<p>&"},
      {"line breaks kept", "<root><i n=\"t\">a\r\nb</i></root>", "i:t=a\nb"},
  };
  for (const auto& c : cases) {
    FAQTree tree = ParseFAQText(std::string(kPrologue) + c.xml);
    EXPECT_EQ(tree.error, "") << c.name;
    EXPECT_EQ(Describe(tree.nodes), c.tree) << c.name;
  }
}

// An error does not throw the tree away. In the mismatched case </c> arrives while reply 2 is
// still open: replies 1 and 2 stay, and reply 3 is never reached. A reply cut off in the middle
// keeps the text read so far, such as "tw", or the "x" before an undeclared entity.
TEST(FAQStore, StopsAtFirstErrorKeepingWhatWasBuilt) {
  struct Case {
    const char* name;
    std::string xml;
    std::string tree;
  } cases[] = {
      {"mismatched tag", "<root><i n=\"1\">ok</i><c n=\"x\"><i n=\"2\">bad</c><i n=\"3\">never</i></root>",
       "i:1=ok,c:x[i:2=bad]"},
      {"cut short", "<root><c n=\"a\"><i n=\"1\">one</i><i n=\"2\">tw", "c:a[i:1=one,i:2=tw]"},
      {"undeclared entity", "<root><i n=\"1\">a</i><i n=\"2\">x&bogus;y</i></root>", "i:1=a,i:2=x"},
      {"empty text", "", ""},
      {"not XML", "hello", ""},
  };
  for (const auto& c : cases) {
    FAQTree tree = ParseFAQText(c.xml);
    EXPECT_NE(tree.error, "") << c.name;
    EXPECT_EQ(Describe(tree.nodes), c.tree) << c.name;
  }
}

TEST(FAQStore, NeverLoadsExternalEntitiesOrDtds) {
  velquor::test::TempHome home;
  std::string secret = home.Root() + "/secret.txt";
  std::ofstream(secret) << "TOPSECRET";
  // The same file is offered by three routes: as the external DTD, as the general entity x used in
  // the reply, and as the parameter entity p.
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secret +
                    "\" [<!ENTITY x SYSTEM \"file://" + secret + "\"><!ENTITY % p SYSTEM \"file://" + secret +
                    "\">%p;]><r><i n=\"t\">a&x;b</i></r>";
  FAQTree tree = ParseFAQText(xml);
  EXPECT_EQ(Describe(tree.nodes).find("TOPSECRET"), std::string::npos) << Describe(tree.nodes);
  // Entity expansion bombs are refused rather than expanded.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  // Each entity from b to k repeats the one before it ten times. With a at 10 characters, b is 100
  // and k would be 10^11 characters if it were expanded.
  for (char name = 'b'; name <= 'k'; ++name) {
    bomb += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + prev + ";";
    bomb += "\">";
    prev = std::string(1, name);
  }
  bomb += "]><r><i n=\"t\">&k;</i></r>";
  FAQTree bombed = ParseFAQText(bomb);
  EXPECT_NE(bombed.error, "");
  // The reply may or may not survive the error, so both outcomes are accepted. If it is there, its
  // content must be far below the full expansion.
  ASSERT_LE(bombed.nodes.size(), 1u);
  if (!bombed.nodes.empty()) {
    EXPECT_LT(bombed.nodes[0]->data.content.size(), 10'000'000u);
  }
}

TEST(FAQStore, WritesOneLineWithEscapes) {
  FAQNodeList nodes;
  auto cat = Category("a\"b'<c>&");
  cat->children.push_back(Reply("t\"1\"", "<b>粗体</b> & 'x' \"y\"\nline2"));
  cat->children.push_back(Category("空"));
  nodes.push_back(std::move(cat));
  nodes.push_back(Reply("top", ""));
  // Attribute values escape both kinds of quote as well as <, > and &, while reply text leaves
  // quotes as they are. A line break inside a reply is written unchanged. An empty category gets
  // an opening and a closing tag, not the short form.
  EXPECT_EQ(
      BuildFAQText(nodes),
      std::string(kPrologue) +
          "<root><c n=\"a&quot;b&apos;&lt;c&gt;&amp;\"><i n=\"t&quot;1&quot;\">&lt;b&gt;粗体&lt;/b&gt; &amp; "
          "'x' \"y\"\nline2</i><c n=\"空\"></c></c><i n=\"top\"></i></root>");
  // An empty list still gives a complete document, which can be parsed again.
  EXPECT_EQ(BuildFAQText({}), std::string(kPrologue) + "<root></root>");
}

TEST(FAQStore, FileRoundTripsAndEncodings) {
  velquor::test::TempHome home;
  // Reads the raw bytes, bypassing the decoding in ReadFAQFile, so that the encoding on disk can
  // be checked.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  FAQNodeList nodes;
  auto cat = Category("常用 \"语\"");
  // Here &nbsp; is literal text typed into the reply. Its & must be escaped on writing, or it
  // would come back as a no-break space.
  cat->children.push_back(Reply("链接", "<a href=\"http://x/?a=1&b=2\">点此</a>&nbsp;"));
  nodes.push_back(std::move(cat));
  nodes.push_back(Reply("空白", "  前后  "));
  nodes.push_back(Category("空"));
  std::string path = home.Root() + "/faq.xml";
  ASSERT_TRUE(WriteFAQFile(path, BuildFAQText(nodes)));
  std::string bytes = read(path);
  // No reply in this tree has a line break, so one found here would have been added by the writer,
  // for example at the end of the file.
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_FALSE(IsValidUtf8(bytes));  // GB18030 on disk
  FAQFile file = ReadFAQFile(path);
  EXPECT_EQ(file.tree.error, "");
  EXPECT_EQ(Describe(file.tree.nodes), Describe(nodes));
  EXPECT_EQ(file.rawText, BuildFAQText(nodes));

  // The same text declared UTF-8 shows the same characters; a lower-case declaration is taken as GB18030.
  std::string body = "<root><i n=\"问候\">您好，欢迎光临</i></root>";
  std::string utf8Path = home.Root() + "/u.xml", gbPath = home.Root() + "/g.xml",
              lowPath = home.Root() + "/l.xml";
  std::ofstream(utf8Path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << body;
  std::ofstream(gbPath, std::ios::binary)
      << Utf8ToGb18030("<?xml version=\"1.0\" encoding=\"gb2312\"?>" + body);
  // The bytes are UTF-8, but the lower-case name is not recognised, so they are decoded as
  // GB18030. The ASCII markup survives and one reply is still found, with other characters in it.
  std::ofstream(lowPath, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>" << body;
  FAQFile utf8 = ReadFAQFile(utf8Path), gb = ReadFAQFile(gbPath), low = ReadFAQFile(lowPath);
  EXPECT_EQ(Describe(utf8.tree.nodes), "i:问候=您好，欢迎光临");
  EXPECT_EQ(Describe(gb.tree.nodes), Describe(utf8.tree.nodes));
  EXPECT_EQ(low.rawText, Gb18030ToUtf8("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body));
  ASSERT_EQ(low.tree.nodes.size(), 1u);
  EXPECT_NE(low.tree.nodes[0]->data.content, "您好，欢迎光临");

  // A missing file is reported through the tree's error, like a parse failure, and leaves no
  // nodes.
  FAQFile missing = ReadFAQFile(home.Root() + "/none.xml");
  EXPECT_NE(missing.tree.error, "");
  EXPECT_TRUE(missing.tree.nodes.empty());
}

// The copy is read on the main thread: what is put in its place is refused before a byte is read, and a pipe
// (which would block the window until someone wrote to it) is never waited on.
TEST(FAQStore, ReadsNothingButARegularFileWithinTheCap) {
  velquor::test::TempHome home;
  const std::string reply = "<root><i n=\"a\">b</i></root>";
  const std::string atCap = home.Root() + "/at-cap.xml", overCap = home.Root() + "/over-cap.xml",
                    pipe = home.Root() + "/pipe.xml";
  std::ofstream(atCap, std::ios::binary) << reply << std::string(kMaxFAQFileBytes - reply.size(), ' ');
  std::ofstream(overCap, std::ios::binary) << reply << std::string(kMaxFAQFileBytes + 1 - reply.size(), ' ');
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(Describe(ReadFAQFile(atCap).tree.nodes), "i:a=b");
  for (const std::string& path : {overCap, pipe}) {
    FAQFile file = ReadFAQFile(path);
    EXPECT_NE(file.tree.error, "") << path;
    EXPECT_TRUE(file.tree.nodes.empty()) << path;
    EXPECT_EQ(file.rawText, "") << path;
  }
}

// Only the declaration says how a file is encoded: a reply that quotes the UTF-8 declaration is still written
// and read back as GB18030, and the replies after it are not lost.
TEST(FAQStore, ReplyQuotingTheUtf8DeclarationReadsBack) {
  velquor::test::TempHome home;
  FAQNodeList nodes;
  // On disk the < becomes &lt;, but quotes in text are not escaped, so encoding="UTF-8" stands
  // word for word in the bytes. A search through the whole file would find it and pick the wrong
  // encoding.
  nodes.push_back(Reply("编码", "请在文件头写 <?xml version=\"1.0\" encoding=\"UTF-8\"?> 即可"));
  nodes.push_back(Reply("问候", "您好"));
  std::string path = home.Root() + "/faq.xml";
  ASSERT_TRUE(WriteFAQFile(path, BuildFAQText(nodes)));
  FAQFile file = ReadFAQFile(path);
  EXPECT_EQ(file.tree.error, "");
  EXPECT_EQ(Describe(file.tree.nodes), Describe(nodes));

  // With a byte-order mark before the declaration the file is still UTF-8.
  std::string bom = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><i n=\"问\">答</i></root>";
  // The mark is returned along with the rest, so the decoded text equals the input bytes.
  EXPECT_EQ(DecodeFAQBytes(bom), bom);
}

TEST(FAQStore, UploadPathAndNoSymlinkFollowing) {
  velquor::test::TempHome home;
  // With TMPDIR inside the temporary home and XDG_RUNTIME_DIR unset, the private folder must
  // appear below home, where the next checks expect it.
  home.SetEnv("TMPDIR", home.Root().c_str());
  home.SetEnv("XDG_RUNTIME_DIR", nullptr);
  std::string path = MakeFAQUploadPath();
  std::string name = std::filesystem::path(path).filename().string();
  EXPECT_EQ(path.rfind(home.Root() + "/velquor-", 0), 0u) << path;
  EXPECT_EQ(path.rfind(PrivateTempDirectory() + "ife", 0), 0u) << path;
  // The name is "ife", eleven characters, at least one digit and ".xml". Index 14, tested below,
  // is therefore the first digit, since 3 + 11 = 14.
  ASSERT_GE(name.size(), 3u + 11 + 1 + 4);
  EXPECT_EQ(name.substr(name.size() - 4), ".xml");
  EXPECT_NE(name[14], '0');  // the random number has no leading zero
  std::string target = home.Root() + "/target";
  std::ofstream(target) << "keep";
  // With a link waiting at the upload path, writing must fail rather than go through it and
  // replace the text in target.
  std::filesystem::create_symlink(target, path);
  EXPECT_FALSE(WriteFAQFile(path, "x"));
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  // The file the editor uploads is the operator's alone, even when an older one was left readable.
  std::filesystem::remove(path);
  // remove() deleted the link and not its target, so this creates an ordinary file at the path.
  std::ofstream(path) << "old";
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  EXPECT_TRUE(WriteFAQFile(path, "<root/>"));
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Called while home still exists, because the private folder lies inside it.
  RemovePrivateTempDirectories();
}

}  // namespace
}  // namespace velquor
