#include "net/auto_update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/code_page.h"
#include "app/file_config.h"
#include "app/main_thread_invoker.h"
#include "app/text_utils.h"
#include "net/http_download.h"
#include "net/pending_update.h"
#include "net/update_signature.h"
#include "support/log_capture.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct KeyPair {
  std::string publicKey = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey = std::string(crypto_sign_SECRETKEYBYTES, '\0');
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  std::string Sign(const std::string& data) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return sig;
  }
};

// The update service: the reply, the installer (behind a redirect) and its signature, on 127.0.0.1.
class UpdateServer {
 public:
  UpdateServer() {
    server.Get("/dl/update.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["reply"];
      userAgent = req.get_header_value("User-Agent");
      accept = req.get_header_value("Accept");
      cookie = req.get_header_value("Cookie");
      if (replyStatus != 200) {
        res.status = replyStatus;
        return;
      }
      res.set_content(reply, "text/plain");
    });
    server.Get("/files/setup.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["redirect"];
      res.set_redirect("/real/setup.bin");
    });
    server.Get("/real/setup.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["installer"];
      res.set_content(installer, "application/octet-stream");
    });
    server.Get("/files/setup.bin.sig", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["signature"];
      if (!signature) {
        res.status = 404;
        return;
      }
      res.set_content(*signature, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The socket already listens after bind_to_any_port, so early connections wait in its backlog. A stop()
    // that comes before the accept loop has started is lost and join() would wait for ever: wait for the
    // loop.
    for (int i = 0; i < 10000 && !server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server.stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int Hits(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    return hits[what];
  }

  std::mutex mutex;
  std::string reply;
  int replyStatus = 200;
  std::string installer;
  std::optional<std::string> signature;
  std::map<std::string, int> hits;
  std::string userAgent, accept, cookie;

 private:
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

std::string Reply(const std::string& version, const std::string& numbers, const std::string& url,
                  const std::string& filename, long long filesize, const std::string& description = "a||b") {
  auto parts = Split(numbers, ".");
  return "[velquor]\r\nversion=" + version + "\r\nmajor_version=" + parts[0] +
         "\r\nminor_version=" + parts[1] + "\r\nrelease_version=" + parts[2] +
         "\r\nbuild_version=" + parts[3] + "\r\nurl_download=" + url + "\r\nfilename=" + filename +
         "\r\nfilesize=" + std::to_string(filesize) + "\r\nnoticetype=2\r\ndescription=" + description +
         "\r\n";
}

class AutoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velquor-update-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root + "/app";
    fs::create_directories(folder);
    config.SetFileName(folder + "/velquor.ini");
    config.SetInt("update/ExeDownload", 0);
    ASSERT_TRUE(config.Save());

    settings.programFolder = folder;
    settings.replyPath = folder + "/velquor.up.ini";
    settings.workingFolder = root;
    settings.runningVersion = "2.3.0.9";
    settings.publicKey = keys.publicKey;
    settings.config = &config;

    server.installer = "#!/bin/sh\necho installer\n";
    server.signature = keys.Sign(server.installer);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string InstallerUrl() { return server.Url("/files/setup.bin"); }
  // The flag as the settings file on disk holds it.
  int SavedFlag() {
    TFileConfig saved;
    saved.SetFileName(config.FileName());
    saved.Load(true, false);
    return saved.GetInt("update/ExeDownload");
  }
  // Checks once and waits until that check (and whatever download it started) is over.
  void CheckAndSettle(AutoUpdate& updater) {
    updater.CheckUpdate(server.Url("/dl/update.php?app=velquor&ver=2.3.0.9"));
    ASSERT_TRUE(invoker.PumpUntil([&] { return !updater.Busy(); }, 15000));
  }

  KeyPair keys;
  std::string root, folder;
  TFileConfig config;
  UpdateSettings settings;
  UpdateServer server;
  TestInvoker invoker;
  LogCapture log;
};

TEST_F(AutoUpdateTest, RepliesWithoutANewerReleaseOfferNothingAndLeaveTheNextCheckFree) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"same version text, higher numbers", Reply("2.3.0.9", "9.9.9.9", InstallerUrl(), "setup.bin", 10)},
      {"older in the third number", Reply("2.2.9.9", "2.2.9.9", InstallerUrl(), "setup.bin", 10)},
      {"other text, equal numbers", Reply("2.3.0.9-b", "2.3.0.9", InstallerUrl(), "setup.bin", 10)},
      {"no [velquor] section", "[other]\r\nversion=9.9.9.9\r\nmajor_version=9\r\n"},
      {"empty reply", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.reply = c.reply;
      server.hits.clear();
    }
    AutoUpdate updater(invoker, settings);
    CheckAndSettle(updater);
    CheckAndSettle(updater);
    EXPECT_EQ(server.Hits("reply"), 2);
    EXPECT_EQ(server.Hits("redirect"), 0);
    EXPECT_FALSE(updater.Ready());
    EXPECT_EQ(updater.Stage(), 1);
    EXPECT_EQ(SavedFlag(), 0);
  }
}

// A damaged reply is never taken for an offer: nothing is fetched or recorded, the operator is not told,
// and the next check runs as usual.
TEST_F(AutoUpdateTest, DamagedRepliesOfferNothingAndLeaveTheNextCheckFree) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    int hitsPerCheck;  // a failed fetch is tried three times
  };
  const std::vector<Case> cases = {
      {"binary junk", std::string("\x00\xFF\xFE[velquor\x00]\r\nversion=\xFF\x00", 25), 200, 1},
      {"server error", "", 502, 3},
      {"error page instead of the reply", "<html><body><h1>502 Bad Gateway</h1></body></html>", 200, 1},
      {"cut inside the section", "[velquor]\r\nversion=9.9.9.9\r\nmajor_version=9\r\nminor_ver", 200, 1},
      {"numbers that are not numbers",
       "[velquor]\r\nversion=x\r\nmajor_version=abc\r\nminor_version=\r\nrelease_version=-\r\n"
       "build_version=\xB9\xFA\r\nurl_download=" +
           InstallerUrl() + "\r\nfilename=setup.bin\r\nfilesize=10\r\n",
       200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.reply = c.reply;
      server.replyStatus = c.status;
      server.hits.clear();
    }
    AutoUpdate updater(invoker, settings);
    int offers = 0;
    updater.OnUpdateReady = [&](int, const std::string&, const std::string&) { ++offers; };
    CheckAndSettle(updater);
    CheckAndSettle(updater);
    EXPECT_EQ(server.Hits("reply"), 2 * c.hitsPerCheck);
    EXPECT_EQ(server.Hits("installer"), 0);
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(updater.Ready());
    EXPECT_EQ(updater.Stage(), 1);
    EXPECT_EQ(SavedFlag(), 0);
    EXPECT_FALSE(fs::exists(folder + "/setup.bin"));
  }
  std::lock_guard<std::mutex> lock(server.mutex);
  server.replyStatus = 200;
}

TEST_F(AutoUpdateTest, NewerReleaseIsFetchedVerifiedRecordedAndReportedOnce) {
  {
    // Release notes come in the service's code page.
    std::lock_guard<std::mutex> lock(server.mutex);
    server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "setup.bin", server.installer.size(),
                         Utf8ToGb18030("修复||a"));
  }
  std::vector<std::tuple<int, std::string, std::string>> reports;
  int flagWhenReported = -1;
  std::thread::id reportThread;
  AutoUpdate updater(invoker, settings);
  updater.OnUpdateReady = [&](int noticetype, const std::string& version, const std::string& description) {
    reports.emplace_back(noticetype, version, description);
    flagWhenReported = SavedFlag();
    reportThread = std::this_thread::get_id();
  };
  std::string checkUrl = server.Url("/dl/update.php?app=velquor&ver=2.3.0.9");
  updater.CheckUpdate(checkUrl);
  ASSERT_TRUE(invoker.PumpUntil([&] { return !reports.empty(); }, 15000));

  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_tuple(2, std::string("2.3.1.0"), std::string("修复\r\na")));
  EXPECT_EQ(flagWhenReported, 1);
  EXPECT_EQ(reportThread, std::this_thread::get_id());
  EXPECT_TRUE(updater.Ready());
  EXPECT_FALSE(updater.Busy());
  EXPECT_EQ(updater.CheckUrl(), checkUrl);
  EXPECT_EQ(updater.IniPath(), folder + "/velquor.up.ini");
  EXPECT_EQ(updater.DownloadUrl(), InstallerUrl());
  EXPECT_EQ(updater.ExePath(), folder + "/setup.bin");
  EXPECT_EQ(ReadAll(folder + "/setup.bin"), server.installer);
  EXPECT_EQ(ReadAll(folder + "/velquor.up.ini"), server.reply);
  EXPECT_EQ(server.Hits("redirect"), 1);
  EXPECT_EQ(server.userAgent, HttpDownload::kUserAgent);
  EXPECT_EQ(server.accept, "*/*");
  EXPECT_EQ(server.cookie, "");
  EXPECT_TRUE(log.Contains("Update", "[AutoUpdate::httpDownOnComplete]有更新程序需要下载"));
  EXPECT_TRUE(log.Contains("Update", "[AutoUpdate::httpDownOnComplete]下载升级文件exe结束"));
  EXPECT_TRUE(log.Contains("Update", "升级exe下载成功，写入ini标志重启程序后将自动更新"));
  EXPECT_TRUE(log.Contains("Update", "[HttpDownload::Execute]url=" + checkUrl +
                                         "\r\nlocalFilePath=" + folder + "/velquor.up.ini"));

  // Ready for the rest of the run: no further check goes out.
  updater.CheckUpdate(checkUrl);
  invoker.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(server.Hits("reply"), 1);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(AutoUpdateTest, RefusedInstallersAreUndoneAndTheNextCheckRuns) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool fetchesInstaller;
  };
  const std::string evilPath = root + "/evil.bin";
  const std::vector<Case> cases = {
      {"one byte short",
       [&] {
         server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "setup.bin", server.installer.size() + 1);
       },
       true},
      {"signature of other bytes", [&] { server.signature = keys.Sign("something else"); }, true},
      {"signature by another key", [&] { server.signature = KeyPair().Sign(server.installer); }, true},
      {"signature truncated", [&] { server.signature = server.signature->substr(0, 63); }, true},
      {"no signature", [&] { server.signature.reset(); }, true},
      {"file name leaves the folder",
       [&] {
         server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "../evil.bin", server.installer.size());
       },
       false},
      {"file name is an option",
       [&] { server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "-x", 10); }, false},
      {"download not over http",
       [&] { server.reply = Reply("2.3.1.0", "2.3.1.0", "file:///etc/passwd", "setup.bin", 10); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.hits.clear();
      server.signature = keys.Sign(server.installer);
      server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "setup.bin", server.installer.size());
      c.arrange();
    }
    // A flag left over from before must end at 0 as well.
    config.SetInt("update/ExeDownload", 1);
    ASSERT_TRUE(config.Save());
    bool reported = false;
    AutoUpdate updater(invoker, settings);
    updater.OnUpdateReady = [&](int, const std::string&, const std::string&) { reported = true; };
    CheckAndSettle(updater);

    EXPECT_FALSE(reported);
    EXPECT_FALSE(updater.Ready());
    EXPECT_EQ(updater.Stage(), 1);
    EXPECT_EQ(server.Hits("installer") > 0, c.fetchesInstaller);
    if (c.fetchesInstaller) {
      EXPECT_EQ(SavedFlag(), 0);
    }
    EXPECT_FALSE(fs::exists(evilPath));

    CheckAndSettle(updater);
    EXPECT_EQ(server.Hits("reply"), 2);
  }
  EXPECT_TRUE(log.Contains(
      "Update",
      "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(server.installer.size()) +
          "字节 ,但update.php中要求应下载" + std::to_string(server.installer.size() + 1) + "字节"));
  EXPECT_TRUE(log.Contains("Update", "filename=../evil.bin"));
  EXPECT_TRUE(log.Contains("Update", "url_download=file:///etc/passwd"));
}

TEST_F(AutoUpdateTest, FailedDownloadTriesThreeTimesThenLetsTheNextCheckRun) {
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.replyStatus = 500;
  }
  AutoUpdate updater(invoker, settings);
  auto start = std::chrono::steady_clock::now();
  CheckAndSettle(updater);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.Hits("reply"), 3);
  EXPECT_GE(elapsed, 2s);  // two pauses of a second between the three attempts
  EXPECT_TRUE(log.Contains("Update", "[HttpDownload::Execute]e="));

  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.replyStatus = 200;
    server.reply = Reply("2.3.0.9", "2.3.0.9", InstallerUrl(), "setup.bin", 1);
  }
  CheckAndSettle(updater);
  EXPECT_EQ(server.Hits("reply"), 4);
}

TEST_F(AutoUpdateTest, ReplyFileThatCannotBeCreatedEndsTheCheckWithoutRetry) {
  settings.replyPath = root + "/missing-folder/velquor.up.ini";
  server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "setup.bin", server.installer.size());
  AutoUpdate updater(invoker, settings);
  CheckAndSettle(updater);
  EXPECT_EQ(server.Hits("reply"), 0);
  EXPECT_FALSE(updater.Ready());
  EXPECT_TRUE(log.Contains("Update", "[HttpDownload::Execute]e=" + settings.replyPath));
}

TEST_F(AutoUpdateTest, DestroyingTheCheckerDuringADownloadReturnsPromptly) {
  // A port that accepts and never answers.
  httplib::Server silent;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  silent.Get("/dl/update.php", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, 20s, [&] { return release; });
    res.set_content("", "text/plain");
  });
  int port = silent.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { silent.listen_after_bind(); });
  for (int i = 0; i < 10000 && !silent.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  {
    AutoUpdate updater(invoker, settings);
    updater.CheckUpdate("http://127.0.0.1:" + std::to_string(port) + "/dl/update.php");
    invoker.PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(updater.Busy());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  silent.stop();
  serving.join();
}

// ---- The pending update at start-up and at the restart question ----

class RecordingRunner : public InstallerRunner {
 public:
  bool Run(const std::string& installerPath, const std::string& workingFolder) override {
    calls.emplace_back(installerPath, workingFolder);
    return result;
  }
  std::vector<std::pair<std::string, std::string>> calls;
  bool result = true;
};

class PendingUpdateTest : public AutoUpdateTest {
 protected:
  void Leave(const std::string& version, const std::string& filename, int flag, bool validSignature = true) {
    WriteAll(settings.replyPath, Reply(version, version, InstallerUrl(), filename, 0));
    installer = folder + "/" + filename;
    if (IsPlainFileName(filename)) {
      WriteAll(installer, server.installer);
      WriteAll(installer + ".sig", validSignature ? keys.Sign(server.installer) : keys.Sign("other"));
    }
    config.SetInt("update/ExeDownload", flag);
    ASSERT_TRUE(config.Save());
  }
  std::string installer;
  RecordingRunner runner;
};

TEST_F(PendingUpdateTest, NewerWithFlagAndValidSignatureRunsTheInstaller) {
  Leave("2.3.1.0", "setup.bin", 1);
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::InstallerStarted);
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0], std::make_pair(folder + "/setup.bin", root));
  EXPECT_TRUE(log.Contains("LoadForm", "发现升级包2.3.1.0"));
  EXPECT_TRUE(log.Contains("LoadForm", "ShellExecute成功 " + folder + "/setup.bin"));

  runner.result = false;
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::InstallerFailed);
  EXPECT_TRUE(log.Contains("LoadForm", "ShellExecute失败 " + folder + "/setup.bin"));
}

TEST_F(PendingUpdateTest, UpdatesThatAreNotPendingAreCleanedUp) {
  struct Case {
    const char* name;
    std::string version;
    int flag;
    bool validSignature;
  };
  const std::vector<Case> cases = {
      {"equal version, flag set", "2.3.0.9", 1, true},
      {"equal version, flag clear", "2.3.0.9", 0, true},
      {"newer, flag clear", "2.3.1.0", 0, true},
      {"no version in the reply", "0.0.0.0", 1, true},
      {"newer, flag set, bad signature", "2.3.1.0", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Leave(c.version, "setup.bin", c.flag, c.validSignature);
    EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NotPending);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_FALSE(fs::exists(installer + ".sig"));
    EXPECT_EQ(SavedFlag(), 0);
  }
  EXPECT_TRUE(log.Contains("LoadForm", "程序版本 2.3.0.9"));
}

TEST_F(PendingUpdateTest, NameOutsideTheFolderIsNeitherRunNorDeleted) {
  WriteAll(root + "/victim", "keep");
  Leave("2.3.1.0", "../victim", 1);
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NotPending);
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(ReadAll(root + "/victim"), "keep");
  EXPECT_EQ(SavedFlag(), 0);
}

TEST_F(PendingUpdateTest, WithoutReplyFileNothingHappens) {
  config.SetInt("update/ExeDownload", 1);
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NoReplyFile);
  EXPECT_EQ(config.GetInt("update/ExeDownload"), 1);
}

TEST_F(PendingUpdateTest, DetachedRunnerStartsTheInstallerWithItsArgumentInTheWorkingFolder) {
  std::string script = folder + "/setup.sh";
  std::string out = root + "/ran.txt";
  WriteAll(script, "#!/bin/sh\nprintf '%s %s' \"$(pwd)\" \"$1\" > " + out + ".tmp && mv " + out + ".tmp " +
                       out + "\n");
  ::chmod(script.c_str(), 0644);
  DetachedInstallerRunner real;
  ASSERT_TRUE(real.Run(script, root));
  struct stat st;
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_TRUE(invoker.PumpUntil([&] { return fs::exists(out); }, 10000));
  EXPECT_EQ(ReadAll(out), fs::canonical(root).string() + " /SILENT=yes");

  EXPECT_FALSE(real.Run(folder + "/absent.bin", root));
}

// ---- Rules and the key ----

TEST(UpdateRules, PlainFileNamesAndHttpUrls) {
  for (const char* good : {"setup.bin", "velquor-2.3.1.0.run", "a..b"})
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  // The program's own files and the running executable are never an installer's name.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "-rf", "velquor.ini",
                          "velquor.up.ini", "velquor.dd", "velquor_crash.txt", "velquor_net_tests"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  for (const char* good : {"http://h/x", "HTTPS://h/x"}) EXPECT_TRUE(IsHttpUrl(good)) << good;
  for (const char* bad : {"", "http://", "ftp://h/x", "file:///etc/passwd", "javascript:x"})
    EXPECT_FALSE(IsHttpUrl(bad)) << bad;
  EXPECT_EQ(DescriptionLines("a||b||"), "a\r\nb\r\n");
}

TEST(UpdateRules, FourNumberComparison) {
  struct Case {
    std::string version;
    std::array<int, 4> numbers;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"2.3.1.0", {2, 3, 1, 0}, true},   {"2.2.9.9", {2, 2, 9, 9}, false}, {"3.0.0.0", {3, 0, 0, 0}, true},
      {"2.3.0.10", {2, 3, 0, 10}, true}, {"2.3.0.9", {9, 9, 9, 9}, false}, {"x", {2, 3, 0, 9}, false},
      {"0.0.0.0", {0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    UpdateReply reply;
    reply.version = c.version;
    reply.numbers = c.numbers;
    EXPECT_EQ(IsNewerRelease(reply, "2.3.0.9"), c.newer) << c.version;
  }
}

TEST(UpdateRules, PublicKeyFromTheEnvironmentOverridesTheBuiltInOne) {
  KeyPair keys;
  char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(keys.publicKey.data()),
                 keys.publicKey.size());
  const char* before = std::getenv("VELQUOR_UPDATE_PUBKEY");
  std::string saved = before ? before : "";
  ::setenv("VELQUOR_UPDATE_PUBKEY", hex, 1);
  EXPECT_EQ(UpdatePublicKey(), keys.publicKey);
  ::setenv("VELQUOR_UPDATE_PUBKEY", "not a key", 1);
  EXPECT_EQ(UpdatePublicKey(), std::nullopt);
  if (before)
    ::setenv("VELQUOR_UPDATE_PUBKEY", saved.c_str(), 1);
  else
    ::unsetenv("VELQUOR_UPDATE_PUBKEY");
  EXPECT_EQ(ParseUpdatePublicKey(std::string(" ") + hex + "\n"), keys.publicKey);
  EXPECT_EQ(ParseUpdatePublicKey(std::string(hex).substr(2)), std::nullopt);
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(keys.publicKey.data()),
                    keys.publicKey.size(), sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(ParseUpdatePublicKey(b64), keys.publicKey);
  EXPECT_EQ(ParseUpdatePublicKey(std::string(b64).substr(4)), std::nullopt);
}
}  // namespace
}  // namespace velquor::test
