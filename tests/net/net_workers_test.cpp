#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/opened_file.h"
#include "app/text_utils.h"
#include "net/down_file_thread.h"
#include "net/http_client.h"
#include "net/net.h"
#include "net/push_thread.h"
#include "net/send_file_thread.h"
#include "net/send_thread.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"
#include "support/gzip_bytes.h"
#include "support/log_capture.h"
#include "support/raw_http_server.h"
#include "support/test_invoker.h"

namespace velquor {
namespace {

using test::RawConnection;
using test::RawHttpServer;
using test::RawRequest;

// Builds one packet in the wire format: 0x02, command, 0x05, content length in bytes, 0x05, "r",
// 0x05, content, 0x03. Frame("999", "a") therefore carries length 1, and several frames joined
// together make a reply holding several packets.
std::string Frame(const std::string& pcmd, const std::string& content) {
  return "\x02" + pcmd + "\x05" + std::to_string(content.size()) + "\x05" + "r" + "\x05" + content + "\x03";
}

// Keeps failures and retries short enough for a test run. The 50 ms retry wait is also measured:
// the failed download test expects at least 45 ms between two attempts.
NetSettings FastSettings() {
  NetSettings s;
  s.connectTimeoutMs = 2000;
  s.readTimeoutMs = 2000;
  s.retryWaitMs = 50;
  s.pushPauseMs = 20;
  return s;
}

// A started Net whose packets the test collects on its own thread.
struct Harness {
  // The server address and the packet handler are set before Start, so no worker runs without
  // them. The handler captures this, so a Harness has to stay at one address for as long as
  // packets can be delivered.
  explicit Harness(const std::string& serverUrl, NetSettings settings = FastSettings())
      : net(std::make_unique<Net>(invoker, settings)) {
    net->SetServerUrl(serverUrl);
    net->SetOnPackets([this](InPacketList batch) {
      for (auto& p : batch) packets.push_back(std::move(p));
    });
    net->Start();
  }
  // Pumps the invoker on the calling thread until at least n packets have been collected, so more
  // than n may be present on return. A false result means the time ran out.
  bool WaitForPackets(size_t n, int timeoutMs = 5000) {
    return invoker.PumpUntil([&] { return packets.size() >= n; }, timeoutMs);
  }
  // Declared before net because Net is constructed with it; members are destroyed in reverse
  // order, so the invoker outlives the workers that hand batches to it.
  test::TestInvoker invoker;
  std::unique_ptr<Net> net;
  InPacketList packets;
};

// Drops the query string: "/first?t=1" gives "/first". Without a '?' find returns npos and substr
// keeps the whole target.
std::string TargetPath(const RawRequest& r) {
  return r.target.substr(0, r.target.find('?'));
}

// The process id in the folder name keeps test runs going on at the same time apart. The mkdir
// result is ignored because every call after the first finds the folder already there. Tests in
// one process share the folder, so they need distinct file names.
std::string TempPath(const std::string& name) {
  std::string dir = TempDirectory() + "velquor_net_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir + "/" + name;
}

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the data is in the
// file before a test queues a packet naming it.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The file as a check opens it for an upload; nothing when it cannot be opened.
std::shared_ptr<const OpenedFile> Opened(const std::string& path) {
  FileProblem problem = FileProblem::None;
  return OpenedFile::Open(path, 10 * 1024 * 1024, problem);
}

// Checks that one slow request holds back those behind it, that one reply can yield several
// packets, and that an empty 200 reply turns into a timeout packet.
TEST(SendThread, SendsInOrderWithRetriesAndTurnsEmptyRepliesIntoTimeouts) {
  std::atomic<int> firstTries{0};
  RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
    std::string p = TargetPath(r);
    // The counter rises only for /first, thanks to the short circuit. Tries 1 and 2 get a 500; on
    // try 3 the test 3 < 3 fails and the next branch answers with a frame.
    if (p == "/first" && ++firstTries < 3)
      c.Send(RawHttpServer::Reply(500, {}, ""));
    else if (p == "/first")
      c.Send(RawHttpServer::Reply(200, {}, Frame("999", "a")));
    else if (p == "/second")
      c.Send(RawHttpServer::Reply(200, {}, Frame("999", "b") + Frame("999", "c") + Frame("999", "d")));
    else
      c.Send(RawHttpServer::Reply(200, {}, ""));
  });
  Harness h(server.Url());
  h.net->Send(std::make_unique<OutUrlPacket>("/first"));
  h.net->Send(std::make_unique<OutUrlPacket>("/second"));
  h.net->Send(std::make_unique<OutUrlPacket>("/empty"));
  // One packet from /first, three from /second and one timeout for /empty make five.
  ASSERT_TRUE(h.WaitForPackets(5));
  std::vector<std::string> seen;
  for (const RawRequest& r : server.Requests()) seen.push_back(TargetPath(r));
  // /second appears only after the third /first, so retries finish before the next packet is
  // taken. /empty appears once: an empty reply is not retried.
  EXPECT_EQ(seen, (std::vector<std::string>{"/first", "/first", "/first", "/second", "/empty"}));
  std::vector<std::string> contents;
  for (size_t i = 0; i < 4; ++i) contents.emplace_back(h.packets[i]->pcontent);
  EXPECT_EQ(contents, (std::vector<std::string>{"a", "b", "c", "d"}));
  auto* timeout = dynamic_cast<InTimeoutPacket*>(h.packets[4].get());
  ASSERT_NE(timeout, nullptr);
  ASSERT_NE(timeout->request, nullptr);
  EXPECT_EQ(timeout->request->path, "/empty");
}

TEST(SendThread, FailedPostBecomesTimeoutCarryingTheRequest) {
  int port = RawHttpServer::RefusedPort();
  Harness h("http://127.0.0.1:" + std::to_string(port));
  // The message is moved into Net below, so afterwards the test can reach it only through the
  // request pointer of the timeout packet.
  auto msg = std::make_unique<OutSendMsgPacket>("v1", "r1", "hello");
  msg->method = OutPacket::kPost;
  msg->attempts = 2;
  h.net->Send(std::move(msg));
  ASSERT_TRUE(h.WaitForPackets(1));
  auto* timeout = dynamic_cast<InTimeoutPacket*>(h.packets[0].get());
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->request->code, kRequestSendMsg);
}

TEST(SendThread, AnsweredRequestsWithAReceiptAreReportedAfterTheirPackets) {
  RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
    if (TargetPath(r) == "/taken")
      c.Send(RawHttpServer::Reply(200, {}, Frame("999", "ack")));
    else
      c.Send(RawHttpServer::Reply(500, {}, ""));
  });
  Harness h(server.Url());
  auto taken = std::make_unique<OutUrlPacket>("/taken");
  taken->receipt = 41;
  auto refused = std::make_unique<OutUrlPacket>("/refused");
  refused->receipt = 42;
  refused->attempts = 1;
  h.net->Send(std::move(taken));
  h.net->Send(std::move(refused));
  h.net->Send(std::make_unique<OutUrlPacket>("/taken"));
  ASSERT_TRUE(h.WaitForPackets(4));
  EXPECT_EQ(h.packets[0]->pcontent, "ack");
  auto* sent = dynamic_cast<InSentPacket*>(h.packets[1].get());
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->receipt, 41u);
  auto* timeout = dynamic_cast<InTimeoutPacket*>(h.packets[2].get());
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->request->receipt, 42u);
  // Without a receipt nothing but the reply.
  EXPECT_EQ(h.packets[3]->pcontent, "ack");
  usleep(300 * 1000);
  h.invoker.PumpUntil([] { return false; }, 100);
  EXPECT_EQ(h.packets.size(), 4u);
}

TEST(Net, RoutesUploadsAndDownloadsAwayFromTheSendWorker) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, "x")); });
  std::string file = TempPath("route.xml");
  WriteFile(file, "<faq/>");
  Harness h(server.Url());
  h.net->Send(std::make_unique<OutFAQUpPacket>(file, Opened(file)));
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  h.net->Send(std::make_unique<OutFAQFromUrlPacket>("/faq/1.xml", TempPath("route_down.xml")));
  ASSERT_TRUE(server.WaitForRequests(2, 5000));
  std::vector<RawRequest> reqs = server.Requests();
  EXPECT_EQ(reqs[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(reqs[0].head.find("HTTP/1.0"), std::string::npos);
  EXPECT_EQ(reqs[1].Header("Accept-Encoding"), "gzip,deflate");
  // The upload's reply parses to nothing, so the download notice is the only packet.
  ASSERT_TRUE(h.WaitForPackets(1));
  auto* down = dynamic_cast<InDownFilePacket*>(h.packets[0].get());
  ASSERT_NE(down, nullptr);
  EXPECT_TRUE(down->ok);
}

// Stands in for the component that the keep-alive worker calls on each round: it notes the time
// and queues a keep-alive packet, so each call also shows up as a request at the server.
class CountingRequester : public KeepaliveRequester {
 public:
  // Keeps a reference to the caller's pointer variable, not a copy of the pointer, so that
  // variable has to outlive the requester.
  explicit CountingRequester(Net*& net) : net_(net) {}
  void KeepaliveOnce() override {
    {
      // The lock covers only the list of times and is released before Send, so no lock of this
      // class is held while calling into Net.
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(TickMs());
    }
    // Raised after the time is stored, so once count reads n, times holds at least n entries.
    ++count;
    net_->Send(std::make_unique<OutKeepalivePacket>());
  }
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<long long> times;

 private:
  Net*& net_;
};

TEST(PullThread, QueuesAtOnceThenEveryPauseAndStopsWhenPaused) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, Frame("999", "k"))); });
  NetSettings s = FastSettings();
  s.pullPauseMs = 300;
  Harness h(server.Url(), s);
  Net* net = h.net.get();
  CountingRequester requester(net);
  h.net->SetKeepaliveRequester(&requester);
  h.net->StartKeeplive();
  ASSERT_TRUE(server.WaitForRequests(1, 2000));
  EXPECT_EQ(TargetPath(server.Requests()[0]), "/c/a.php");
  ASSERT_TRUE(server.WaitForRequests(2, 2000));
  {
    // The keep-alive worker may be adding a time at this moment, so the list is read under the
    // lock. Each time is stored before its packet is queued, hence two requests at the server
    // guarantee two entries.
    std::lock_guard<std::mutex> lock(requester.mutex);
    ASSERT_GE(requester.times.size(), 2u);
    // The pause is 300 ms; the 5 ms of slack allows for rounding in the tick clock.
    EXPECT_GE(requester.times[1] - requester.times[0], 295);
  }
  h.net->StopKeeplive();
  int paused = requester.count.load();
  // 700 ms covers two full pauses of 300 ms, so a worker that ignored the stop would have raised
  // the count.
  usleep(700 * 1000);
  EXPECT_EQ(requester.count.load(), paused);
  long long resumedAt = TickMs();
  h.net->StartKeeplive();
  ASSERT_TRUE(server.WaitForRequests(static_cast<size_t>(paused) + 1, 2000));
  std::lock_guard<std::mutex> lock(requester.mutex);
  // The bound is half the pause: a resumed worker has to call at once, not after waiting out
  // another 300 ms.
  EXPECT_LT(requester.times.back() - resumedAt, 150);
}

// Each poll must carry the time and tag of the reply just before it, so seen[i] is checked against
// what the handler answered to poll i. A 304 updates both values like a 200 does, and a reply
// without the headers clears them.
TEST(PushThread, CarriesTimeAndTagOfTheLatestReply) {
  std::atomic<int> polls{0};
  RawHttpServer server([&](const RawRequest&, RawConnection& c) {
    int n = ++polls;
    if (n == 1)
      c.Send(RawHttpServer::Reply(200, {"Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT", "Etag: 5"},
                                  Frame("999", "push")));
    else if (n == 2)
      c.Send(RawHttpServer::Reply(304, {"Last-Modified: Wed, 16 Nov 1994 08:12:31 GMT", "ETag: 6"}, ""));
    else if (n == 3)
      c.Send(RawHttpServer::Reply(200, {}, ""));
    else
      c.Hold(5000);
  });
  Harness h(server.Url());
  h.net->SetPushChannel("abc");
  h.net->StartPush();
  ASSERT_TRUE(server.WaitForRequests(4, 5000));
  std::vector<RawRequest> reqs = server.Requests();
  // The whole target must match, including the channel set above, which appears after "op_". The
  // two groups capture time and tag as sent, still percent-encoded.
  std::regex shape("/sub\\.php\\?id=op_abc&time=(.*)&tag=(.*)&t=[0-9]+");
  std::vector<std::pair<std::string, std::string>> seen;
  for (size_t i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reqs[i].target, m, shape)) << reqs[i].target;
    seen.emplace_back(m[1], m[2]);
  }
  EXPECT_EQ(seen[0], std::make_pair(std::string("0"), std::string("0")));
  // Only the spaces are encoded, as %20; the comma and the colons go out unchanged.
  EXPECT_EQ(seen[1],
            std::make_pair(std::string("Tue,%2015%20Nov%201994%2008:12:31%20GMT"), std::string("5")));
  EXPECT_EQ(seen[2],
            std::make_pair(std::string("Wed,%2016%20Nov%201994%2008:12:31%20GMT"), std::string("6")));
  // The third reply had neither header, so both values go out blank: they are neither kept from
  // the second reply nor reset to "0".
  EXPECT_EQ(seen[3], std::make_pair(std::string(""), std::string("")));
  EXPECT_EQ(reqs[0].Header("Cookie"), "");
  ASSERT_TRUE(h.WaitForPackets(1));
  EXPECT_EQ(h.packets[0]->pcontent, "push");
}

// A reply that breaks off inside its body, or one too large to take, was never received: its tag would tell
// the service that the events it carried have arrived, and the service would never send them again.
TEST(PushThread, ReplyNotReceivedWholeAcknowledgesNothing) {
  struct Case {
    const char* name;
    std::function<void(RawConnection&)> send;
  };
  const Case cases[] = {
      {"cut short",
       [](RawConnection& c) {
         c.Send(
             "HTTP/1.1 200 OK\r\nLast-Modified: Wed, 16 Nov 1994 08:12:31 GMT\r\nEtag: 9\r\n"
             "Content-Length: 100\r\n\r\n" +
             Frame("999", "lost").substr(0, 4));
         c.Close();
       }},
      {"oversized",
       [](RawConnection& c) {
         c.Send(RawHttpServer::Reply(200, {"Etag: 9"}, Frame("999", std::string(kMaxReplyBodyBytes, 'x'))));
       }},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.name);
    std::atomic<int> polls{0};
    RawHttpServer server([&](const RawRequest&, RawConnection& c) {
      int n = ++polls;
      if (n == 1) {
        c.Send(RawHttpServer::Reply(200, {"Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT", "Etag: 5"},
                                    Frame("999", "first")));
      } else if (n == 2) {
        bad.send(c);
      } else if (n == 3) {
        c.Send(RawHttpServer::Reply(200, {"Etag: 9"}, Frame("999", "again")));
      } else {
        c.Hold(5000);
      }
    });
    Harness h(server.Url());
    h.net->SetPushChannel("abc");
    h.net->StartPush();
    ASSERT_TRUE(server.WaitForRequests(4, 10000));
    std::vector<RawRequest> reqs = server.Requests();
    EXPECT_NE(reqs[2].target.find("&time=Tue,%2015%20Nov%201994%2008:12:31%20GMT&tag=5&"), std::string::npos)
        << reqs[2].target;
    EXPECT_NE(reqs[3].target.find("&tag=9&"), std::string::npos) << reqs[3].target;
    ASSERT_TRUE(h.WaitForPackets(2));
    EXPECT_EQ(h.packets[0]->pcontent, "first");
    EXPECT_EQ(h.packets[1]->pcontent, "again");
  }
}

TEST(PushThread, ReadTimeoutPollsAgainAtOnceRefusalWaitsThePause) {
  NetSettings s = FastSettings();
  s.pushReadTimeoutMs = 200;
  s.pushPauseMs = 1500;
  {
    RawHttpServer silent([](const RawRequest&, RawConnection& c) { c.Hold(5000); });
    Harness h(silent.Url(), s);
    h.net->StartPush();
    ASSERT_TRUE(silent.WaitForRequests(3, 3000));
    std::vector<RawRequest> reqs = silent.Requests();
    EXPECT_LT(reqs[2].atMs - reqs[1].atMs, 1000);
    // A pause holds the thread before its next poll.
    h.net->StopPush();
    usleep(300 * 1000);
    size_t paused = silent.RequestCount();
    usleep(500 * 1000);
    EXPECT_EQ(silent.RequestCount(), paused);
    h.net->StartPush();
    EXPECT_TRUE(silent.WaitForRequests(paused + 1, 2000));
  }
  test::LogCapture log;
  s.pushPauseMs = 400;
  Harness h("http://127.0.0.1:" + std::to_string(RawHttpServer::RefusedPort()), s);
  h.net->StartPush();
  usleep(1000 * 1000);
  size_t attempts = 0;
  for (const auto& l : log.Lines())
    if (l.text.find("/sub.php") != std::string::npos) ++attempts;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 3u);
  // The refusals are reported once, as the link going down, and nothing else.
  ASSERT_TRUE(h.WaitForPackets(1, 1000));
  h.invoker.PumpUntil([] { return false; }, 200);
  ASSERT_EQ(h.packets.size(), 1u);
  auto* link = dynamic_cast<InLinkPacket*>(h.packets[0].get());
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->up);
}

TEST(Net, ShutdownDuringLongPollAndWaitingHandOverIsQuick) {
  RawHttpServer server([](const RawRequest& r, RawConnection& c) {
    if (TargetPath(r) == "/sub.php")
      c.Hold(60000);
    else
      c.Send(RawHttpServer::Reply(200, {}, Frame("999", "x")));
  });
  NetSettings s;  // the console's own time-outs: a 70 s long poll
  auto h = std::make_unique<Harness>(server.Url(), s);
  h->net->StartPush();
  h->net->Send(std::make_unique<OutUrlPacket>("/x"));
  // Both requests must have arrived, so that one worker sits in the held poll and the other has a
  // reply to hand over when the shutdown starts.
  ASSERT_TRUE(server.WaitForRequests(2, 5000));
  usleep(200 * 1000);  // the batch is now waiting for a main thread that never pumps
  long long start = TickMs();
  // Destroys only Net. The harness with its invoker and packet list stays alive, so the list can
  // still be checked afterwards.
  h->net.reset();
  EXPECT_LT(TickMs() - start, 1000);
  // The batch waiting for the main thread is dropped, not delivered during the shutdown.
  EXPECT_TRUE(h->packets.empty());
}

// Idle workers sleep until their queue wakes them: over an idle stretch none of them wakes at all, a request
// queued before the start is not lost, a queued packet reaches the handler without waiting out any interval,
// and a stop ends every untimed wait at once.
TEST(Net, IdleWorkersSleepUntilWokenAndStopAtOnce) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, Frame("999", "w"))); });
  // Net is built by hand here because Harness calls Start in its constructor, and this test has to
  // queue a packet before that.
  test::TestInvoker invoker;
  auto net = std::make_unique<Net>(invoker, FastSettings());
  net->SetServerUrl(server.Url());
  InPacketList packets;
  net->SetOnPackets([&](InPacketList batch) {
    for (auto& p : batch) packets.push_back(std::move(p));
  });
  net->Send(std::make_unique<OutUrlPacket>("/early"));
  net->Start();
  net->StartKeeplive();  // no requester: the keep-alive worker just waits out its pause
  ASSERT_TRUE(invoker.PumpUntil([&] { return packets.size() == 1; }, 5000));

  // The order matters: the checks below use idle[0] for Events and idle[1] for Sender.
  std::vector<WorkerThread*> workers{&net->Events(), &net->Sender(), &net->Uploader(), &net->Downloader(),
                                     &net->Keepalive()};
  auto wakeUps = [&] {
    std::vector<std::uint64_t> counts;
    for (WorkerThread* w : workers) counts.push_back(w->WakeUps());
    return counts;
  };
  // Let the first exchange's last hand-over settle, then watch an idle stretch longer than any old slice.
  invoker.Pump(100);
  std::vector<std::uint64_t> idle = wakeUps();
  // FastSettings leaves the keep-alive pause at its default, which has to be longer than this
  // stretch; otherwise the worker's regular wake-up would change its count.
  usleep(400 * 1000);
  EXPECT_EQ(wakeUps(), idle);

  net->Send(std::make_unique<OutUrlPacket>("/next"));
  ASSERT_TRUE(invoker.PumpUntil([&] { return packets.size() == 2; }, 5000));
  EXPECT_EQ(packets[1]->pcontent, "w");
  EXPECT_GT(net->Sender().WakeUps(), idle[1]);
  EXPECT_GT(net->Events().WakeUps(), idle[0]);

  invoker.Pump(100);
  long long start = TickMs();
  net.reset();
  EXPECT_LT(TickMs() - start, 500);
}

std::string ExpectedMultipart(const std::string& boundary, const OutPacket& request,
                              const std::string& fileBytes) {
  std::string out;
  bool first = true;
  for (const std::string& p : request.GetParams()) {
    size_t eq = p.find('=');
    out += std::string(first ? "" : "\r\n") + "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"" + p.substr(0, eq) + "\"\r\n\r\n" + p.substr(eq + 1);
    first = false;
  }
  for (const std::string& f : request.GetFiles()) {
    size_t eq = f.find('=');
    out += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.substr(0, eq) +
           "\"; filename=\"" + FileBaseName(f.substr(eq + 1)) + "\"\r\nContent-Type: \r\n\r\n" + fileBytes;
  }
  return out + "\r\n--" + boundary + "--\r\n";
}

TEST(SendFileThread, MultipartBodyIsExactForFieldsAndForFileOnly) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, Frame("999", "up"))); });
  std::string file = TempPath("capture 1.jpg");
  std::string bytes("\xff\xd8\x00\r\n--binary\x01", 13);
  WriteFile(file, bytes);
  Harness h(server.Url());
  OutSendFilePacket chat("v 1", "r&2", file, nullptr);
  OutFAQUpPacket faq(file, nullptr);
  h.net->Send(std::make_unique<OutSendFilePacket>("v 1", "r&2", file, Opened(file)));
  h.net->Send(std::make_unique<OutFAQUpPacket>(file, Opened(file)));
  ASSERT_TRUE(server.WaitForRequests(2, 5000));
  std::vector<RawRequest> reqs = server.Requests();
  std::regex boundaryShape("multipart/form-data; boundary=(-{27}[0-9]{15})");
  const OutPacket* expected[] = {&chat, &faq};
  for (size_t i = 0; i < 2; ++i) {
    std::smatch m;
    std::string type = reqs[i].Header("Content-Type");
    ASSERT_TRUE(std::regex_match(type, m, boundaryShape)) << type;
    EXPECT_EQ(reqs[i].body, ExpectedMultipart(m[1], *expected[i], bytes));
    EXPECT_EQ(reqs[i].head.substr(0, reqs[i].head.find("\r\n")).substr(reqs[i].head.find(" HTTP/")),
              " HTTP/1.0");
  }
  EXPECT_EQ(reqs[1].body.substr(0, 4), "\r\n--");
  ASSERT_TRUE(h.WaitForPackets(2));
  EXPECT_EQ(h.packets[0]->pcontent, "up");
}

TEST(SendFileThread, FileNameQuotesAndLineBreaksAreEscaped) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, Frame("999", "up"))); });
  // A name that would otherwise close the parameter and write a header of its own.
  std::string file = TempPath("a\"b\r\nContent-Type: text-html; x=%41 报价.txt");
  WriteFile(file, "data");
  Harness h(server.Url());
  h.net->Send(std::make_unique<OutFAQUpPacket>(file, Opened(file)));
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  const std::string body = server.Requests()[0].body;
  // The visitor gets the base name only: the operator's folders stay the operator's.
  EXPECT_EQ(body.find(TempDirectory()), std::string::npos);
  EXPECT_NE(body.find("; filename=\""
                      "a%22b%0D%0AContent-Type: text-html; x=%41 报价.txt\"\r\n"
                      "Content-Type: \r\n\r\ndata\r\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("\r\nContent-Type: text-html"), std::string::npos);
  ::unlink(file.c_str());
}

TEST(SendFileThread, RefusedOrUnreadableUploadFailsOnceWithTimeout) {
  test::LogCapture log;
  Harness h("http://127.0.0.1:" + std::to_string(RawHttpServer::RefusedPort()));
  std::string file = TempPath("up.txt");
  WriteFile(file, "data");
  h.net->Send(std::make_unique<OutSendFilePacket>("v", "r", file, Opened(file)));
  h.net->Send(std::make_unique<OutSendFilePacket>("v", "r", TempPath("missing.txt"), nullptr));
  ASSERT_TRUE(h.WaitForPackets(2));
  for (auto& p : h.packets) {
    auto* t = dynamic_cast<InTimeoutPacket*>(p.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->request->code, kRequestSendFile);
  }
  size_t sent = 0;
  for (const auto& l : log.Lines())
    if (l.tag == "NetSF" && l.text.find("▼▼SF --> ") != std::string::npos) ++sent;
  EXPECT_EQ(sent, 1u);  // one attempt for the refused upload, none for the missing file
  EXPECT_TRUE(log.Contains("NetSF", "<<<<<网络异常"));
}

TEST(SendFileThread, UploadThroughADeadProxySaysSo) {
  Harness h("http://service.example");
  ProxySettings proxy;
  proxy.host = "127.0.0.1";
  proxy.port = RawHttpServer::RefusedPort();
  h.net->SetProxy(proxy);
  std::string file = TempPath("up-proxy.txt");
  WriteFile(file, "data");
  h.net->Send(std::make_unique<OutSendFilePacket>("v", "r", file, Opened(file)));
  ASSERT_TRUE(h.WaitForPackets(1));
  auto* t = dynamic_cast<InTimeoutPacket*>(h.packets[0].get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->detail, NetDetail::ProxyUnreachable);
}

TEST(SendFileThread, UploadCarriesTheCheckedBytesWhateverTheNameTurnsInto) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, Frame("999", "up"))); });
  const std::string secret = TempPath("id_rsa");
  WriteFile(secret, "PRIVATE KEY");
  const std::string checked = "what the operator chose";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> afterCheck;
    bool sent;
  } cases[] = {
      {"swapped for a link to another file",
       [&](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::symlink(secret.c_str(), p.c_str()), 0);
       },
       true},
      // Opened by name, a pipe without a writer would hold the upload thread, and the exit after it.
      {"swapped for a pipe",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       true},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << " and more"; }, true},
      {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 4), 0); }, false},
  };
  Harness h(server.Url());
  size_t expectedRequests = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = TempPath("chosen" + std::to_string(i) + ".txt");
    ::unlink(path.c_str());
    WriteFile(path, checked);
    auto file = Opened(path);
    ASSERT_NE(file, nullptr);
    cases[i].afterCheck(path);
    h.net->Send(std::make_unique<OutSendFilePacket>(std::to_string(i), "r", path, file));
    if (cases[i].sent) ++expectedRequests;
  }
  ASSERT_TRUE(h.WaitForPackets(std::size(cases), 10000));
  std::vector<RawRequest> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), expectedRequests);
  size_t next = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].sent) {
      EXPECT_NE(dynamic_cast<InTimeoutPacket*>(h.packets[i].get()), nullptr) << cases[i].what;
      continue;
    }
    const std::string& body = reqs[next++].body;
    EXPECT_NE(body.find("name=\"vid\"\r\n\r\n" + std::to_string(i) + "\r\n"), std::string::npos)
        << cases[i].what;
    EXPECT_NE(body.find("filename=\"chosen" + std::to_string(i) + ".txt\"\r\nContent-Type: \r\n\r\n" +
                        checked + "\r\n--"),
              std::string::npos)
        << cases[i].what << ": " << body;
    EXPECT_EQ(body.find("PRIVATE KEY"), std::string::npos) << cases[i].what;
  }
}

TEST(DownFileThread, StoresPlainAndGzipBodiesAtTheRequestedPath) {
  std::string xml = "<?xml version=\"1.0\"?><faq>快捷</faq>";
  RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
    if (TargetPath(r) == "/gz")
      c.Send(RawHttpServer::Reply(200, {"Content-Encoding: gzip"}, test::Gzip(xml, "faq.xml", 1000000000)));
    else
      c.Send(RawHttpServer::Reply(200, {}, std::string("plain\r\n\0bytes", 13)));
  });
  std::string plain = TempPath("plain.bin");
  // Deliberately different from faq.xml, the name stored in the gzip header, so that the checks
  // below can tell which of the two names was used.
  std::string other = TempPath("other.xml");
  ::unlink(TempPath("faq.xml").c_str());
  // A copy an older version left readable by everyone is replaced by the user's own.
  WriteFile(plain, "old");
  ::chmod(plain.c_str(), 0644);
  Harness h(server.Url());
  h.net->Send(std::make_unique<OutFAQFromUrlPacket>("/plain", plain));
  h.net->Send(std::make_unique<OutFAQFromUrlPacket>("/gz", other));
  ASSERT_TRUE(h.WaitForPackets(2));
  // The cast to a reference throws when the packet has another type, so a timeout packet fails the
  // test here as well.
  for (auto& p : h.packets) EXPECT_TRUE(dynamic_cast<InDownFilePacket&>(*p).ok);
  EXPECT_EQ(ReadFile(plain), std::string("plain\r\n\0bytes", 13));
  EXPECT_EQ(ReadFile(other), xml);
  struct stat st {};
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  // The stored file takes its modification time from the gzip header, where the handler put the
  // same number.
  EXPECT_EQ(st.st_mtime, 1000000000);
  for (const std::string& path : {plain, other}) {
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions. Both files must be readable
    // and writable by their owner only, including the one that existed before with 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  // The name inside the gzip header never becomes a path.
  EXPECT_NE(access(TempPath("faq.xml").c_str(), F_OK), 0);
  EXPECT_NE(access((other + ".gz").c_str(), F_OK), 0);
}

TEST(DownFileThread, QuickReplyFilePastItsCapFailsAtOnceAndTheEarlierCopyStays) {
  // 32 MB of zeros make a gzip stream of some 32 KB.
  static const std::string bomb = test::Gzip(std::string(32u << 20, '\0'));
  static const std::string atCap = test::Gzip(std::string(kMaxFAQFileBytes, 'x'));
  static const std::string overCap(kMaxFAQFileBytes + 1, 'x');
  RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
    const std::string path = TargetPath(r);
    if (path == "/bomb") {
      c.Send(RawHttpServer::Reply(200, {"Content-Encoding: gzip"}, bomb));
    } else if (path == "/plain") {
      c.Send(RawHttpServer::Reply(200, {}, overCap));
    } else if (path == "/unannounced") {
      // No length: only the count of what arrives can stop it.
      c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + overCap);
      c.Close();
    } else {
      c.Send(RawHttpServer::Reply(200, {"Content-Encoding: gzip"}, atCap));
    }
  });
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"/bomb", false}, {"/plain", false}, {"/unannounced", false}, {"/at-cap", true}};
  test::LogCapture log;
  Harness h(server.Url());
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    paths.push_back(TempPath(std::string("capped") + (c.url + 1) + ".xml"));
    WriteFile(paths.back(), "previous");
    h.net->Send(std::make_unique<OutFAQFromUrlPacket>(c.url, paths.back()));
  }
  ASSERT_TRUE(h.WaitForPackets(std::size(cases), 10000));
  // One attempt each: a second would only bring the same body.
  EXPECT_EQ(server.RequestCount(), std::size(cases));
  size_t why = 0;
  for (const auto& line : log.Lines())
    if (line.tag == "NetDF" && line.text.find("larger than 4194304 bytes") != std::string::npos) ++why;
  EXPECT_EQ(why, 3u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dynamic_cast<InDownFilePacket&>(*h.packets[i]).ok, cases[i].ok) << cases[i].url;
    struct stat st {};
    ASSERT_EQ(stat(paths[i].c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), cases[i].ok ? kMaxFAQFileBytes : 8u) << cases[i].url;
  }
  // Nothing of the refused bodies is left beside the copies.
  const std::string dir = paths[0].substr(0, paths[0].rfind('/'));
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

TEST(DownFileThread, FailedDownloadsKeepThePreviousFile) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) {
    // The header promises gzip but the body cannot be unpacked, so the download fails although the
    // status is 200, and it is tried again.
    c.Send(RawHttpServer::Reply(200, {"Content-Encoding: gzip"}, "this is not gzip"));
  });
  std::string kept = TempPath("kept.xml");
  WriteFile(kept, "previous");
  Harness h(server.Url());
  h.net->Send(std::make_unique<OutFAQFromUrlPacket>("/bad", kept));
  // The target folder does not exist, so this download has nowhere to write and must report
  // failure without contacting the server.
  h.net->Send(std::make_unique<OutFAQFromUrlPacket>("/bad", TempPath("no_such_dir/x.xml")));
  ASSERT_TRUE(h.WaitForPackets(2));
  for (auto& p : h.packets) EXPECT_FALSE(dynamic_cast<InDownFilePacket&>(*p).ok);
  EXPECT_EQ(server.RequestCount(), 3u);  // three attempts for the bad body, none without a folder
  EXPECT_EQ(ReadFile(kept), "previous");
  std::vector<RawRequest> reqs = server.Requests();
  // The retry wait in FastSettings is 50 ms; 45 leaves a little room for rounding.
  EXPECT_GE(reqs[2].atMs - reqs[1].atMs, 45);
}

}  // namespace
}  // namespace velquor
