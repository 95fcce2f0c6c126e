// A Client with the real network facade against velquor-sim: login, keep-alive and push, the visitor list,
// a visitor's chat from arrival to its end, and the ways a session is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "session/client.h"
#include "session/net_adapter.h"
#include "support/session_fixture.h"
#include "support/sim_process.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

constexpr int kWaitMs = 15000;

// The console's timings, shortened where a test would otherwise wait for nothing.
NetSettings FastNet() {
  NetSettings settings;
  settings.connectTimeoutMs = 5000;
  settings.readTimeoutMs = 5000;
  settings.pushReadTimeoutMs = 15000;
  settings.retryWaitMs = 100;
  settings.eventPollMs = 20;
  settings.sendPauseMs = 20;
  settings.pushPauseMs = 50;
  return settings;
}

class SessionWithSim : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(
        VELQUOR_SIM_PATH,
        std::vector<std::string>{"--utf8", std::to_string(GetParam()), "--push-hold", "5", "--seed", "7"});
    // The built-in address gives way to the environment's, as it does for a demo profile.
    setenv("VELQUOR_SERVER_URL", sim->BaseUrl().c_str(), 1);
    client = std::make_unique<Client>(MakeSessionNet(invoker, FastNet()));
    unsetenv("VELQUOR_SERVER_URL");
    client->RegisterWindow(&window);
  }

  void TearDown() override {
    if (client) client->StopKeepalive();
    // The network workers go first (a push poll in flight is interrupted), then the simulator.
    client.reset();
    sim.reset();
    // The login reply's code-page choice is process-wide.
    OutPacket::SetDefaultUtf8(false);
  }

  // Pumps the main thread until a callback of `code` (for `vid`, when given) arrives after `from`.
  const SeenCallback* WaitFor(int code, size_t from, const std::string& vid = {}) {
    const SeenCallback* found = nullptr;
    invoker.PumpUntil(
        [&] {
          for (size_t i = from; i < window.callbacks.size(); ++i) {
            const auto& c = window.callbacks[i];
            if (c.code == code && (vid.empty() || (c.visitor != nullptr && c.visitor->vid == vid))) {
              found = &c;
              return true;
            }
          }
          return false;
        },
        kWaitMs);
    return found;
  }

  Visitor* Find(const std::string& vid) {
    for (const auto& v : client->visitors) {
      if (v->vid == vid) return v.get();
    }
    return nullptr;
  }

  void LogIn() {
    client->SetUser(std::make_unique<User>("demo", "1001", "demo123"));
    client->StartNet();
    const size_t from = window.callbacks.size();
    client->LoginServer();
    const SeenCallback* login = WaitFor(CbcLogin, from);
    ASSERT_NE(login, nullptr) << "no login reply";
    ASSERT_TRUE(login->packetOk) << login->packetMessage;
  }

  TestInvoker invoker;
  RecordingWindow window;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Client> client;
};

TEST_P(SessionWithSim, VisitorChatFromArrivalToEnd) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(window.callbacks.front().code, CbcLoginServer);
  EXPECT_EQ(client->serverUrl, sim->BaseUrl());
  EXPECT_EQ(client->user->opid, "11");
  EXPECT_EQ(client->user->opname, "小李");
  EXPECT_EQ(client->utf8, GetParam() == 1);

  client->StartKeepalive();
  client->RequestVisitorList();
  ASSERT_NE(WaitFor(CbcVisitorAll, 0), nullptr);
  // The keep-alive worker queued its first round at once.
  EXPECT_FALSE(sim->Control("requests?path=/c/a.php")["requests"].empty());

  size_t from = window.callbacks.size();
  const std::string vid = sim->Control("visitors", {{"site", "demo"},
                                                    {"region", "上海市"},
                                                    {"pageUrl", "http://shop.example/鞋"},
                                                    {"pageTitle", "运动鞋 - 演示商城"}})["vid"];
  ASSERT_NE(WaitFor(CbcVisitorAdd, from, vid), nullptr)
      << "the arrival did not come through the push channel";
  Visitor* visitor = Find(vid);
  ASSERT_NE(visitor, nullptr);
  EXPECT_EQ(visitor->region, "上海市");
  EXPECT_EQ(visitor->pageTitle, "运动鞋 - 演示商城");

  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/call", {{"question", "有货吗？"}});
  ASSERT_NE(WaitFor(CbcVisitorCall, from, vid), nullptr);
  EXPECT_EQ(visitor->state, VisitorCalling);
  EXPECT_EQ(client->pendingCalls, 1);

  from = window.callbacks.size();
  client->AcceptChat(*visitor);
  ASSERT_NE(WaitFor(CbcVisitorChat, from, vid), nullptr);
  EXPECT_EQ(visitor->state, VisitorChatMine);
  EXPECT_TRUE(visitor->isMine);
  EXPECT_EQ(client->pendingCalls, 0);

  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/message", {{"msg", "你好，42码的<有>吗？"}, {"escape", true}});
  ASSERT_NE(WaitFor(CbcVisitorMsg, from, vid), nullptr);
  ASSERT_FALSE(visitor->currentChat->transcript.empty());
  EXPECT_NE(visitor->currentChat->transcript.back().find("你好，42码的"), std::string::npos)
      << visitor->currentChat->transcript.back();
  EXPECT_EQ(visitor->currentChat->transcript.back().find("<有>"), std::string::npos);
  EXPECT_EQ(visitor->unreadCount, 1);

  client->SendMsg(*visitor, "<DIV>您好，有的 & 欢迎</DIV>");
  bool delivered = invoker.PumpUntil(
      [&] {
        const nlohmann::json inbox = sim->Control("visitors/" + vid + "/inbox?after=0");
        for (const auto& event : inbox["events"]) {
          if (event.value("type", "") == "msg" && event.value("html", "") == "<DIV>您好，有的 & 欢迎</DIV>") {
            return true;
          }
        }
        return false;
      },
      kWaitMs);
  EXPECT_TRUE(delivered) << sim->Control("visitors/" + vid + "/inbox?after=0").dump();

  // A message the service never answers is reported in the transcript.
  sim->Control("faults", {{"path", "/c/asendmsg.php"}, {"empty", true}});
  from = window.callbacks.size();
  client->SendMsg(*visitor, "<DIV>这条没发出去</DIV>");
  ASSERT_NE(WaitFor(CbcMsgSendFailed, from, vid), nullptr);
  EXPECT_EQ(visitor->currentChat->transcript.back(),
            "<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“这条没发出去”发送失败<br/></div>");

  from = window.callbacks.size();
  client->CloseChat(*visitor);
  ASSERT_NE(WaitFor(CbcVisitorEndChat, from, vid), nullptr);
  EXPECT_EQ(visitor->state, VisitorChatEnded);
}

TEST_P(SessionWithSim, LostSessionsAskForANewLogin) {
  ASSERT_NO_FATAL_FAILURE(LogIn());

  // A keep-alive that gets no usable reply.
  sim->Control("faults", {{"path", "/c/a.php"}, {"empty", true}});
  size_t from = window.callbacks.size();
  client->KeepaliveOnce();
  ASSERT_NE(WaitFor(CbcOpMustReLogin, from), nullptr);
  EXPECT_TRUE(client->mustRelogin);

  // The main window logs in again with the same server; the reply clears the flag.
  from = window.callbacks.size();
  client->Login();
  const SeenCallback* relogin = WaitFor(CbcLogin, from);
  ASSERT_NE(relogin, nullptr);
  EXPECT_TRUE(relogin->packetOk);
  EXPECT_FALSE(client->mustRelogin);

  // The service ends the session: its next reply says so.
  sim->Control("sessions/expire", {{"login", "1001"}});
  from = window.callbacks.size();
  client->KeepaliveOnce();
  ASSERT_NE(WaitFor(CbcOpMustReLogin, from), nullptr);
  EXPECT_TRUE(client->mustRelogin);
}

TEST_P(SessionWithSim, ColleaguesTranscriptReadsInEitherCodePage) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  client->StartKeepalive();
  client->RequestVisitorList();
  ASSERT_NE(WaitFor(CbcVisitorAll, 0), nullptr);
  size_t from = window.callbacks.size();
  const std::string vid = sim->Control("visitors", {{"site", "demo"}})["vid"];
  ASSERT_NE(WaitFor(CbcVisitorAdd, from, vid), nullptr);
  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/call", {{"question", "有货吗？"}});
  ASSERT_NE(WaitFor(CbcVisitorCall, from, vid), nullptr);

  // The simulated colleague (operator 12, 小王) takes the chat; its transcript follows as packet 130.
  from = window.callbacks.size();
  sim->Control("operator/take", {{"vid", vid}, {"opid", "12"}});
  ASSERT_NE(WaitFor(CbcVisitorChatContent, from, vid), nullptr);
  Visitor* visitor = Find(vid);
  ASSERT_NE(visitor, nullptr);
  ASSERT_NE(visitor->currentChat, nullptr);
  EXPECT_EQ(visitor->state, VisitorChatOthers);
  std::string all;
  for (const std::string& entry : visitor->currentChat->transcript) all += entry;
  EXPECT_NE(all.find("有货吗？"), std::string::npos) << all;
  EXPECT_NE(all.find("您好，我是小王"), std::string::npos) << all;

  from = window.callbacks.size();
  sim->Control("operator/message", {{"vid", vid}, {"html", "<b>稍等，马上查</b>"}});
  ASSERT_NE(WaitFor(CbcVisitorChatContent, from, vid), nullptr);
  EXPECT_NE(visitor->currentChat->transcript.back().find("稍等，马上查"), std::string::npos)
      << visitor->currentChat->transcript.back();
}

INSTANTIATE_TEST_SUITE_P(Utf8, SessionWithSim, ::testing::Values(0, 1),
                         [](const auto& info) { return "utf8_" + std::to_string(info.param); });

}  // namespace
}  // namespace velquor::test
