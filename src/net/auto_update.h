#pragma once
// The self-update: asks the service whether a newer release exists, fetches its installer beside the program
// once the publisher's signed statement vouches for it (update_signature.h), and records the pending update
// in the settings ("update/ExeDownload", and the installer it downloaded in "update/ExeFile" and
// "update/ExeSha256") for the next start or an immediate restart. No Qt: the owner gives a MainThreadInvoker,
// through which every settings change and the OnUpdateReady event reach the main thread.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/proxy_settings.h"
#include "net/update_signature.h"

namespace velquor {

class MainThreadInvoker;
class TFileConfig;

// The largest installer accepted: the build setting VELQUOR_UPDATE_MAX_BYTES (256 MB unless set).
long long DefaultMaxInstallerBytes();
// The update reply is a few hundred bytes; anything near this is not one.
inline constexpr long long kMaxUpdateReplyBytes = 1024 * 1024;

// Where the self-update keeps its files and what it compares against. FromApp gives the program's own.
struct UpdateSettings {
  // The installer is stored here.
  std::string programFolder;
  // The stored update reply ("velquor.up.ini").
  std::string replyPath;
  // The installer starts in this folder.
  std::string workingFolder;
  // The running version text ("a.b.c.d"); an empty text compares as 0.0.0.0.
  std::string runningVersion;
  // The publisher's Ed25519 public key, 32 bytes; without one no installer is accepted.
  std::optional<std::string> publicKey;
  // The settings that hold "update/ExeDownload". Used on the main thread only.
  TFileConfig* config = nullptr;
  // An offer of a larger installer is refused, and a download is cut off past it.
  long long maxInstallerBytes = DefaultMaxInstallerBytes();

  static UpdateSettings FromApp();
};

// The values of the update reply's [velquor] section, with the reply's defaults for missing keys.
struct UpdateReply {
  std::string version = "0.0.0.0";
  std::array<int, 4> numbers{0, 0, 0, 0};
  std::string urlDownload;
  std::string filename;
  long long filesize = 0;
  int noticetype = 0;
  std::string description;
  // Additions to the reply: the installer's SHA-256 and the publisher's signature of the statement, both in
  // hexadecimal.
  std::string sha256;
  std::string signature;

  // Nothing when the file cannot be read.
  static std::optional<UpdateReply> Read(const std::string& path);
};

// True when the reply offers a newer release than the running version: a different version text and, of the
// four numbers in order, the first that differs is greater in the reply.
bool IsNewerRelease(const UpdateReply& reply, std::string_view runningVersion);
// A bare file name: no path separator, not "." or "..", not empty, no leading '-', none of the program's own
// files.
bool IsPlainFileName(std::string_view name);
// What follows the last '/' or '\\' of the name the reply offers.
std::string InstallerFileName(std::string_view offered);
// The installer the reply offers, when the publisher's signed statement vouches for it: the offered name
// reduces to a plain file name, the version text is four numbers equal to the reply's four, the size is
// within maxInstallerBytes, and the signature of the statement verifies under the publisher's key. Otherwise
// nothing, and why says what failed (for the log).
std::optional<UpdateStatement> SignedInstaller(const UpdateReply& reply, const UpdateSettings& settings,
                                               std::string& why);
// http:// or https:// (any case) followed by a host.
bool IsHttpUrl(std::string_view url);
// "a||b" becomes "a\r\nb".
std::string DescriptionLines(std::string_view description);

class AutoUpdate {
 public:
  using UpdateReadyHandler =
      std::function<void(int noticetype, const std::string& version, const std::string& description)>;

  explicit AutoUpdate(MainThreadInvoker& invoker);
  AutoUpdate(MainThreadInvoker& invoker, UpdateSettings settings);
  // Stops a download under way; waits for it to end unless called from inside OnUpdateReady.
  ~AutoUpdate();
  AutoUpdate(const AutoUpdate&) = delete;
  AutoUpdate& operator=(const AutoUpdate&) = delete;

  // Main thread. Fetches the update reply from url unless a download is under way or an update is ready.
  void CheckUpdate(const std::string& url);
  // Every later download goes through this proxy, the one the workers use.
  void SetProxy(const ProxySettings& proxy);
  // Raised on the main thread, at most once per run, after "update/ExeDownload" = 1 has been saved.
  UpdateReadyHandler OnUpdateReady;

  int Stage() const;
  bool Busy() const;
  bool Ready() const;
  std::string CheckUrl() const;
  std::string IniPath() const;
  std::string DownloadUrl() const;
  std::string ExePath() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl;
};

}  // namespace velquor
