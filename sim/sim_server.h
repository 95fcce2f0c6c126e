// HTTP front of the simulator: routes, the operator reply encoding (code page, gzip), fault injection and
// the request log. Listens on loopback only. Routes come in tables by concern: sim_server_operator.cpp
// (the console's service), sim_server_pages.cpp (service pages, demo site), sim_server_visitor.cpp (the
// widget's calls and the control API).
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  using Handler = void (SimServer::*)(const httplib::Request&, httplib::Response&);
  struct Route {
    enum Method { Get = 1, Post = 2, Both = 3 } method;
    std::string pattern;
    Handler handler;
  };

  void Routes();
  void Add(const std::vector<Route>& routes);
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res);
  void LogRequest(const httplib::Request& req);
  httplib::Server::HandlerResponse ApplyFault(const httplib::Request& req, httplib::Response& res);

  // The console's service.
  std::vector<Route> OperatorRoutes();
  void LoginServerOnly(const httplib::Request& req, httplib::Response& res);
  void Login(const httplib::Request& req, httplib::Response& res);
  void OperatorScript(const httplib::Request& req, httplib::Response& res);
  void Upload(const httplib::Request& req, httplib::Response& res, bool faq);
  void SendFile(const httplib::Request& req, httplib::Response& res);
  void UploadFaq(const httplib::Request& req, httplib::Response& res);
  void Push(const httplib::Request& req, httplib::Response& res);
  void FaqFile(const httplib::Request& req, httplib::Response& res);
  void UpdateIni(const httplib::Request& req, httplib::Response& res);
  void Download(const httplib::Request& req, httplib::Response& res);
  void VisitorFile(const httplib::Request& req, httplib::Response& res);

  // Service web pages and the demo site.
  std::vector<Route> PageRoutes();
  std::optional<Account> NeedSession(const httplib::Request& req, httplib::Response& res);
  void AdminPage(const httplib::Request& req, httplib::Response& res);
  void NavPage(const httplib::Request& req, httplib::Response& res);
  void OldChatsPage(const httplib::Request& req, httplib::Response& res);
  void UserInfoPage(const httplib::Request& req, httplib::Response& res);
  void TransferPage(const httplib::Request& req, httplib::Response& res);
  void PasswordPage(const httplib::Request& req, httplib::Response& res);
  void SitePage(const httplib::Request& req, httplib::Response& res);
  void SiteWidget(const httplib::Request& req, httplib::Response& res);

  // The widget's calls and the control API.
  std::vector<Route> VisitorRoutes();
  bool ReadVisitorJson(const httplib::Request& req, httplib::Response& res, nlohmann::json* in);
  void VisitorHello(const httplib::Request& req, httplib::Response& res);
  void VisitorPoll(const httplib::Request& req, httplib::Response& res);
  void VisitorAction(const httplib::Request& req, httplib::Response& res);
  void Control(const httplib::Request& req, httplib::Response& res);
  void StopSoon();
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
