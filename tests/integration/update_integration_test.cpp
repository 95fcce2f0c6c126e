// The self-update against velquor-sim: the simulator's signer and the console's check of the signed statement
// must agree on every byte of it, and a replayed release must be refused.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/file_config.h"
#include "net/auto_update.h"
#include "session/update_service.h"
#include "support/sim_process.h"
#include "support/sim_session.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

TEST(UpdateWithSim, SignedOfferIsInstalledAndAReplayedOneRefused) {
  SimProcess sim(VELQUOR_SIM_PATH, {});
  char pattern[] = "/tmp/velquor-update-sim-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  TFileConfig config;
  config.SetFileName(folder + "/velquor.ini");
  UpdateSettings settings;
  settings.programFolder = folder;
  settings.replyPath = folder + "/velquor.up.ini";
  settings.workingFolder = folder;
  settings.runningVersion = "1.0.0.1";
  // The settings hold a pointer, so config is declared first and outlives both updaters.
  settings.config = &config;
  std::string checkUrl = sim.BaseUrl() + "/dl/update.php?app=velquor&ver=1.0.0.1&l=demo&t=1";
  TestInvoker invoker;

  // An old release replayed as 1.0.0.3: signed, but as 1.0.0.0.
  auto replay = sim.Control("update", {{"version", "1.0.0.3"}, {"signedVersion", "1.0.0.0"}});
  // The key arrives with the first offer and stays in the settings for the second one, so both
  // offers are checked against the same key.
  settings.publicKey = ParseUpdatePublicKey(replay["publicKey"].get<std::string>());
  ASSERT_TRUE(settings.publicKey);
  {
    // The first updater lives in its own scope and is gone before the second check starts in the
    // same folder.
    AutoUpdate updater(invoker, settings);
    updater.CheckUpdate(checkUrl);
    ASSERT_TRUE(invoker.PumpUntil([&] { return !updater.Busy(); }, 15000));
    EXPECT_FALSE(updater.Ready());
    // The offered version would give the installer this name, so its absence shows that the
    // replayed release did not reach the folder.
    EXPECT_FALSE(fs::exists(folder + "/velquor-setup-1.0.0.3.run"));
  }

  sim.Control("update", {{"version", "1.0.0.2"}, {"content", "#!/bin/sh\necho 1.0.0.2\n"}});
  AutoUpdate updater(invoker, settings);
  std::string offered;
  updater.OnUpdateReady = [&](int, const std::string& version, const std::string&) { offered = version; };
  updater.CheckUpdate(checkUrl);
  // Waits for the report instead of the end of the check, since the report is what carries the
  // offered version.
  ASSERT_TRUE(invoker.PumpUntil([&] { return !offered.empty(); }, 15000));
  EXPECT_EQ(offered, "1.0.0.2");
  std::ifstream in(folder + "/velquor-setup-1.0.0.2.run", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "#!/bin/sh\necho 1.0.0.2\n");
  fs::remove_all(folder);
}

// The console's checks go through the session: to the logged-in service, for the operator's site, and the
// offer comes back once; after it nothing more is asked.
TEST(UpdateWithSim, TheSessionsChecksAskItsServiceAndOfferOnce) {
  TestInvoker invoker;
  SimSession session(VELQUOR_SIM_PATH, {}, invoker,
                     [&](const std::function<bool()>& done, int ms) { return invoker.PumpUntil(done, ms); });
  ASSERT_TRUE(session.LogIn());
  char pattern[] = "/tmp/velquor-update-service-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  TFileConfig config;
  config.SetFileName(folder + "/velquor.ini");
  UpdateSettings settings;
  settings.programFolder = folder;
  settings.replyPath = folder + "/velquor.up.ini";
  settings.workingFolder = folder;
  settings.runningVersion = "1.0.0.1";
  settings.config = &config;
  auto offer = session.sim->Control("update", {{"version", "1.0.0.2"}, {"content", "#!/bin/sh\n"}});
  settings.publicKey = ParseUpdatePublicKey(offer["publicKey"].get<std::string>());
  ASSERT_TRUE(settings.publicKey);

  {
    UpdateService service(*session.client, std::make_unique<AutoUpdate>(invoker, settings));
    std::vector<std::string> offered;
    service.SetReadyHandler(
        [&](int, const std::string& version, const std::string&) { offered.push_back(version); });
    service.Check();
    ASSERT_TRUE(invoker.PumpUntil([&] { return !offered.empty(); }, 15000));
    EXPECT_EQ(offered, std::vector<std::string>{"1.0.0.2"});
    const nlohmann::json checks = session.sim->Requests("/dl/update.php");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["params"]["l"], "demo");
    EXPECT_EQ(checks[0]["params"]["ver"], "1.0.0.1");

    service.Check();
    invoker.PumpUntil([] { return false; }, 300);
    EXPECT_EQ(session.sim->Requests("/dl/update.php").size(), 1u);
    EXPECT_EQ(offered.size(), 1u);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velquor::test
