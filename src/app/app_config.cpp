#include "app/app_config.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/log.h"
#include "app/text_resource.h"
#include "app/text_utils.h"

#ifndef VELQUOR_MAKER_URL
#define VELQUOR_MAKER_URL "https://velquor.example/"
#endif

namespace velquor {
namespace {

constexpr char kTag[] = "Config";

using T = ConfigKeyType;
constexpr AppConfigKey kKeys[] = {
    {keys::kAutoStart, T::Flag, "1"},
    {keys::kRememberPass, T::Flag, "1"},
    {keys::kAutoLogin, T::Flag, "0"},
    {keys::kAutoLoginSite, T::Text, ""},
    {keys::kAutoLoginUser, T::Text, ""},
    {keys::kAutoLoginPass, T::ProtectedText, ""},
    {keys::kHideLogin, T::Flag, "0"},
    {keys::kHideMainForm, T::Flag, "0"},
    {keys::kFaqStand, T::Flag, "0"},
    {keys::kFirstRun, T::Flag, "1"},
    {keys::kTrace, T::Flag, nullptr},
    {keys::kDebugServer, T::Flag, nullptr},
    {keys::kPopupChatForm, T::Flag, "1"},
    {keys::kEndChatConfirm, T::Flag, "1"},
    {keys::kFocusToChatMeGroup, T::Flag, "0"},
    {keys::kNextChatFocus, T::Flag, "1"},
    {keys::kAutoAway, T::Flag, "0"},
    {keys::kAutoAwayTime, T::Integer, "60"},
    {keys::kProxy, T::Flag, "0"},
    {keys::kProxyServer, T::Text, ""},
    {keys::kProxyPort, T::Text, ""},
    {keys::kProxyUser, T::Text, ""},
    {keys::kProxyPass, T::ProtectedText, ""},
    {keys::kProxyDomain, T::Text, ""},
    {keys::kSoundNewVisitor, T::Flag, "1"},
    {keys::kSoundNewVisitorWav, T::Text, ""},
    {keys::kSoundNewCall, T::Flag, "1"},
    {keys::kSoundNewCallWav, T::Text, ""},
    {keys::kSoundNewMsg, T::Flag, "1"},
    {keys::kSoundNewMsgWav, T::Text, ""},
    {keys::kSoundSysinfo, T::Flag, "1"},
    {keys::kSoundSysinfoWav, T::Text, ""},
    {keys::kSoundNewCallOther, T::Flag, "0"},
    {keys::kSoundNewCallOtherWav, T::Text, ""},
    {keys::kPopupNewCall, T::Flag, "1"},
    {keys::kPopupNewMsg, T::Flag, "1"},
    {keys::kPopupNewVisitor, T::Flag, "1"},
    {keys::kPopupSysinfo, T::Flag, "1"},
    {keys::kPopupNewVisitorNoChina, T::Flag, "0"},
    {keys::kPopupNewCallOther, T::Flag, nullptr},
    {keys::kHotKeyNewMsg, T::Shortcut, "32881"},
    {keys::kHotKeyFAQ, T::Shortcut, "113"},
    {keys::kKeyNextChat, T::Shortcut, "32858"},
    {keys::kHotKeySendMsg, T::Flag, "1"},
    {keys::kExeDownload, T::Flag, "0"},
    {keys::kFontSize, T::Integer, "1"},
    {keys::kOldFormatMark, T::Flag, nullptr},
    {keys::kOldFirstRun, T::Flag, nullptr},
    {keys::kOldLoginDomain, T::Text, nullptr},
    {keys::kOldLoginUser, T::Text, nullptr},
    {keys::kOldLoginPass, T::Text, nullptr},
};

constexpr const char* kProtectedKeys[] = {keys::kAutoLoginPass, keys::kProxyPass};

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? std::string(value) : fallback;
}

std::string HomeDirectory() {
  return EnvOr("HOME", "");
}

// $XDG_..._HOME, else HOME + fallback; empty when neither is known.
std::string XdgDirectory(const char* variable, const char* underHome) {
  std::string dir = EnvOr(variable, "");
  if (!dir.empty()) return dir;
  std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + underHome;
}

// mkdir -p; new folders are private to the user, as XDG asks for its base folders.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string Beside(const char* name) {
  return AppDirectory() + "/" + name;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Writes a complete new file and renames it over the old one.
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      data.remove_prefix(static_cast<size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// ---- The per-user key ----

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool ReadKey(const std::string& path, SecretKey& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bool ok = got == key.size();
  if (ok) std::memcpy(key.data(), buffer, key.size());
  sodium_memzero(buffer, sizeof buffer);
  if (!ok) Log::Error(kTag, "[SecretKey] " + path + " does not hold a key");
  return ok;
}

// Creates the key file unless it exists. The key is written to a private temporary file that is then linked
// into place, so a second process starting at the same moment reads either no key or the whole one.
bool CreateKey(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || !MakeDirectories(path.substr(0, slash))) return false;
  std::string temp = path + ".new" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  SecretKey key;
  crypto_secretbox_keygen(key.data());
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  sodium_memzero(key.data(), key.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  return ok;
}

bool LoadKey(SecretKey& key) {
  if (sodium_init() < 0) {
    Log::Error(kTag, "[SecretKey] libsodium cannot start");
    return false;
  }
  std::string path = SecretKeyFileName();
  if (path.empty()) {
    Log::Error(kTag, "[SecretKey] neither XDG_DATA_HOME nor HOME is set");
    return false;
  }
  if (::access(path.c_str(), F_OK) != 0 && !CreateKey(path)) {
    Log::Error(kTag, "[SecretKey] cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  return ReadKey(path, key);
}

std::optional<std::string> Encrypt(std::string_view plain) {
  SecretKey key;
  if (!LoadKey(key)) return std::nullopt;
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(box.data()),
                    box.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return std::string(kProtectedMarker) + encoded;
}

std::optional<std::string> Decrypt(std::string_view stored) {
  std::string box = Base64Decode(stored.substr(kProtectedMarker.size()));
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  SecretKey key;
  if (!LoadKey(key)) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  std::string plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      nonce + crypto_secretbox_NONCEBYTES,
                                      box.size() - crypto_secretbox_NONCEBYTES, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  return plain;
}

bool IsProtected(std::string_view stored) {
  return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker;
}

// ---- Desktop entries ----

bool NeedsQuoting(std::string_view arg) {
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// The Exec key's own escapes (general string rules) applied on top of the argument quoting.
std::string EscapeDesktopString(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> ReadExecLine(const std::string& desktopFile) {
  auto text = ReadWholeFile(desktopFile);
  if (!text) return std::nullopt;
  for (const std::string& line : Split(*text, "\n")) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.substr(0, 5) == "Exec=") return std::string(l.substr(5));
  }
  return std::string();
}

const std::optional<std::array<int, 4>>& BuildVersion() {
#ifdef VELQUOR_VERSION
  static const std::optional<std::array<int, 4>> version = ParseVersionNumbers(VELQUOR_VERSION);
#else
  static const std::optional<std::array<int, 4>> version;
#endif
  return version;
}

int VersionPart(size_t index) {
  const auto& v = BuildVersion();
  return v ? (*v)[index] : 0;
}

}  // namespace

// ---- Keys and defaults ----

std::span<const AppConfigKey> AppConfigKeys() {
  return kKeys;
}

const std::string& DefaultSettingsText() {
  static const std::string text = [] {
    std::string out, section;
    for (const AppConfigKey& key : kKeys) {
      if (!key.defaultValue) continue;
      std::string_view path = key.path;
      size_t slash = path.find('/');
      std::string_view name = path.substr(0, slash);
      if (name != section) {
        if (!section.empty()) out += "\r\n";
        section = name;
        out += "[" + section + "]\r\n";
      }
      out += std::string(path.substr(slash + 1)) + " = " + key.defaultValue + "\r\n";
    }
    return out;
  }();
  return text;
}

std::optional<std::string_view> FindTextResource(int number) {
  if (number == kDefaultSettingsResource) return std::string_view(DefaultSettingsText());
  return std::nullopt;
}

// ---- The settings object ----

bool OpenAppConfig(TFileConfig& config, const std::string& fileName) {
  config.SetDefaultsResource(kDefaultSettingsResource);
  config.SetFileName(fileName);
  bool loaded = config.Load(true, true);
  ProtectPlainValues(config);
  if (!loaded && !config.Save())
    Log::Warning(kTag, "[OpenAppConfig] running on defaults: cannot create " + fileName);
  return loaded;
}

TFileConfig& GetAppConfig() {
  static TFileConfig* config = [] {
    auto* c = new TFileConfig();  // lives until the process ends, like every user of it
    OpenAppConfig(*c, SettingsFileName());
    return c;
  }();
  return *config;
}

// ---- Identity, version, service address ----

std::string_view ProductWord() {
  return "velquor";
}

std::string_view ProductName() {
  return "VelQuor在线客服";
}

std::string_view MakerUrl() {
  return VELQUOR_MAKER_URL;
}

std::string DefaultServerUrl() {
  std::string fromEnv = EnvOr("VELQUOR_SERVER_URL", "");
  if (!fromEnv.empty()) return fromEnv;
  return Base64Decode(VELQUOR_DEFAULT_SERVER_B64);
}

std::optional<std::array<int, 4>> ParseVersionNumbers(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::array<int, 4> numbers{0, 0, 0, 0};
  std::vector<std::string> parts = Split(text, ".");
  if (parts.size() > 4) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    int value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value < 0 || value > 65535)
      return std::nullopt;
    numbers[i] = value;
  }
  return numbers;
}

std::string VersionText() {
  const auto& v = BuildVersion();
  if (!v) return std::string();
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
         std::to_string((*v)[3]);
}

int VersionMajor() {
  return VersionPart(0);
}
int VersionMinor() {
  return VersionPart(1);
}
int VersionRelease() {
  return VersionPart(2);
}
int VersionBuild() {
  return VersionPart(3);
}

// ---- Files ----

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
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
    dir = config.empty() ? exeDir : config + "/velquor";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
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

// ---- Protected values ----

std::string SecretKeyFileName() {
  std::string data = XdgDirectory("XDG_DATA_HOME", "/.local/share");
  return data.empty() ? std::string() : data + "/velquor/secret.key";
}

std::string GetProtectedValue(const TFileConfig& config, std::string_view path) {
  const std::string& stored = config.GetString(path);
  if (!IsProtected(stored)) return stored;
  if (auto plain = Decrypt(stored)) return *plain;
  Log::Warning(kTag, "[GetProtectedValue] " + std::string(path) + " cannot be decrypted; read as empty");
  return std::string();
}

std::string UnprotectValue(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  if (auto plain = Decrypt(stored)) return *plain;
  Log::Warning(kTag, "[UnprotectValue] a protected value cannot be decrypted; read as empty");
  return std::string();
}

bool SetProtectedValue(TFileConfig& config, std::string_view path, std::string_view plain) {
  if (plain.empty()) {
    config.SetString(path, "");
    return true;
  }
  auto stored = Encrypt(plain);
  config.SetString(path, stored ? *stored : std::string());
  if (!stored) Log::Error(kTag, "[SetProtectedValue] " + std::string(path) + " not stored: no key");
  return stored.has_value();
}

bool ProtectPlainValues(TFileConfig& config) {
  bool ok = true;
  for (const char* path : kProtectedKeys) {
    if (!config.HasValue(path)) continue;
    std::string stored = config.GetString(path);
    if (stored.empty() || IsProtected(stored)) continue;
    // Keep the plain value when it cannot be protected: it is already on disk, and losing it helps no one.
    auto protectedText = Encrypt(stored);
    if (protectedText)
      config.SetString(path, *protectedText);
    else
      ok = false;
    sodium_memzero(stored.data(), stored.size());
  }
  return ok;
}

// ---- Migration and fix-ups ----

bool NeedsMigration(const TFileConfig& config) {
  return config.GetInt(keys::kOldFormatMark) != 0;
}

bool MigrateOldSettings(TFileConfig& config) {
  int32_t firstRun = config.GetInt(keys::kOldFirstRun);
  std::string site = config.GetString(keys::kOldLoginDomain);
  std::string user = config.GetString(keys::kOldLoginUser);
  std::string pass = config.GetString(keys::kOldLoginPass);

  ::unlink(config.FileName().c_str());
  config.Load(true, true);

  config.SetInt(keys::kFirstRun, firstRun);
  if (site != "0") {
    config.SetInt(keys::kRememberPass, 1);
    config.SetInt(keys::kAutoLogin, 1);
    config.SetString(keys::kAutoLoginSite, site);
    config.SetString(keys::kAutoLoginUser, user);
    SetProtectedValue(config, keys::kAutoLoginPass, pass);
  }
  sodium_memzero(pass.data(), pass.size());
  return config.Save();
}

bool DropRetiredAutoAway(TFileConfig& config) {
  if (!config.HasValue(keys::kAutoAway)) return false;
  config.RemoveValue(keys::kAutoAway);
  config.RemoveValue(keys::kAutoAwayTime);
  config.Save();
  return true;
}

bool FillMissingPopupKeys(TFileConfig& config) {
  if (config.HasValue(keys::kPopupNewCall)) return false;
  for (const char* path :
       {keys::kPopupNewCall, keys::kPopupNewMsg, keys::kPopupNewVisitor, keys::kPopupSysinfo})
    config.SetInt(path, 1);
  return true;
}

// ---- Autostart ----

std::string AutostartFileName() {
  std::string config = XdgDirectory("XDG_CONFIG_HOME", "/.config");
  return config.empty() ? std::string() : config + "/autostart/velquor.desktop";
}

std::string AutostartExecLine(std::string_view executablePath) {
  std::string arg;
  for (char c : executablePath) {
    if (c == '%')
      arg += "%%";  // field codes
    else
      arg += c;
  }
  if (NeedsQuoting(arg)) {
    std::string quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    arg = quoted + "\"";
  }
  return EscapeDesktopString(arg) + " /hide";
}

bool ApplyAutoStart() {
  return ApplyAutoStart(GetAppConfig(), ExecutablePath(), AutostartFileName());
}

bool ApplyAutoStart(const TFileConfig& config, const std::string& executablePath,
                    const std::string& desktopFile) {
  if (desktopFile.empty() || executablePath.empty()) return false;
  std::optional<std::string> current = ReadExecLine(desktopFile);
  if (config.GetInt(keys::kAutoStart) != 0) {
    std::string exec = AutostartExecLine(executablePath);
    if (current && *current == exec) return true;
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(ProductName()) +
                        "\nExec=" + exec + "\nTerminal=false\n";
    size_t slash = desktopFile.find_last_of('/');
    if (slash == std::string::npos || !MakeDirectories(desktopFile.substr(0, slash)) ||
        !ReplaceFile(desktopFile, entry, 0600)) {
      Log::Warning(kTag, "[ApplyAutoStart] cannot write " + desktopFile);
      return false;
    }
    return true;
  }
  if (current && ::unlink(desktopFile.c_str()) != 0 && errno != ENOENT) {
    Log::Warning(kTag, "[ApplyAutoStart] cannot remove " + desktopFile);
    return false;
  }
  return true;
}

// ---- Hot keys ----

ShortcutParts SplitShortcut(int32_t value) {
  ShortcutParts parts;
  parts.virtualKey = value & 0xFF;
  parts.shift = (value & kShortcutShift) != 0;
  parts.ctrl = (value & kShortcutCtrl) != 0;
  parts.alt = (value & kShortcutAlt) != 0;
  return parts;
}

int32_t MakeShortcut(const ShortcutParts& parts) {
  return (parts.virtualKey & 0xFF) | (parts.shift ? kShortcutShift : 0) | (parts.ctrl ? kShortcutCtrl : 0) |
         (parts.alt ? kShortcutAlt : 0);
}

}  // namespace velquor
