/*
 * Starts tinyproxy as a child process on a free loopback port, with its files in a fresh temporary
 * folder. The constructor writes the hosts and configuration files, forks, then polls the port
 * until a connection succeeds. Every failure after the fork goes through Stop, which the
 * destructor uses as well.
 */
#include "support/tiny_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace velquor::test {
namespace {

// Binding to port 0 lets the kernel choose a port, which getsockname reads back; 0 is returned
// when a step fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

TinyProxy::TinyProxy(const std::string& user, const std::string& password, const std::string& privateHost) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velquor-tinyproxy-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("TinyProxy: cannot create a temporary folder");
  folder_ = pattern;
  port_ = FreeLoopbackPort();
  const std::string hosts = folder_ + "/hosts";
  const std::string conf = folder_ + "/tinyproxy.conf";
  // The leading newline keeps the added entry on its own line even if /etc/hosts lacks a final
  // one.
  WriteFile(hosts, ReadFile("/etc/hosts") + "\n127.0.0.1 " + privateHost + "\n");
  WriteFile(conf, "Port " + std::to_string(port_) +
                      "\n"
                      "Listen 127.0.0.1\n"
                      "Timeout 30\n"
                      "MaxClients 50\n"
                      "LogLevel Info\n"
                      "LogFile \"" +
                      folder_ + "/tinyproxy.log\"\n" + "Allow 127.0.0.1\n" + "DisableViaHeader Yes\n" +
                      "BasicAuth " + user + " " + password + "\n");

  // unshare and the shell's `exec` replace the process without forking, so `pid_` ends up being
  // tinyproxy itself, kept in the foreground by -d.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("TinyProxy: fork failed");
  if (pid_ == 0) {
    // A test that dies does not leave the proxy behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The bind mount lives and dies with the proxy's private mount namespace.
    execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
           "mount --bind \"$1\" /etc/hosts && exec tinyproxy -d -c \"$2\"", "sh", hosts.c_str(), conf.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit skips the exit handlers copied from the parent.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so its number must not be signalled again. Stop is
      // called by hand because a throwing constructor runs no destructor.
      pid_ = -1;
      Stop();
      throw std::runtime_error(
          "TinyProxy: tinyproxy ended at start (is it installed, and may this user unshare?)");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("TinyProxy: tinyproxy did not listen within 10 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TinyProxy::~TinyProxy() {
  Stop();
}

std::string TinyProxy::Log() const {
  return ReadFile(folder_ + "/tinyproxy.log");
}

void TinyProxy::Stop() {
  if (pid_ > 0) {
    StopChild(pid_);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
}

}  // namespace velquor::test
