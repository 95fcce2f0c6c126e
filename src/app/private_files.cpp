#include "app/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "app/log.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

// "velquor-<pid>-XXXXXX": the pid tells a later console whether the folder's owner still runs.
constexpr std::string_view kFolderPrefix = "velquor-";
// mkdtemp needs a name ending in six X, and FolderPid tests for the same length, so making and
// recognizing names depend on this one value.
constexpr size_t kRandomPartLength = 6;

struct PrivateFolders {
  std::mutex mutex;
  // The bases a folder was made for -> that folder, with a trailing '/'.
  std::map<std::string, std::string> byBases;
  // Keeps folders that byBases no longer points to, so cleanup still reaches them after the bases
  // change.
  std::vector<std::string> made;
  // Zero matches no running process, so the first PrivateTempDirectory call claims the record.
  pid_t owner = 0;
  bool exitHook = false;
};

PrivateFolders& Folders() {
  // Never destroyed: the exit hook may run after static destructors have started.
  static auto* folders = new PrivateFolders;
  return *folders;
}

// With a trailing slash lstat would follow a symbolic link to its target, hiding the link from the
// check below. A lone "/" stays.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A real folder (not a link to one) of this user that nobody else may enter.
bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(WithoutSlash(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::vector<std::string> CandidateBases() {
  std::vector<std::string> bases;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string base = runtime;
    if (base.back() != '/') base += '/';
    bases.push_back(base);
  }
  bases.push_back(TempDirectory());
  return bases;
}

// The pid of a folder name of ours, or 0.
pid_t FolderPid(std::string_view name) {
  if (name.substr(0, kFolderPrefix.size()) != kFolderPrefix) return 0;
  std::string_view rest = name.substr(kFolderPrefix.size());
  size_t dash = rest.find('-');
  // For "velquor-4321-aB3xY9" the rest is "4321-aB3xY9": dash is 4 and 11 - 4 - 1 = 6, so the name
  // fits and 4321 is parsed.
  if (dash == std::string_view::npos || rest.size() - dash - 1 != kRandomPartLength) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // Digits must fill the whole part before the dash. Zero is refused because kill would take it as
  // the caller's own process group.
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return 0;
  return pid;
}

// Removes the folders of consoles that ended without cleaning up (a crash, a kill).
void RemoveStaleFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = FolderPid(entry->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
    // marks the folder as abandoned; a reused pid merely keeps it longer.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::string path = base + entry->d_name;
    if (IsOwnPrivateFolder(path)) stale.push_back(path);
  }
  ::closedir(dir);
  // Deletion waits until the listing is closed, so the directory does not change under readdir.
  for (const std::string& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

std::string MakeFolder(const std::string& base) {
  RemoveStaleFolders(base);
  std::string pattern = base + std::string(kFolderPrefix) + std::to_string(::getpid()) + "-" +
                        std::string(kRandomPartLength, 'X');
  if (!::mkdtemp(pattern.data())) return std::string();
  return pattern + "/";
}

}  // namespace

int OpenPrivateFile(const std::string& path, int flags) {
  // A bare name is what a name built on a folder that could not be made comes to; it would land in
  // whatever folder the program was started from.
  if (path.find('/') == std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
  if (fd < 0) return -1;
  // A file made by an older version, or by hand, keeps its mode through O_CREAT.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    int saved = errno ? errno : EINVAL;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WritePrivateFile(const std::string& path, std::string_view data) {
  int fd = OpenPrivateFile(path, O_TRUNC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  int saved = errno;
  // A close error counts only when the writing succeeded; otherwise the errno of the failed write
  // is restored for the caller.
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

int CreatePrivateFileBeside(const std::string& finalPath, std::string& tempPath) {
  size_t slash = finalPath.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  std::string temp = folder + "." + base + ".part-XXXXXX";
  // mkostemp creates with O_CREAT | O_EXCL and mode 0600.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd >= 0) tempPath = std::move(temp);
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part: of 10 bytes with 4 accepted, the loop goes on with the remaining
    // 6.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // No progress without an error would loop forever, so it becomes a failure with an errno of
    // its own.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string PrivateTempDirectory() {
  const std::vector<std::string> bases = CandidateBases();
  std::string key;
  for (const std::string& base : bases) key += base + '\n';

  PrivateFolders& folders = Folders();
  std::lock_guard<std::mutex> lock(folders.mutex);
  if (folders.owner != ::getpid()) {
    // A forked child makes folders of its own and never removes its parent's.
    folders.byBases.clear();
    folders.made.clear();
    folders.owner = ::getpid();
  }
  auto known = folders.byBases.find(key);
  if (known != folders.byBases.end() && IsOwnPrivateFolder(known->second)) return known->second;

  int error = 0;
  for (const std::string& base : bases) {
    std::string folder = MakeFolder(base);
    if (folder.empty()) {
      error = errno;
      continue;
    }
    folders.byBases[key] = folder;
    folders.made.push_back(folder);
    if (!folders.exitHook) {
      folders.exitHook = true;
      std::atexit([] { RemovePrivateTempDirectories(); });
    }
    return folder;
  }
  Log::Warning("Config", "[PrivateTempDirectory] cannot make a private folder in " + bases.back() + ": " +
                             std::strerror(error));
  return std::string();
}

void RemovePrivateTempDirectories() {
  PrivateFolders& folders = Folders();
  std::lock_guard<std::mutex> lock(folders.mutex);
  // A child that forked and never asked for a folder still runs the inherited exit hook; this
  // keeps it from deleting its parent's folders.
  if (folders.owner != ::getpid()) return;
  for (const std::string& folder : folders.made) {
    if (!IsOwnPrivateFolder(folder)) continue;
    std::error_code ec;
    std::filesystem::remove_all(WithoutSlash(folder), ec);
  }
  folders.made.clear();
  folders.byBases.clear();
}

}  // namespace velquor
