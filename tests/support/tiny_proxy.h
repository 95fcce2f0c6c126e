#pragma once
// A real HTTP proxy (Debian's tinyproxy) for a test: on 127.0.0.1 only, with a user and password, its
// configuration in a private temporary folder, stopped (SIGTERM, then SIGKILL) when the object goes.
// The proxy runs in a mount namespace of its own where /etc/hosts also names `privateHost` as 127.0.0.1, so
// a service under that name is reachable through the proxy and through nothing else. Needs root (unshare).
#include <sys/types.h>

#include <string>

namespace velquor::test {

class TinyProxy {
 public:
  // Throws std::runtime_error when the proxy does not come up within 10 s.
  TinyProxy(const std::string& user, const std::string& password, const std::string& privateHost);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int Port() const { return port_; }
  // The proxy's own log (one line per request it handled).
  std::string Log() const;
  // The folder that holds the proxy's configuration (with its password) and log.
  const std::string& Folder() const { return folder_; }

 private:
  void Stop();

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace velquor::test
