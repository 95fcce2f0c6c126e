#include "session/update_service.h"

#include "net/auto_update.h"
#include "net/pending_update.h"
#include "session/client.h"

namespace velquor {

UpdateService::UpdateService(Client& client, MainThreadInvoker& invoker)
    : UpdateService(client, std::make_unique<AutoUpdate>(invoker)) {}

UpdateService::UpdateService(Client& client, std::unique_ptr<AutoUpdate> updater)
    : client_(client), updater_(std::move(updater)) {}

UpdateService::~UpdateService() {
  // A download finishing while the updater is torn down must not reach a window that is going away.
  updater_->OnUpdateReady = nullptr;
}

void UpdateService::SetReadyHandler(ReadyHandler handler) {
  updater_->OnUpdateReady = std::move(handler);
}

void UpdateService::Check() {
  // The proxy may have changed since the last check (the settings dialog); the downloads take it each time.
  updater_->SetProxy(client_.Proxy());
  updater_->CheckUpdate(client_.UpdateCheckUrl());
}

PendingUpdateOutcome RunPendingUpdate(InstallerRunner* runner, std::string_view logTag) {
  DetachedInstallerRunner detached;
  return HandlePendingUpdate(UpdateSettings::FromApp(), runner ? *runner : detached, logTag);
}

}  // namespace velquor
