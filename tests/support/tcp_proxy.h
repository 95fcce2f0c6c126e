#pragma once
// A TCP relay on 127.0.0.1 in front of a local server, so that a test can break the network between the
// console and the service on purpose: refuse or reset connections, stall them, or cut a reply short after its
// headers. Every connection runs on its own thread; Stop (or the destructor) ends them all at once.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquor::test {

class TcpProxy {
 public:
  // Relays to 127.0.0.1:`upstreamPort`.
  explicit TcpProxy(int upstreamPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Refusing: every new connection is reset as soon as it is accepted.
  void SetRefusing(bool refusing) { refusing_.store(refusing); }
  // Stalled: nothing moves in either direction, on open connections and new ones, until the stall ends;
  // what was held back then goes on as if nothing happened.
  void SetStalled(bool stalled);
  // Resets every open connection (both sides), as a network that drops them would. Once it returns, nothing
  // more passes over a connection that was open: not a byte the client sends afterwards, not a reply.
  void DropAll();
  // The next `count` replies with a body to requests whose target starts with `pathPrefix` are cut: the
  // client gets the status line, the headers and one byte of the body, then the connection is reset.
  void CutReplies(const std::string& pathPrefix, int count);
  int CutsLeft() const;
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

  void Stop();

 private:
  struct Link;
  void AcceptLoop();
  void Relay(std::shared_ptr<Link> link);
  static void Close(Link& link, bool reset);
  bool TakeCut(const std::string& target);

  int listenFd_ = -1;
  int port_ = 0;
  int upstreamPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<int> accepted_{0};
  // Guards the cut settings, the threads and `links_`; held while a new connection is checked against
  // refusing and registered, so that DropAll after SetRefusing(true) leaves no connection open.
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Link>> links_;
  std::string cutPrefix_;
  int cutsLeft_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace velquor::test
