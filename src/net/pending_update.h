#pragma once
// The update that a completed self-update leaves behind (the reply file, the installer beside the program,
// "update/ExeDownload" = 1 and the record of the installer) is run, or cleaned up, at the next start or at
// the restart question.
#include <string>
#include <string_view>

#include "app/installer_runner.h"
#include "net/auto_update.h"

namespace velquor {

class DetachedInstallerRunner : public InstallerRunner {
 public:
  bool Run(const std::string& installerPath, const std::string& workingFolder) override;
};

// The pending-update decision of the start-up and of the restart question, on the main thread. A pending
// installer runs only when the reply's signed statement verifies, names a release newer than the running one,
// and the file is the one recorded and matches the statement; otherwise it is handled like an update that is
// not pending, which removes the recorded installer (only when its digest still matches) and the record.
// Log lines carry logTag ("LoadForm" at start-up).
PendingUpdateOutcome HandlePendingUpdate(const UpdateSettings& settings, InstallerRunner& runner,
                                         std::string_view logTag);

}  // namespace velquor
