// The session's hot paths: the full visitor list parsed into the model, and event packets dispatched
// through ProcessPackets against a model of many visitors.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/log.h"
#include "protocol/packet_parser.h"
#include "session/client.h"
#include "support/client_model.h"
#include "support/null_session_net.h"
#include "support/packets.h"

namespace velquor {
namespace {

// Every window of the console registers one observer; this one only looks at the events these benchmarks
// raise.
class CountingWindow : public ClientObserver {
 public:
  void OnVisitorList(const VisitorListEvent& e) override { Count(e); }
  void OnVisitorAdd(const VisitorAddEvent& e) override { Count(e); }
  void OnVisitorChangePage(const VisitorChangePageEvent& e) override { Count(e); }
  void OnVisitorCall(const VisitorCallEvent& e) override { Count(e); }
  void OnVisitorChat(const VisitorChatEvent& e) override { Count(e); }
  void OnVisitorEndChat(const VisitorEndChatEvent& e) override { Count(e); }
  void OnVisitorLeft(const VisitorLeftEvent& e) override { Count(e); }
  void OnVisitorPreMsg(const VisitorPreMsgEvent& e) override { Count(e); }
  void OnVisitorMsg(const VisitorMsgEvent& e) override { Count(e); }
  void OnVisitorInfo(const VisitorInfoEvent& e) override { Count(e); }
  int64_t count = 0;

 private:
  template <class Event>
  void Count(const Event&) {
    count += Event::kCode;
  }
};

// The offset keeps every id seven characters long up to i = 899,999: Vid(0) is "v100000" and
// Vid(49999) is "v149999". Events for a listed visitor must build their id here too, or they miss
// the rows of FullListXml.
std::string Vid(int i) {
  return "v" + std::to_string(100000 + i);
}

// Builds the list as one XML text with a `v` element per visitor. The bytes are UTF-8 although the
// declaration names GB2312, which is why the libxml2 anchor has to override the encoding.
std::string FullListXml(int visitors) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?><visitors>";
  for (int i = 0; i < visitors; ++i) {
    // Visitors 0, 20, 40 and so on get a chat record id and operator "7", the opid that Session
    // gives its user. MixedEvents relies on the same step of 20 to find a chatting visitor, so the
    // two must change together.
    const bool chatting = i % 20 == 0;
    xml += "<v vid=\"" + Vid(i) + "\" t=\"1700000000\" s=\"1\" ip=\"10.0." + std::to_string(i / 256) + "." +
           std::to_string(i % 256) + "\" r=\"广东省深圳市\" u=\"http://shop.example/products/item" +
           std::to_string(i) +
           ".html\" ti=\"商品详情 - 示例商店\" ref=\"http://www.search.example/s?wd=%E9%9E%8B\" kn=\"搜索\" "
           "kv=\"运动鞋\" gid=\"\" gn=\"\" rid=\"" +
           (chatting ? "r" + std::to_string(i) : std::string()) + "\" op=\"" + (chatting ? "7" : "") +
           "\" ol=\"kf01\" on=\"小王\" ct=\"1700000100\" ge=\"\"/>";
  }
  return xml + "</visitors>";
}

// Takes the receiver off the log, so that the timed loops do not pay for passing lines to one.
void Quiet() {
  Log::SetFile("");
  Log::SetSink(nullptr);
}

struct Session {
  Session() : client(std::make_unique<test::NullSessionNet>()) {
    test::EditUser(client).opid = "7";
    client.RegisterWindow(&window);
  }
  void Feed(InPacketPtr packet) {
    InPacketList list;
    list.push_back(std::move(packet));
    client.ProcessPackets(list);
  }
  Client client;
  CountingWindow window;
};

void BM_FullVisitorList(benchmark::State& state) {
  Quiet();
  const int visitors = static_cast<int>(state.range(0));
  const std::string xml = FullListXml(visitors);
  Session session;
  for (auto _ : state) {
    state.PauseTiming();
    InPacketList list;
    list.push_back(test::PacketOf(test::FullVisitorList{.xml = xml}));
    state.ResumeTiming();
    session.client.ProcessPackets(list);
    benchmark::DoNotOptimize(session.client.Visitors().front());
  }
  if (static_cast<int>(session.client.Visitors().size()) != visitors) state.SkipWithError("visitors lost");
  state.SetItemsProcessed(state.iterations() * visitors);
  state.counters["us_per_visitor"] = benchmark::Counter(
      static_cast<double>(state.iterations() * visitors),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.counters["xml_bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_FullVisitorList)->Arg(10000)->Unit(benchmark::kMillisecond);

// The anchor of the full list: a streaming libxml2 pass over the same bytes that reads every attribute of
// every element and builds nothing. The full list is measured against it in the same run.
void BM_XmlReaderAnchor(benchmark::State& state) {
  const int visitors = static_cast<int>(state.range(0));
  const std::string xml = FullListXml(visitors);
  size_t bytes = 0;
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "anchor.xml",
                                                 "UTF-8", XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    // Read returns 1 for each node, 0 at the end and -1 on a parse error, so either of the last
    // two ends the pass.
    while (xmlTextReaderRead(reader) == 1) {
      if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
      // From an element the first call moves to its first attribute; after the last one it returns
      // 0, and the next Read goes on from there.
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const xmlChar* value = xmlTextReaderConstValue(reader);
        // Measuring the length makes the pass touch every byte of the value.
        bytes += value ? xmlStrlen(value) : 0;
      }
    }
    xmlFreeTextReader(reader);
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["us_per_visitor"] = benchmark::Counter(
      static_cast<double>(state.iterations() * visitors),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_XmlReaderAnchor)->Arg(10000)->Unit(benchmark::kMillisecond);

// The full list against its anchor in one run (target: ratio_to_anchor <= 1.0 at 10,000 visitors): the two
// alternate, list by list, so that both meet the same machine.
void BM_FullVisitorListToAnchor(benchmark::State& state) {
  Quiet();
  const int visitors = static_cast<int>(state.range(0));
  const std::string xml = FullListXml(visitors);
  Session session;
  std::chrono::duration<double, std::milli> list{}, anchor{};
  size_t bytes = 0;
  for (auto _ : state) {
    InPacketList packets;
    packets.push_back(test::PacketOf(test::FullVisitorList{.xml = xml}));
    auto start = std::chrono::steady_clock::now();
    session.client.ProcessPackets(packets);
    auto middle = std::chrono::steady_clock::now();
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "anchor.xml",
                                                 "UTF-8", XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    while (xmlTextReaderRead(reader) == 1) {
      if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const xmlChar* value = xmlTextReaderConstValue(reader);
        bytes += value ? xmlStrlen(value) : 0;
      }
    }
    xmlFreeTextReader(reader);
    auto stop = std::chrono::steady_clock::now();
    list += middle - start;
    anchor += stop - middle;
  }
  benchmark::DoNotOptimize(bytes);
  if (static_cast<int>(session.client.Visitors().size()) != visitors) state.SkipWithError("visitors lost");
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_list"] = list.count() / n;
  state.counters["ms_anchor"] = anchor.count() / n;
  state.counters["ratio_to_anchor"] = list.count() / anchor.count();
}
BENCHMARK(BM_FullVisitorListToAnchor)->Arg(10000)->Iterations(30)->Unit(benchmark::kMillisecond);

// One hostile push reply as the main thread gets it: four arrivals whose page titles hold five million
// characters each and a departure naming 100,000 visitors, against a list of 1,000.
void BM_HugeReplyHandling(benchmark::State& state) {
  Quiet();
  const std::string xml = FullListXml(1000);
  const std::string title(5'000'000, 'T');
  std::string departed;
  // Gives "n0,n1,...,n99999,", 688,890 characters with a trailing comma. None of these ids is
  // listed, since the list uses "v" and the arrivals "huge", so every name is a miss.
  for (int i = 0; i < 100'000; ++i) departed += "n" + std::to_string(i) + ",";
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new session, because the packets change the list they are measured
    // against.
    Session session;
    session.Feed(test::PacketOf(test::FullVisitorList{.xml = xml}));
    InPacketList packets;
    for (int i = 0; i < 4; ++i)
      packets.push_back(test::PacketOf(test::VisitorArrival{.vid = "huge" + std::to_string(i),
                                                            .ip = "10.9.9.9",
                                                            .time = "1700000700",
                                                            .region = "浙江省",
                                                            .pageTitle = title,
                                                            .pageUrl = "http://shop.example/"}));
    packets.push_back(test::PacketOf(test::VisitorsLeft{.vids = departed, .time = "1700001100"}));
    state.ResumeTiming();
    session.client.ProcessPackets(packets);
    state.PauseTiming();
    // Frees the packets, with whatever they still hold of the long titles, while the clock is
    // stopped.
    packets.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HugeReplyHandling)->Unit(benchmark::kMillisecond);

// Heap bytes the model holds per visitor of a full list (each with one page-less record; one in twenty
// chatting with a chat record).
void BM_ModelMemoryPerVisitor(benchmark::State& state) {
  Quiet();
  const int visitors = static_cast<int>(state.range(0));
  const std::string xml = FullListXml(visitors);
  double perVisitor = 0;
  for (auto _ : state) {
    Session session;
    // The session exists before the first reading, so its fixed cost stays out of the difference.
    // Feed has dropped its packet list by the second reading, so the XML text it carried is not
    // charged to the model there.
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    session.Feed(test::PacketOf(test::FullVisitorList{.xml = xml}));
    const size_t after = mallinfo2().uordblks;
    // Growth of 8,000,000 bytes over 10,000 visitors would give 800. Each iteration overwrites the
    // value, so the last one is reported.
    perVisitor = static_cast<double>(after - before) / visitors;
  }
  state.counters["bytes_per_visitor"] = perVisitor;
}
BENCHMARK(BM_ModelMemoryPerVisitor)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A day's mix of events against `range(0)` visitors already listed: page changes, arrivals, typing previews
// and messages, chat requests and starts, chat ends, leavings and search words.
std::vector<InPacketPtr> MixedEvents(int visitors, int count) {
  std::vector<InPacketPtr> packets;
  packets.reserve(count);
  for (int i = 0; i < count; ++i) {
    // 7919 shares no factor with 1,000, 10,000 or 50,000, so the events jump about the list and
    // any run of `visitors` steps meets each index once: with 1,000 listed, i = 1 gives 919 and i
    // = 2 gives 838. The product fits an int up to i = 271,181, which bounds `count`; `visitors`
    // must not be zero.
    const int n = (i * 7919) % visitors;
    const std::string vid = Vid(n);
    // Rounds down to a multiple of 20, so the result never leaves the list: n = 919 gives 900.
    const std::string chatVid = Vid((n / 20) * 20);  // one of the visitors chatting with this operator
    switch (i % 10) {
      case 0:
      case 1:
        packets.push_back(
            test::PacketOf(test::PageChange{.vid = vid,
                                            .time = "1700000500",
                                            .pageUrl = "http://shop.example/next" + std::to_string(i),
                                            .pageTitle = "下一页"}));
        break;
      case 2:
        packets.push_back(
            test::PacketOf(test::VisitorMessage{.vid = chatVid,
                                                .time = "1700000600",
                                                .escape = true,
                                                .msg = "你好，请问这双鞋有42码吗？<b>谢谢</b>"}));
        break;
      case 3:
        packets.push_back(
            test::PacketOf(test::TypingPreview{.vid = chatVid, .time = "1700000600", .text = "正在输入……"}));
        break;
      case 4:
        // These ids start with "n" and so never clash with a listed visitor.
        packets.push_back(test::PacketOf(test::VisitorArrival{.vid = "n" + std::to_string(i),
                                                              .ip = "10.9.9.9",
                                                              .time = "1700000700",
                                                              .region = "浙江省杭州市",
                                                              .pageTitle = "首页",
                                                              .pageUrl = "http://shop.example/"}));
        break;
      case 5:
        packets.push_back(test::PacketOf(test::ChatRequest{.vid = vid,
                                                           .sessionid = "s" + std::to_string(i),
                                                           .rid = "rq" + std::to_string(i),
                                                           .time = "1700000800",
                                                           .callInfo = "来自首页"}));
        break;
      case 6:
        packets.push_back(test::PacketOf(test::ChatStart{.vid = vid,
                                                         .time = "1700000900",
                                                         .rid = "rq" + std::to_string(i),
                                                         .opid = "9",
                                                         .oplogin = "kf09",
                                                         .opname = "小李"}));
        break;
      case 7:
        // With a visitor count that is a multiple of ten, n ends in 3 here, so the chats the list
        // came with are not the ones ended and messages keep finding them.
        packets.push_back(test::PacketOf(test::ChatEnd{.vid = vid, .time = "1700001000"}));
        break;
      case 8:
        // Names the visitor that arrived four events earlier: i = 14 adds "n14" and i = 18 removes
        // it. The list therefore stays near its starting size however long the run is.
        packets.push_back(
            test::PacketOf(test::VisitorsLeft{.vids = "n" + std::to_string(i - 4), .time = "1700001100"}));
        break;
      default:
        packets.push_back(test::PacketOf(test::SearchWords{.vid = vid, .searchword = "跑步鞋"}));
        break;
    }
  }
  return packets;
}

void BM_MixedEvents(benchmark::State& state) {
  Quiet();
  const int visitors = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const std::string xml = FullListXml(visitors);
  for (auto _ : state) {
    state.PauseTiming();
    // Session and events are built anew with the clock stopped, since a run leaves the model
    // changed and the next must start from the same list.
    Session session;
    session.Feed(test::PacketOf(test::FullVisitorList{.xml = xml}));
    InPacketList packets = MixedEvents(visitors, count);
    state.ResumeTiming();
    session.client.ProcessPackets(packets);
    state.PauseTiming();
    benchmark::DoNotOptimize(session.window.count);
    packets.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["us_per_packet"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
// The first argument is the visitors listed, the second the events. Only the first varies, so a
// rise in us_per_packet from one row to the next shows a cost that grows with the list.
BENCHMARK(BM_MixedEvents)
    ->Args({1000, 100000})
    ->Args({10000, 100000})
    ->Args({50000, 100000})
    ->Unit(benchmark::kMillisecond);

// Microseconds per packet of the event mix against `visitors` listed visitors.
double EventCost(int visitors, int count) {
  Session session;
  session.Feed(test::PacketOf(test::FullVisitorList{.xml = FullListXml(visitors)}));
  InPacketList packets = MixedEvents(visitors, count);
  const auto start = std::chrono::steady_clock::now();
  session.client.ProcessPackets(packets);
  const auto stop = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(session.window.count);
  return std::chrono::duration<double, std::micro>(stop - start).count() / count;
}

// The cost of an event must not grow with the list: 50,000 visitors against 1,000, measured in the same
// run (target: ratio_50k_to_1k <= 2). The two sizes alternate so that both see the same machine.
void BM_EventCostScale(benchmark::State& state) {
  Quiet();
  const int count = 100000;
  double small = 0;
  double large = 0;
  for (auto _ : state) {
    small += EventCost(1000, count);
    large += EventCost(50000, count);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_packet_1k"] = small / n;
  state.counters["us_per_packet_50k"] = large / n;
  state.counters["ratio_50k_to_1k"] = large / small;
}
BENCHMARK(BM_EventCostScale)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquor

// Expands to main(), so this file cannot be linked with another that defines one.
BENCHMARK_MAIN();
