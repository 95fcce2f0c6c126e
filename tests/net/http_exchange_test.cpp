#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/code_page.h"
#include "app/log.h"
#include "net/base_net_thread.h"
#include "net/cookie_jar.h"
#include "support/gzip_bytes.h"
#include "support/log_capture.h"
#include "support/raw_http_server.h"

namespace velquor {
namespace {

using test::RawConnection;
using test::RawHttpServer;
using test::RawRequest;

// A worker whose exchanges the test drives from its own thread.
class ProbeThread : public BaseNetThread {
 public:
  explicit ProbeThread(CookieJar* jar, int readMs = 2000, int retryWaitMs = 1000)
      : BaseNetThread("Probe", jar, ExchangeTimeouts{2000, readMs, retryWaitMs}, 100) {}
  ~ProbeThread() override { StopAndJoin(); }

 protected:
  void Run() override {}
};

RawHttpServer::Handler Answer(std::vector<std::string> headers, std::string body, int status = 200) {
  return [=](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(status, headers, body)); };
}

TEST(HttpExchange, GetDecodesBodyIntoLinesJoinedWithCrLf) {
  RawHttpServer server(Answer({"Content-Type: text/plain; charset=utf-8"}, "one\ntwo\r\nthree\rfour\n"));
  CookieJar jar;
  ProbeThread t(&jar);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(server.Url() + "/c/a.php?t=1", reply, 3), NetResult::Ok);
  EXPECT_EQ(JoinReplyLines(reply), "one\r\ntwo\r\nthree\r\nfour\r\n");
  ASSERT_EQ(server.RequestCount(), 1u);
  RawRequest req = server.Requests()[0];
  EXPECT_EQ(req.target, "/c/a.php?t=1");
  // No Accept, User-Agent or Accept-Encoding goes out unless a worker asks for one.
  EXPECT_EQ(req.Header("Accept"), "");
  EXPECT_EQ(req.Header("User-Agent"), "");
  EXPECT_EQ(req.Header("Accept-Encoding"), "");
  EXPECT_NE(req.head.find("HTTP/1.1"), std::string::npos);
}

TEST(HttpExchange, UpperCaseGzipAndUtf8AreInflatedAndKept) {
  std::string text = "包\n";
  RawHttpServer server(
      Answer({"Content-Encoding: GZIP", "Content-Type: TEXT/PLAIN; CHARSET=UTF-8"}, test::Gzip(text)));
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(server.Url() + "/x", reply, 1), NetResult::Ok);
  EXPECT_EQ(JoinReplyLines(reply), "包\r\n");
}

TEST(HttpExchange, BodyWithoutUtf8CharsetIsConvertedFromGb18030) {
  RawHttpServer server(Answer({"Content-Type: text/html"}, Utf8ToGb18030("访客") + "\n"));
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(server.Url() + "/x", reply, 1), NetResult::Ok);
  EXPECT_EQ(JoinReplyLines(reply), "访客\r\n");
}

TEST(HttpExchange, BadGzipAnd304AndErrorStatusGiveFailed) {
  test::LogCapture log;
  RawHttpServer bad(Answer({"Content-Encoding: gzip"}, "not gzip at all"));
  RawHttpServer notModified(Answer({"Last-Modified: x"}, "", 304));
  RawHttpServer missing(Answer({}, "nope", 404));
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(bad.Url() + "/bad", reply, 1), NetResult::Failed);
  EXPECT_TRUE(log.Contains("Net", "[Exception]"));
  EXPECT_EQ(t.HttpGet(notModified.Url() + "/nm", reply, 1), NetResult::Failed);
  EXPECT_EQ(t.HttpGet(missing.Url() + "/missing", reply, 1), NetResult::Failed);
  EXPECT_TRUE(log.Contains("Net", "[EIdHTTPProtocolException]"));
  for (const auto& l : log.Lines()) EXPECT_EQ(l.text.find("/nm"), std::string::npos) << l.text;
}

// A body past the limit is refused whole, also when it only grows past it while being inflated; one at the
// limit is taken.
TEST(HttpExchange, BodiesPastTheLimitAreRefusedAfterInflatingToo) {
  test::LogCapture log;
  const std::vector<std::string> utf8 = {"Content-Type: text/plain; charset=utf-8"};
  std::vector<std::string> gzipped = utf8;
  gzipped.push_back("Content-Encoding: gzip");
  RawHttpServer atLimit(Answer(utf8, std::string(kMaxReplyBodyBytes, 'a')));
  RawHttpServer overLimit(Answer(utf8, std::string(kMaxReplyBodyBytes + 1, 'a')));
  RawHttpServer bomb(Answer(gzipped, test::Gzip(std::string(kMaxReplyBodyBytes + 1, 'a'))));
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(atLimit.Url() + "/at", reply, 1), NetResult::Ok);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].size(), kMaxReplyBodyBytes);
  reply = {"earlier"};
  EXPECT_EQ(t.HttpGet(overLimit.Url() + "/over", reply, 1), NetResult::Failed);
  EXPECT_TRUE(log.Contains("Net", "[Exception] The reply body is larger than 16777216 bytes"));
  EXPECT_EQ(t.HttpGet(bomb.Url() + "/bomb", reply, 1), NetResult::Failed);
  EXPECT_TRUE(log.Contains("Net", "[Exception] The inflated reply body is larger than 16777216 bytes"));
  EXPECT_EQ(reply, std::vector<std::string>{"earlier"});
}

TEST(HttpExchange, ReplyBodiesReachTheLogOnlyInATraceWithoutTheSessionId) {
  // A login reply: the session id is item 1 of frame 104, and the service sets it as a cookie.
  const std::string body =
      "\x02"
      "104\x05"
      "40\x05\x05"
      "1\x06"
      "d41d8cd98f00\x06"
      "acc\x06"
      "demo\x03\r\n";
  RawHttpServer server(Answer(
      {"Content-Type: text/plain; charset=utf-8", "Set-Cookie: PHPSESSID=d41d8cd98f00; path=/"}, body));
  CookieJar jar;
  ProbeThread t(&jar);
  std::vector<std::string> reply;
  test::LogCapture log;
  ASSERT_EQ(t.HttpPost(server.Url() + "/c/alogin.php?site=demo", {"pass=demo123"}, reply, 1), NetResult::Ok);
  {
    test::ScopedTrace trace;
    ASSERT_EQ(t.HttpGet(server.Url() + "/c/a.php", reply, 1), NetResult::Ok);
  }
  Log::ClearSecrets();
  const std::vector<test::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("\r\n(" + std::to_string(body.size()) + " bytes)"), std::string::npos)
      << lines[0].text;
  EXPECT_EQ(lines[0].text.find("acc"), std::string::npos);
  EXPECT_NE(lines[1].text.find("1\x06***\x06"
                               "acc\x06"
                               "demo"),
            std::string::npos)
      << lines[1].text;
  // The cookie the jar sends back is masked too.
  EXPECT_NE(lines[1].text.find("Cookie: ***"), std::string::npos) << lines[1].text;
  for (const auto& l : lines) {
    EXPECT_EQ(l.text.find("d41d8cd98f00"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("demo123"), std::string::npos) << l.text;
  }
}

TEST(HttpExchange, CloseWithoutReplyIsOkWithEmptyReply) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) { c.Close(); });
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(server.Url() + "/x", reply, 3), NetResult::Ok);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpExchange, RefusedGetRetriesOneSecondApart) {
  test::LogCapture log;
  int port = RawHttpServer::RefusedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/c/a.php";
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  for (int attempts : {0, 1, 3}) {
    size_t before = log.Lines().size();
    long long start = TickMs();
    EXPECT_EQ(t.HttpGet(url, reply, attempts), NetResult::ConnectFailed);
    long long took = TickMs() - start;
    std::vector<test::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size() - before, static_cast<size_t>(attempts < 1 ? 1 : attempts));
    int expectedWaits = attempts < 1 ? 0 : attempts - 1;
    EXPECT_GE(took, expectedWaits * 1000 - 50);
    EXPECT_LT(took, expectedWaits * 1000 + 900);
    EXPECT_NE(lines.back().text.find("[EIdConnectException]"), std::string::npos);
    EXPECT_NE(lines.back().text.find("0c - "), std::string::npos);
    EXPECT_NE(lines.back().text.find("可能是Web服务端口"), std::string::npos);
  }
}

TEST(HttpExchange, PostRetriesTenTimesAndStripsServerUrlFromLog) {
  test::LogCapture log;
  std::atomic<int> seen{0};
  RawHttpServer server([&](const RawRequest&, RawConnection& c) {
    if (++seen < 10) {
      c.Send(RawHttpServer::Reply(500, {}, ""));
    } else {
      c.Send(RawHttpServer::Reply(200, {"Content-Type: text/plain; charset=utf-8"}, "done"));
    }
  });
  ProbeThread t(nullptr, 2000, 50);
  t.SetServerUrl(server.Url());
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpPost(server.Url() + "/c/asendmsg.php?", {"  a=1", "b=2  ", ""}, reply, 10), NetResult::Ok);
  EXPECT_EQ(JoinReplyLines(reply), "done\r\n");
  std::vector<RawRequest> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 10u);
  EXPECT_EQ(reqs[0].body, "a=1&b=2");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_GE(reqs[i].atMs - reqs[i - 1].atMs, 45);
    // The connection is closed after every attempt.
    EXPECT_NE(reqs[i].connection, reqs[i - 1].connection);
  }
  EXPECT_TRUE(log.Contains("Net", "▼▼P "));
  EXPECT_TRUE(log.Contains("Net", "0c - /c/asendmsg.php?"));
  for (const auto& l : log.Lines()) EXPECT_EQ(l.text.find(server.Url()), std::string::npos);
}

TEST(HttpExchange, GetKeepsConnectionOpen) {
  RawHttpServer server(Answer({}, "ok"));
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet(server.Url() + "/1", reply, 1), NetResult::Ok);
  EXPECT_EQ(t.ConnectIp(), "127.0.0.1");
  // Cleared at every GET attempt and only reported while connecting, so a reused connection leaves it empty.
  EXPECT_EQ(t.HttpGet(server.Url() + "/2", reply, 1), NetResult::Ok);
  EXPECT_EQ(t.ConnectIp(), "");
  std::vector<RawRequest> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
}

TEST(HttpExchange, StopBetweenAttemptsReturnsStopped) {
  int port = RawHttpServer::RefusedPort();
  ProbeThread t(nullptr, 2000, 5000);
  std::vector<std::string> reply;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.RequestStop();
  });
  long long start = TickMs();
  EXPECT_EQ(t.HttpGet("http://127.0.0.1:" + std::to_string(port) + "/", reply, 3), NetResult::Stopped);
  EXPECT_LT(TickMs() - start, 2000);
  stopper.join();
}

TEST(HttpExchange, ReadTimeoutAndStopDuringTransfer) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) { c.Hold(10000); });
  {
    test::LogCapture log;
    ProbeThread t(nullptr, 300);
    std::vector<std::string> reply;
    long long start = TickMs();
    EXPECT_EQ(t.HttpGet(server.Url() + "/sub.php", reply, 1), NetResult::ReadTimeout);
    long long took = TickMs() - start;
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(log.Contains("Net", "[EIdReadTimeout]"));
  }
  ProbeThread t(nullptr, 70000);
  std::vector<std::string> reply;
  std::thread stopper([&] {
    server.WaitForRequests(2, 5000);
    t.RequestStop();
  });
  long long start = TickMs();
  EXPECT_EQ(t.HttpGet(server.Url() + "/sub.php", reply, 1), NetResult::Stopped);
  EXPECT_LT(TickMs() - start, 3000);
  stopper.join();

  // A transfer waiting out a long read time-out takes a shorter one set meanwhile at once.
  ProbeThread shortened(nullptr, 70000);
  std::thread setter([&] {
    server.WaitForRequests(3, 5000);
    shortened.SetReadTimeout(300);
  });
  start = TickMs();
  EXPECT_EQ(shortened.HttpGet(server.Url() + "/sub.php", reply, 1), NetResult::ReadTimeout);
  EXPECT_LT(TickMs() - start, 3000);
  setter.join();
}

TEST(HttpExchange, OnlyHttpAndHttpsAreSpoken) {
  // A discovery reply may name any address; nothing but http(s) may carry the session's requests.
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1:1/x", "dict://127.0.0.1:1/x"})
    EXPECT_NE(t.HttpGet(url, reply, 1), NetResult::Ok) << url;
  EXPECT_TRUE(reply.empty() || reply[0].find("root:") == std::string::npos);
}

TEST(HttpExchange, DnsFailureIsResultFive) {
  ProbeThread t(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet("http://no-such-host.invalid/", reply, 1), NetResult::DnsFailed);
}

TEST(HttpExchange, CookiesSetByOneWorkerAreSentByAnother) {
  RawHttpServer server([](const RawRequest& r, RawConnection& c) {
    if (r.target == "/login")
      c.Send(RawHttpServer::Reply(200, {"Set-Cookie: PHPSESSID=abc123; path=/"}, "ok"));
    else
      c.Send(RawHttpServer::Reply(200, {}, "ok"));
  });
  CookieJar jar;
  ProbeThread a(&jar), b(&jar), push(nullptr);
  std::vector<std::string> reply;
  EXPECT_EQ(a.HttpGet(server.Url() + "/login", reply, 1), NetResult::Ok);
  EXPECT_EQ(b.HttpGet(server.Url() + "/next", reply, 1), NetResult::Ok);
  EXPECT_EQ(push.HttpGet(server.Url() + "/sub.php", reply, 1), NetResult::Ok);
  jar.Add("127.0.0.1", "XDEBUG_SESSION=");
  EXPECT_EQ(b.HttpGet(server.Url() + "/third", reply, 1), NetResult::Ok);
  std::vector<RawRequest> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].Header("Cookie"), "PHPSESSID=abc123");
  EXPECT_EQ(reqs[2].Header("Cookie"), "");
  EXPECT_NE(reqs[3].Header("Cookie").find("XDEBUG_SESSION="), std::string::npos);
}

TEST(HttpExchange, ProxyCarriesTheRequest) {
  // The "proxy" is our loopback server: it receives the absolute URL of the real target.
  RawHttpServer proxy(Answer({}, "via proxy"));
  ProbeThread t(nullptr);
  ProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = proxy.Port();
  t.SetProxy(settings);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet("http://service.example/c/a.php", reply, 1), NetResult::Ok);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://service.example/c/a.php");
  t.SetProxy(ProxySettings());
}

TEST(HttpExchange, ProxyFailuresAreTold) {
  ProxySettings none;
  ProxySettings open;
  open.host = "127.0.0.1";
  open.port = 3128;
  ProxySettings withUser = open;
  withUser.user = "op";
  struct Case {
    const char* what;
    const ProxySettings& proxy;
    int curlCode;
    long status, connectStatus, authAvail;
    NetDetail expected;
  } cases[] = {
      {"no proxy: a 407 is the service's business", none, CURLE_OK, 407, 0, 0, NetDetail::None},
      {"no proxy: refused", none, CURLE_COULDNT_CONNECT, 0, 0, 0, NetDetail::None},
      {"407 reply", open, CURLE_OK, 407, 0, CURLAUTH_BASIC, NetDetail::ProxyAuthRefused},
      {"407 to the tunnel", withUser, CURLE_RECV_ERROR, 0, 407, CURLAUTH_BASIC, NetDetail::ProxyAuthRefused},
      {"401 after the proxy asked", withUser, CURLE_OK, 401, 0, CURLAUTH_BASIC, NetDetail::ProxyAuthRefused},
      {"401 the proxy never asked for", withUser, CURLE_OK, 401, 0, 0, NetDetail::None},
      {"proxy refuses connections", open, CURLE_COULDNT_CONNECT, 0, 0, 0, NetDetail::ProxyUnreachable},
      {"proxy name unknown", open, CURLE_COULDNT_RESOLVE_PROXY, 0, 0, 0, NetDetail::ProxyUnreachable},
      {"not a proxy at that port", open, CURLE_WEIRD_SERVER_REPLY, 0, 0, 0, NetDetail::ProxyBadReply},
      {"the service's own error", open, CURLE_OK, 500, 0, 0, NetDetail::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProxyDetail(c.proxy, c.curlCode, c.status, c.connectStatus, c.authAvail), c.expected) << c.what;
}

TEST(HttpExchange, ProxyWithADomainGetsNoPasswordInTheClear) {
  // Whoever answers as the proxy asks for Basic, which would carry the password as base64.
  RawHttpServer proxy([](const RawRequest& request, RawConnection& c) {
    if (request.Header("Proxy-Authorization").empty())
      c.Send(RawHttpServer::Reply(407, {"Proxy-Authenticate: Basic realm=\"p\""}, ""));
    else
      c.Send(RawHttpServer::Reply(200, {}, "ok"));
  });
  ProbeThread t(nullptr);
  ProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = proxy.Port();
  settings.user = "op";
  settings.domain = "CORP";
  settings.storedPass = "plain-secret";
  t.SetProxy(settings);
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet("http://service.example/c/a.php", reply, 1), NetResult::Failed);
  EXPECT_EQ(t.LastDetail(), NetDetail::ProxyAuthRefused);
  for (const RawRequest& r : proxy.Requests()) EXPECT_EQ(r.Header("Proxy-Authorization"), "") << r.head;
}

TEST(HttpExchange, ProxyCredentialsStayOutOfTheLog) {
  // The "proxy" asks for a password and then takes the request.
  RawHttpServer proxy([](const RawRequest& request, RawConnection& c) {
    if (request.Header("Proxy-Authorization").empty())
      c.Send(RawHttpServer::Reply(407, {"Proxy-Authenticate: Basic realm=\"p\""}, ""));
    else
      c.Send(RawHttpServer::Reply(200, {}, "ok"));
  });
  ProbeThread t(nullptr);
  ProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = proxy.Port();
  settings.user = "op";
  settings.storedPass = "plain-secret";  // a plain value from an older file
  t.SetProxy(settings);
  test::LogCapture log;
  std::vector<std::string> reply;
  EXPECT_EQ(t.HttpGet("http://service.example/c/a.php", reply, 1), NetResult::Ok);
  ASSERT_EQ(proxy.RequestCount(), 2u);
  // "op:plain-secret"
  EXPECT_EQ(proxy.Requests()[1].Header("Proxy-Authorization"), "Basic b3A6cGxhaW4tc2VjcmV0");
  EXPECT_TRUE(log.Contains("Net", "Proxy-Authorization: Basic ****"));
  EXPECT_FALSE(log.Contains("Net", "b3A6cGxhaW4tc2VjcmV0"));
}

}  // namespace
}  // namespace velquor
