#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "net/http_client.h"
#include "support/child_process.h"

extern char** environ;

namespace velquor::test {

namespace {

constexpr const char* kListening = "listening on ";

// Reads lines from `fd` until one begins with "listening on ", or the deadline passes.
std::string ReadAddress(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Keeps an unfinished line between reads, as a read may end in the middle of the address.
  std::string buffer;
  while (true) {
    size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (line.rfind(kListening, 0) == 0) return line.substr(std::string(kListening).size());
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the check against the deadline
    // decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // End of output: the child is gone or closed its stdout, so there is no point in waiting
    // longer.
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

SimProcess::SimProcess(const std::string& path, const std::vector<std::string>& args, int startTimeoutMs)
    : path_(path), args_(args), startTimeoutMs_(startTimeoutMs) {
  Spawn(0);
}

int SimProcess::Port() const {
  return std::stoi(baseUrl_.substr(baseUrl_.rfind(':') + 1));
}

void SimProcess::Start() {
  if (pid_ > 0) return;
  const int port = Port();
  // The port was free a moment ago; a socket of the last run lingering in TIME_WAIT does not stop the
  // simulator, but give it a few tries in case another process raced for it.
  for (int attempt = 0;; ++attempt) {
    try {
      Spawn(port);
      return;
    } catch (const std::runtime_error&) {
      // Attempts 0 to 20 make 21 tries with 20 pauses, 2 s of waiting besides the time the spawns
      // take; the last failure reaches the caller.
      if (attempt >= 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void SimProcess::Spawn(int port) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes on its stdout does
  // not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> argvText = {path_, "--port", std::to_string(port), "--bind", "127.0.0.1"};
  argvText.insert(argvText.end(), args_.begin(), args_.end());
  // These pointers lead into argvText, which must stay unchanged until the spawn; execution needs
  // the closing null.
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, path_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, ReadAddress would never see end of file when the child exits
  // early.
  close(fds[1]);
  stdoutFd_ = fds[0];
  if (rc != 0) {
    // After a failed spawn pid_ has no defined value, and Stop would act on a positive one.
    pid_ = -1;
    close(stdoutFd_);
    stdoutFd_ = -1;
    throw std::runtime_error("cannot start " + path_);
  }
  const std::string address = ReadAddress(stdoutFd_, startTimeoutMs_);
  if (address.rfind("http://127.0.0.1:", 0) != 0 ||
      (port != 0 && address != "http://127.0.0.1:" + std::to_string(port))) {
    // Needed before the throw: when the constructor fails, the destructor does not run and the
    // child would be left behind.
    Stop();
    throw std::runtime_error("velquor-sim did not report its address");
  }
  baseUrl_ = address;
}

SimProcess::~SimProcess() {
  Stop();
}

void SimProcess::Stop() {
  if (pid_ > 0) {
    StopChild(pid_);
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
  }
}

nlohmann::json SimProcess::Control(const std::string& command, const nlohmann::json& body) const {
  HttpClient http(nullptr, 5000, 10000);
  HttpRequest request;
  request.url = baseUrl_ + "/_sim/" + command;
  // The default body is JSON null; an empty object is not null and is still posted.
  if (!body.is_null()) {
    request.method = HttpRequest::Method::Post;
    request.postBody = body.dump();
    request.extraHeaders = {"Content-Type: application/json"};
  }
  HttpResponse response = http.Perform(request);
  if (response.failure != HttpFailure::None) {
    throw std::runtime_error("control " + command + " failed: " + response.message);
  }
  // The false turns parse exceptions off; bad input comes back as a discarded value.
  nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  if (reply.is_discarded()) throw std::runtime_error("control " + command + ": not JSON: " + response.body);
  if (reply.contains("error")) throw std::runtime_error("control " + command + ": " + reply["error"].dump());
  return reply;
}

nlohmann::json SimProcess::Requests(const std::string& path, uint64_t after) const {
  return Control("requests?path=" + path + "&after=" + std::to_string(after))["requests"];
}

uint64_t SimProcess::LastRequest() const {
  // A path no request has: the reply carries the mark without the log.
  return Control("requests?path=/none")["last"].get<uint64_t>();
}

void SimProcess::ClearLeftovers() const {
  // Visitors first: their leaving ends their chats and requests while the sessions are still there to hear.
  for (const auto& visitor : Control("visitors")["visitors"])
    if (visitor["state"] != "left")
      Control("visitors/" + visitor["vid"].get<std::string>() + "/leave", nlohmann::json::object());
  for (const auto& session : Control("sessions")["sessions"])
    Control("sessions/expire", {{"session", session["session"]}});
  Control("faults/clear", nlohmann::json::object());
  Control("requests/clear", nlohmann::json::object());
}

}  // namespace velquor::test
