// Reply parsing against the cheapest possible pass over the same bytes (a memchr scan for frame starts).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/code_page.h"
#include "app/log.h"
#include "protocol/packet_parser.h"
#include "support/packets.h"

namespace {

using velquor::Utf8ToGb18030;

// One frame of a service reply, its text in GB18030 as the service sends it.
template <velquor::test::PacketBuilder B>
std::string GbFrame(const B& builder) {
  return velquor::test::ReplyFrame(B::kCode, Utf8ToGb18030(velquor::test::JoinItems(builder.Items())));
}

// About 1 MB as the service sends it: a full visitor list, then arrivals and chat messages, text in GB18030.
std::string MakeBody() {
  const char* regions[] = {"广东省深圳市", "北京市", "上海市", "浙江省杭州市", "四川省成都市"};
  const char* titles[] = {"首页 - 在线商城", "产品中心 | 智能手表", "联系我们", "售后服务与保修政策"};
  const char* messages[] = {"你好，请问这款手表支持防水吗？", "我想了解一下发货时间，今天下单什么时候能到？",
                            "<b>谢谢</b>，价格还能再优惠一点吗？我们公司想批量采购五十台。"};
  std::string xml = "<visitors>";
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    xml += "<v vid=\"v" + n + "\" t=\"1700000000\" x=\"\" ip=\"10.0." + std::to_string(i % 250) +
           ".7\" r=\"" + regions[i % 5] + "\" u=\"http://shop.example.cn/p/" + n + ".html\" ti=\"" +
           titles[i % 4] +
           "\" ref=\"http://www.baidu.com/s?wd=%E6%89%8B%E8%A1%A8\" kn=\"百度\" kv=\"智能手表 防水\" g=\"g" +
           n + "\" gn=\"访客" + n + "\" rid=\"\" oi=\"\" ol=\"\" on=\"\" ct=\"\" ge=\"\"/>";
  }
  xml += "</visitors>";
  std::string body = GbFrame(velquor::test::FullVisitorList{.xml = xml});
  for (int i = 0; body.size() < 1000000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0) {
      body += GbFrame(velquor::test::VisitorArrival{.vid = "v" + n,
                                                    .ip = "10.1.2.3",
                                                    .time = "1700000123",
                                                    .guestid = "g" + n,
                                                    .guestname = "访客" + n,
                                                    .region = regions[i % 5],
                                                    .pageTitle = titles[i % 4],
                                                    .pageUrl = "http://shop.example.cn/p/" + n,
                                                    .referUrl = "http://www.baidu.com/s?wd=watch",
                                                    .keyname = "百度",
                                                    .keyvalue = "智能手表"});
    } else {
      body += GbFrame(velquor::test::VisitorMessage{
          .vid = "v" + n, .time = "1700000456", .escape = i % 2 != 0, .msg = messages[i % 3]});
    }
  }
  return body;
}

const std::string& Body() {
  static const std::string body = MakeBody();
  return body;
}

// Every iteration frees and allocates the same two megabytes again. glibc would give them back to the kernel
// at each free and fault them in page by page at the next parse, which would then measure the kernel: the
// console meets a reply of that size once per login, not thousands of times a second.
const bool kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return true;
}();

void BM_PacketParser(benchmark::State& state) {
  const std::string& body = Body();
  size_t packets = 0;
  for (auto _ : state) {
    velquor::InPacketList list = velquor::PacketParser(body);
    packets = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PacketParser)->Unit(benchmark::kMillisecond);

// The same with a receiver on the diagnostic log, as in the running console (one line per frame).
void BM_PacketParserLogged(benchmark::State& state) {
  static size_t logged = 0;
  logged = 0;
  velquor::Log::SetSink([](velquor::LogKind, const std::string&, const std::string& text) {
    logged += text.size();
    benchmark::DoNotOptimize(text.data());
  });
  const std::string& body = Body();
  size_t packets = 0;
  for (auto _ : state) {
    velquor::InPacketList list = velquor::PacketParser(body);
    packets += list.size();
    benchmark::DoNotOptimize(list.data());
  }
  velquor::Log::SetSink(nullptr);
  // What the log grows by per packet without a trace: the figure that decides how fast it rotates.
  state.counters["log_bytes_per_packet"] =
      packets ? static_cast<double>(logged) / static_cast<double>(packets) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_PacketParserLogged)->Unit(benchmark::kMillisecond);

size_t MemchrScan(const std::string& body) {
  size_t frames = 0;
  const char* p = body.data();
  const char* end = p + body.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\x02', static_cast<size_t>(end - p)))) != nullptr) {
    ++frames;
    ++p;
  }
  return frames;
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) benchmark::DoNotOptimize(MemchrScan(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

// The parse against its anchor in one run (target: ratio_to_memchr <= 10): rounds of parses and of scans
// alternate, so that both meet the same machine.
void BM_PacketParserToMemchr(benchmark::State& state) {
  const std::string& body = Body();
  constexpr int kRound = 50;
  std::chrono::duration<double, std::micro> parse{}, scan{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i) {
      velquor::InPacketList list = velquor::PacketParser(body);
      benchmark::DoNotOptimize(list.data());
    }
    auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i) benchmark::DoNotOptimize(MemchrScan(body));
    auto stop = std::chrono::steady_clock::now();
    parse += middle - start;
    scan += stop - middle;
  }
  const double rounds = static_cast<double>(state.iterations()) * kRound;
  state.counters["us_parse"] = parse.count() / rounds;
  state.counters["us_memchr"] = scan.count() / rounds;
  state.counters["ratio_to_memchr"] = parse.count() / scan.count();
}
BENCHMARK(BM_PacketParserToMemchr)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
