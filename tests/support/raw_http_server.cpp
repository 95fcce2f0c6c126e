/*
 * Accepts loopback connections on one thread and gives each its own thread, which cuts the
 * incoming bytes into requests, records each complete one and lets the test's handler answer it. A
 * connection carries requests one after another until the handler closes it, the peer leaves or
 * the server stops. The recorded requests and the open descriptors are shared under one mutex, and
 * one condition variable wakes both the waiting test and held connections. Stopping sets the flag
 * first, then wakes and shuts down the connections, then joins the threads.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "app/text_utils.h"

namespace velquor::test {

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Asking for port 0 lets the kernel pick a free one, which getsockname reads back. The socket is
// bound but not yet listening; that is left to the caller.
int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// The first matching header wins. A missing header and one with an empty value both give an empty
// string.
std::string RawRequest::Header(const std::string& name) const {
  for (const std::string& h : headers) {
    size_t colon = h.find(':');
    if (colon != std::string::npos && EqualsIgnoreCase(Trim(h.substr(0, colon)), name))
      return Trim(h.substr(colon + 1));
  }
  return {};
}

void RawConnection::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
    // closed peer return an error instead of raising SIGPIPE, which would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void RawConnection::Hold(int ms) {
  std::unique_lock<std::mutex> lock(server_->mutex_);
  server_->cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return server_->Stopping(); });
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ListenLoopback(&port_);
  listen(listenFd_, 16);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  Stop();
}

// Must not be called from a handler, because it joins the thread that the handler runs on.
void RawHttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  {
    // The flag is set before the lock is taken, so a Hold that has just found it false is already
    // waiting when the notification comes.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
    for (int fd : fds_)
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  // Only the accept thread adds to threads_, so after this join the list can be walked without the
  // lock, which ending Serve threads still need.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& t : threads_) t.join();
  close(listenFd_);
}

void RawHttpServer::AcceptLoop() {
  while (!Stopping()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    int connection = ++connections_;
    threads_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

void RawHttpServer::Serve(int fd, int connection) {
  std::string buffer;
  RawConnection conn(fd, this);
  while (!Stopping() && !conn.close_) {
    // Read one request: the head, then Content-Length bytes of body.
    size_t headEnd;
    bool closed = false;
    auto readMore = [&]() {
      pollfd p{fd, POLLIN, 0};
      // A quiet 50 ms counts as success, so that the calling loop can check Stopping and try
      // again.
      if (poll(&p, 1, 50) <= 0) return true;
      char chunk[65536];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed = true;
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    };
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (Stopping() || !readMore()) break;
    if (closed || Stopping() || headEnd == std::string::npos) break;
    RawRequest req;
    req.head = buffer.substr(0, headEnd + 4);
    std::vector<std::string> lines = Split(req.head.substr(0, headEnd), "\r\n");
    std::vector<std::string> first = Split(lines.empty() ? "" : lines[0], " ");
    if (first.size() >= 2) {
      req.method = first[0];
      req.target = first[1];
    }
    for (size_t i = 1; i < lines.size(); ++i) req.headers.push_back(lines[i]);
    // Without the header atoll gets an empty string and gives 0, so no body is awaited.
    size_t length = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
    while (buffer.size() < headEnd + 4 + length)
      if (Stopping() || !readMore()) break;
    if (closed || Stopping()) break;
    req.body = buffer.substr(headEnd + 4, length);
    // Bytes past the body belong to the next request on this connection and stay in the buffer.
    buffer.erase(0, headEnd + 4 + length);
    req.atMs = NowMs();
    req.connection = connection;
    {
      // Recorded before the handler runs, so a test can wait for a request whose handler never
      // answers.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
      cv_.notify_all();
    }
    handler_(req, conn);
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed under the lock so that Stop never shuts down a descriptor number that was reused meanwhile.
  close(fd);
  for (int& f : fds_)
    if (f == fd) f = -1;
}

std::vector<RawRequest> RawHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t RawHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool RawHttpServer::WaitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

// Reply(404, {}, "no") gives the status line "HTTP/1.1 404 Status", then "Content-Length: 2", a
// blank line and the two bytes.
std::string RawHttpServer::Reply(int status, const std::vector<std::string>& headers,
                                 const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

int RawHttpServer::RefusedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  close(fd);  // bound but never listening: connections to it are refused
  return port;
}

}  // namespace velquor::test
