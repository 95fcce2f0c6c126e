#include "net/pending_update.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/file_config.h"
#include "app/log.h"

namespace velquor {
namespace {

constexpr const char* kExeFileKey = "update/ExeFile";
constexpr const char* kExeSha256Key = "update/ExeSha256";

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool DetachedInstallerRunner::Run(const std::string& installerPath, const std::string& workingFolder) {
  struct stat st;
  if (::stat(installerPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::chmod(installerPath.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return false;

  // Everything the children use is prepared here: after fork only async-signal-safe calls are allowed.
  std::string path = installerPath;
  std::string argument = "/SILENT=yes";
  char* argv[] = {path.data(), argument.data(), nullptr};
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    if (devNull >= 0) ::close(devNull);
    return false;
  }

  pid_t child = ::fork();
  if (child == 0) {
    // The grandchild belongs to no one here: it outlives this program, which ends right after.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    // Nothing of this program (sockets, the log file) reaches the installer.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    if (::chdir(workingFolder.c_str()) != 0) {
      error = errno;
    } else {
      ::execv(path.c_str(), argv);
      error = errno;
    }
    ssize_t written = ::write(status[1], &error, sizeof error);
    (void)written;
    ::_exit(127);
  }
  ::close(status[1]);
  if (devNull >= 0) ::close(devNull);
  bool started = false;
  if (child > 0) {
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec and carries errno otherwise.
    int error = 0;
    ssize_t got;
    while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    started = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 && got == 0;
  }
  ::close(status[0]);
  return started;
}

PendingUpdateOutcome HandlePendingUpdate(const UpdateSettings& settings, InstallerRunner& runner,
                                         std::string_view logTag) {
  if (!FileExists(settings.replyPath)) return PendingUpdateOutcome::NoReplyFile;
  TFileConfig& config = *settings.config;
  auto reply = UpdateReply::Read(settings.replyPath);
  std::string version = reply ? reply->version : "0.0.0.0";
  std::string recordedName = config.GetString(kExeFileKey);

  bool pending =
      version != settings.runningVersion && version != "0.0.0.0" && config.GetInt("update/ExeDownload") != 0;
  if (pending) {
    // The reply file is the service's text: what runs is only what its signed statement vouches for, what
    // this program itself downloaded and recorded, and never an older release than the running one.
    std::string why;
    auto statement = SignedInstaller(*reply, settings, why);
    std::string installerPath = settings.programFolder + "/" + InstallerFileName(reply->filename);
    if (!statement) {
      Log::Error(logTag, why);
    } else if (!IsNewerRelease(*reply, settings.runningVersion)) {
      Log::Error(logTag, "升级版本不高于当前版本，拒绝升级 " + version);
    } else {
      Log::Info(logTag, "发现升级包" + version + " " + installerPath);
      if (statement->filename == recordedName && FileMatchesStatement(installerPath, *statement)) {
        bool started = runner.Run(installerPath, settings.workingFolder);
        Log::Info(logTag, (started ? "ShellExecute成功 " : "ShellExecute失败 ") + installerPath);
        return started ? PendingUpdateOutcome::InstallerStarted : PendingUpdateOutcome::InstallerFailed;
      }
      Log::Warning(logTag, "升级文件签名校验失败 " + installerPath);
    }
  }

  Log::Info(logTag, "程序版本 " + settings.runningVersion);
  // Only the installer this program downloaded goes, recognised by the name and digest it recorded: the
  // reply file comes from the network and may name anything.
  auto recordedDigest = DecodeHex(config.GetString(kExeSha256Key), 32);
  if (IsPlainFileName(recordedName) && recordedDigest) {
    std::string path = settings.programFolder + "/" + recordedName;
    auto found = DigestOfFile(path);
    if (found && found->sha256 == *recordedDigest) ::unlink(path.c_str());
  }
  config.RemoveValue(kExeFileKey);
  config.RemoveValue(kExeSha256Key);
  config.SetInt("update/ExeDownload", 0);
  config.Save();
  return PendingUpdateOutcome::NotPending;
}

}  // namespace velquor
