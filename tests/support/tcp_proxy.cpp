#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace velquor::test {

namespace {

void Reset(int fd) {
  if (fd < 0) return;
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The target of a request that begins `chunk`, or empty when the chunk does not begin a request.
std::string RequestTarget(const std::string& chunk) {
  for (const char* method : {"GET ", "POST ", "HEAD "}) {
    if (chunk.rfind(method, 0) != 0) continue;
    const size_t start = std::string(method).size();
    const size_t end = chunk.find(' ', start);
    return chunk.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

}  // namespace

// The sockets of one relayed connection. DropAll shuts them down from the test's thread while the relay
// thread uses them, so the descriptors are only closed under `mutex` and then forgotten: DropAll never
// touches a number the system has handed out again.
struct TcpProxy::Link {
  std::mutex mutex;
  bool dropped = false;
  int client = -1;
  int upstream = -1;

  bool Dropped() {
    std::lock_guard lock(mutex);
    return dropped;
  }
};

TcpProxy::TcpProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TcpProxy::~TcpProxy() {
  Stop();
}

void TcpProxy::SetStalled(bool stalled) {
  stalled_.store(stalled);
}

void TcpProxy::DropAll() {
  std::lock_guard lock(mutex_);
  for (const auto& weak : links_) {
    const auto link = weak.lock();
    if (!link) continue;
    std::lock_guard linkLock(link->mutex);
    link->dropped = true;
    // Done here rather than left to the relay thread, which may not run again for a while on a busy machine:
    // a request the client sends from now on cannot reach the server, nor a reply the client.
    if (link->client >= 0) shutdown(link->client, SHUT_RDWR);
    if (link->upstream >= 0) shutdown(link->upstream, SHUT_RDWR);
  }
  links_.clear();
}

void TcpProxy::Close(Link& link, bool reset) {
  std::lock_guard lock(link.mutex);
  for (int* fd : {&link.client, &link.upstream}) {
    if (*fd < 0) continue;
    if (reset)
      Reset(*fd);
    else
      close(*fd);
    *fd = -1;
  }
}

void TcpProxy::CutReplies(const std::string& pathPrefix, int count) {
  std::lock_guard lock(mutex_);
  cutPrefix_ = pathPrefix;
  cutsLeft_ = count;
}

int TcpProxy::CutsLeft() const {
  std::lock_guard lock(mutex_);
  return cutsLeft_;
}

bool TcpProxy::TakeCut(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (cutsLeft_ <= 0 || target.rfind(cutPrefix_, 0) != 0) return false;
  --cutsLeft_;
  return true;
}

void TcpProxy::Stop() {
  if (stopping_.exchange(true)) return;
  shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TcpProxy::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    std::lock_guard lock(mutex_);
    if (refusing_.load()) {
      Reset(fd);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = fd;
    std::erase_if(links_, [](const std::weak_ptr<Link>& weak) { return weak.expired(); });
    links_.push_back(link);
    threads_.emplace_back([this, link] { Relay(link); });
  }
}

void TcpProxy::Relay(std::shared_ptr<Link> link) {
  // A stalled network does not even let the connection through to the server.
  while (stalled_.load() && !stopping_.load() && !link->Dropped())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int upstream = stopping_.load() || link->Dropped() ? -1 : ConnectLoopback(upstreamPort_);
  {
    std::lock_guard lock(link->mutex);
    // Dropped while connecting: the server sees the connection open and close, and nothing on it.
    if (link->dropped && upstream >= 0)
      Reset(upstream);
    else
      link->upstream = upstream;
  }
  if (link->upstream < 0) {
    Close(*link, true);
    return;
  }
  std::string target;
  bool awaitingReply = false;
  bool cutting = false;
  std::string held;  // the start of a reply that is being cut
  char buffer[16384];
  while (true) {
    if (stopping_.load() || link->Dropped()) break;
    if (stalled_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p[2] = {{link->client, POLLIN, 0}, {link->upstream, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    if (stalled_.load()) continue;
    bool closed = false;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(link->client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
      } else {
        std::string chunk(buffer, static_cast<size_t>(n));
        std::string t = RequestTarget(chunk);
        if (!t.empty()) {
          target = t;
          awaitingReply = true;
        }
        if (!SendAll(link->upstream, buffer, static_cast<size_t>(n))) closed = true;
      }
    }
    if (!closed && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = recv(link->upstream, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
      } else {
        std::string chunk(buffer, static_cast<size_t>(n));
        if (awaitingReply && chunk.rfind("HTTP/", 0) == 0) {
          awaitingReply = false;
          // Only a reply with a body can be cut after its headers.
          const bool bodyless = chunk.compare(9, 3, "304") == 0 || chunk.compare(9, 3, "204") == 0;
          cutting = !bodyless && TakeCut(target);
        }
        if (cutting) {
          held += chunk;
          const size_t end = held.find("\r\n\r\n");
          if (end != std::string::npos && held.size() > end + 4) {
            SendAll(link->client, held.data(), end + 5);
            break;
          }
        } else if (!SendAll(link->client, buffer, static_cast<size_t>(n))) {
          closed = true;
        }
      }
    }
    if (closed) {
      // A drop shows to this thread as a closed socket; the client is still owed the reset.
      Close(*link, link->Dropped());
      return;
    }
  }
  Close(*link, true);
}

}  // namespace velquor::test
