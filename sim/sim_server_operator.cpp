// Routes of the console's service: login, the operator scripts, uploads, push, quick-reply files, the
// update and the files sent to visitors.
#include <cstdlib>

#include "sim_server.h"
#include "sim_server_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

// The pattern for /dl/ also matches /dl/update.php, so the exact route is listed ahead of it and
// is tried first.
std::vector<SimServer::Route> SimServer::OperatorRoutes() {
  std::vector<Route> routes = {
      {Route::Get, "/c/alogin.php", &SimServer::LoginServerOnly},
      {Route::Post, "/c/alogin.php", &SimServer::Login},
  };
  // The paths come from the service, so a script it adds gets a route for both methods without a
  // change here.
  for (const auto& script : SimService::OperatorScripts())
    routes.push_back({Route::Both, script, &SimServer::OperatorScript});
  routes.insert(routes.end(), {
                                  {Route::Post, "/c/asendfile.php", &SimServer::SendFile},
                                  {Route::Post, "/c/acannedxml.php", &SimServer::UploadFaq},
                                  {Route::Get, "/sub.php", &SimServer::Push},
                                  {Route::Get, R"(/faq/([A-Za-z0-9_.\-]+))", &SimServer::FaqFile},
                                  {Route::Get, "/dl/update.php", &SimServer::UpdateIni},
                                  {Route::Get, R"(/dl/([A-Za-z0-9_.\-]+))", &SimServer::Download},
                                  {Route::Get, R"(/files/([a-z0-9]+)/(.*))", &SimServer::VisitorFile},
                              });
  return routes;
}

// By GET this path answers only action=loginserver. Every other action gets 405, because a login
// has to arrive as a POST.
void SimServer::LoginServerOnly(const httplib::Request& req, httplib::Response& res) {
  Params query = ParseUrlEncoded(QueryOf(req));
  if (ParamValue(query, "action") == "loginserver")
    return WriteOp(req, res, service_.LoginServer(ParamValue(query, "site")));
  res.status = 405;
}

// The server lookup is answered by POST too, before the form is read. For a real login the form is
// logged with its password masked, and the service hands a new session id back through sessionId.
void SimServer::Login(const httplib::Request& req, httplib::Response& res) {
  Params query = ParseUrlEncoded(QueryOf(req));
  if (ParamValue(query, "action") == "loginserver")
    return WriteOp(req, res, service_.LoginServer(ParamValue(query, "site")));
  Params form = ParseUrlEncoded(req.body);
  // The password is never kept in the log.
  Amend({{"form", {{"pass", ParamValue(form, "pass").empty() ? "" : "***"}}}});
  std::string sessionId;
  OpReply reply = service_.Login(query, form, &sessionId);
  // An empty id means no session was opened, so no cookie is sent. HttpOnly keeps page scripts
  // from reading the id.
  if (!sessionId.empty()) res.set_header("Set-Cookie", "PHPSESSID=" + sessionId + "; path=/; HttpOnly");
  WriteOp(req, res, reply);
}

// The service gets one parameter list whatever the method was. For a POST the form fields are
// appended after those of the query, so a name used in both is in the list twice.
void SimServer::OperatorScript(const httplib::Request& req, httplib::Response& res) {
  Params params = ParseUrlEncoded(QueryOf(req));
  if (req.method == "POST") {
    Params form = ParseUrlEncoded(req.body);
    Amend({{"form", ParamsJson(form)}});
    params.insert(params.end(), form.begin(), form.end());
  }
  OpReply reply = service_.Operator(req.path, SessionOf(req), params);
  // A 404 goes out as a bare status, while replies with other statuses are written by WriteOp with
  // their frames.
  if (reply.status == 404) {
    res.status = 404;
    return;
  }
  WriteOp(req, res, reply);
}

// The common path of both upload scripts, where faq picks the service call. The multipart boundary
// is read from the kOriginalType header, not from Content-Type. The parts are logged before the
// service sees them, so a refused upload is in the log too.
void SimServer::Upload(const httplib::Request& req, httplib::Response& res, bool faq) {
  const std::string& body = req.body;
  auto parts = ParseMultipart(req.get_header_value(kOriginalType), body);
  if (!parts) {
    Amend({{"error", "not multipart/form-data"}});
    res.status = 400;
    res.set_content("not multipart/form-data", "text/plain");
    return;
  }
  // The bytes of an uploaded file stay out of the log, which gets their size instead. Text is
  // logged only for a part without a filename, which is a plain form field.
  json logged = json::array();
  for (const auto& p : *parts)
    logged.push_back({{"name", p.name},
                      {"filename", Readable(p.filename)},
                      {"contentType", p.contentType},
                      {"size", p.data.size()},
                      {"text", p.filename.empty() ? Readable(p.data) : ""}});
  // rfind with position 0 can match only at the start, so this is a prefix test: true when the
  // body opens with an empty line ahead of the first boundary.
  Amend({{"parts", logged}, {"bodyStartsWithCrlf", body.rfind("\r\n", 0) == 0}});
  WriteOp(req, res,
          faq ? service_.UploadFaq(SessionOf(req), *parts) : service_.SendFile(SessionOf(req), *parts));
}

void SimServer::SendFile(const httplib::Request& req, httplib::Response& res) {
  Upload(req, res, false);
}

void SimServer::UploadFaq(const httplib::Request& req, httplib::Response& res) {
  Upload(req, res, true);
}

void SimServer::Push(const httplib::Request& req, httplib::Response& res) {
  Params query = ParseUrlEncoded(QueryOf(req));
  std::string id = ParamValue(query, "id");
  // The channel may carry an op_ prefix, which is cut off here: op_17 becomes 17, and 17 stays as
  // it is.
  if (id.rfind("op_", 0) == 0) id = id.substr(3);
  WriteOp(req, res,
          service_.Push(id, ParamValue(query, "time"), ParamValue(query, "tag"), HasParam(query, "tag")));
}

void SimServer::FaqFile(const httplib::Request& req, httplib::Response& res) {
  auto file = service_.FaqFile(req.path, SessionOf(req));
  if (!file) {
    res.status = 404;
    return;
  }
  // The pair holds the name first and the bytes second.
  WriteBytes(req, res, file->second, "text/xml", true, file->first);
}

// The text is built as UTF-8 and converted here, because the reply declares GB18030.
void SimServer::UpdateIni(const httplib::Request& req, httplib::Response& res) {
  WriteBytes(req, res, Utf8ToGb18030(service_.UpdateIni()), "text/plain; charset=GB18030", false);
}

void SimServer::Download(const httplib::Request& req, httplib::Response& res) {
  auto bytes = service_.Download(req.matches[1]);
  if (!bytes) {
    res.status = 404;
    return;
  }
  WriteBytes(req, res, *bytes, "application/octet-stream", false);
}

// The file is found by its id alone. The last part of the URL is matched but not used, and the
// name offered to the browser comes from the stored file.
void SimServer::VisitorFile(const httplib::Request& req, httplib::Response& res) {
  auto file = service_.File(req.matches[1]);
  if (!file) {
    res.status = 404;
    return;
  }
  // The filename* form carries UTF-8 as percent-encoded ASCII, so a Chinese name fits in a header.
  res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + PercentEncode(file->name));
  WriteBytes(req, res, file->data, "application/octet-stream", false);
}

}  // namespace velquor::sim
