// HTTP front of the simulator: routes, the operator reply encoding (code page, gzip), fault injection and
// the request log. Listens on loopback only.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim_service.h"

namespace velquor::sim {

class SimServer {
 public:
  explicit SimServer(SimService& service);
  ~SimServer();
  // Binds host:port (port 0 picks a free one); returns the bound port or -1.
  int Bind(const std::string& host, int port);
  void Run();  // blocks until Stop
  void Stop();

 private:
  void Routes();
  void WriteOp(const httplib::Request& req, httplib::Response& res, const OpReply& reply);
  void WriteBytes(const httplib::Request& req, httplib::Response& res, std::string body,
                  const std::string& type, bool allowGzip, const std::string& gzipName = {});
  void Amend(const nlohmann::json& fields);
  std::string SessionOf(const httplib::Request& req);
  bool ShutdownPeer(int remotePort);

  SimService& service_;
  httplib::Server server_;
  int port_ = 0;
  std::once_flag stopOnce_;
  std::thread stopper_;
};

}  // namespace velquor::sim
