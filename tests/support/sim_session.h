#pragma once
// A console session against velquor-sim: the simulator (one of its own, or one the caller keeps running for
// several sessions), a Client over the real network workers on the caller's main-thread invoker, and the
// login of the simulator's demo operator.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_thread_invoker.h"
#include "net/net.h"
#include "session/client.h"
#include "support/sim_process.h"

namespace velquor::test {

// Runs the main thread's queued work until `done` holds or `timeoutMs` has passed; returns `done()`. Qt tests
// pass QTest::qWaitFor, the others TestInvoker::PumpUntil.
using WaitUntil = std::function<bool(const std::function<bool()>& done, int timeoutMs)>;

inline constexpr int kLoginWaitMs = 15000;

// The console's timings shortened, so that a lost reply or a retry costs a test seconds, not minutes. The
// push poll's read time-out stays above the simulator's hold of the poll.
NetSettings FastNetSettings(int readTimeoutMs = 5000, int pushReadTimeoutMs = 15000);

// Logs `client` in at `serverUrl` as the simulator's demo operator (site demo, 1001, demo123). True when the
// service let the operator in within `timeoutMs`.
bool LogInAsDemo(Client& client, const std::string& serverUrl, const WaitUntil& wait,
                 int timeoutMs = kLoginWaitMs);

class SimSession {
 public:
  // Starts the simulator at `simPath` with `simArgs` and makes the Client, over `settings` or, without them,
  // over the network the settings file describes. Throws std::runtime_error when the simulator does not come
  // up.
  SimSession(const std::string& simPath, const std::vector<std::string>& simArgs, MainThreadInvoker& invoker,
             WaitUntil wait, std::optional<NetSettings> settings = FastNetSettings());
  // The same on a simulator the caller started and keeps: a session per test case logs in again on one
  // simulator, which stays running when the session ends.
  SimSession(SimProcess& running, MainThreadInvoker& invoker, WaitUntil wait,
             std::optional<NetSettings> settings = FastNetSettings());
  // Ends the session as the console does at exit: keep-alive off, the invoker shut, the network workers,
  // then the simulator if it is the session's own.
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  bool LogIn(int timeoutMs = kLoginWaitMs) { return LogInAsDemo(*client, sim->BaseUrl(), wait, timeoutMs); }

  MainThreadInvoker& invoker;
  WaitUntil wait;
  SimProcess* sim = nullptr;
  std::unique_ptr<Client> client;

 private:
  std::unique_ptr<SimProcess> ownSim_;
};

}  // namespace velquor::test
