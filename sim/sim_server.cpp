#include "sim_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim_pages.h"

namespace velquor::sim {

using nlohmann::json;

namespace {

// Per handler thread: the request-log entry of the request under way, and a pending bad-gzip fault.
thread_local uint64_t tlLogSeq = 0;
thread_local bool tlBadGzip = false;

constexpr size_t kMaxUpload = 64 * 1024 * 1024;
constexpr const char* kOriginalType = "X-Velquor-Sim-Content-Type";

std::string QueryOf(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The log shows request values as text: UTF-8 when they are, GB18030 decoded otherwise.
std::string Readable(const std::string& bytes) {
  return IsValidUtf8(bytes) ? bytes : Gb18030ToUtf8(bytes);
}

json ParamsJson(const Params& params) {
  json out = json::object();
  for (const auto& [k, v] : params) out[Readable(k)] = Readable(v);
  return out;
}

void WriteJson(httplib::Response& res, const json& body) {
  int status = body.contains("error") ? 400 : 200;
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

SimServer::SimServer(SimService& service) : service_(service) {
  // Long polls (console push, visitor widgets) each hold a worker thread.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_timeout(30);
  server_.set_read_timeout(30, 0);
  server_.set_write_timeout(30, 0);
  server_.set_payload_max_length(kMaxUpload);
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
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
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
    if (req.path != "/v/poll") {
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
  });

  // ---- operator interface
  server_.Get("/c/alogin.php", [this](const httplib::Request& req, httplib::Response& res) {
    Params query = ParseUrlEncoded(QueryOf(req));
    if (ParamValue(query, "action") == "loginserver")
      return WriteOp(req, res, service_.LoginServer(ParamValue(query, "site")));
    res.status = 405;
  });
  server_.Post("/c/alogin.php", [this](const httplib::Request& req, httplib::Response& res) {
    Params query = ParseUrlEncoded(QueryOf(req));
    if (ParamValue(query, "action") == "loginserver")
      return WriteOp(req, res, service_.LoginServer(ParamValue(query, "site")));
    Params form = ParseUrlEncoded(req.body);
    // The password is never kept in the log.
    Amend({{"form", {{"pass", ParamValue(form, "pass").empty() ? "" : "***"}}}});
    std::string sessionId;
    OpReply reply = service_.Login(query, form, &sessionId);
    if (!sessionId.empty()) res.set_header("Set-Cookie", "PHPSESSID=" + sessionId + "; path=/; HttpOnly");
    WriteOp(req, res, reply);
  });

  auto op = [this](const httplib::Request& req, httplib::Response& res) {
    Params params = ParseUrlEncoded(QueryOf(req));
    if (req.method == "POST") {
      Params form = ParseUrlEncoded(req.body);
      Amend({{"form", ParamsJson(form)}});
      params.insert(params.end(), form.begin(), form.end());
    }
    OpReply reply = service_.Operator(req.path, SessionOf(req), params);
    if (reply.status == 404) {
      res.status = 404;
      return;
    }
    WriteOp(req, res, reply);
  };
  for (const char* script :
       {"/c/a.php", "/c/asendmsg.php", "/c/asetstatus.php", "/c/asetguest.php", "/c/ainvite.php",
        "/c/ainitialchat.php", "/c/atyping.php", "/c/avisitorlist.php", "/c/afaqrefresh.php", "/c/aclose.php",
        "/c/ablockip.php", "/c/arequest.php", "/ping.php"}) {
    server_.Get(script, op);
    server_.Post(script, op);
  }

  auto upload = [this](bool faq) {
    return [this, faq](const httplib::Request& req, httplib::Response& res) {
      const std::string& body = req.body;
      auto parts = ParseMultipart(req.get_header_value(kOriginalType), body);
      if (!parts) {
        Amend({{"error", "not multipart/form-data"}});
        res.status = 400;
        res.set_content("not multipart/form-data", "text/plain");
        return;
      }
      json logged = json::array();
      for (const auto& p : *parts)
        logged.push_back({{"name", p.name},
                          {"filename", Readable(p.filename)},
                          {"contentType", p.contentType},
                          {"size", p.data.size()},
                          {"text", p.filename.empty() ? Readable(p.data) : ""}});
      Amend({{"parts", logged}, {"bodyStartsWithCrlf", body.rfind("\r\n", 0) == 0}});
      WriteOp(req, res,
              faq ? service_.UploadFaq(SessionOf(req), *parts) : service_.SendFile(SessionOf(req), *parts));
    };
  };
  server_.Post("/c/asendfile.php", upload(false));
  server_.Post("/c/acannedxml.php", upload(true));

  server_.Get("/sub.php", [this](const httplib::Request& req, httplib::Response& res) {
    Params query = ParseUrlEncoded(QueryOf(req));
    std::string id = ParamValue(query, "id");
    if (id.rfind("op_", 0) == 0) id = id.substr(3);
    WriteOp(req, res,
            service_.Push(id, ParamValue(query, "time"), ParamValue(query, "tag"), HasParam(query, "tag")));
  });

  server_.Get(R"(/faq/([A-Za-z0-9_.\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = service_.FaqFile(req.path, SessionOf(req));
    if (!file) {
      res.status = 404;
      return;
    }
    WriteBytes(req, res, file->second, "text/xml", true, file->first);
  });

  // ---- update
  server_.Get("/dl/update.php", [this](const httplib::Request& req, httplib::Response& res) {
    WriteBytes(req, res, Utf8ToGb18030(service_.UpdateIni()), "text/plain; charset=GB18030", false);
  });
  server_.Get(R"(/dl/([A-Za-z0-9_.\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto bytes = service_.Download(req.matches[1]);
    if (!bytes) {
      res.status = 404;
      return;
    }
    WriteBytes(req, res, *bytes, "application/octet-stream", false);
  });

  // ---- files sent to visitors
  server_.Get(R"(/files/([a-z0-9]+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = service_.File(req.matches[1]);
    if (!file) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + PercentEncode(file->name));
    WriteBytes(req, res, file->data, "application/octet-stream", false);
  });

  // ---- service web pages
  auto html = [](httplib::Response& res, const std::string& title, const std::string& body) {
    res.set_content(PageShell(title, body), "text/html; charset=utf-8");
  };
  auto needSession = [this, html](const httplib::Request& req,
                                  httplib::Response& res) -> std::optional<Account> {
    auto account = service_.SessionAccount(SessionOf(req));
    if (!account) {
      res.status = 403;
      html(res, "请重新登录", "<h1>会话已过期</h1><p>请在客服控制台中重新登录。</p>");
    }
    return account;
  };
  server_.Get("/setting/session.php",
              [this, html, needSession](const httplib::Request& req, httplib::Response& res) {
                auto account = needSession(req, res);
                if (!account) return;
                res.set_header("Set-Cookie", "PHPSESSID=" + SessionOf(req) + "; path=/; HttpOnly");
                html(res, "管理控制台",
                     "<h1>管理控制台</h1><p>" + EscapeHtml(account->name) + "（工号 " +
                         EscapeHtml(account->login) + "，网站 " + EscapeHtml(account->site) +
                         "）已登录。</p><p class=\"muted\">请从客服控制台的菜单打开各项功能。</p>");
              });
  server_.Get("/setting/nav.php", [html, needSession](const httplib::Request& req, httplib::Response& res) {
    auto account = needSession(req, res);
    if (!account) return;
    Params q = ParseUrlEncoded(QueryOf(req));
    std::string go = ParamValue(q, "go");
    static const std::map<std::string, std::pair<std::string, std::string>> kNav = {
        {"tongji", {"访问统计", "<p>今日访客：128　今日对话：23　平均响应：18 秒</p>"}},
        {"style",
         {"获取代码",
          "<p>将下面的代码放入网站每个页面的 &lt;/body&gt; 之前：</p><pre>&lt;script "
          "src=\"/widget.js\"&gt;&lt;/script&gt;</pre>"}},
        {"msg", {"历史记录", "<p>暂无历史对话记录。</p>"}},
        {"kf",
         {"客服管理",
          "<table><tr><th>工号</th><th>姓名</th></tr><tr><td>1001</td><td>小李（管理员）</td></"
          "tr><tr><td>1002</td><td>小王</td></tr></table>"}},
        {"msgoff", {"留言管理", "<p>未读留言将显示在这里。</p>"}},
    };
    auto it = kNav.find(go);
    if (it == kNav.end()) {
      res.status = 404;
      html(res, "页面不存在", "<h1>页面不存在</h1>");
      return;
    }
    std::string extra =
        ParamValue(q, "action") == "generate"
            ? "<p class=\"muted\">已为网站 " + EscapeHtml(account->site) + " 生成对话代码。</p>"
            : "";
    html(res, it->second.first, "<h1>" + it->second.first + "</h1>" + it->second.second + extra);
  });
  server_.Get("/c/aguestoldchats.php", [this, html](const httplib::Request& req, httplib::Response& res) {
    Params q = ParseUrlEncoded(QueryOf(req));
    json info = service_.VisitorInfo(Readable(ParamValue(q, "vid")));
    std::string body = "<h1>历史对话</h1><p>访客编号：" + EscapeHtml(Readable(ParamValue(q, "gid"))) + "</p>";
    if (info.is_null() || info["transcript"].empty()) {
      body += "<p class=\"muted\">该访客没有历史对话。</p>";
    } else {
      for (const auto& l : info["transcript"])
        body += "<p><b>" + EscapeHtml(l["name"].get<std::string>()) + "：</b>" +
                EscapeHtml(l["html"].get<std::string>()) + "</p>";
    }
    html(res, "历史对话", body);
  });
  server_.Get("/c/atuserinfo.php", [html, needSession](const httplib::Request& req, httplib::Response& res) {
    if (!needSession(req, res)) return;
    Params q = ParseUrlEncoded(QueryOf(req));
    html(res, "会员资料",
         "<h1>会员资料</h1><table><tr><th>会员编号</th><td>" + EscapeHtml(Readable(ParamValue(q, "gid"))) +
             "</td></tr><tr><th>附加信息</th><td>" + EscapeHtml(Readable(ParamValue(q, "gex"))) +
             "</td></tr><tr><th>会员等级</th><td>普通会员</td></tr></table>");
  });
  server_.Get("/c/atransfer.php",
              [this, html, needSession](const httplib::Request& req, httplib::Response& res) {
                if (!needSession(req, res)) return;
                Params q = ParseUrlEncoded(QueryOf(req));
                std::string sid = SessionOf(req), vid = Readable(ParamValue(q, "vid")),
                            rid = Readable(ParamValue(q, "rid"));
                std::string to = Readable(ParamValue(q, "to"));
                if (!to.empty()) {
                  std::string error;
                  if (service_.Transfer(sid, vid, to, &error)) {
                    html(res, "转接成功",
                         "<h1>转接成功</h1><p><a href=\"me:://close?done\">关闭</a></p>"
                         "<script>location.href='me:://close?done';</script>");
                  } else {
                    html(res, "转接失败", "<h1>转接失败</h1><p>" + EscapeHtml(error) + "</p>");
                  }
                  return;
                }
                auto others = service_.OtherOperators(sid);
                std::string body = "<h1>转接对话</h1>";
                if (others.empty()) body += "<p class=\"muted\">没有其他在线客服。</p>";
                for (const auto& [opid, name] : others)
                  body += "<p><a class=\"btn\" href=\"/c/atransfer.php?PHPSESSID=" + PercentEncode(sid) +
                          "&vid=" + PercentEncode(vid) + "&rid=" + PercentEncode(rid) +
                          "&to=" + PercentEncode(opid) + "\">转给 " + EscapeHtml(name) + "</a></p>";
                html(res, "转接对话", body);
              });
  server_.Get("/reg/getpassword.php", [html](const httplib::Request&, httplib::Response& res) {
    html(res, "找回密码",
         "<h1>找回密码</h1><p>演示账号：网站ID demo，工号 1001 或 1002，密码 demo123。</p>"
         "<form><p>网站ID：<input name=\"site\"></p><p>工号：<input name=\"user\"></p>"
         "<p><button class=\"btn\" type=\"button\" "
         "onclick=\"alert('重置邮件已发送（演示）')\">发送重置邮件</button></p></form>");
  });

  // ---- demo web site and its chat widget
  server_.Get(R"(/|/[a-z]+\.html)", [](const httplib::Request& req, httplib::Response& res) {
    bool found = false;
    std::string page = DemoSitePage(req.path, &found);
    if (!found) {
      res.status = 404;
      return;
    }
    res.set_content(page, "text/html; charset=utf-8");
  });
  server_.Get("/widget.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(WidgetScript(), "application/javascript; charset=utf-8");
  });
  auto visitorJson = [this](const httplib::Request& req, httplib::Response& res, json* in) {
    try {
      *in = json::parse(req.body);
      if (!in->is_object()) throw std::runtime_error("not an object");
    } catch (const std::exception& e) {
      WriteJson(res, {{"error", std::string("bad JSON: ") + e.what()}});
      return false;
    }
    Amend({{"json", *in}});
    return true;
  };
  auto vstr = [](const json& in, const char* key) {
    auto it = in.find(key);
    return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  server_.Post("/v/hello", [this, visitorJson](const httplib::Request& req, httplib::Response& res) {
    json in;
    if (!visitorJson(req, res, &in)) return;
    WriteJson(res, service_.VisitorHello(in, req.remote_addr));
  });
  server_.Get("/v/poll", [this](const httplib::Request& req, httplib::Response& res) {
    Params q = ParseUrlEncoded(QueryOf(req));
    uint64_t after = std::strtoull(ParamValue(q, "after").c_str(), nullptr, 10);
    WriteJson(res, service_.VisitorPoll(ParamValue(q, "vid"), after, 20));
  });
  server_.Post(R"(/v/(call|msg|typing|end|report))",
               [this, visitorJson, vstr](const httplib::Request& req, httplib::Response& res) {
                 json in;
                 if (!visitorJson(req, res, &in)) return;
                 std::string what = req.matches[1], vid = vstr(in, "vid");
                 if (what == "call") return WriteJson(res, service_.VisitorCall(vid, vstr(in, "question")));
                 if (what == "msg")
                   return WriteJson(res, service_.VisitorMessage(vid, vstr(in, "msg"), true));
                 if (what == "typing") return WriteJson(res, service_.VisitorTyping(vid, vstr(in, "text")));
                 if (what == "end") return WriteJson(res, service_.VisitorEndChat(vid));
                 WriteJson(res, {{"ok", true}});  // report: the body is in the request log
               });

  // ---- control API
  auto control = [this](const httplib::Request& req, httplib::Response& res) {
    json body;
    if (req.method == "POST") {
      if (req.body.empty()) {
        body = json::object();
      } else {
        try {
          body = json::parse(req.body);
        } catch (const std::exception& e) {
          return WriteJson(res, {{"error", std::string("bad JSON: ") + e.what()}});
        }
        if (!body.is_object()) return WriteJson(res, {{"error", "the body must be a JSON object"}});
      }
    }
    if (req.path == "/_sim/stop") {
      WriteJson(res, {{"ok", true}});
      // Stopped from another thread so that this reply still goes out.
      std::call_once(stopOnce_, [this] {
        stopper_ = std::thread([this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          service_.Stop();
          server_.stop();
        });
      });
      return;
    }
    json result = service_.Control(req.path, body, ParseUrlEncoded(QueryOf(req)));
    if (result.contains("error") && result["error"].get<std::string>().rfind("unknown command", 0) == 0) {
      res.status = 404;
      res.set_content(result.dump(), "application/json; charset=utf-8");
      return;
    }
    WriteJson(res, result);
  };
  server_.Get(R"(/_sim/.*)", control);
  server_.Post(R"(/_sim/.*)", control);
}

}  // namespace velquor::sim
