// Where the program's files live: the executable's folder when it is writable, else the XDG folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app_config.h"
#include "app/config_files.h"
#include "app/log.h"
#include "app/private_files.h"

namespace velquor {
namespace config_files {

namespace {

std::string HomeDirectory() {
  return EnvOr("HOME", "");
}

}  // namespace

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? std::string(value) : fallback;
}

std::string XdgDirectory(const char* variable, const char* underHome) {
  std::string dir = EnvOr(variable, "");
  if (!dir.empty()) return dir;
  std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + underHome;
}

// Works from the top down: the parent is made by recursion before the folder itself. A slash at
// position 0 ends the recursion, so "/a" goes straight to mkdir. A path that already exists
// succeeds only if it is a directory.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
  // Another process may create the folder between the stat and this call, so EEXIST counts as
  // success.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // Only the input stream is checked. Copying an empty file sets the fail bit on ss, not on in, so
  // an empty file gives an empty text, not nullopt.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool ReplacePrivateFile(const std::string& path, std::string_view data) {
  std::string temp;
  int fd = CreatePrivateFileBeside(path, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  // The data must reach the disk before the rename; otherwise a power loss could leave the final
  // name on an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace config_files

namespace {

constexpr char kTag[] = "Config";

using config_files::EnvOr;
using config_files::MakeDirectories;
using config_files::XdgDirectory;

std::string Beside(const char* name) {
  return AppDirectory() + "/" + name;
}

}  // namespace

// ---- Files ----

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long path without an error and adds no terminator. A result that fills the
  // buffer may therefore be cut, and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string AppDirectory() {
  std::string dir = EnvOr("VELQUOR_HOME", "");
  if (dir.empty()) {
    std::string exeDir = ExecutableDirectory();
    if (!exeDir.empty() && ::access(exeDir.c_str(), W_OK) == 0) return exeDir;
    std::string config = XdgDirectory("XDG_CONFIG_HOME", "/.config");
    // With neither XDG_CONFIG_HOME nor HOME set, the executable's folder is used even though it
    // was not found writable.
    dir = config.empty() ? exeDir : config + "/velquor";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A failure is only logged. The path is returned all the same, so callers can get the name of a
  // folder that does not exist.
  if (!MakeDirectories(dir)) Log::Warning(kTag, "[AppDirectory] cannot create " + dir);
  return dir;
}

std::string SettingsFileName() {
  return Beside("velquor.ini");
}
std::string LogFileName() {
  return Beside("velquor.dd");
}
std::string PreviousLogFileName() {
  return Beside("velquor.dd.2");
}
std::string LogCopyFileName() {
  return Beside("velquor_copy.dd");
}
std::string UpdateFileName() {
  return Beside("velquor.up.ini");
}

}  // namespace velquor
