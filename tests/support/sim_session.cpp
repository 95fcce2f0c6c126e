#include "support/sim_session.h"

#include "session/net_adapter.h"
#include "support/login_watcher.h"

namespace velquor::test {

NetSettings FastNetSettings(int readTimeoutMs, int pushReadTimeoutMs) {
  NetSettings settings;
  settings.connectTimeoutMs = readTimeoutMs;
  settings.readTimeoutMs = readTimeoutMs;
  settings.pushReadTimeoutMs = pushReadTimeoutMs;
  settings.retryWaitMs = 100;
  settings.pushPauseMs = 50;
  return settings;
}

bool LogInAsDemo(Client& client, const std::string& serverUrl, const WaitUntil& wait, int timeoutMs) {
  client.SetServer(serverUrl);
  client.SetUser(std::make_unique<User>("demo", "1001", "demo123"));
  LoginWatcher login;
  client.RegisterWindow(&login);
  client.StartNet();
  client.Login();
  // A time-out skips login.ok, which counts only after a reply.
  const bool ok = wait([&] { return login.Replied(); }, timeoutMs) && login.ok;
  // The watcher is a local, so the client must forget it before returning.
  client.UnregisterWindow(&login);
  return ok;
}

SimSession::SimSession(const std::string& simPath, const std::vector<std::string>& simArgs,
                       MainThreadInvoker& invokerRef, WaitUntil waitUntil,
                       std::optional<NetSettings> settings)
    : invoker(invokerRef),
      wait(std::move(waitUntil)),
      ownSim_(std::make_unique<SimProcess>(simPath, simArgs)) {
  sim = ownSim_.get();
  client = std::make_unique<Client>(settings ? MakeSessionNet(invoker, *settings) : Client::MakeNet(invoker));
}

SimSession::SimSession(SimProcess& running, MainThreadInvoker& invokerRef, WaitUntil waitUntil,
                       std::optional<NetSettings> settings)
    : invoker(invokerRef), wait(std::move(waitUntil)), sim(&running) {
  client = std::make_unique<Client>(settings ? MakeSessionNet(invoker, *settings) : Client::MakeNet(invoker));
}

SimSession::~SimSession() {
  if (client) client->StopKeepalive();
  invoker.Shutdown();
  client.reset();
  ownSim_.reset();
}

}  // namespace velquor::test
