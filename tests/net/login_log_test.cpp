// The Client over the real network workers against a loopback stand-in of the service that shows back, in
// its replies, the password it was sent: whatever the service echoes, the log never holds the password.
#include <gtest/gtest.h>

#include <atomic>

#include "app/code_page.h"
#include "app/log.h"
#include "app/text_utils.h"
#include "protocol/out_packet.h"
#include "session/client.h"
#include "session/net_adapter.h"
#include "support/log_capture.h"
#include "support/login_watcher.h"
#include "support/packets.h"
#include "support/raw_http_server.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

TEST(LoginLog, PasswordStaysMaskedThroughTwentyReLoginsInEveryForm) {
  // Reserved bytes and Chinese, so that the typed, GB18030 and URL-encoded forms all differ.
  const std::string password = "p@ss 密码&=%x";
  const std::string gb = Utf8ToGb18030(password);
  std::atomic<int> logins{0};
  RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
    std::string reply = ReplyFrame(100, "ok");
    const size_t at = r.body.find("pass=");
    if (r.target.find("action=login&") != std::string::npos && at != std::string::npos) {
      // A service tracing the operator: the value as it came, decoded, and as a form field of its own.
      const std::string sent = r.body.substr(at + 5);
      const std::string typed = UrlDecode(sent).value_or("");
      const int n = ++logins;
      // Every login brings a new session id, which the log masks too, and takes the session to UTF-8.
      reply = ReplyFrameOf(LoginAccepted{.sessionId = "session-" + std::to_string(n) + "-0123456789",
                                         .site = "demo",
                                         .oplogin = "1001",
                                         .utf8 = true}) +
              ReplyFrame(999, "sent " + sent + " typed " + typed + " form password=" + typed + "&next=1");
    }
    c.Send(RawHttpServer::Reply(200, {"Content-Type: text/plain; charset=utf-8"}, reply));
  });

  ScopedTrace trace;
  LogCapture log;
  TestInvoker invoker;
  NetSettings settings;
  settings.connectTimeoutMs = 2000;
  settings.readTimeoutMs = 2000;
  settings.retryWaitMs = 50;
  auto client = std::make_unique<Client>(MakeSessionNet(invoker, settings));
  client->SetServer(server.Url());
  client->SetUser(std::make_unique<User>("demo", "1001", password));
  LoginWatcher watcher;
  client->RegisterWindow(&watcher);
  client->StartNet();
  constexpr int kLogins = 20;
  for (int i = 1; i <= kLogins; ++i) {
    client->Login();
    ASSERT_TRUE(invoker.PumpUntil([&] { return watcher.replies == i; }, 5000)) << "login " << i;
    ASSERT_TRUE(watcher.ok) << "login " << i;
  }
  client->UnregisterWindow(&watcher);
  invoker.Shutdown();
  client.reset();
  OutPacket::SetDefaultUtf8(false);

  // The first login goes as GB18030, the later ones as UTF-8: both reached the log, masked.
  size_t echoes = 0;
  for (const LogLine& line : log.Lines()) {
    for (const std::string& form : {password, gb, UrlEncode(password), UrlEncode(gb)})
      EXPECT_EQ(line.text.find(form), std::string::npos) << line.tag << ": " << line.text;
    EXPECT_EQ(line.text.find("session-"), std::string::npos) << line.text;
    if (line.text.find("sent *** typed *** form password=***&next=1") != std::string::npos) ++echoes;
  }
  EXPECT_GE(echoes, static_cast<size_t>(kLogins));
}

}  // namespace
}  // namespace velquor::test
