#pragma once
// The self-update: asks the service whether a newer release exists, fetches its installer and signature
// beside the program, and records the pending update in the settings ("update/ExeDownload") for the next
// start or an immediate restart. No Qt: the owner gives a MainThreadInvoker, through which every settings
// change and the OnUpdateReady event reach the main thread.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/proxy_settings.h"

namespace velquor {

class MainThreadInvoker;
class TFileConfig;

// Where the self-update keeps its files and what it compares against. FromApp gives the program's own.
struct UpdateSettings {
  // The installer and its signature are stored here.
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

  // Nothing when the file cannot be read.
  static std::optional<UpdateReply> Read(const std::string& path);
};

// True when the reply offers a newer release than the running version: a different version text and, of the
// four numbers in order, the first that differs is greater in the reply.
bool IsNewerRelease(const UpdateReply& reply, std::string_view runningVersion);
// A bare file name: no path separator, not "." or "..", not empty, no leading '-'.
bool IsPlainFileName(std::string_view name);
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
