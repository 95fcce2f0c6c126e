#pragma once
// A tiny HTTP server on 127.0.0.1 made of plain sockets, so that a test can answer byte for byte or misbehave
// on purpose (close without a reply, never answer, send a broken body). Every connection runs on its own
// thread; Stop (or the destructor) ends them all at once.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquor::test {

struct RawRequest {
  std::string method;
  std::string target;  // path and query
  std::string head;    // request line and headers, as received
  std::vector<std::string> headers;
  std::string body;
  long long atMs = 0;  // steady clock, when the request was complete
  int connection = 0;  // which connection carried it (1, 2, ...)

  std::string Header(const std::string& name) const;
};

class RawConnection {
 public:
  void Send(const std::string& bytes);
  // Closes the connection (in good order) after this request.
  void Close() { close_ = true; }
  // Holds the connection open without answering until the server stops or `ms` have passed.
  void Hold(int ms);

 private:
  friend class RawHttpServer;
  RawConnection(int fd, class RawHttpServer* server) : fd_(fd), server_(server) {}
  int fd_;
  class RawHttpServer* server_;
  bool close_ = false;
};

class RawHttpServer {
 public:
  using Handler = std::function<void(const RawRequest&, RawConnection&)>;
  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t n, int timeoutMs) const;
  void Stop();

  // A whole reply with Content-Length; `headers` are "Name: value" lines.
  static std::string Reply(int status, const std::vector<std::string>& headers, const std::string& body);
  // A port on 127.0.0.1 where nothing listens (connections are refused).
  static int RefusedPort();

 private:
  friend class RawConnection;
  void AcceptLoop();
  void Serve(int fd, int connection);
  bool Stopping() const { return stopping_.load(); }

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RawRequest> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
  int connections_ = 0;
};

}  // namespace velquor::test
