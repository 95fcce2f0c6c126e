// The time from a push reply leaving a loopback server to the window callback it causes, along the
// console's own road: the push worker, the inbound queue, the event worker, the Qt hand-over to the main
// thread, the session's packet handler and Notify.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "session/client.h"
#include "session/net_adapter.h"
#include "support/client_model.h"
#include "support/packets.h"
#include "ui/app/qt_main_thread_invoker.h"

namespace velquor {
namespace {

using Clock = std::chrono::steady_clock;

// Records when the callback of the awaited arrival comes and ends the main thread's wait.
class TimingWindow : public ClientObserver {
 public:
  void OnVisitorAdd(const VisitorAddEvent&) override {
    arrivedAt = Clock::now();
    arrived = true;
    if (loop) loop->quit();
  }
  Clock::time_point arrivedAt;
  bool arrived = false;
  QEventLoop* loop = nullptr;
};

void BM_PushReplyToWindowCallback(benchmark::State& state) {
  Log::SetFile("");
  Log::SetSink(nullptr);
  httplib::Server server;
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::mutex m;
  std::condition_variable cv;
  int released = 0, served = 0;
  bool stopping = false;
  Clock::time_point sentAt;
  server.Get("/sub.php", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    // Like the service, hold the poll until there is an event (bounded, then an empty reply).
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return released > served || stopping; }) ||
        stopping)
      return;
    ++served;
    const std::string vid = "v" + std::to_string(served);
    res.set_content(test::ReplyFrameOf(test::VisitorArrival{.vid = vid,
                                                            .ip = "10.9.9.9",
                                                            .time = "1700000700",
                                                            .region = "浙江省杭州市",
                                                            .pageTitle = "首页",
                                                            .pageUrl = "http://shop.example/"}),
                    "text/plain; charset=utf-8");
    sentAt = Clock::now();
  });
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  QtMainThreadInvoker invoker;
  NetSettings settings;
  // The pause between polls only spaces the requests; the road measured here does not include it.
  settings.pushPauseMs = 0;
  auto ownedNet = MakeSessionNet(invoker, settings);
  SessionNet* net = ownedNet.get();
  std::vector<double> latencies;
  {
    Client client(std::move(ownedNet));
    test::EditUser(client).opid = "7";
    TimingWindow window;
    client.RegisterWindow(&window);
    net->SetServerUrl("http://127.0.0.1:" + std::to_string(port));
    net->SetPushChannel("bench");
    net->Start();
    net->StartPush();
    unsigned seed = 12345;
    for (auto _ : state) {
      QEventLoop loop;
      window.arrived = false;
      window.loop = &loop;
      {
        std::lock_guard<std::mutex> lock(m);
        ++released;
        cv.notify_all();
      }
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      if (!window.arrived) loop.exec();
      window.loop = nullptr;
      if (!window.arrived) {
        state.SkipWithError("no callback within 5 s");
        break;
      }
      {
        std::lock_guard<std::mutex> lock(m);
        latencies.push_back(std::chrono::duration<double, std::milli>(window.arrivedAt - sentAt).count());
      }
      // Events come at any moment, not in step with any worker's waits.
      state.PauseTiming();
      seed = seed * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::milliseconds((seed >> 16) % 100));
      state.ResumeTiming();
    }
    net->StopPush();
    {
      std::lock_guard<std::mutex> lock(m);
      stopping = true;
      cv.notify_all();
    }
    client.UnregisterWindow(&window);
  }
  server.stop();
  serverThread.join();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PushReplyToWindowCallback)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velquor
