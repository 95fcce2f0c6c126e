// The visitor, chat, counter and quick-reply handlers, fed with fabricated packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/text_utils.h"
#include "session/transcript.h"
#include "support/log_capture.h"
#include "support/session_fixture.h"

namespace velquor::test {
namespace {

using Handlers = SessionFixture;

// One visitor element: 18 attributes, the chat ones (12 to 16) given or empty.
std::string VisitorElement(const std::string& vid, const std::string& time, const std::string& rid = "",
                           const std::string& opid = "", const std::string& chatTime = "") {
  // Positions count from 0: vid is 0, rid 12, ct 16 and ge 17. The values of ol and on are filled
  // in even without a chat, so they alone must not make one. The arguments go in unescaped, so
  // they must not contain quotes or markup.
  return "<v vid='" + vid + "' t='" + time + "' x='' ip='1.1.1." + vid +
         "' r='上海' u='http://s/p' ti='首页' " + "ref='http://ref' kn='baidu' kv='鞋' gid='' gn='' rid='" +
         rid + "' opid='" + opid + "' ol='kf' on='小张' ct='" + chatTime + "' ge='extra'/>";
}

TEST_F(Handlers, FullListRebuildsTheModel) {
  Visitor& old = AddVisitor("old", VisitorBrowsing);
  AddUnread(*client, &old);
  SetCurrent(*client, &old);
  const std::string xml = "<?xml version='1.0' encoding='GB2312'?><list>" +
                          VisitorElement("1", "1700000000") + "\n" +
                          VisitorElement("2", "1700000001", "rid2", "7", "1700000100") +
                          VisitorElement("3", "1700000002", "rid3", "9", "1700000200") + "</list>";
  Feed(FullVisitorList{.xml = xml});
  ASSERT_EQ(client->Visitors().size(), 3u);
  EXPECT_TRUE(client->UnreadVisitors().empty());
  EXPECT_EQ(client->CurrentVisitor(), nullptr);
  const Visitor& first = *client->Visitors()[0];
  EXPECT_EQ(first.vid, "1");
  EXPECT_EQ(first.state, VisitorBrowsing);
  EXPECT_EQ(first.firstSeen, ServiceTime::FromServiceCount(1700000000));
  EXPECT_EQ(first.ip, "1.1.1.1");
  EXPECT_EQ(first.region, "上海");
  EXPECT_EQ(first.pageUrl, "http://s/p");
  EXPECT_EQ(first.pageTitle, "首页");
  EXPECT_EQ(first.refer_url, "http://ref");
  EXPECT_EQ(first.keyname, "baidu");
  EXPECT_EQ(first.keyvalue, "鞋");
  EXPECT_EQ(first.guestextra, "extra");
  EXPECT_TRUE(first.pages.empty());
  EXPECT_EQ(first.CurrentChat(), nullptr);

  const Visitor& mine = *client->Visitors()[1];
  EXPECT_EQ(mine.state, VisitorChatMine);
  ASSERT_NE(mine.CurrentChat(), nullptr);
  EXPECT_EQ(mine.CurrentChat()->kind, 2);
  EXPECT_EQ(mine.CurrentChat()->rid, "rid2");
  EXPECT_EQ(mine.CurrentChat()->oplogin, "kf");
  EXPECT_EQ(mine.CurrentChat()->opname, "小张");
  EXPECT_EQ(mine.CurrentChat()->chatStartTime, ServiceTime::FromServiceCount(1700000100));
  EXPECT_EQ(mine.CurrentChat()->requestTime, mine.CurrentChat()->chatStartTime);
  EXPECT_EQ(client->Visitors()[2]->state, VisitorChatOthers);
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorAll});
}

TEST_F(Handlers, FullListKeepsWhatTheOperatorHasNotRead) {
  // The same visitors before and after, as after a re-login: the marks go over to the new records.
  Visitor& read = AddVisitor("1", VisitorChatMine);
  Visitor& unread = AddVisitor("2", VisitorChatMine);
  Visitor& announced = AddVisitor("3", VisitorChatMine);
  Visitor& gone = AddVisitor("4", VisitorChatMine);
  // The four cases: nothing unread, three unread messages, a new chat announced without any
  // message, and a visitor the new list no longer holds. The third is on the unread list with a
  // count of 0, so the list and the counts cannot be derived from each other.
  read.unreadCount = 0;
  unread.unreadCount = 3;
  announced.unreadCount = 0;
  gone.unreadCount = 1;
  test::SetUnread(*client, {&announced, &gone, &unread});
  Feed(FullVisitorList{.xml = "<list>" + VisitorElement("1", "1700000000", "r1", "7", "1700000100") +
                              VisitorElement("2", "1700000000", "r2", "7", "1700000100") +
                              VisitorElement("3", "1700000000", "r3", "9", "1700000100") + "</list>"});
  ASSERT_EQ(client->Visitors().size(), 3u);
  // "3" went to another operator meanwhile: a chat announced as new is no longer this operator's news.
  ASSERT_EQ(client->UnreadVisitors().size(), 1u);
  // Comparing pointers proves that the unread list refers to the new record; an entry left over
  // from the old model would point to a visitor that is no longer in it.
  EXPECT_EQ(client->UnreadVisitors()[0], client->Visitors()[1]);
  EXPECT_EQ(client->Visitors()[1]->unreadCount, 3);
  EXPECT_EQ(client->Visitors()[0]->unreadCount, 0);
}

TEST_F(Handlers, FullListReadsAttributesByPositionWithEntities) {
  // The element and attribute names are meaningless on purpose, since only positions count: e is
  // at 4, the region, and l at 11, the guest name. The values use a predefined entity, one
  // declared inside the document and a numeric character reference, and all three must be
  // resolved.
  Feed(FullVisitorList{
      .xml = "<!DOCTYPE l [<!ENTITY shop '鞋店'>]><l><any a='v&amp;1' b='5' c='' d='ip' e='&shop;' f='' g='' "
             "h='' i='' "
             "j='' k='' l='&#x674E;' m='' n='' o='' p='' q='' r=''/></l>"});
  ASSERT_EQ(client->Visitors().size(), 1u);
  EXPECT_EQ(client->Visitors()[0]->vid, "v&1");
  EXPECT_EQ(client->Visitors()[0]->region, "鞋店");
  EXPECT_EQ(client->Visitors()[0]->guestname, "李");
}

TEST_F(Handlers, FullListCutsOversizedAttributesLikePacketFields) {
  // Three times the limit, in single-byte letters, so the cut falls exactly at the limit and
  // cannot land inside a character.
  const std::string title(3 * kMaxVisitorFieldBytes, 't');
  std::string element = VisitorElement("1", "1700000000");
  element.replace(element.find("首页"), std::string("首页").size(), title);
  Feed(FullVisitorList{.xml = "<l>" + element + "</l>"});
  ASSERT_EQ(client->Visitors().size(), 1u);
  EXPECT_EQ(client->Visitors()[0]->pageTitle, title.substr(0, kMaxVisitorFieldBytes));
  // The cut concerns the one long value; the other attributes of the same element stay whole.
  EXPECT_EQ(client->Visitors()[0]->region, "上海");
}

TEST_F(Handlers, FullListNeverLoadsExternalEntities) {
  const std::string secret = TempDirectory() + "velquor_visitor_list_secret.txt";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the packet is handled.
  std::ofstream(secret) << "TOPSECRET";
  // The entity stands in the first attribute, which is the vid, so file content that got in would
  // show up there.
  Feed(FullVisitorList{.xml = "<!DOCTYPE l [<!ENTITY x SYSTEM 'file://" + secret + "'>]><l>" +
                              VisitorElement("1", "5") + "<v a='&x;'/></l>"});
  std::remove(secret.c_str());
  // The test does not say whether the list is accepted or refused; it only demands that no vid
  // holds the file's text and that the window is told once.
  for (const auto& v : client->Visitors()) EXPECT_EQ(v->vid.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorAll});
}

TEST_F(Handlers, FullListStopsAtABadElementAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    std::string xml;
    size_t visitors;
  };
  const std::vector<Case> cases = {
      {"time not a number",
       "<l>" + VisitorElement("1", "5") + VisitorElement("2", "abc") + VisitorElement("3", "6") + "</l>", 1},
      {"chat time not a number",
       "<l>" + VisitorElement("1", "5") + VisitorElement("2", "5", "r", "7", "x") + "</l>", 1},
      {"too few attributes", "<l>" + VisitorElement("1", "5") + "<v a='2' b='5'/></l>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    window.callbacks.clear();
    Feed(FullVisitorList{.xml = c.xml});
    ASSERT_EQ(client->Visitors().size(), c.visitors);
    EXPECT_EQ(client->Visitors()[0]->vid, "1");
    EXPECT_TRUE(log.Contains("Client", "Process_DOWN_VISITOR_ALL exception: "));
    EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorAll});
  }
}

TEST_F(Handlers, FullListThatIsNotXmlKeepsTheOldModel) {
  Visitor& old = AddVisitor("old", VisitorBrowsing);
  SetCurrent(*client, &old);
  // A list that breaks off after good (or bad) elements is no list either: what came before it is not taken.
  const std::vector<std::string> broken = {
      "not xml at all", "<l><v></l>", "", "<l>" + VisitorElement("1", "5") + "<v",
      "<l>" + VisitorElement("1", "5") + VisitorElement("2", "abc") + "</x>"};
  for (const std::string& bad : broken) {
    LogCapture log;
    window.callbacks.clear();
    Feed(FullVisitorList{.xml = bad});
    ASSERT_EQ(client->Visitors().size(), 1u) << bad;
    EXPECT_EQ(client->CurrentVisitor(), &old);
    EXPECT_TRUE(log.Contains("Client", "Process_DOWN_VISITOR_ALL exception: ")) << bad;
    EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorAll});
  }
}

TEST_F(Handlers, ArrivalRevivesALeftVisitorButDuplicatesAPresentOne) {
  Visitor& present = AddVisitor("p", VisitorBrowsing);
  AddVisitor("l", VisitorChatEnded);
  // Two records share the vid, and the one that left comes second. The arrival has to look for the
  // state too, because the first match by vid is the wrong one.
  Visitor& left = AddVisitor("l", VisitorLeft);
  Feed(VisitorArrival{
      .vid = "l", .ip = "1.1.1.1", .region = "上海", .pageTitle = "标题", .pageUrl = "http://s/a"});
  // Three as before: the visitor who left was reused and nothing was added.
  EXPECT_EQ(client->Visitors().size(), 3u);
  EXPECT_EQ(left.state, VisitorBrowsing);
  EXPECT_EQ(left.pageUrl, "http://s/a");
  EXPECT_EQ(left.pageTitle, "标题");
  ASSERT_EQ(left.pages.size(), 1u);
  EXPECT_EQ(left.pages[0].url, "http://s/a");
  // The packet was given no time here, so this is the default time of the fabricated packets;
  // other tests rely on it as well.
  EXPECT_EQ(left.lastPageTime, ServiceTime::FromServiceCount(1700000000));
  ASSERT_EQ(window.callbacks.size(), 1u);
  EXPECT_EQ(window.callbacks[0].visitor, &left);

  Feed(VisitorArrival{.vid = "p",
                      .ip = "2.2.2.2",
                      .guestid = "g",
                      .guestname = "Li",
                      .region = "广州",
                      .pageTitle = "t",
                      .pageUrl = "http://s/b",
                      .referUrl = "http://ref",
                      .keyname = "google",
                      .keyvalue = "kw"});
  // The visitor with this vid is still present, so the arrival does not touch that record and
  // appends a second one at the back.
  ASSERT_EQ(client->Visitors().size(), 4u);
  const Visitor& second = *client->Visitors().back();
  EXPECT_NE(&second, &present);
  EXPECT_EQ(second.vid, "p");
  EXPECT_EQ(second.state, VisitorBrowsing);
  EXPECT_EQ(second.guestname, "Li");
  EXPECT_EQ(second.firstSeen, ServiceTime::FromServiceCount(1700000000));
  EXPECT_EQ(second.refer_url, "http://ref");
  EXPECT_EQ(second.keyvalue, "kw");
  EXPECT_EQ(second.pages.size(), 1u);
  EXPECT_EQ(window.callbacks.back().code, CbcVisitorAdd);
}

TEST_F(Handlers, PageChangeOfAnyStateAndOfAnUnknownVisitor) {
  Visitor& left = AddVisitor("a", VisitorLeft);
  Feed(PageChange{.vid = "a", .pageUrl = "http://s/2", .pageTitle = "第二页"});
  // A page change also brings back a visitor who had left.
  EXPECT_EQ(left.state, VisitorBrowsing);
  EXPECT_EQ(left.pageTitle, "第二页");
  EXPECT_EQ(left.pages.size(), 1u);
  Feed(PageChange{.vid = "nobody", .pageUrl = "http://s/3", .pageTitle = "x"});
  // Two packets but one callback: a page change for an unknown vid is dropped without telling the
  // window.
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorChangePage});
}

// Packets find their visitor by vid without scanning the list; the list is also changed from outside
// (rebuilt, pruned, refilled), and the first visitor of a vid in list order must still be the one found.
TEST_F(Handlers, VisitorsAreFoundByVidAfterTheListChanges) {
  auto page = [&](const std::string& vid, const std::string& url) {
    Feed(PageChange{.vid = vid, .pageUrl = url, .pageTitle = "t"});
  };
  Visitor& a = AddVisitor("a", VisitorBrowsing);
  AddVisitor("b", VisitorBrowsing);
  page("a", "http://s/1");
  EXPECT_EQ(a.pageUrl, "http://s/1");
  // Refilled to the same length with the vids swapped.
  ClearVisitors(*client);
  // The list has two entries again, as before, but b now comes first. A lookup that only noticed a
  // changed length, or remembered positions, would send the next packets to the wrong visitor.
  Visitor& b2 = AddVisitor("b", VisitorBrowsing);
  Visitor& a2 = AddVisitor("a", VisitorBrowsing);
  page("a", "http://s/2");
  page("b", "http://s/3");
  EXPECT_EQ(a2.pageUrl, "http://s/2");
  EXPECT_EQ(b2.pageUrl, "http://s/3");
  // A duplicate arrival and one inserted in front: the earliest in the list answers to the vid.
  Feed(VisitorArrival{
      .vid = "a", .ip = "1.1.1.1", .region = "上海", .pageTitle = "标题", .pageUrl = "http://s/a"});
  ASSERT_EQ(client->Visitors().size(), 3u);
  // Two visitors now answer to this vid; the page goes to a2, which stands earlier, and the new
  // arrival at the back keeps its own.
  page("a", "http://s/4");
  EXPECT_EQ(a2.pageUrl, "http://s/4");
  EXPECT_EQ(client->Visitors().back()->pageUrl, "http://s/a");
  auto front = std::make_unique<Visitor>();
  front->vid = "a";
  Visitor& first = *front;
  // The record goes into the list directly, without a packet, so the lookup gets no notice from a
  // handler and must still find the new first one.
  ClientModelAccess::PlantFirst(*client, std::move(front));
  page("a", "http://s/5");
  EXPECT_EQ(first.pageUrl, "http://s/5");
  EXPECT_EQ(a2.pageUrl, "http://s/4");
  // Pruned from the front.
  EraseVisitor(*client, client->Visitors().front());
  // With the planted record gone, a2 is the earliest of its vid again and receives the page.
  page("a", "http://s/6");
  EXPECT_EQ(a2.pageUrl, "http://s/6");
}

TEST_F(Handlers, LeavingHandsOneListOfEveryNamedVisitor) {
  Visitor& a = AddVisitor("v10", VisitorBrowsing);
  Visitor& b = AddVisitor("v20", VisitorChatMine);
  Visitor& gone = AddVisitor("v30", VisitorLeft);
  Visitor& stays = AddVisitor("v40", VisitorBrowsing);
  // Unread messages are what separates a and b: both are on the unread list and both leave, but
  // only b has something still to be read.
  b.unreadCount = 2;
  test::SetUnread(*client, {&a, &b});
  Feed(VisitorsLeft{.vids = "v10,v20,v30"});
  EXPECT_EQ(a.state, VisitorLeft);
  EXPECT_EQ(b.state, VisitorLeft);
  EXPECT_EQ(stays.state, VisitorBrowsing);
  EXPECT_EQ(a.leftTime, ServiceTime::FromServiceCount(1700000000));
  // This visitor had left before, so the packet neither sets a leaving time nor lists it in the
  // callback.
  EXPECT_TRUE(gone.leftTime.IsNull());
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&b});  // b still has unread messages
  ASSERT_EQ(window.Codes(), std::vector<int>{CbcVisitorLeft});
  EXPECT_EQ(window.callbacks[0].left, (VisitorList{&a, &b}));

  window.callbacks.clear();
  Feed(VisitorsLeft{.vids = "v99"});
  // Even when nobody matches, the window is called, with an empty list; a receiver must not count
  // on a first entry.
  ASSERT_EQ(window.Codes(), std::vector<int>{CbcVisitorLeft});
  EXPECT_TRUE(window.callbacks[0].left.empty());
}

TEST_F(Handlers, LeavingNamesByAnyOccurrenceWhateverTheListLength) {
  // A short list is scanned, a long one is looked up piece by piece: both name the same visitors.
  for (int padding : {0, 200}) {
    SCOPED_TRACE(padding);
    ClearVisitors(*client);
    window.callbacks.clear();
    Visitor& whole = AddVisitor("v22", VisitorBrowsing);
    Visitor& inside = AddVisitor("v2", VisitorBrowsing);
    Visitor& twin = AddVisitor("v22", VisitorChatEnded);
    Visitor& other = AddVisitor("v3", VisitorBrowsing);
    for (int i = 0; i < padding; ++i) AddVisitor("p" + std::to_string(i), VisitorBrowsing);
    // Names match wherever they occur in the text: v2 is found inside "v22" and leaves too, while
    // v3 occurs nowhere. Both records with the vid v22 are taken. Sent as raw fields, this is the
    // packet that VisitorsLeft builds elsewhere.
    Feed(110, {"v22,v9", "1700000000"});
    EXPECT_EQ(whole.state, VisitorLeft);
    EXPECT_EQ(inside.state, VisitorLeft);
    EXPECT_EQ(twin.state, VisitorLeft);
    EXPECT_EQ(other.state, VisitorBrowsing);
    ASSERT_EQ(window.callbacks.size(), 1u);
    // The two ways of searching may name the visitors in a different order, so both lists are
    // sorted before they are compared.
    VisitorList left = window.callbacks[0].left;
    std::sort(left.begin(), left.end());
    VisitorList expected{&whole, &inside, &twin};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
}

TEST_F(Handlers, DeletedAndPrunedVisitorsLeaveEveryList) {
  Visitor& a = AddVisitor("a", VisitorChatMine);
  Visitor& b = AddVisitor("b", VisitorChatMine);
  Visitor& a2 = AddVisitor("a", VisitorBrowsing);
  Visitor& c = AddVisitor("c", VisitorBrowsing);
  // These times lie on either side of the cutoff of 500 used below: b falls under it, a2 and c do
  // not, and a is deleted before the pruning.
  a.firstSeen = b.firstSeen = ServiceTime::FromServiceCount(100);
  a2.firstSeen = c.firstSeen = ServiceTime::FromServiceCount(900);
  SetUnread(*client, {&a, &b});
  SetCurrent(*client, &b);

  // Deletion goes by record, not by vid, so the second visitor called "a" stays.
  client->DeleteVisitor(&a);
  EXPECT_EQ(client->VisitorByVid("a"), &a2);  // the next visitor of the vid answers to it
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&b});
  EXPECT_EQ(client->Visitors().size(), 3u);
  // The reference serves only for its address here. The method has to look the pointer up among
  // its own visitors before reading anything through it.
  client->DeleteVisitor(&a);  // no longer the Client's: nothing happens
  EXPECT_EQ(client->Visitors().size(), 3u);

  std::vector<std::string> released;
  const int64_t cutoff = ServiceTime::FromServiceCount(500).seconds;
  // The first function chooses who goes; the second is called for each one chosen while the record
  // can still be read, as the copy of its vid needs.
  client->PruneVisitors([cutoff](const Visitor& v) { return v.firstSeen.seconds < cutoff; },
                        [&](const Visitor& v) { released.push_back(v.vid); });
  EXPECT_EQ(released, std::vector<std::string>{"b"});
  EXPECT_EQ(client->Visitors(), (VisitorList{&a2, &c}));
  // Pruning b also removes it from the unread list and as current visitor; otherwise both would
  // point to a record that is gone.
  EXPECT_TRUE(client->UnreadVisitors().empty());
  EXPECT_EQ(client->CurrentVisitor(), nullptr);
  EXPECT_EQ(client->VisitorByVid("b"), nullptr);
  // A packet for a deleted vid finds nobody.
  window.callbacks.clear();
  Feed(107, {"b", "1700000500", "http://s/x", "x"});
  EXPECT_TRUE(window.callbacks.empty());
}

TEST_F(Handlers, DepartedBeyondTheCapGoOldestFirstExceptWhatIsStillInUse) {
  int64_t now = 1700000000;
  client->SetUtcClock([&now] { return now; });
  const ServiceTime longAgo = ServiceTime::FromServiceCount(now - (Client::kDepartedMinutes + 1) * 60);
  auto departed = [&](const std::string& vid, ServiceTime left = {}) -> Visitor& {
    Visitor& v = AddVisitor(vid, VisitorLeft);
    v.leftTime = left.IsNull() ? longAgo : left;
    return v;
  };
  // Every visitor the rule must keep stands before the first it may take.
  departed("recent", ServiceTime::FromServiceCount(now - (Client::kDepartedMinutes - 1) * 60));
  departed("open").AddChat(2);
  departed("unread").unreadCount = 2;
  SetCurrent(*client, &departed("current"));
  const Visitor& shown = departed("shown");
  AddVisitor("here", VisitorBrowsing);
  departed("ended").AddChat(2).endTime = longAgo;
  Visitor& unreadOld =
      departed("unreadOld", ServiceTime::FromServiceCount(now - (Client::kUnreadDepartedMinutes + 1) * 60));
  AddUnread(*client, &unreadOld);
  for (size_t i = 0; i < Client::kKeptDeparted; ++i) departed("d" + std::to_string(i));
  Visitor& back = AddVisitor("d0", VisitorBrowsing);  // a second entry of a vid that returned

  std::vector<std::string> released;
  auto prune = [&] {
    client->PruneDeparted([&](const Visitor& v) { return &v == &shown; },
                          [&](const Visitor& v) { released.push_back(v.vid); });
  };
  prune();
  EXPECT_EQ(released, (std::vector<std::string>{"ended", "unreadOld", "d0", "d1", "d2", "d3", "d4"}));
  EXPECT_TRUE(client->UnreadVisitors().empty());
  EXPECT_EQ(client->Visitors().size(), Client::kKeptDeparted + 2);
  for (const char* kept : {"recent", "open", "unread", "current", "shown", "here", "d5"})
    EXPECT_NE(client->VisitorByVid(kept), nullptr) << kept;
  EXPECT_EQ(client->VisitorByVid("d1"), nullptr);
  EXPECT_EQ(client->VisitorByVid("d0"), &back);
  EXPECT_TRUE(client->HasVisitor(&back));

  // The list is looked at once a minute, however often a window asks.
  released.clear();
  departed("later1");
  departed("later2");
  now += 59;
  prune();
  EXPECT_TRUE(released.empty());
  now += 1;
  prune();
  EXPECT_EQ(released, (std::vector<std::string>{"d5", "d6"}));
  window.callbacks.clear();
  Feed(107, {"d5", "1700000500", "http://s/x", "x"});
  EXPECT_TRUE(window.callbacks.empty());
}

TEST_F(Handlers, EveryReceiverSeesTheLeftVisitors) {
  Visitor& gone = AddVisitor("v1", VisitorBrowsing);
  RecordingWindow second;
  client->RegisterWindow(&second);
  Feed(VisitorsLeft{.vids = "v1", .time = "1"});
  ASSERT_EQ(window.callbacks.size(), 1u);
  ASSERT_EQ(second.callbacks.size(), 1u);
  EXPECT_EQ(window.callbacks[0].left, VisitorList{&gone});
  EXPECT_EQ(second.callbacks[0].left, VisitorList{&gone});
  client->UnregisterWindow(&second);
}

TEST_F(Handlers, ChatRequestAndInvitation) {
  Visitor& caller = AddVisitor("c", VisitorBrowsing);
  caller.guestname = "old";
  caller.guestid = "old";
  Feed(ChatRequest{.vid = "c", .sessionid = "sess-c", .rid = "rid-c", .callInfo = "来自首页"});
  EXPECT_EQ(caller.state, VisitorCalling);
  EXPECT_EQ(caller.guestname, "old");  // an empty name keeps the old one
  EXPECT_EQ(caller.guestid, "");       // the id is taken even when empty
  ASSERT_NE(caller.CurrentChat(), nullptr);
  EXPECT_EQ(caller.CurrentChat()->kind, 1);
  EXPECT_EQ(caller.CurrentChat()->sessionid, "sess-c");
  EXPECT_EQ(caller.CurrentChat()->rid, "rid-c");
  EXPECT_EQ(caller.CurrentChat()->callInfo, "来自首页");
  EXPECT_EQ(client->WaitingCalls(), 1);
  EXPECT_EQ(caller.callNumber, "1");

  Visitor& invited = AddVisitor("i", VisitorBrowsing);
  Feed(Invitation{.vid = "i", .sessionid = "sess-i", .rid = "rid-i", .opid = "9", .opname = "小李"});
  EXPECT_EQ(invited.state, VisitorInvited);
  ASSERT_NE(invited.CurrentChat(), nullptr);
  EXPECT_EQ(invited.Chats().size(), 1u);
  EXPECT_EQ(invited.CurrentChat()->kind, 0);
  EXPECT_EQ(invited.CurrentChat()->rid, "rid-i");
  EXPECT_EQ(invited.CurrentChat()->opid, "9");
  EXPECT_EQ(invited.CurrentChat()->opname, "小李");
  EXPECT_EQ(client->WaitingCalls(), 1);

  // An invitation of a visitor with a chat overwrites that chat.
  Feed(Invitation{.vid = "c", .sessionid = "sess-2", .rid = "rid-2", .opid = "9", .opname = "小李"});
  EXPECT_EQ(caller.Chats().size(), 1u);
  EXPECT_EQ(caller.CurrentChat()->kind, 0);
  EXPECT_EQ(caller.CurrentChat()->rid, "rid-2");
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcVisitorCall, CbcVisitorCall, CbcVisitorCall}));
}

// Only a hand-over is news: the console's own invitation comes back naming this operator too.
TEST_F(Handlers, InvitationsSentHereAreNotHandOvers) {
  int64_t now = 1700000000;
  client->SetUtcClock([&now] { return now; });
  Visitor& own = AddVisitor("own", VisitorBrowsing);
  Visitor& handed = AddVisitor("handed", VisitorBrowsing);
  Visitor& theirs = AddVisitor("theirs", VisitorBrowsing);
  Visitor& stale = AddVisitor("stale", VisitorBrowsing);
  client->InviteChat(own);
  client->InviteChat(theirs);
  client->InviteChat(stale);
  Feed(Invitation{.vid = "own", .sessionid = "s1", .rid = "r1", .opid = "7", .opname = "小王"});
  Feed(Invitation{.vid = "handed", .sessionid = "s2", .rid = "r2", .opid = "7", .opname = "小王"});
  Feed(Invitation{.vid = "theirs", .sessionid = "s3", .rid = "r3", .opid = "9", .opname = "小李"});
  now += 600;  // a request the service never confirmed silences nothing later
  Feed(Invitation{.vid = "stale", .sessionid = "s4", .rid = "r4", .opid = "7", .opname = "小王"});
  EXPECT_FALSE(client->IsHandedToMe(own));
  EXPECT_TRUE(client->IsHandedToMe(handed));
  EXPECT_FALSE(client->IsHandedToMe(theirs));
  EXPECT_TRUE(client->IsHandedToMe(stale));
  // Each invitation sent is matched once: the next call for the same visitor is a colleague's.
  Feed(Invitation{.vid = "own", .sessionid = "s5", .rid = "r5", .opid = "7", .opname = "小王"});
  EXPECT_TRUE(client->IsHandedToMe(own));
}

TEST_F(Handlers, WithdrawnRequestAndAChatNobodyAskedFor) {
  Visitor& browsing = AddVisitor("x", VisitorBrowsing);
  Visitor& caller = AddVisitor("c", VisitorBrowsing);
  Feed(ChatRequest{.vid = "c", .sessionid = "sess-c", .rid = "rid-c"});
  caller.typingText = "t";
  // Neither an empty key nor another visitor's key ends this request.
  Feed(RequestWithdrawn{.time = "1700000001"});
  Feed(RequestWithdrawn{.sessionid = "other", .time = "1700000001"});
  EXPECT_EQ(caller.state, VisitorCalling);
  Feed(RequestWithdrawn{.sessionid = "sess-c", .time = "1700000001"});
  EXPECT_EQ(caller.state, VisitorChatEnded);
  EXPECT_EQ(caller.CurrentChat()->endTime, ServiceTime::FromServiceCount(1700000001));
  EXPECT_TRUE(caller.typingText.empty());
  EXPECT_EQ(client->WaitingCalls(), 0);
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcVisitorCall, CbcVisitorEndCall}));

  Feed(ChatStart{
      .vid = "x", .time = "1700000002", .rid = "rid", .opid = "9", .oplogin = "kf9", .opname = "小李"});
  // A chat that was never a request leaves nobody waiting, and the count never goes below none.
  EXPECT_EQ(client->WaitingCalls(), 0);
  EXPECT_EQ(browsing.state, VisitorChatOthers);
}

TEST_F(Handlers, WaitingCallsFollowEveryChangeOfState) {
  AddVisitor("a", VisitorBrowsing);
  AddVisitor("b", VisitorBrowsing);
  Visitor& c = AddVisitor("c", VisitorBrowsing);
  AddVisitor("planted", VisitorCalling);
  // The planted visitor got its state without any packet and is counted all the same: WaitingCalls
  // follows the states of the visitors, whereas PendingCalls is a running counter moved by
  // packets.
  EXPECT_EQ(client->WaitingCalls(), 1);
  Feed(ChatRequest{.vid = "a", .sessionid = "sa", .rid = "ra"});
  Feed(ChatRequest{.vid = "b", .sessionid = "sb", .rid = "rb"});
  Feed(ChatRequest{.vid = "c", .sessionid = "sc", .rid = "rc"});
  EXPECT_EQ(client->WaitingCalls(), 4);
  Feed(ChatRequest{.vid = "c", .sessionid = "sc2", .rid = "rc2"});  // asked again: still one visitor
  EXPECT_EQ(client->WaitingCalls(), 4);
  Feed(ChatStart{.vid = "a", .time = "1700000002", .rid = "ra", .opid = "9"});
  Feed(RequestWithdrawn{.sessionid = "sb", .time = "1700000003"});
  EXPECT_EQ(client->VisitorByVid("b")->state, VisitorChatEnded);
  Feed(VisitorsLeft{.vids = "planted", .time = "1700000004"});
  // From 4, a goes into a chat, b's request is withdrawn and the planted visitor leaves; only c
  // still waits.
  EXPECT_EQ(client->WaitingCalls(), 1);
  client->DeleteVisitor(&c);
  EXPECT_EQ(client->WaitingCalls(), 0);
  // d waits for a call until the full list below shows the same vid as merely browsing, which must
  // bring the number back to 0.
  AddVisitor("d", VisitorCalling);
  Feed(FullVisitorList{.xml = "<list>" + VisitorElement("d", "1700000000") + "</list>"});
  EXPECT_EQ(client->WaitingCalls(), 0);
}

TEST_F(Handlers, ChatForAnUnknownVisitorIsInsertedAtTheFront) {
  AddVisitor("a", VisitorBrowsing);
  client->SetPopupNewChat(true);
  Feed(ChatStart{.vid = "new",
                 .rid = "rid",
                 .opid = "7",
                 .oplogin = "kf01",
                 .opname = "小王",
                 .ip = "3.3.3.3",
                 .region = "杭州",
                 .pageUrl = "http://s/p",
                 .referUrl = "http://ref",
                 .keyname = "so",
                 .keyvalue = "kw",
                 .guestid = "g1",
                 .guestname = "张三",
                 .pageTitle = "页",
                 .guestextra = "ge"});
  ASSERT_EQ(client->Visitors().size(), 2u);
  const Visitor& v = *client->Visitors()[0];
  EXPECT_EQ(v.vid, "new");
  EXPECT_EQ(v.ip, "3.3.3.3");
  EXPECT_EQ(v.pageTitle, "页");
  EXPECT_EQ(v.pages.size(), 1u);
  EXPECT_EQ(v.guestname, "张三");
  EXPECT_EQ(v.guestextra, "ge");
  EXPECT_EQ(v.state, VisitorChatMine);
  EXPECT_TRUE(v.isMine);
  ASSERT_NE(v.CurrentChat(), nullptr);
  EXPECT_EQ(v.CurrentChat()->kind, 2);
  EXPECT_EQ(v.CurrentChat()->rid, "rid");
  EXPECT_EQ(v.CurrentChat()->chatStartTime, ServiceTime::FromServiceCount(1700000000));
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&v});
  EXPECT_EQ(window.callbacks.back().visitor, &v);
}

TEST_F(Handlers, ChatAttachesToTheRequestAndTakesGuestOnlyWhenNamed) {
  Visitor& caller = AddVisitor("c", VisitorBrowsing);
  caller.guestid = "keep";
  caller.guestname = "Keep";
  Feed(ChatRequest{.vid = "c", .sessionid = "sess-c", .guestid = "keep", .rid = "rid-c"});
  Feed(ChatStart{.vid = "c",
                 .time = "1700000005",
                 .rid = "rid-c",
                 .opid = "7",
                 .oplogin = "kf01",
                 .opname = "小王",
                 .guestid = "0",
                 .guestname = "Zero"});
  EXPECT_EQ(caller.Chats().size(), 1u);
  EXPECT_EQ(caller.CurrentChat()->sessionid, "sess-c");  // the request's key stays for later matches
  EXPECT_EQ(caller.CurrentChat()->chatStartTime, ServiceTime::FromServiceCount(1700000005));
  EXPECT_EQ(caller.guestname, "Keep");
  EXPECT_EQ(client->WaitingCalls(), 0);
  // popupNewChat is off: nothing goes on the unread list.
  EXPECT_TRUE(client->UnreadVisitors().empty());
}

TEST_F(Handlers, TakenRequestOpensWithItsQuestion) {
  Visitor& asked = AddVisitor("q", VisitorBrowsing);
  Feed(ChatRequest{
      .vid = "q", .sessionid = "s", .rid = "r", .time = "1700000000", .callInfo = "<b>价格</b>?"});
  Feed(ChatStart{.vid = "q", .rid = "r", .opid = "7", .oplogin = "kf01", .opname = "小王"});
  ASSERT_EQ(asked.CurrentChat()->transcript.size(), 1u);
  // Marked as the request's question, escaped, at the time it was asked; nothing of it was sent.
  EXPECT_EQ(asked.CurrentChat()->transcript[0],
            "<div class='outMsg askMsg'><div class='titleTag'><span class='nameTag'>访客[1.2.3.4]</span>"
            "咨询：<span class='createTime'>(2023-11-15 06:13:20)</span></div>"
            "<div class='msg'>&lt;b&gt;价格&lt;/b&gt;?</div></div>");
  EXPECT_TRUE(net->sent.empty());

  // A request without a question, and a running chat the service reports again, add no line.
  Visitor& silent = AddVisitor("s", VisitorBrowsing);
  Feed(ChatRequest{.vid = "s", .sessionid = "s2", .rid = "r2"});
  Feed(ChatStart{.vid = "s", .rid = "r2", .opid = "7", .oplogin = "kf01", .opname = "小王"});
  EXPECT_TRUE(silent.CurrentChat()->transcript.empty());
  Feed(ChatStart{.vid = "q", .rid = "r", .opid = "7", .oplogin = "kf01", .opname = "小王"});
  EXPECT_EQ(asked.CurrentChat()->transcript.size(), 1u);
}

TEST_F(Handlers, ChatWithAnotherOperatorLeavesUnreadAlone) {
  client->SetPopupNewChat(true);
  Visitor& v = AddVisitor("c", VisitorBrowsing);
  Feed(ChatStart{.vid = "c", .rid = "rid", .opid = "9", .oplogin = "kf9", .opname = "小李"});
  EXPECT_EQ(v.state, VisitorChatOthers);
  EXPECT_FALSE(v.isMine);
  EXPECT_TRUE(client->UnreadVisitors().empty());
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorChat});
}

TEST_F(Handlers, TransferToAndFromThisOperator) {
  Visitor& in = AddChatting("in", VisitorChatOthers, "9");
  test::SetCurrent(*client, &in);
  Feed(ChatTransfer{.vid = "in",
                    .rid = "rid-in",
                    .opid = "7",
                    .oplogin = "kf01",
                    .opname = "小王",
                    .transcript = "<b>a</b>\r\n<script>x()</script>b"});
  EXPECT_EQ(in.state, VisitorChatMine);
  EXPECT_TRUE(in.isMine);
  EXPECT_EQ(in.unreadCount, 1);
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&in});  // even as the current visitor
  ASSERT_EQ(in.CurrentChat()->transcript.size(), 2u);
  EXPECT_EQ(in.CurrentChat()->transcript[0], "<b>a</b>");
  EXPECT_EQ(in.CurrentChat()->transcript[1].find("script"), std::string::npos);
  EXPECT_EQ(in.CurrentChat()->opid, "7");

  Visitor& out = AddChatting("out", VisitorChatMine);
  out.CurrentChat()->transcript = {"mine"};
  Feed(ChatTransfer{.vid = "out",
                    .rid = "rid-out",
                    .opid = "9",
                    .oplogin = "kf9",
                    .opname = "小李",
                    .transcript = "x\ny\nz"});
  EXPECT_EQ(out.state, VisitorChatOthers);
  EXPECT_FALSE(out.isMine);
  EXPECT_EQ(out.CurrentChat()->transcript, (std::vector<std::string>{"x", "y", "z"}));

  Visitor& third = AddChatting("third", VisitorChatOthers, "8");
  third.CurrentChat()->transcript = {"kept"};
  Feed(ChatTransfer{
      .vid = "third", .rid = "rid", .opid = "9", .oplogin = "kf9", .opname = "小李", .transcript = "new"});
  EXPECT_EQ(third.state, VisitorChatOthers);
  EXPECT_EQ(third.CurrentChat()->transcript, std::vector<std::string>{"kept"});
  EXPECT_EQ(client->WaitingCalls(), 0);
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcVisitorChat, CbcVisitorChat, CbcVisitorChat}));
}

TEST_F(Handlers, MessagesReachOnlyVisitorsChattingWithThisOperator) {
  AddChatting("v", VisitorChatOthers, "9");
  Visitor& mine = AddChatting("v", VisitorChatMine);
  Visitor& current = AddChatting("cur", VisitorChatMine);
  SetCurrent(*client, &current);

  Feed(VisitorMessage{.vid = "v", .escape = true, .msg = "<b>你好</b> & 1"});
  ASSERT_EQ(mine.CurrentChat()->transcript.size(), 1u);
  // Escaped once, by the packet: the operator reads what the visitor typed.
  EXPECT_NE(mine.CurrentChat()->transcript[0].find("<div class='msg'>&lt;b&gt;你好&lt;/b&gt; &amp; 1</div>"),
            std::string::npos);
  EXPECT_EQ(mine.CurrentChat()->transcript[0].find("&amp;lt;"), std::string::npos);
  EXPECT_NE(mine.CurrentChat()->transcript[0].find("<span class='nameTag'> [北京]</span>"),
            std::string::npos);
  EXPECT_EQ(mine.guestname, " ");
  EXPECT_EQ(mine.unreadCount, 1);
  EXPECT_EQ(client->UnreadVisitors(), VisitorList{&mine});

  Feed(VisitorMessage{.vid = "v", .msg = "a<b"});
  EXPECT_NE(mine.CurrentChat()->transcript[1].find("<div class='msg'>a&lt;b</div>"), std::string::npos);
  EXPECT_EQ(mine.unreadCount, 2);
  EXPECT_EQ(client->UnreadVisitors().size(), 1u);

  Feed(VisitorMessage{.vid = "cur", .msg = "hi"});
  EXPECT_EQ(current.unreadCount, 1);
  EXPECT_EQ(client->UnreadVisitors().size(), 1u);

  Feed(VisitorMessage{.vid = "nobody", .msg = "x"});
  Feed(TypingPreview{.vid = "nobody", .text = "typing"});
  Feed(TypingPreview{.vid = "v", .text = "打字中"});
  EXPECT_EQ(mine.typingText, "打字中");
  EXPECT_EQ(window.Codes(),
            (std::vector<int>{CbcVisitorMsg, CbcVisitorMsg, CbcVisitorMsg, CbcVisitorPreMsg}));
}

// The service's entries (here a transfer's transcript) and ours read on one clock, the service's, whatever
// this machine's zone: a chat's lines stay in order.
TEST_F(Handlers, TranscriptTimesFollowTheServiceClockInEveryZone) {
  const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool hadZone = std::getenv("TZ") != nullptr;
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    test::ClearVisitors(*client);
    client->SetUtcClock([] { return int64_t(1700000051); });  // 2023-11-15 06:14:11 in the service's zone
    AddChatting("t", VisitorChatOthers, "9");
    Feed(ChatTransfer{.vid = "t",
                      .rid = "rid-t",
                      .opid = "7",
                      .oplogin = "kf01",
                      .opname = "小王",
                      .transcript =
                          "<div class='outMsg'><div class='titleTag'><span class='nameTag'>访客</span>"
                          "说：<span class='createTime'>(2023-11-15 06:13:20)</span></div>"
                          "<div class='msg'>在吗</div></div>"});
    Feed(VisitorMessage{.vid = "t", .msg = "价格?"});
    const Visitor* v = client->VisitorByVid("t");
    ASSERT_EQ(v->CurrentChat()->transcript.size(), 2u);
    EXPECT_NE(v->CurrentChat()->transcript[1].find("(2023-11-15 06:14:11)"), std::string::npos)
        << v->CurrentChat()->transcript[1];
    EXPECT_EQ(TranscriptTime(1700000051), "2023-11-15 06:14:11");
    EXPECT_EQ(ServiceTime::FromServiceCount(1700000000).Format(), "2023-11-15 06:13:20");
    const std::string now = TranscriptTimeNow();
    const std::string before = TranscriptTime(std::time(nullptr) - 2);
    const std::string after = TranscriptTime(std::time(nullptr) + 2);
    EXPECT_TRUE(before <= now && now <= after) << now;
  }
  if (hadZone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(Handlers, EscapedFileOfferStaysText) {
  Visitor& mine = AddChatting("v", VisitorChatMine);
  Feed(VisitorMessage{.vid = "v", .escape = true, .msg = "请接收文件<a href='x'>f</a>"});
  ASSERT_EQ(mine.CurrentChat()->transcript.size(), 1u);
  EXPECT_EQ(mine.CurrentChat()->transcript[0].find("<a "), std::string::npos);
  EXPECT_NE(mine.CurrentChat()->transcript[0].find("请接收文件&lt;a"), std::string::npos);
}

TEST_F(Handlers, ChatEnd) {
  AddVisitor("v", VisitorBrowsing);
  Visitor& v = AddChatting("v", VisitorChatMine);
  v.typingText = "t";
  test::SetUnread(*client, {&v});
  Feed(ChatEnd{.vid = "v"});
  EXPECT_EQ(v.state, VisitorChatEnded);
  EXPECT_EQ(v.CurrentChat()->endTime, ServiceTime::FromServiceCount(1700000000));
  EXPECT_TRUE(v.typingText.empty());
  EXPECT_TRUE(client->UnreadVisitors().empty());
  Feed(ChatEnd{.vid = "v"});  // already ended: nothing
  EXPECT_EQ(window.Codes(), std::vector<int>{CbcVisitorEndChat});
}

TEST_F(Handlers, GuestNamesByGuestIdOrVid) {
  Visitor& named = AddVisitor("a", VisitorBrowsing);
  named.guestid = "g1";
  Visitor& byVid = AddVisitor("g1", VisitorBrowsing);
  Visitor& other = AddVisitor("b", VisitorBrowsing);
  // The id is compared with the guest id and with the vid, so two visitors take the name. The one
  // found by vid had no guest id and receives it as well.
  Feed(GuestName{.guestid = "g1", .guestname = "王先生"});
  EXPECT_EQ(named.guestname, "王先生");
  EXPECT_EQ(byVid.guestid, "g1");
  EXPECT_EQ(byVid.guestname, "王先生");
  EXPECT_EQ(other.guestname, "");
  // Each visitor that was renamed gets its own callback, in list order.
  ASSERT_EQ(window.callbacks.size(), 2u);
  EXPECT_EQ(window.callbacks[0].visitor, &named);
  EXPECT_EQ(window.callbacks[1].visitor, &byVid);
  // An empty id names nobody, though unnamed visitors have an empty id too.
  Feed(GuestName{.guestname = "everyone"});
  EXPECT_EQ(other.guestname, "");
  EXPECT_EQ(window.callbacks.size(), 2u);
}

TEST_F(Handlers, SearchWordAndChatContentAndCounters) {
  Visitor& v = AddChatting("v", VisitorChatOthers, "9");
  v.CurrentChat()->sessionid = "s1";
  v.typingText = "t";
  Feed(SearchWords{.vid = "v", .searchword = "新词"});
  EXPECT_EQ(v.keyvalue, "新词");
  Feed(ChatContent{.sessionid = "s1", .transcript = "a%20b+c%0Asecond"});
  EXPECT_EQ(v.CurrentChat()->transcript, (std::vector<std::string>{"a b c", "second"}));
  EXPECT_TRUE(v.typingText.empty());
  Feed(ChatContent{.sessionid = "other", .transcript = "x"});
  Feed(LeaveMessageCount{.count = 12});
  EXPECT_EQ(client->LeaveMsgCount(), 12);
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcVisitorInfo, CbcVisitorChatContent, CbcLeaveMsgCount}));
}

TEST_F(Handlers, ChatContentEscapesFollowTheSessionCodePage) {
  // 你好 as GB18030 bytes and as UTF-8 bytes.
  struct Case {
    bool utf8;
    const char* escaped;
  } cases[] = {{false, "%C4%E3%BA%C3"}, {true, "%E4%BD%A0%E5%A5%BD"}};
  for (const auto& c : cases) {
    Visitor& v = AddChatting(c.utf8 ? "u" : "g", VisitorChatOthers, "9");
    v.CurrentChat()->sessionid = c.utf8 ? "su" : "sg";
    ClientModelAccess::Utf8(*client) = c.utf8;
    Feed(ChatContent{.sessionid = v.CurrentChat()->sessionid, .transcript = c.escaped});
    EXPECT_EQ(v.CurrentChat()->transcript, std::vector<std::string>{"你好"}) << c.escaped;
  }
  // A UTF-8 session that gets bytes which are not UTF-8 keeps no broken text.
  Visitor& odd = AddChatting("odd", VisitorChatOthers, "9");
  odd.CurrentChat()->sessionid = "so";
  Feed(ChatContent{.sessionid = "so", .transcript = "%C4%E3"});
  EXPECT_EQ(odd.CurrentChat()->transcript, std::vector<std::string>{"你"});
}

TEST_F(Handlers, QuickReplySynchronisation) {
  Feed(FaqAddress{.url = "/faq/new.xml"});
  EXPECT_EQ(client->CurrentUser().faqUrl, "/faq/new.xml");
  // Taking the packet out empties the queue, so the check after the empty address proves that it
  // sends no download of its own.
  auto download = net->TakeFirst();
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->code, 503);
  Feed(FaqAddress{});
  EXPECT_TRUE(net->sent.empty());

  auto request = std::make_unique<OutFAQFromUrlPacket>("/faq/new.xml", "/tmp/elsewhere.xml");
  // The request travels back inside the answer. Here the download failed, so its file is not
  // announced to the window.
  Feed(std::make_unique<InDownFilePacket>(false, std::move(request)));
  EXPECT_TRUE(window.callbacks.empty());
  Feed(
      std::make_unique<InDownFilePacket>(true, std::make_unique<OutFAQFromUrlPacket>("/f", "/tmp/here.xml")));
  // On success the local path comes from the request that was answered, not from the address
  // stored with the user.
  EXPECT_EQ(client->CurrentUser().faqLocalPath, "/tmp/here.xml");
  Feed(123, {});
  EXPECT_EQ(window.Codes(), (std::vector<int>{CbcFAQDownloaded, CbcFAQUpOK}));
}

}  // namespace
}  // namespace velquor::test
