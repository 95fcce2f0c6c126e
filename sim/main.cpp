// velquor-sim: a local stand-in for the live-chat service, for demos and tests.
#include <sodium.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "sim_server.h"
#include "sim_service.h"

namespace {

void Usage() {
  std::cerr << "usage: velquor-sim [--port N] [--bind 127.0.0.1] [--data DIR] [--bots RATE] [--seed N]\n"
               "                   [--utf8 0|1] [--push-hold SECONDS] [--session-timeout SECONDS]\n"
               "                   [--visitor-timeout SECONDS] [--public-host NAME]\n";
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

using velquor::sim::SimOptions;

// Reads the command line; returns an exit status when the program ends here, -1 when it goes on.
int ParseOptions(int argc, char** argv, SimOptions& options, std::string& publicHost) {
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      auto number = [&](long lo, long hi) {
        std::string text = value();
        char* end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || n < lo || n > hi)
          throw std::invalid_argument(arg + ": bad value " + text);
        return n;
      };
      if (arg == "--port") {
        options.port = static_cast<int>(number(0, 65535));
      } else if (arg == "--bind") {
        options.bind = value();
        // The control API has no authentication: it must never be reachable from another machine.
        if (!IsLoopback(options.bind)) throw std::invalid_argument("--bind accepts loopback addresses only");
      } else if (arg == "--public-host") {
        publicHost = value();
        if (publicHost.empty() || publicHost.find_first_of("/:@?# ") != std::string::npos)
          throw std::invalid_argument("--public-host: bad host name " + publicHost);
      } else if (arg == "--data") {
        options.dataDir = value();
      } else if (arg == "--bots") {
        std::string text = value();
        char* end = nullptr;
        options.botsPerMinute = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || options.botsPerMinute < 0 || options.botsPerMinute > 10000)
          throw std::invalid_argument("--bots: bad rate " + text);
      } else if (arg == "--seed") {
        options.seed = static_cast<unsigned>(number(0, 4294967295L));
      } else if (arg == "--utf8") {
        options.utf8 = number(0, 1) == 1;
      } else if (arg == "--push-hold") {
        options.pushHoldSeconds = static_cast<int>(number(0, 60));
      } else if (arg == "--session-timeout") {
        options.sessionTimeoutSeconds = static_cast<int>(number(1, 86400));
      } else if (arg == "--visitor-timeout") {
        options.visitorTimeoutSeconds = static_cast<int>(number(1, 86400));
      } else if (arg == "--help" || arg == "-h") {
        Usage();
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + arg);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "velquor-sim: " << e.what() << "\n";
    Usage();
    return 2;
  }
  return -1;
}

// Runs the service until a signal or a stop through the control API.
int Serve(const SimOptions& options, const std::string& publicHost, const sigset_t& signals) {
  try {
    velquor::sim::SimService service(options);
    velquor::sim::SimServer server(service);
    int port = server.Bind(options.bind, options.port);
    if (port <= 0) {
      std::cerr << "velquor-sim: cannot listen on " << options.bind << ":" << options.port << "\n";
      return 1;
    }
    std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
    std::string base = "http://" + host + ":" + std::to_string(port);
    // Tests that reach the simulator only through a proxy give it a name that only the proxy resolves.
    service.SetBaseUrl(publicHost.empty() ? base : "http://" + publicHost + ":" + std::to_string(port));
    service.Start();
    std::cout << "listening on " << base << "\n"
              << "update signing key (Ed25519, base64): " << service.PublicKeyBase64() << "\n"
              << std::flush;

    std::thread signalWaiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      if (sig == SIGUSR1) return;  // woken at a stop that came through the control API
      service.Stop();
      server.Stop();
    });
    server.Run();
    service.Stop();
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
  } catch (const std::exception& e) {
    std::cerr << "velquor-sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << "stopped\n" << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string publicHost;
  if (int status = ParseOptions(argc, argv, options, publicHost); status >= 0) return status;

  if (sodium_init() < 0) {
    std::cerr << "velquor-sim: libsodium failed to start\n";
    return 1;
  }

  // Signals go to one waiting thread; every other thread starts with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  return Serve(options, publicHost, signals);
}
