#pragma once
// A session bus of the test's own: a dbus-daemon configured as a session bus on a socket under /tmp, but
// starting no installed service on demand (a notification server of the machine would otherwise take the
// name a test's server wants), its address put into DBUS_SESSION_BUS_ADDRESS, the daemon ended by Stop() or
// at destruction and the old address put back. Qt and libdbus read the session address once per process, so a
// test that lets Qt use the session bus starts it before the QApplication.
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/child_process.h"

extern char** environ;

namespace velquor::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus() { Stop(); }

  // False when the daemon cannot be started or does not tell its address within ten seconds.
  bool Start() {
    char dir[] = "/tmp/velquor-bus-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    dir_ = dir;
    config_ = dir_ + "/bus.conf";
    if (FILE* file = std::fopen(config_.c_str(), "w")) {
      std::fputs(
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
          file);
      std::fclose(file);
    } else {
      return false;
    }
    const std::string configArg = "--config-file=" + config_;
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0 && read(out[0], &c, 1) == 1)
      line += c;
    close(out[0]);
    if (line.empty() || line.back() != '\n') {
      Stop();
      return false;
    }
    line.pop_back();
    address_ = line;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
  }

  void Stop() {
    if (!config_.empty()) {
      std::remove(config_.c_str());
      rmdir(dir_.c_str());
      config_.clear();
    }
    if (pid_ <= 0) return;
    StopChild(pid_);
    pid_ = -1;
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string config_;
  std::string address_;
  std::optional<std::string> saved_;
};

}  // namespace velquor::test
