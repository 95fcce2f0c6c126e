// A Client with the real network facade against velquor-sim: login, keep-alive and push, the visitor list,
// a visitor's chat from arrival to its end, and the ways a session is lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_config.h"
#include "app/log.h"
#include "app/private_files.h"
#include "session/client.h"
#include "session/faq_store.h"
#include "session/net_adapter.h"
#include "support/session_fixture.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/temp_home.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

constexpr int kWaitMs = 15000;

class SessionWithSim : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(
        VELQUOR_SIM_PATH,
        std::vector<std::string>{"--utf8", std::to_string(GetParam()), "--push-hold", "5", "--seed", "7"});
    // The built-in address gives way to the environment's, as it does for a demo profile.
    setenv("VELQUOR_SERVER_URL", sim->BaseUrl().c_str(), 1);
    client = std::make_unique<Client>(MakeSessionNet(invoker, FastNetSettings()));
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

  const Visitor* Find(const std::string& vid) { return client->VisitorByVid(vid); }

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
  EXPECT_EQ(client->ServerUrl(), sim->BaseUrl());
  EXPECT_EQ(client->CurrentUser().opid, "11");
  EXPECT_EQ(client->CurrentUser().opname, "小李");
  EXPECT_EQ(client->Utf8(), GetParam() == 1);

  client->StartKeepalive();
  client->RequestVisitorList();
  ASSERT_NE(WaitFor(CbcVisitorAll, 0), nullptr);
  // The keep-alive worker queues its first round at once, on its own thread: it may go out just before or
  // just after the list request.
  EXPECT_TRUE(invoker.PumpUntil([&] { return !sim->Requests("/c/a.php").empty(); }, kWaitMs));

  size_t from = window.callbacks.size();
  const std::string vid = sim->Control("visitors", {{"site", "demo"},
                                                    {"region", "上海市"},
                                                    {"pageUrl", "http://shop.example/鞋"},
                                                    {"pageTitle", "运动鞋 - 演示商城"}})["vid"];
  ASSERT_NE(WaitFor(CbcVisitorAdd, from, vid), nullptr)
      << "the arrival did not come through the push channel";
  const Visitor* visitor = Find(vid);
  ASSERT_NE(visitor, nullptr);
  EXPECT_EQ(visitor->region, "上海市");
  EXPECT_EQ(visitor->pageTitle, "运动鞋 - 演示商城");

  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/call", {{"question", "有货吗？"}});
  ASSERT_NE(WaitFor(CbcVisitorCall, from, vid), nullptr);
  EXPECT_EQ(visitor->state, VisitorCalling);
  EXPECT_EQ(client->WaitingCalls(), 1);

  from = window.callbacks.size();
  client->AcceptChat(*visitor);
  ASSERT_NE(WaitFor(CbcVisitorChat, from, vid), nullptr);
  EXPECT_EQ(visitor->state, VisitorChatMine);
  EXPECT_TRUE(visitor->isMine);
  EXPECT_EQ(client->WaitingCalls(), 0);

  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/message", {{"msg", "你好，42码的<有>吗？"}, {"escape", true}});
  ASSERT_NE(WaitFor(CbcVisitorMsg, from, vid), nullptr);
  ASSERT_FALSE(visitor->CurrentChat()->transcript.empty());
  EXPECT_NE(visitor->CurrentChat()->transcript.back().find("你好，42码的"), std::string::npos)
      << visitor->CurrentChat()->transcript.back();
  EXPECT_EQ(visitor->CurrentChat()->transcript.back().find("<有>"), std::string::npos);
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
  EXPECT_EQ(visitor->CurrentChat()->transcript.back(),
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
  EXPECT_TRUE(client->MustRelogin());

  // The main window logs in again with the same server; the reply clears the flag.
  from = window.callbacks.size();
  client->Login();
  const SeenCallback* relogin = WaitFor(CbcLogin, from);
  ASSERT_NE(relogin, nullptr);
  EXPECT_TRUE(relogin->packetOk);
  EXPECT_FALSE(client->MustRelogin());

  // The service ends the session: its next reply says so.
  sim->Control("sessions/expire", {{"login", "1001"}});
  from = window.callbacks.size();
  client->KeepaliveOnce();
  ASSERT_NE(WaitFor(CbcOpMustReLogin, from), nullptr);
  EXPECT_TRUE(client->MustRelogin());
}

// With the protocol trace on, a session that touches every kind of file the core writes (log, settings with
// the remembered password, quick-reply copy and upload file, a file sent to a visitor) leaves neither the
// session id (also the PHPSESSID cookie and the push channel id) nor the password in any of them, and every
// one of them is the user's alone.
TEST_P(SessionWithSim, ATracedSessionLeavesNoSecretInAnyFile) {
  namespace fs = std::filesystem;
  TempHome home;
  const std::string tmp = home.Root() + "/tmp";
  fs::create_directories(tmp);
  home.SetEnv("TMPDIR", tmp.c_str());
  home.SetEnv("XDG_RUNTIME_DIR", nullptr);
  {
    TFileConfig config;
    OpenAppConfig(config, SettingsFileName());
    config.SetString(keys::kAutoLoginSite, "demo");
    config.SetString(keys::kAutoLoginUser, "1001");
    SetProtectedValue(config, keys::kAutoLoginPass, "demo123");
    ASSERT_TRUE(config.Save());
  }
  ASSERT_TRUE(Log::SetFile(LogFileName()));
  Log::SetTrace(true);
  struct StopLogging {
    ~StopLogging() {
      Log::SetFile("");
      Log::SetTrace(false);
      Log::ClearSecrets();
      RemovePrivateTempDirectories();
    }
  } stopLogging;

  ASSERT_NO_FATAL_FAILURE(LogIn());
  std::vector<std::string> sessionIds = {client->CurrentUser().sessionId};
  client->StartKeepalive();
  client->RequestVisitorList();
  ASSERT_NE(WaitFor(CbcVisitorAll, 0), nullptr);

  size_t from = window.callbacks.size();
  const std::string vid = sim->Control("visitors", {{"site", "demo"}, {"region", "上海市"}})["vid"];
  ASSERT_NE(WaitFor(CbcVisitorAdd, from, vid), nullptr);
  sim->Control("visitors/" + vid + "/call", {{"question", "有货吗？"}});
  ASSERT_NE(WaitFor(CbcVisitorCall, from, vid), nullptr);
  from = window.callbacks.size();
  client->AcceptChat(*Find(vid));
  ASSERT_NE(WaitFor(CbcVisitorChat, from, vid), nullptr);
  from = window.callbacks.size();
  sim->Control("visitors/" + vid + "/message", {{"msg", "你好"}});
  ASSERT_NE(WaitFor(CbcVisitorMsg, from, vid), nullptr);

  from = window.callbacks.size();
  client->FAQFromUrl(client->CurrentUser().faqUrl);
  ASSERT_NE(WaitFor(CbcFAQDownloaded, from), nullptr);
  const std::string upload = MakeFAQUploadPath();
  ASSERT_TRUE(WriteFAQFile(upload, BuildFAQText({})));
  from = window.callbacks.size();
  client->FAQUp(upload);
  ASSERT_NE(WaitFor(CbcFAQUpOK, from), nullptr);

  const std::string sent = PrivateTempDirectory() + "报价.txt";
  ASSERT_TRUE(WritePrivateFile(sent, "price list"));
  client->SendFile(*Find(vid), sent);
  EXPECT_TRUE(invoker.PumpUntil(
      [&] {
        const nlohmann::json inbox = sim->Control("visitors/" + vid + "/inbox?after=0");
        for (const auto& event : inbox["events"])
          if (event.value("type", "") == "file") return true;
        return false;
      },
      kWaitMs));

  // A second login brings a second id.
  from = window.callbacks.size();
  client->Login();
  ASSERT_NE(WaitFor(CbcLogin, from), nullptr);
  sessionIds.push_back(client->CurrentUser().sessionId);
  ASSERT_NE(sessionIds[0], sessionIds[1]);
  client->StopKeepalive();
  client.reset();
  Log::SetFile("");

  const std::string log = ReadFile(LogFileName());
  EXPECT_NE(log.find("AContent="), std::string::npos) << "the trace wrote no reply bodies";
  EXPECT_NE(log.find("/sub.php?id=***"), std::string::npos);
  const std::string privateFolder = PrivateTempDirectory();
  struct stat folder;
  ASSERT_EQ(::stat(privateFolder.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.Root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = entry.path().string();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
    const std::string content = ReadFile(path);
    for (const std::string& id : sessionIds)
      EXPECT_EQ(content.find(id), std::string::npos) << id << " in " << path;
    EXPECT_EQ(content.find("demo123"), std::string::npos) << path;
  }
  // Settings, key, log, quick-reply copy and upload file, the file sent.
  EXPECT_GE(files, 6u);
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
  const Visitor* visitor = Find(vid);
  ASSERT_NE(visitor, nullptr);
  ASSERT_NE(visitor->CurrentChat(), nullptr);
  EXPECT_EQ(visitor->state, VisitorChatOthers);
  std::string all;
  for (const std::string& entry : visitor->CurrentChat()->transcript) all += entry;
  EXPECT_NE(all.find("有货吗？"), std::string::npos) << all;
  EXPECT_NE(all.find("您好，我是小王"), std::string::npos) << all;

  from = window.callbacks.size();
  sim->Control("operator/message", {{"vid", vid}, {"html", "<b>稍等，马上查</b>"}});
  ASSERT_NE(WaitFor(CbcVisitorChatContent, from, vid), nullptr);
  EXPECT_NE(visitor->CurrentChat()->transcript.back().find("稍等，马上查"), std::string::npos)
      << visitor->CurrentChat()->transcript.back();
}

INSTANTIATE_TEST_SUITE_P(Utf8, SessionWithSim, ::testing::Values(0, 1),
                         [](const auto& info) { return "utf8_" + std::to_string(info.param); });

}  // namespace
}  // namespace velquor::test
