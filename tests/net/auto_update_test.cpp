/*
 * Runs the self-update from the check to the start of the installer, against an HTTP server in the
 * same process and with a fresh signing key for each fixture. A typical test sets what the server
 * replies, lets CheckAndSettle pump the main-thread invoker until the updater is idle, and then
 * compares request counts, folder contents, saved settings and log lines. The pending-update tests
 * skip the network: they put the files of a finished download on disk and call HandlePendingUpdate
 * with a runner that only records. The remaining tests call the naming, signature, version and
 * staging rules directly.
 */
#include "net/auto_update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "net/staged_file.h"
#include "net/update_signature.h"
#include "support/log_capture.h"
#include "support/test_invoker.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns an empty string for a file that cannot be opened, so a missing file compares like an
// empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the next line of a test
  // already reads the new content. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << data;
}

std::string Sha256(const std::string& data) {
  // The result is the raw digest of 32 bytes, not text. Settings, replies and statements need it
  // passed through Hex first.
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return digest;
}

std::string Hex(const std::string& bytes) {
  // sodium_bin2hex also writes a terminating NUL, which needs room and is then dropped: 2 bytes
  // take a buffer of 5 characters and give a string of 4.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

struct KeyPair {
  std::string publicKey = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey = std::string(crypto_sign_SECRETKEYBYTES, '\0');
  KeyPair() {
    // sodium_init returns 1 when the library is already initialised, which is why the check
    // accepts more than 0: several key pairs are made in one process.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  // Gives the bare signature without the message. Its length is fixed at crypto_sign_BYTES, so the
  // length output can be nullptr.
  std::string Sign(const std::string& data) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return sig;
  }
  // The publisher's statement, written out here as the publisher's tools write it.
  std::string SignStatement(const std::string& name, const std::string& version, long long size,
                            const std::string& sha256) const {
    // Built without UpdateStatement::Text, so that a change of the production text makes these
    // signatures fail instead of changing along with them. The digest comes in raw and is written
    // as hexadecimal.
    return Sign("velquor-update-statement 1\nname=" + name + "\nversion=" + version +
                "\nsize=" + std::to_string(size) + "\nsha256=" + Hex(sha256) + "\n");
  }
};

// The update service on 127.0.0.1: the reply and the installer (behind a redirect). With streamBytes set, the
// installer is sent in chunks without a length, and sentBytes counts what left the server.
class UpdateServer {
 public:
  // The handlers run on the server's own threads and take the mutex before they touch the fields a
  // test sets. Each counts its hit first, so failed and cut replies are counted too.
  UpdateServer() {
    server.Get("/dl/update.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["reply"];
      userAgent = req.get_header_value("User-Agent");
      accept = req.get_header_value("Accept");
      cookie = req.get_header_value("Cookie");
      // An error status is sent without a body. The hit above still counts, which is how the tests
      // see the retries.
      if (replyStatus != 200) {
        res.status = replyStatus;
        return;
      }
      res.set_content(reply, "text/plain");
    });
    server.Get("/files/setup.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["redirect"];
      // The offered address only redirects. Hits of \"redirect\" therefore tell that an offer was
      // followed, and hits of \"installer\" that its bytes were asked for.
      res.set_redirect("/real/setup.bin");
    });
    server.Get("/real/setup.bin", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      ++hits["installer"];
      if (cutMidway) {
        // The announced length, then half of it, then the connection goes.
        // The provider runs after the handler, outside the lock: it gets a copy.
        auto body = std::make_shared<const std::string>(installer);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The first call gets offset 0 and writes half of the body; the
                                   // next call fails, which drops the connection. With the
                                   // fixture's 25-byte installer the client is promised 25 bytes
                                   // and gets 12.
                                   if (offset > 0) return false;
                                   return sink.write(body->data(), body->size() / 2);
                                 });
        return;
      }
      if (streamBytes == 0) {
        res.set_content(installer, "application/octet-stream");
        return;
      }
      // The provider runs after the handler has released the lock, so it takes its own copy of
      // streamBytes, and sentBytes is atomic.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, total = streamBytes](size_t offset, httplib::DataSink& sink) {
                                         // Sends 64 KiB at a time, the last piece being whatever
                                         // remains, and ends the chunked body once the total is
                                         // reached.
                                         if (offset >= total) {
                                           sink.done();
                                           return true;
                                         }
                                         std::string chunk(std::min<size_t>(64 * 1024, total - offset), 'x');
                                         // A failed write means the client has gone. Returning
                                         // before the addition keeps that chunk out of sentBytes.
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                         sentBytes += chunk.size();
                                         return true;
                                       });
    });
    // The system picks a free port, so servers of several tests can run side by side. The port
    // must be known before Url is used.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The socket already listens after bind_to_any_port, so early connections wait in its backlog. A stop()
    // that comes before the accept loop has started is lost and join() would wait for ever: wait for the
    // loop.
    for (int i = 0; i < 10000 && !server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    // Stopping makes listen_after_bind return, and the join then waits for the thread; destroying
    // a thread that is still joinable would end the process.
    server.stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // A name that was not hit yet reads as 0. The mutex is not recursive, so a caller must not hold
  // it already; the tests close their locked block before they count.
  int Hits(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    return hits[what];
  }

  // Guards the plain fields below against the handler threads once requests can arrive. The
  // content providers run outside it.
  std::mutex mutex;
  std::string reply;
  int replyStatus = 200;
  std::string installer;
  // 0 sends the installer as it is; another value replaces it by that many bytes of filler.
  size_t streamBytes = 0;
  bool cutMidway = false;
  std::atomic<size_t> sentBytes{0};
  std::map<std::string, int> hits;
  std::string userAgent, accept, cookie;

 private:
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

// The keys of an update reply, as the service writes them.
struct ReplyFields {
  std::string version = "2.3.1.0";
  // Kept apart from the version text so that a test can let the two disagree.
  std::string numbers = "2.3.1.0";
  std::string url;
  std::string filename = "setup.bin";
  long long filesize = 0;
  std::string description = "a||b";
  std::string sha256;     // hexadecimal; empty: no key
  std::string signature;  // hexadecimal; empty: no key

  std::string Text() const {
    // The four parts are read without a check, so numbers must hold exactly the form a.b.c.d.
    auto parts = Split(numbers, ".");
    std::string text = "[velquor]\r\nversion=" + version + "\r\nmajor_version=" + parts[0] +
                       "\r\nminor_version=" + parts[1] + "\r\nrelease_version=" + parts[2] +
                       "\r\nbuild_version=" + parts[3] + "\r\nurl_download=" + url +
                       "\r\nfilename=" + filename + "\r\nfilesize=" + std::to_string(filesize) +
                       "\r\nnoticetype=2\r\ndescription=" + description + "\r\n";
    // An empty field leaves its key out altogether, which is how a reply without a signature is
    // made.
    if (!sha256.empty()) text += "sha256=" + sha256 + "\r\n";
    if (!signature.empty()) text += "signature=" + signature + "\r\n";
    return text;
  }
};

// Makes a reply without digest and signature, for tests in which the check ends before the
// signature matters.
std::string Reply(const std::string& version, const std::string& numbers, const std::string& url,
                  const std::string& filename, long long filesize) {
  ReplyFields fields;
  fields.version = version;
  fields.numbers = numbers;
  fields.url = url;
  fields.filename = filename;
  fields.filesize = filesize;
  return fields.Text();
}

// Directory order is unspecified, so the names are sorted before they are compared. Comparing the
// whole list also catches a temporary file left behind, whatever its name.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AutoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/velquor-update-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // The program folder lies one level below the temporary root, so a file that escapes it lands
    // in the root, where a test can look for it and TearDown removes it.
    folder = root + "/app";
    fs::create_directories(folder);
    config.SetFileName(folder + "/velquor.ini");
    config.SetInt("update/ExeDownload", 0);
    // The flag is saved at once because SavedFlag reads the file on disk, not this object.
    ASSERT_TRUE(config.Save());

    settings.programFolder = folder;
    settings.replyPath = folder + "/velquor.up.ini";
    settings.workingFolder = root;
    settings.runningVersion = "2.3.0.9";
    settings.publicKey = keys.publicKey;
    // The updater and the tests work on the same config object through this pointer.
    settings.config = &config;

    server.installer = "#!/bin/sh\necho installer\n";
  }
  void TearDown() override {
    // A download thread still waiting for a hand-over must not outlive the invoker it waits on.
    invoker.Shutdown();
    fs::remove_all(root);
  }

  std::string InstallerUrl() { return server.Url("/files/setup.bin"); }
  // A reply offering the server's installer as the publisher signed it; tweak then changes what is offered.
  ReplyFields SignedOffer(const std::string& name = "setup.bin", const std::string& version = "2.3.1.0") {
    ReplyFields fields;
    // Version text and numbers agree here; a test that needs them to differ changes one
    // afterwards.
    fields.version = fields.numbers = version;
    fields.url = InstallerUrl();
    fields.filename = name;
    fields.filesize = static_cast<long long>(server.installer.size());
    fields.sha256 = Hex(Sha256(server.installer));
    // The signature covers name, version, size and digest as they are at this moment. Changing the
    // server's installer or one of those fields later makes the offer disagree with its statement.
    fields.signature = Hex(keys.SignStatement(name, version, fields.filesize, Sha256(server.installer)));
    return fields;
  }
  // The settings file as it is on disk.
  TFileConfig Saved() {
    // Loads a second object from the file, so that a value set in memory but not saved does not
    // pass for a saved one.
    TFileConfig saved;
    saved.SetFileName(config.FileName());
    saved.Load(true, false);
    return saved;
  }
  int SavedFlag() { return Saved().GetInt("update/ExeDownload"); }
  // Checks once and waits until that check (and whatever download it started) is over.
  void CheckAndSettle(AutoUpdate& updater) {
    updater.CheckUpdate(server.Url("/dl/update.php?app=velquor&ver=2.3.0.9"));
    // Busy covers the reply as well as the installer. A time-out here records a failure and leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(invoker.PumpUntil([&] { return !updater.Busy(); }, 15000));
  }

  // Tests create their updaters as locals, so these members, which the updaters refer to, outlive
  // them.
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
      // One server serves all cases, so the counts start again for each.
      server.hits.clear();
    }
    AutoUpdate updater(invoker, settings);
    CheckAndSettle(updater);
    // The second check shows that the first one left the updater idle: if it were still taken, the
    // reply count below would stay at 1.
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
  // The first reply is built with an explicit length of 25 because it contains NUL bytes, at which
  // a plain literal would end. The oversized one carries 2 MiB of filler behind a valid start, so
  // it must be refused for its size.
  const std::vector<Case> cases = {
      {"binary junk", std::string("\x00\xFF\xFE[velquor\x00]\r\nversion=\xFF\x00", 25), 200, 1},
      {"server error", "", 502, 3},
      {"error page instead of the reply", "<html><body><h1>502 Bad Gateway</h1></body></html>", 200, 1},
      {"cut inside the section", "[velquor]\r\nversion=9.9.9.9\r\nmajor_version=9\r\nminor_ver", 200, 1},
      // Given up at the limit, not tried again, and nothing of it kept.
      {"far larger than any reply", "[velquor]\r\nversion=9.9.9.9\r\n" + std::string(2 << 20, ';'), 200, 1},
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
    // Two checks ran: the server error gives 2 x 3 = 6 requests, while a damaged body that did
    // arrive gives 2, since it is not fetched again.
    EXPECT_EQ(server.Hits("reply"), 2 * c.hitsPerCheck);
    EXPECT_EQ(server.Hits("installer"), 0);
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(updater.Ready());
    EXPECT_EQ(updater.Stage(), 1);
    EXPECT_EQ(SavedFlag(), 0);
    // The reply file itself stays behind, even for a failed fetch. Its size is bounded at 1 MiB
    // below, which the 2 MiB reply would exceed if it were kept whole.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"velquor.ini", "velquor.up.ini"}));
    EXPECT_LT(fs::file_size(settings.replyPath), size_t{1} << 20);
  }
  std::lock_guard<std::mutex> lock(server.mutex);
  server.replyStatus = 200;
}

TEST_F(AutoUpdateTest, NewerReleaseIsFetchedVerifiedRecordedAndReportedOnce) {
  {
    // Release notes come in the service's code page; a name with a folder is stored under its base name.
    std::lock_guard<std::mutex> lock(server.mutex);
    // The statement is signed for \"setup.bin\", and the folder is put in front afterwards. The
    // offer can thus only pass when the signature is checked against the base name.
    ReplyFields offer = SignedOffer();
    offer.filename = "dist/setup.bin";
    // The expected report further down is UTF-8 with \"||\" turned into a line break, so this
    // covers both the conversion and the splitting.
    offer.description = Utf8ToGb18030("修复||a");
    server.reply = offer.Text();
  }
  std::vector<std::tuple<int, std::string, std::string>> reports;
  int flagWhenReported = -1;
  std::thread::id reportThread;
  AutoUpdate updater(invoker, settings);
  updater.OnUpdateReady = [&](int noticetype, const std::string& version, const std::string& description) {
    reports.emplace_back(noticetype, version, description);
    // Reads the settings from disk inside the callback, which proves that the flag was saved
    // before the operator is told.
    flagWhenReported = SavedFlag();
    reportThread = std::this_thread::get_id();
  };
  std::string checkUrl = server.Url("/dl/update.php?app=velquor&ver=2.3.0.9");
  updater.CheckUpdate(checkUrl);
  // Pumping the invoker is what runs the callback, hence the comparison of its thread with the
  // test's own.
  ASSERT_TRUE(invoker.PumpUntil([&] { return !reports.empty(); }, 15000));

  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_tuple(2, std::string("2.3.1.0"), std::string("修复\r\na")));
  EXPECT_EQ(flagWhenReported, 1);
  EXPECT_EQ(reportThread, std::this_thread::get_id());
  EXPECT_TRUE(updater.Ready());
  EXPECT_FALSE(updater.Busy());
  EXPECT_EQ(updater.CheckUrl(), checkUrl);
  EXPECT_EQ(updater.IniPath(), folder + "/velquor.up.ini");
  // The address stays the offered one; the redirect followed during the fetch does not show here.
  EXPECT_EQ(updater.DownloadUrl(), InstallerUrl());
  EXPECT_EQ(updater.ExePath(), folder + "/setup.bin");
  EXPECT_EQ(ReadAll(folder + "/setup.bin"), server.installer);
  // The reply is kept byte for byte, with the description still in the service's code page.
  EXPECT_EQ(ReadAll(folder + "/velquor.up.ini"), server.reply);
  // Private, recorded as this update's own, and no temporary file left behind.
  EXPECT_EQ(fs::status(folder + "/setup.bin").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Saved().GetString("update/ExeFile"), "setup.bin");
  EXPECT_EQ(Saved().GetString("update/ExeSha256"), Hex(Sha256(server.installer)));
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"setup.bin", "velquor.ini", "velquor.up.ini"}));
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
  // The condition never holds, so this pumps for the full 300 ms and gives an unwanted second
  // request time to show up in the count below.
  invoker.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(server.Hits("reply"), 1);
  EXPECT_EQ(reports.size(), 1u);
}

// Whatever is wrong with an offer, a file of the offered name that is already in the program's folder keeps
// its bytes and its mode, no temporary file stays, and the next check runs.
TEST_F(AutoUpdateTest, RefusedOffersLeaveTheFolderAsItWas) {
  const std::string helper = folder + "/helper.sh";
  // The mode 0755 set next differs from the owner-only mode of a download, so a replaced file
  // would be noticed by its mode as well as by its bytes.
  WriteAll(helper, "#!/bin/sh\necho mine\n");
  ::chmod(helper.c_str(), 0755);
  // This is where \"../evil.bin\" would land when joined to the program folder.
  const std::string evilPath = root + "/evil.bin";
  // Cases change the server's installer, so the original is kept for resetting it and for signing.
  const std::string installer = server.installer;
  struct Case {
    const char* name;
    // Called with a correctly signed offer for helper.sh. It spoils the offer, the server or the
    // settings, each in one respect where possible, so that the refusal has a single cause.
    std::function<void(ReplyFields&)> arrange;
    // True where the offer itself holds and the trouble shows only in the fetched bytes or at the
    // target name. False means the refusal must come before the installer is requested.
    bool fetchesInstaller;
  };
  const std::vector<Case> cases = {
      // Signed and offered as helper.sh, but that name already holds a file this update did not write.
      {"name of a file that is not the update's", [](ReplyFields&) {}, true},
      {"installer other than the signed one",
       [&](ReplyFields&) { server.installer = "#!/bin/sh\nrm -rf ~\n"; }, true},
      {"installer one byte short",
       [&](ReplyFields&) { server.installer = installer.substr(0, installer.size() - 1); }, true},
      {"installer longer than signed", [&](ReplyFields&) { server.installer = installer + "x"; }, true},
      {"connection cut inside the installer", [&](ReplyFields&) { server.cutMidway = true; }, true},
      {"statement of other bytes",
       [&](ReplyFields& r) {
         // A valid signature by the right key, but over the digest of \"x\" instead of the offered
         // one.
         r.signature = Hex(keys.SignStatement("helper.sh", "2.3.1.0", r.filesize, Sha256("x")));
       },
       false},
      {"statement by another key",
       [&](ReplyFields& r) {
         // The temporary KeyPair makes new keys, so the statement is right in every field and only
         // the signer is wrong.
         r.signature = Hex(KeyPair().SignStatement("helper.sh", "2.3.1.0", r.filesize, Sha256(installer)));
       },
       false},
      {"signature truncated", [](ReplyFields& r) { r.signature.resize(126); }, false},
      {"no signature, as older services reply", [](ReplyFields& r) { r.sha256 = r.signature = ""; }, false},
      {"older release signed as itself, offered as newer",
       [&](ReplyFields& r) {
         r.signature = Hex(keys.SignStatement("helper.sh", "2.2.0.0", r.filesize, Sha256(installer)));
       },
       false},
      {"older release under its own version text, newer numbers",
       [&](ReplyFields& r) {
         r.version = "2.2.0.0";
         r.signature = Hex(keys.SignStatement("helper.sh", "2.2.0.0", r.filesize, Sha256(installer)));
       },
       false},
      {"installer renamed", [](ReplyFields& r) { r.filename = "other.sh"; }, false},
      {"size other than signed", [](ReplyFields& r) { r.filesize += 1; }, false},
      {"file name leaves the folder", [](ReplyFields& r) { r.filename = "../evil.bin"; }, false},
      {"file name of the program's own settings",
       [&](ReplyFields& r) {
         r.filename = "velquor.ini";
         // Signed under the new name, so the signature holds and the name rule alone has to refuse
         // it.
         r.signature = Hex(keys.SignStatement("velquor.ini", "2.3.1.0", r.filesize, Sha256(installer)));
       },
       false},
      {"file name is an option", [](ReplyFields& r) { r.filename = "-x"; }, false},
      {"download not over http", [](ReplyFields& r) { r.url = "file:///etc/passwd"; }, false},
      {"larger than the build allows", [&](ReplyFields&) { settings.maxInstallerBytes = 10; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.hits.clear();
      // The undamaged state is restored before the offer is signed, and arrange runs after that.
      // In the other order the signature would cover the spoiled installer and the offer would be
      // consistent again.
      server.installer = installer;
      server.cutMidway = false;
      settings.maxInstallerBytes = DefaultMaxInstallerBytes();
      ReplyFields offer = SignedOffer("helper.sh");
      c.arrange(offer);
      server.reply = offer.Text();
    }
    // A flag left over from before must end at 0 as well.
    config.SetInt("update/ExeDownload", 1);
    ASSERT_TRUE(config.Save());
    bool reported = false;
    // Created after arrange, because a case may change the settings, as the one with
    // maxInstallerBytes = 10 does for an installer of 25 bytes.
    AutoUpdate updater(invoker, settings);
    updater.OnUpdateReady = [&](int, const std::string&, const std::string&) { reported = true; };
    CheckAndSettle(updater);

    EXPECT_FALSE(reported);
    EXPECT_FALSE(updater.Ready());
    EXPECT_EQ(updater.Stage(), 1);
    // Compares only whether the installer was requested, not how often, since a broken transfer
    // may be tried again.
    EXPECT_EQ(server.Hits("installer") > 0, c.fetchesInstaller);
    if (c.fetchesInstaller) {
      EXPECT_EQ(SavedFlag(), 0);
    }
    EXPECT_EQ(ReadAll(helper), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"helper.sh", "velquor.ini", "velquor.up.ini"}));
    EXPECT_FALSE(fs::exists(evilPath));
    // No record may point to helper.sh; a recorded file is one the update may later replace or
    // remove.
    EXPECT_EQ(Saved().GetString("update/ExeFile"), "");

    CheckAndSettle(updater);
    EXPECT_EQ(server.Hits("reply"), 2);
  }
  // The log gathers the lines of all cases. This one stems from the installer one byte short: 24
  // bytes received where 25 were required.
  EXPECT_TRUE(log.Contains(
      "Update",
      "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(installer.size() - 1) +
          "字节 ,但update.php中要求应下载" + std::to_string(installer.size()) + "字节"));
  EXPECT_TRUE(log.Contains("Update", "filename=velquor.ini"));
  EXPECT_TRUE(log.Contains("Update", "url_download=file:///etc/passwd"));
}

// A body without a length that runs past the signed size is cut off there, not fetched to the end first.
TEST_F(AutoUpdateTest, DownloadIsCutOffOnceItRunsPastTheSignedSize) {
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.reply = SignedOffer().Text();
    // 256 MiB of filler against a signed size of 25 bytes, sent in chunks so that no announced
    // length gives the excess away.
    server.streamBytes = size_t{256} << 20;
  }
  AutoUpdate updater(invoker, settings);
  CheckAndSettle(updater);
  EXPECT_FALSE(updater.Ready());
  EXPECT_EQ(server.Hits("installer"), 1);
  // The limit is 32 MiB instead of a few bytes, because the server can fill the socket buffers
  // before it notices that the client has gone.
  EXPECT_LT(server.sentBytes.load(), server.streamBytes / 8);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"velquor.ini", "velquor.up.ini"}));
  EXPECT_TRUE(log.Contains("Update", "但update.php中要求应下载" + std::to_string(server.installer.size())));
}

// The same installer fetched again (its start failed, the check ran once more) replaces the recorded copy.
TEST_F(AutoUpdateTest, TheUpdatesOwnEarlierDownloadIsReplaced) {
  // The old file and its recorded digest agree, which marks it as the update's own. This is the
  // counterpart of helper.sh above, which has no record and must stay.
  WriteAll(folder + "/setup.bin", "#!/bin/sh\necho older download\n");
  config.SetString("update/ExeFile", "setup.bin");
  config.SetString("update/ExeSha256", Hex(Sha256("#!/bin/sh\necho older download\n")));
  ASSERT_TRUE(config.Save());
  server.reply = SignedOffer().Text();
  AutoUpdate updater(invoker, settings);
  CheckAndSettle(updater);
  EXPECT_TRUE(updater.Ready());
  EXPECT_EQ(ReadAll(folder + "/setup.bin"), server.installer);
  EXPECT_EQ(Saved().GetString("update/ExeSha256"), Hex(Sha256(server.installer)));
}

TEST_F(AutoUpdateTest, FailedDownloadTriesThreeTimesThenLetsTheNextCheckRun) {
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.replyStatus = 500;
  }
  AutoUpdate updater(invoker, settings);
  // A steady clock is not moved by changes of the system time, so the pauses can be measured with
  // it.
  auto start = std::chrono::steady_clock::now();
  CheckAndSettle(updater);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.Hits("reply"), 3);
  EXPECT_GE(elapsed, 2s);  // two pauses of a second between the three attempts
  EXPECT_TRUE(log.Contains("Update", "[HttpDownload::Execute]e="));

  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.replyStatus = 200;
    // The same version as the running one ends the check after a single request, so the total goes
    // from 3 to 4.
    server.reply = Reply("2.3.0.9", "2.3.0.9", InstallerUrl(), "setup.bin", 1);
  }
  CheckAndSettle(updater);
  EXPECT_EQ(server.Hits("reply"), 4);
}

TEST_F(AutoUpdateTest, ReplyFileThatCannotBeCreatedEndsTheCheckWithoutRetry) {
  // The reply on the server is a valid newer version, so the missing folder is what stops the
  // check.
  settings.replyPath = root + "/missing-folder/velquor.up.ini";
  server.reply = Reply("2.3.1.0", "2.3.1.0", InstallerUrl(), "setup.bin", server.installer.size());
  AutoUpdate updater(invoker, settings);
  CheckAndSettle(updater);
  // No request at all: the local file has to be created before the server is asked.
  EXPECT_EQ(server.Hits("reply"), 0);
  EXPECT_FALSE(updater.Ready());
  EXPECT_TRUE(log.Contains("Update", "[HttpDownload::Execute]e=" + settings.replyPath));
}

TEST_F(AutoUpdateTest, DestroyingTheCheckerDuringADownloadReturnsPromptly) {
  // A port that accepts and never answers.
  httplib::Server silent;
  // These are captured by reference in the handler, so they must live until the serving thread has
  // been joined at the end.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  silent.Get("/dl/update.php", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    // Holds the request open until the test releases it; the 20 seconds only keep a failing test
    // from hanging for ever.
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
    // Pumps for 200 ms to let the request get under way, so that the updater is destroyed in the
    // middle of it.
    invoker.PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(updater.Busy());
  }
  // The server still holds its reply at this point. Staying below 4 seconds, against its 20, shows
  // that the destructor breaks the transfer off instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  {
    std::lock_guard<std::mutex> lock(m);
    // The handler is released before the server stops; otherwise the shutdown would have to wait
    // for it to time out.
    release = true;
  }
  cv.notify_all();
  silent.stop();
  serving.join();
}

// ---- The pending update at start-up and at the restart question ----

class RecordingRunner : public InstallerRunner {
 public:
  // Starts nothing: it notes the arguments and gives the answer the test has chosen.
  bool Run(const std::string& installerPath, const std::string& workingFolder) override {
    calls.emplace_back(installerPath, workingFolder);
    return result;
  }
  std::vector<std::pair<std::string, std::string>> calls;
  bool result = true;
};

class PendingUpdateTest : public AutoUpdateTest {
 protected:
  // What a completed download leaves: the signed reply, the installer and its record.
  void Leave(const std::string& version, const std::string& filename, int flag) {
    // The two arguments are in the opposite order from those of Leave. Reply, file, record and
    // flag are made to agree, and a test then breaks one of them.
    ReplyFields offer = SignedOffer(filename, version);
    WriteAll(settings.replyPath, offer.Text());
    installer = folder + "/" + filename;
    WriteAll(installer, server.installer);
    config.SetString("update/ExeFile", filename);
    config.SetString("update/ExeSha256", offer.sha256);
    config.SetInt("update/ExeDownload", flag);
    // Saved so that the file on disk matches the object the settings point to.
    ASSERT_TRUE(config.Save());
  }
  std::string installer;
  RecordingRunner runner;
};

TEST_F(PendingUpdateTest, NewerWithFlagAndValidSignatureRunsTheInstaller) {
  Leave("2.3.1.0", "setup.bin", 1);
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::InstallerStarted);
  ASSERT_EQ(runner.calls.size(), 1u);
  // The installer is in the program folder, but it is started in the working folder, which the
  // fixture sets to the root.
  EXPECT_EQ(runner.calls[0], std::make_pair(folder + "/setup.bin", root));
  EXPECT_TRUE(log.Contains("LoadForm", "发现升级包2.3.1.0"));
  EXPECT_TRUE(log.Contains("LoadForm", "ShellExecute成功 " + folder + "/setup.bin"));

  // The second call finds the same pending update without a new Leave, so starting an installer
  // must leave reply, file, record and flag in place.
  runner.result = false;
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::InstallerFailed);
  EXPECT_TRUE(log.Contains("LoadForm", "ShellExecute失败 " + folder + "/setup.bin"));
}

TEST_F(PendingUpdateTest, UpdatesThatAreNotPendingAreCleanedUp) {
  struct Case {
    const char* name;
    std::string version;
    int flag;
    // Runs after Leave has written a consistent state, so it can damage the files.
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"equal version, flag set", "2.3.0.9", 1, [] {}},
      {"equal version, flag clear", "2.3.0.9", 0, [] {}},
      {"newer, flag clear", "2.3.1.0", 0, [] {}},
      {"no version in the reply", "0.0.0.0", 1, [] {}},
      // Correctly signed, but older than what runs now (installed by hand meanwhile).
      {"older, flag set", "2.2.0.0", 1, [] {}},
      {"newer, flag set, signature broken", "2.3.1.0", 1,
       [&] {
         std::string reply = ReadAll(settings.replyPath);
         // Puts one more byte in front of the signature: still valid hexadecimal, but 130 digits
         // where a signature has 128.
         WriteAll(settings.replyPath, ReplaceAll(reply, "signature=", "signature=00"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Leave(c.version, "setup.bin", c.flag);
    c.spoil();
    // Newer numbers are not enough: the flag and the signature must hold too. Each case misses at
    // least one of these, and all end in the same clean-up.
    EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NotPending);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_EQ(SavedFlag(), 0);
    // The record goes together with the file, so that a later file of the same name is not taken
    // for the update's own.
    EXPECT_FALSE(Saved().HasValue("update/ExeFile"));
    EXPECT_FALSE(Saved().HasValue("update/ExeSha256"));
  }
  EXPECT_TRUE(log.Contains("LoadForm", "程序版本 2.3.0.9"));
}

// The clean-up removes the file the update recorded as its own download, and no other: not one the reply
// merely names, not one whose bytes changed since, not one outside the folder.
TEST_F(PendingUpdateTest, OnlyTheRecordedDownloadIsRemovedOrRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string survivor;
  };
  const std::vector<Case> cases = {
      {"reply names a file the update never wrote",
       [&] {
         // Without the record, helper.sh is known only from the reply, and that must not be enough
         // to delete it.
         Leave("2.3.0.9", "helper.sh", 1);
         config.RemoveValue("update/ExeFile");
         config.RemoveValue("update/ExeSha256");
         config.Save();
       },
       folder + "/helper.sh"},
      {"recorded file changed since",
       [&] {
         Leave("2.3.0.9", "setup.bin", 1);
         // The name still matches the record but the digest does not, so the file counts as
         // someone else's.
         WriteAll(installer, "the operator's own file now");
       },
       folder + "/setup.bin"},
      {"pending, but the file is not the recorded one",
       [&] {
         // Version, flag and signature would allow the start; only the record disagrees with the
         // name in the reply.
         Leave("2.3.1.0", "setup.bin", 1);
         config.SetString("update/ExeFile", "other.bin");
         config.Save();
       },
       folder + "/setup.bin"},
      {"name outside the folder",
       [&] {
         // Leave also puts a \"victim\" inside the folder; the one at stake is this file in the
         // root. Record and reply are both pointed at \"../victim\" afterwards, so neither agrees
         // with the folder rule.
         WriteAll(root + "/victim", "keep");
         Leave("2.3.1.0", "victim", 1);
         config.SetString("update/ExeFile", "../victim");
         config.Save();
         WriteAll(settings.replyPath,
                  ReplaceAll(ReadAll(settings.replyPath), "filename=victim", "filename=../victim"));
       },
       root + "/victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Read after arrange, because some cases write the survivor there. The comparison also fails
    // if the file was removed, since it would then read as empty.
    std::string before = ReadAll(c.survivor);
    EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NotPending);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(ReadAll(c.survivor), before);
    EXPECT_EQ(SavedFlag(), 0);
    // The cases share one folder, so the survivor is cleared away before the next one.
    fs::remove(c.survivor);
  }
}

TEST_F(PendingUpdateTest, WithoutReplyFileNothingHappens) {
  // Set in memory only. The check below looks at the same object, so it shows that the flag was
  // left alone when there was no reply file to act on.
  config.SetInt("update/ExeDownload", 1);
  EXPECT_EQ(HandlePendingUpdate(settings, runner, "LoadForm"), PendingUpdateOutcome::NoReplyFile);
  EXPECT_EQ(config.GetInt("update/ExeDownload"), 1);
}

TEST_F(PendingUpdateTest, DetachedRunnerStartsTheInstallerWithItsArgumentInTheWorkingFolder) {
  std::string script = folder + "/setup.sh";
  std::string out = root + "/ran.txt";
  // The script writes to a temporary name and renames it, so as soon as the file exists its
  // content is complete and can be read without a further wait.
  WriteAll(script, "#!/bin/sh\nprintf '%s %s' \"$(pwd)\" \"$1\" > " + out + ".tmp && mv " + out + ".tmp " +
                       out + "\n");
  ::chmod(script.c_str(), 0644);
  DetachedInstallerRunner real;
  ASSERT_TRUE(real.Run(script, root));
  struct stat st;
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The script was given mode 0644 above, so the runner itself must have made it executable.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The installer runs on its own after Run has returned, so its result has to be waited for.
  ASSERT_TRUE(invoker.PumpUntil([&] { return fs::exists(out); }, 10000));
  // The root is made canonical because the shell may report its folder with symbolic links
  // resolved.
  EXPECT_EQ(ReadAll(out), fs::canonical(root).string() + " /SILENT=yes");

  EXPECT_FALSE(real.Run(folder + "/absent.bin", root));
}

// ---- Rules and the key ----

TEST(UpdateRules, PlainFileNamesAndHttpUrls) {
  // Two dots inside a name are harmless; they are refused only where they are the whole name or
  // part of a path.
  for (const char* good : {"setup.bin", "velquor-2.3.1.0.run", "a..b"})
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  // The program's own files and the running executable are never an installer's name.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "-rf", "velquor.ini",
                          "velquor.up.ini", "velquor.dd", "velquor_crash.txt", "velquor_net_tests"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // Both kinds of slash separate folders. \"dir/\" leaves an empty name, which the name rule above
  // then refuses.
  for (auto [offered, base] :
       std::vector<std::pair<std::string, std::string>>{{"setup.bin", "setup.bin"},
                                                        {"dist/v2/setup.bin", "setup.bin"},
                                                        {"..\\x.exe", "x.exe"},
                                                        {"dir/", ""}})
    EXPECT_EQ(InstallerFileName(offered), base) << offered;
  for (const char* good : {"http://h/x", "HTTPS://h/x"}) EXPECT_TRUE(IsHttpUrl(good)) << good;
  for (const char* bad : {"", "http://", "ftp://h/x", "file:///etc/passwd", "javascript:x"})
    EXPECT_FALSE(IsHttpUrl(bad)) << bad;
  // A closing separator gives a closing line break instead of being dropped.
  EXPECT_EQ(DescriptionLines("a||b||"), "a\r\nb\r\n");
}

TEST(UpdateRules, TheSignedStatementIsTheDocumentedText) {
  KeyPair keys;
  // The digest is passed raw, while Text writes it in hexadecimal. The expected text is a literal,
  // so it does not depend on the Hex helper.
  UpdateStatement statement{"setup.bin", "2.3.1.0", 3, Sha256("abc")};
  EXPECT_EQ(statement.Text(),
            "velquor-update-statement 1\nname=setup.bin\nversion=2.3.1.0\nsize=3\n"
            "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  EXPECT_TRUE(VerifyUpdateStatement(statement, keys.SignStatement("setup.bin", "2.3.1.0", 3, Sha256("abc")),
                                    keys.publicKey));
  // A field holding a line break could pass for another statement; it is refused even when signed.
  UpdateStatement twoLines{"a\nversion=9.9.9.9", "2.3.1.0", 3, Sha256("abc")};
  // The signature is genuine and covers exactly this text, so the refusal must come from the check
  // of the fields.
  EXPECT_FALSE(VerifyUpdateStatement(twoLines, keys.Sign(twoLines.Text()), keys.publicKey));
}

// The download is written and hashed piece by piece as it arrives; it reaches its name only by a commit that
// never overwrites a file unless told to, and an uncommitted one leaves nothing behind.
TEST(StagedFileTest, HashesAsItWritesAndCommitsOnlyByRename) {
  char pattern[] = "/tmp/velquor-staged-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::string target = folder + "/setup.bin";
  std::string whole;
  std::string error;
  {
    auto file = StagedFile::Create(target, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(fs::status(file->TempPath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Writes pieces of uneven length until at least 6 MiB are reached: 1, 7920, 15839 and 3758
    // bytes for the first four, each of another letter. Lost, repeated or reordered pieces would
    // change the digest.
    for (size_t i = 0; whole.size() < (size_t{6} << 20); ++i) {
      std::string piece(1 + (i * 7919) % 20000, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(file->Write(piece));
      whole += piece;
    }
    // Size and digest are read after Finish, once no further piece can follow.
    ASSERT_TRUE(file->Finish());
    EXPECT_EQ(file->Size(), static_cast<long long>(whole.size()));
    EXPECT_EQ(file->Sha256(), Sha256(whole));
    // The target appears after the staged file was created, so the refusal to overwrite must be
    // decided at the commit, not at the start.
    WriteAll(target, "already there");
    EXPECT_FALSE(file->Commit(StagedFile::Replace::Never, error));
    EXPECT_EQ(ReadAll(target), "already there");
  }
  // The scope has ended without a successful commit, and the destructor has removed the temporary
  // file.
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"setup.bin"}));
  {
    auto file = StagedFile::Create(target, error);
    ASSERT_TRUE(file && file->Write(whole) && file->Finish());
    ASSERT_TRUE(file->Commit(StagedFile::Replace::Always, error)) << error;
  }
  // Reads the committed file back from disk, independently of the digest kept while writing.
  auto digest = DigestOfFile(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, Sha256(whole));
  {
    auto dropped = StagedFile::Create(target, error);
    ASSERT_TRUE(dropped && dropped->Write("half"));
  }
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>({"setup.bin"}));
  // The temporary file is made in the target's folder, so a missing folder already fails here and
  // not at the commit.
  EXPECT_FALSE(StagedFile::Create(folder + "/missing/setup.bin", error));
  fs::remove_all(folder);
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
  // Copied now, because setenv may invalidate the pointer from getenv. Afterwards the pointer is
  // used only to tell whether the variable was set.
  std::string saved = before ? before : "";
  ::setenv("VELQUOR_UPDATE_PUBKEY", hex, 1);
  EXPECT_EQ(UpdatePublicKey(), keys.publicKey);
  ::setenv("VELQUOR_UPDATE_PUBKEY", "not a key", 1);
  // An unreadable value gives no key at all instead of falling back to the built-in one.
  EXPECT_EQ(UpdatePublicKey(), std::nullopt);
  // The environment belongs to the whole process, so the former state is restored for the tests
  // that follow, including the state of not being set.
  if (before)
    ::setenv("VELQUOR_UPDATE_PUBKEY", saved.c_str(), 1);
  else
    ::unsetenv("VELQUOR_UPDATE_PUBKEY");
  // Surrounding white space is accepted. Without its first two digits the key has 31 bytes instead
  // of 32 and is refused.
  EXPECT_EQ(ParseUpdatePublicKey(std::string(" ") + hex + "\n"), keys.publicKey);
  EXPECT_EQ(ParseUpdatePublicKey(std::string(hex).substr(2)), std::nullopt);
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(keys.publicKey.data()),
                    keys.publicKey.size(), sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(ParseUpdatePublicKey(b64), keys.publicKey);
  // Four base64 characters stand for three bytes, so what remains decodes cleanly to 29 bytes and
  // must be refused for its length.
  EXPECT_EQ(ParseUpdatePublicKey(std::string(b64).substr(4)), std::nullopt);
}
}  // namespace
}  // namespace velquor::test
