// Loopback figures of the network engine: requests per second through the send worker, the latency from a
// push reply leaving the server to its batch reaching the main-thread hand-over, and how often the idle
// workers wake up (the reliable stand-in for idle CPU on a shared machine).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "net/net.h"
#include "support/packets.h"
#include "support/test_invoker.h"

namespace {

using Clock = std::chrono::steady_clock;

// A reply of a code the console does not know: carried and parsed, then dropped.
std::string Frame(const std::string& content) {
  return velquor::test::ReplyFrame(999, content);
}

struct Server {
  Server() {
    // Without it the server's split header and body writes meet delayed ACKs (40 ms a reply).
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

void BM_SendWorkerThroughput(benchmark::State& state) {
  Server s;
  s.server.Get("/c/a.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Frame("k"), "text/plain; charset=utf-8");
  });
  const int batch = static_cast<int>(state.range(0));
  long long total = 0;
  for (auto _ : state) {
    velquor::test::TestInvoker invoker;
    velquor::Net net(invoker);
    net.SetServerUrl(s.Url());
    std::atomic<int> got{0};
    net.SetOnPackets([&](velquor::InPacketList p) { got += static_cast<int>(p.size()); });
    net.Start();
    for (int i = 0; i < batch; ++i) net.Send(std::make_unique<velquor::OutKeepalivePacket>());
    while (got.load() < batch) invoker.Pump(5);
    total += batch;
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendWorkerThroughput)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PushToHandOverLatency(benchmark::State& state) {
  Server s;
  std::mutex m;
  std::condition_variable cv;
  int released = 0, served = 0;
  Clock::time_point sentAt;
  s.server.Get("/sub.php", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return released > served; });
    ++served;
    sentAt = Clock::now();
    res.set_content(Frame("p"), "text/plain; charset=utf-8");
  });
  velquor::test::TestInvoker invoker;
  velquor::NetSettings settings;
  settings.pushPauseMs = 0;
  velquor::Net net(invoker, settings);
  net.SetServerUrl(s.Url());
  std::vector<double> latencies;
  bool arrived = false;
  net.SetOnPackets([&](velquor::InPacketList) {
    std::lock_guard<std::mutex> lock(m);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
    arrived = true;
  });
  net.Start();
  net.StartPush();
  unsigned seed = 12345;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(m);
      arrived = false;
      ++released;
      cv.notify_all();
    }
    while (true) {
      invoker.Pump(1);
      std::lock_guard<std::mutex> lock(m);
      if (arrived) break;
    }
    // Spread the replies in time, as real events are, so that no phase of any worker's waits is favoured.
    seed = seed * 1103515245u + 12345u;
    std::this_thread::sleep_for(std::chrono::milliseconds((seed >> 16) % 100));
  }
  net.StopPush();
  {
    std::lock_guard<std::mutex> lock(m);
    released += 1000;
    cv.notify_all();
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  }
}
BENCHMARK(BM_PushToHandOverLatency)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Context switches (voluntary and not) of this process's threads whose names are in `names`: every time
// such a thread woke up, whichever wait it was in (the workers' own, or libcurl's inside an exchange).
long long ThreadSwitches(const std::set<std::string>& names) {
  long long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (!names.count(comm)) continue;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  closedir(dir);
  return total;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A logged-in console with nothing happening: every worker running, the push worker in a long poll the
// server holds, the keep-alive worker in its pause. Each iteration is one idle second.
void BM_IdleWorkerWakeUps(benchmark::State& state) {
  Server s;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  s.server.Get("/sub.php", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return release; });
    res.set_content("", "text/plain; charset=utf-8");
  });
  velquor::test::TestInvoker invoker;
  velquor::Net net(invoker);
  net.SetServerUrl(s.Url());
  net.SetOnPackets([](velquor::InPacketList) {});
  net.Start();
  net.StartPush();
  net.StartKeeplive();  // no requester: only the pace of the keep-alive is running
  std::this_thread::sleep_for(
      std::chrono::milliseconds(300));  // the long poll is open and every worker waits
  const std::set<std::string> names{"EventThread",    "SendThread", "SendFileThread",
                                    "DownFileThread", "PullThread", "PushThread"};
  long long switches = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    long long before = ThreadSwitches(names);
    double cpuBefore = ProcessCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpuBefore;
    switches += ThreadSwitches(names) - before;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }
  state.counters["wakeups_per_s"] = static_cast<double>(switches) / wall;
  // The whole bench process (the loopback server's threads included), so an upper bound for the workers.
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdleWorkerWakeUps)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
