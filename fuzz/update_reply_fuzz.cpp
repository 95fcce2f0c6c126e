// Feeds arbitrary update replies (velquor.up.ini as downloaded) to the self-update's reading of the reply and
// to the start-up's pending-update decision, which deletes and runs files named by it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/code_page.h"
#include "app/file_config.h"
#include "app/log.h"
#include "net/auto_update.h"
#include "net/pending_update.h"

namespace {

std::string root;
std::string programFolder;
std::string replyPath;
std::string outsideFile;

class RecordingRunner : public velquor::InstallerRunner {
 public:
  bool Run(const std::string& installerPath, const std::string&) override {
    ran = installerPath;
    return true;
  }
  std::string ran;
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the system has a shared-memory folder: the code under test syncs every file it saves.
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/velquor-update-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  programFolder = root + "/program";
  replyPath = programFolder + "/velquor.up.ini";
  outsideFile = root + "/outside";
  ::mkdir(programFolder.c_str(), 0700);
  std::ofstream(outsideFile) << "must survive";
  velquor::Log::SetSink([](velquor::LogKind, const std::string&, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(replyPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto reply = velquor::UpdateReply::Read(replyPath);
  if (!reply) Fail("a stored reply cannot be read", replyPath);
  // The program is UTF-8 inside, whatever code page the service wrote.
  for (const std::string* text : {&reply->version, &reply->filename, &reply->description})
    if (!velquor::IsValidUtf8(*text)) Fail("reply text is not UTF-8", *text);
  if (velquor::IsNewerRelease(*reply, reply->version))
    Fail("the running version is newer than itself", reply->version);
  for (const char* running : {"", "0.0.0.0", "1.2.3.4", "2.3.0.9", "65535.65535.65535.65535"})
    (void)velquor::IsNewerRelease(*reply, running);
  (void)velquor::IsHttpUrl(reply->urlDownload);
  (void)velquor::DescriptionLines(reply->description);

  // The next start with an update recorded as pending: only a plain name beside the program is touched.
  velquor::TFileConfig config;
  config.SetInt("update/ExeDownload", 1);
  velquor::UpdateSettings settings;
  settings.programFolder = programFolder;
  settings.replyPath = replyPath;
  settings.workingFolder = programFolder;
  settings.runningVersion = "1.0.0.0";
  settings.publicKey = std::string(32, '\x01');
  settings.config = &config;
  // Nothing the service writes verifies under a key it does not hold, and the name reduces to a base name.
  std::string why;
  if (velquor::SignedInstaller(*reply, settings, why)) Fail("an offer verified under a foreign key", why);
  std::string base = velquor::InstallerFileName(reply->filename);
  if (base.find('/') != std::string::npos || base.find('\\') != std::string::npos)
    Fail("the installer's name keeps a folder", base);
  RecordingRunner runner;
  velquor::HandlePendingUpdate(settings, runner, "LoadForm");
  if (!runner.ran.empty()) Fail("an installer without a valid signature ran", runner.ran);
  if (!Exists(outsideFile)) Fail("a file outside the program folder was deleted", reply->filename);
  return 0;
}
