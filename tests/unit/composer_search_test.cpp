#include "session/composer_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "session/outgoing_file.h"
#include "session/visitor.h"
#include "support/temp_home.h"

namespace velquor {
namespace {

std::unique_ptr<FAQNode> Reply(std::string title, std::string text) {
  auto node = std::make_unique<FAQNode>();
  node->data = {TFAQNodeData::kReply, std::move(title), std::move(text)};
  return node;
}

std::unique_ptr<FAQNode> Category(std::string name) {
  auto node = std::make_unique<FAQNode>();
  node->data = {TFAQNodeData::kCategory, std::move(name), {}};
  return node;
}

// 问候 / 售后 / {Refund policy, 退货}, 问候 / Price list, Hello there (top level)
FAQNodeList SampleTree() {
  FAQNodeList tree;
  auto greet = Category("问候");
  auto after = Category("售后");
  after->children.push_back(Reply("Refund policy", "Money back within 7 days"));
  after->children.push_back(Reply("退货", "请把商品寄回，附上REFUND单"));
  // Moving empties the local pointer, so a category must receive its children before it is handed
  // to its parent.
  greet->children.push_back(std::move(after));
  greet->children.push_back(Reply("Price list", "See our refund-free offers"));
  tree.push_back(std::move(greet));
  tree.push_back(Reply("Hello there", "你好，有什么可以帮您？"));
  return tree;
}

// Joins matches as rank:title@category, so one comparison covers order, rank and path. A top-level
// reply has nothing after the '@'.
std::string Describe(const std::vector<QuickReplyMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    if (!out.empty()) out += "|";
    out += std::to_string(m.rank) + ":" + m.reply->data.name + "@" + m.category;
  }
  return out;
}

TEST(QuickReplySearch, RanksTitlePrefixThenTitleThenTextAcrossTheTree) {
  // Rank 0 means the title starts with the query, 1 that the title contains it further on, 2 that
  // just the text does. "list" sits inside "Price list", giving 1. The empty query counts as a
  // prefix of each title, so the whole tree comes back in order with rank 0.
  const FAQNodeList tree = SampleTree();
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      // "ref" begins one title, and is inside two texts (one in upper case, one nested two levels down).
      {"ref", "0:Refund policy@问候 / 售后|2:退货@问候 / 售后|2:Price list@问候"},
      {"REFUND", "0:Refund policy@问候 / 售后|2:退货@问候 / 售后|2:Price list@问候"},
      {"list", "1:Price list@问候"},
      {"有什么", "2:Hello there@"},
      {"退", "0:退货@问候 / 售后"},
      {"", "0:Refund policy@问候 / 售后|0:退货@问候 / 售后|0:Price list@问候|0:Hello there@"},
      {"nothing like it", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FindQuickReplies(tree, c.query)), c.expected) << c.query;
  }
  // The third argument caps the result: of the three matches for "ref", the title prefix is kept.
  EXPECT_EQ(Describe(FindQuickReplies(tree, "ref", 1)), "0:Refund policy@问候 / 售后");
}

TEST(VisitorSearch, MatchesEveryNamedFieldAndNothingElse) {
  Visitor v;
  v.ip = "10.20.30.40";
  v.region = "广东省深圳市 电信";
  v.guestname = "Wang Lei";
  v.guestid = "G-7781";
  v.pageTitle = "Summer Sale 夏季特卖";
  v.keyvalue = "running shoes";
  v.keyname = "百度";
  v.refer_url = "http://search.example/q";
  v.pageUrl = "http://shop.example/only-in-url";
  v.vid = "vid-secret";
  for (const char* needle :
       {"30.4", "深圳", "wang", "g-7781", "SALE", "特卖", "Shoes", "百度", "search.example"})
    EXPECT_TRUE(VisitorMatchesFolded(v, FoldForSearch(needle))) << needle;
  // The page address and the vid hold these needles but are not searched. "Wang  Lei" has two
  // blanks against one in the name, so runs of blanks are not merged.
  for (const char* needle : {"only-in-url", "vid-secret", "上海", "Wang  Lei"})
    EXPECT_FALSE(VisitorMatchesFolded(v, FoldForSearch(needle))) << needle;
  EXPECT_TRUE(VisitorMatchesFolded(v, ""));
}

TEST(OutgoingFile, RefusesWhatCannotBeSentWhole) {
  test::TempHome home;
  const std::string dir = home.Root() + "/files";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto write = [&](const std::string& name, size_t size) {
    std::ofstream(dir + "/" + name, std::ios::binary) << std::string(size, 'x');
    return dir + "/" + name;
  };
  const std::string good = write("ok.txt", 10);
  const std::string limit = write("limit.bin", kMaxSendFileBytes);
  const std::string big = write("big.bin", kMaxSendFileBytes + 1);
  const std::string empty = write("empty.txt", 0);
  const std::string locked = write("locked.txt", 5);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

  // A pipe would block whoever opens it until a writer came: it is refused without waiting.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    OutgoingFileProblem problem;
  } cases[] = {
      {good, OutgoingFileProblem::None},
      {limit, OutgoingFileProblem::None},
      {big, OutgoingFileProblem::TooLarge},
      {empty, OutgoingFileProblem::Empty},
      {dir, OutgoingFileProblem::Folder},
      {dir + "/missing", OutgoingFileProblem::Missing},
      {"/dev/zero", OutgoingFileProblem::Unreadable},
      {fifo, OutgoingFileProblem::Unreadable},
  };
  for (const Case& c : cases) {
    const OutgoingFile checked = CheckOutgoingFile(c.path);
    EXPECT_EQ(checked.problem, c.problem) << c.path;
    EXPECT_EQ(checked.file != nullptr, c.problem == OutgoingFileProblem::None) << c.path;
  }
  EXPECT_EQ(CheckOutgoingFile(limit).file->Size(), kMaxSendFileBytes);
  // root reads any file whatever its mode.
  if (::geteuid() != 0) {
    EXPECT_EQ(CheckOutgoingFile(locked).problem, OutgoingFileProblem::Unreadable);
  }
  EXPECT_EQ(OutgoingFileTip(OutgoingFileProblem::TooLarge, big), "文件超过10MB，未发送：big.bin");
}

}  // namespace
}  // namespace velquor
