#pragma once
// The self-update as the windows see it: the console's timer asks for a check, which goes to the session's
// service address through the session's proxy; an offer comes back on the main thread; the start and the
// restart question run, or clean up, what a finished update left behind. The downloads and the checks of the
// installer stay in net/, which the windows never include.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/installer_runner.h"

namespace velquor {

class AutoUpdate;
class Client;
class MainThreadInvoker;

class UpdateService {
 public:
  // How the window announces the update (1 a balloon, 2 the restart question, others nothing), the offered
  // version and the release notes with their line breaks.
  using ReadyHandler =
      std::function<void(int noticetype, const std::string& version, const std::string& description)>;

  // Over the program's own update files and settings.
  UpdateService(Client& client, MainThreadInvoker& invoker);
  // Tests: an updater over files of their own.
  UpdateService(Client& client, std::unique_ptr<AutoUpdate> updater);
  // Stops a download under way; the handler is not raised any more.
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Raised on the main thread, at most once per run, once an installer is ready.
  void SetReadyHandler(ReadyHandler handler);
  // Main thread. One check, unless one is under way or an update is ready already.
  void Check();

 private:
  Client& client_;
  std::unique_ptr<AutoUpdate> updater_;
};

// The pending-update decision of the start and of the restart question: runs a pending installer with
// `runner` (the real one when null), or removes what a finished update left behind. Log lines carry logTag.
PendingUpdateOutcome RunPendingUpdate(InstallerRunner* runner, std::string_view logTag);

}  // namespace velquor
