// Routes of the chat widget's calls (/v/) and of the control API (/_sim/).
#include <chrono>
#include <cstdlib>

#include "sim_server.h"
#include "sim_server_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

namespace {

// A missing field and one of another type both give an empty string, so {"vid": 5} reads as no vid
// and does not throw.
std::string StringField(const json& in, const char* key) {
  auto it = in.find(key);
  return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The alternatives spell out the accepted actions, so another name under /v/ reaches no handler
// here. The control API takes whatever follows its prefix and leaves unknown commands to Control.
std::vector<SimServer::Route> SimServer::VisitorRoutes() {
  return {
      {Route::Post, "/v/hello", &SimServer::VisitorHello},
      {Route::Get, "/v/poll", &SimServer::VisitorPoll},
      {Route::Post, R"(/v/(call|msg|typing|end|report))", &SimServer::VisitorAction},
      {Route::Both, R"(/_sim/.*)", &SimServer::Control},
  };
}

// When this returns false the error reply is already written, and the caller only has to return.
bool SimServer::ReadVisitorJson(const httplib::Request& req, httplib::Response& res, json* in) {
  try {
    *in = json::parse(req.body);
    // Thrown inside the try so that it shares the reply below: the body [1] parses, yet is
    // answered with "bad JSON: not an object". The callers look fields up by name and need an
    // object.
    if (!in->is_object()) throw std::runtime_error("not an object");
  } catch (const std::exception& e) {
    WriteJson(res, {{"error", std::string("bad JSON: ") + e.what()}});
    return false;
  }
  Amend({{"json", *in}});
  return true;
}

void SimServer::VisitorHello(const httplib::Request& req, httplib::Response& res) {
  json in;
  if (!ReadVisitorJson(req, res, &in)) return;
  WriteJson(res, service_.VisitorHello(in, req.remote_addr));
}

void SimServer::VisitorPoll(const httplib::Request& req, httplib::Response& res) {
  Params q = ParseUrlEncoded(QueryOf(req));
  // strtoull gives 0 for text that is not a number, which is below the first event number, 1.
  uint64_t after = std::strtoull(ParamValue(q, "after").c_str(), nullptr, 10);
  // The call may hold this request for up to 20 seconds while it waits for an event.
  WriteJson(res, service_.VisitorPoll(ParamValue(q, "vid"), after, 20));
}

void SimServer::VisitorAction(const httplib::Request& req, httplib::Response& res) {
  json in;
  if (!ReadVisitorJson(req, res, &in)) return;
  std::string what = req.matches[1], vid = StringField(in, "vid");
  if (what == "call") return WriteJson(res, service_.VisitorCall(vid, StringField(in, "question")));
  // The last argument asks for escaping, because a visitor types plain text and not markup.
  if (what == "msg") return WriteJson(res, service_.VisitorMessage(vid, StringField(in, "msg"), true));
  if (what == "typing") return WriteJson(res, service_.VisitorTyping(vid, StringField(in, "text")));
  if (what == "end") return WriteJson(res, service_.VisitorEndChat(vid));
  WriteJson(res, {{"ok", true}});  // report: the body is in the request log
}

// Commands see a null body for a GET and an object for a POST, where an empty body counts as {}.
// Anything else in a POST is refused before a command runs.
void SimServer::Control(const httplib::Request& req, httplib::Response& res) {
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
  // Handled here because the service has no access to the HTTP server that must stop too.
  if (req.path == "/_sim/stop") {
    WriteJson(res, {{"ok", true}});
    StopSoon();
    return;
  }
  json result = service_.Control(req.path, body, ParseUrlEncoded(QueryOf(req)));
  // WriteJson would answer 400 for any error. A command that does not exist is told apart by the
  // start of its message and gets 404.
  if (result.contains("error") && result["error"].get<std::string>().rfind("unknown command", 0) == 0) {
    res.status = 404;
    res.set_content(result.dump(), "application/json; charset=utf-8");
    return;
  }
  WriteJson(res, result);
}

// Stopped from another thread so that the reply to the stop request still goes out.
void SimServer::StopSoon() {
  // Repeated stop requests must not start a second thread: assigning to stopper_ while it still
  // holds one would end the process.
  std::call_once(stopOnce_, [this] {
    stopper_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The service goes first, which wakes the held polls, so their requests can finish when the
      // server stops.
      service_.Stop();
      server_.stop();
    });
  });
}

}  // namespace velquor::sim
