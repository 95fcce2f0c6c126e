#include "sim_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim_server_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

namespace {

// Per handler thread: the request-log entry of the request under way, and a pending bad-gzip fault.
thread_local uint64_t tlLogSeq = 0;
thread_local bool tlBadGzip = false;

constexpr size_t kMaxUpload = 64 * 1024 * 1024;

}  // namespace

SimServer::SimServer(SimService& service) : service_(service) {
  // Long polls (console push, visitor widgets) each hold a worker thread.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_timeout(30);
  server_.set_read_timeout(30, 0);
  server_.set_write_timeout(30, 0);
  server_.set_payload_max_length(kMaxUpload);
  // A reply goes out as its header and then its body. With Nagle's algorithm the body waits for the
  // client's acknowledgement of the header, which the client delays by some 40 ms: every reply written in
  // two parts (the login's, with its cookie) took that long. Web servers send at once.
  server_.set_tcp_nodelay(true);
  Routes();
}

int SimServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port(host);
  } else {
    port_ = server_.bind_to_port(host, port) ? port : -1;
  }
  return port_;
}

SimServer::~SimServer() {
  if (stopper_.joinable()) stopper_.join();
}

void SimServer::Run() {
  server_.listen_after_bind();
}

void SimServer::Stop() {
  server_.stop();
}

std::string SimServer::SessionOf(const httplib::Request& req) {
  auto cookies = ParseCookies(req.get_header_value("Cookie"));
  auto it = cookies.find("PHPSESSID");
  if (it != cookies.end()) return it->second;
  return ParamValue(ParseUrlEncoded(QueryOf(req)), "PHPSESSID");
}

void SimServer::Amend(const json& fields) {
  if (tlLogSeq != 0) service_.AmendRequest(tlLogSeq, fields);
}

// Closes a connection without any reply: the socket of the peer port is shut down under httplib, which
// then fails its write and drops the connection.
bool SimServer::ShutdownPeer(int remotePort) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool done = false;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET)
        return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6)
        return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    if (portOf(local) == port_ && portOf(peer) == remotePort) {
      shutdown(fd, SHUT_RDWR);
      done = true;
    }
  }
  closedir(dir);
  return done;
}

void SimServer::WriteBytes(const httplib::Request& req, httplib::Response& res, std::string body,
                           const std::string& type, bool allowGzip, const std::string& gzipName) {
  bool gzip = false;
  if (tlBadGzip) {
    gzip = true;  // declared gzip, sent plain
    tlBadGzip = false;
  } else if (allowGzip && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos &&
             (body.size() > 1024 || !gzipName.empty())) {
    body = Gzip(body, gzipName, std::time(nullptr));
    gzip = true;
  }
  if (gzip) res.set_header("Content-Encoding", "gzip");
  if (body.empty()) {
    res.set_content("", type.c_str());
    return;
  }
  // A sized content provider keeps httplib from compressing on its own: the encoding is ours to choose.
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(
      shared->size(), type.c_str(), [shared](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
      });
}

void SimServer::WriteOp(const httplib::Request& req, httplib::Response& res, const OpReply& reply) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
  if (reply.status == 304 || reply.status == 404) {
    tlBadGzip = false;
    return;
  }
  std::string body = reply.utf8 ? reply.body : FramesToGb18030(reply.body);
  WriteBytes(req, res, std::move(body),
             reply.utf8 ? "text/plain; charset=utf-8" : "text/plain; charset=GB18030", true);
}

void SimServer::Routes() {
  server_.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  // httplib tries routes in the order they were added.
  Add(OperatorRoutes());
  Add(PageRoutes());
  Add(VisitorRoutes());
}

void SimServer::Add(const std::vector<Route>& routes) {
  for (const auto& route : routes) {
    auto handler = [this, h = route.handler](const httplib::Request& req, httplib::Response& res) {
      (this->*h)(req, res);
    };
    if (route.method & Route::Get) server_.Get(route.pattern, handler);
    if (route.method & Route::Post) server_.Post(route.pattern, handler);
  }
}

// Every request passes here first: multipart bodies are kept raw for our parser, the request is logged
// and an injected fault for its path takes effect.
httplib::Server::HandlerResponse SimServer::PreRoute(const httplib::Request& req, httplib::Response& res) {
  tlLogSeq = 0;
  tlBadGzip = false;
  // httplib would read a multipart body with its own parser; relabelling it keeps the raw bytes in
  // req.body for ours. The request object is the server's own, not a constant.
  auto& mutableReq = const_cast<httplib::Request&>(req);
  std::string type = mutableReq.get_header_value("Content-Type");
  if (LowerAscii(type).rfind("multipart/", 0) == 0) {
    mutableReq.headers.erase("Content-Type");
    mutableReq.headers.emplace("Content-Type", "application/octet-stream");
    mutableReq.headers.emplace(kOriginalType, type);
  }
  if (req.path.rfind("/_sim/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
  if (req.path != "/v/poll") LogRequest(req);
  return ApplyFault(req, res);
}

void SimServer::LogRequest(const httplib::Request& req) {
  json cookies = json::object();
  for (const auto& [k, v] : ParseCookies(req.get_header_value("Cookie"))) cookies[k] = v;
  json headers = json::object();
  for (const char* h : {"Accept-Encoding", "Content-Type", "User-Agent", "Accept", "Content-Length"})
    if (req.has_header(h)) headers[h] = req.get_header_value(h);
  tlLogSeq = service_.LogRequest({{"method", req.method},
                                  {"path", req.path},
                                  {"query", QueryOf(req)},
                                  {"params", ParamsJson(ParseUrlEncoded(QueryOf(req)))},
                                  {"cookies", cookies},
                                  {"headers", headers},
                                  {"version", req.version}});
}

httplib::Server::HandlerResponse SimServer::ApplyFault(const httplib::Request& req, httplib::Response& res) {
  auto fault = service_.TakeFault(req.path);
  if (!fault) return httplib::Server::HandlerResponse::Unhandled;
  Amend({{"fault", true}});
  if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
  if (fault->close) {
    ShutdownPeer(req.remote_port);
    return httplib::Server::HandlerResponse::Handled;
  }
  if (fault->status != 0) {
    res.status = fault->status;
    return httplib::Server::HandlerResponse::Handled;
  }
  if (fault->empty) {
    res.status = 200;
    res.set_content("", "text/plain; charset=GB18030");
    return httplib::Server::HandlerResponse::Handled;
  }
  tlBadGzip = fault->badGzip;
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace velquor::sim
