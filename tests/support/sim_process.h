#pragma once
// velquor-sim as a child process for a test: started on a free loopback port, driven through its control
// API, and stopped (SIGTERM, then SIGKILL) when the object goes.
#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velquor::test {

class SimProcess {
 public:
  // Starts `path` with "--port 0" and `args`; waits at most `startTimeoutMs` for its address. Throws
  // std::runtime_error when it does not come up.
  SimProcess(const std::string& path, const std::vector<std::string>& args, int startTimeoutMs = 15000);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& BaseUrl() const { return baseUrl_; }
  int Port() const;
  // Stops the simulator (the service goes away: connections to its port are refused until Start).
  void Stop();
  // Starts it again on the same port with the same options; what it kept in memory is gone. Throws
  // std::runtime_error when it does not come up.
  void Start();
  bool Running() const { return pid_ > 0; }
  // GET /_sim/<command> without a body, POST with one. A reply with an "error" field, or no reply within
  // 10 s, throws std::runtime_error.
  nlohmann::json Control(const std::string& command, const nlohmann::json& body = nullptr) const;
  // The simulator's log of the requests for `path` made after the request numbered `after`.
  nlohmann::json Requests(const std::string& path, uint64_t after = 0) const;
  // The number of the latest request the simulator has logged, a mark for Requests.
  uint64_t LastRequest() const;
  // What the cases before left in a simulator the cases of a test share: every visitor still on a site
  // leaves, every operator session is forgotten, and the faults and the request log are cleared. Accounts,
  // uploaded quick-reply files and blocked IPs stay.
  void ClearLeftovers() const;

 private:
  void Spawn(int port);

  std::string path_;
  std::vector<std::string> args_;
  int startTimeoutMs_ = 0;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string baseUrl_;
};

}  // namespace velquor::test
