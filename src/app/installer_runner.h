#pragma once
// The seam between the self-update and the windows that decide to run what it downloaded: who starts an
// installer, and what became of an update left pending.
#include <string>

namespace velquor {

// Starts a downloaded installer. The real one sets its executable bit and starts it detached from this
// process with the argument "/SILENT=yes"; tests record the call.
class InstallerRunner {
 public:
  virtual ~InstallerRunner() = default;
  // True when the installer was started.
  virtual bool Run(const std::string& installerPath, const std::string& workingFolder) = 0;
};

enum class PendingUpdateOutcome {
  NoReplyFile,       // nothing was looked at
  NotPending,        // the installer was deleted and "update/ExeDownload" set to 0 and saved
  InstallerStarted,  // the program should end now
  InstallerFailed,   // a pending installer could not be started
};

}  // namespace velquor
