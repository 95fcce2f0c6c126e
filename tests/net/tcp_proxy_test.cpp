// The relay the fault tests put between the console and the service. A fault test trusts it to cut the
// network at once: a request sent after DropAll that still reached the server would make a message reported
// failed arrive all the same.
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/raw_http_server.h"

namespace velquor {
namespace {

using test::RawConnection;
using test::RawHttpServer;
using test::RawRequest;
using test::TcpProxy;

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// What arrives within `ms`, up to the end of the connection; false when it was ended (closed or reset).
bool ReadFor(int fd, int ms, std::string& out) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) > 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    if (out.find("\r\n\r\nok") != std::string::npos) return true;
  }
  return true;
}

TEST(TcpProxy, NothingPassesAnOpenConnectionOnceDropAllReturns) {
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) { c.Send(RawHttpServer::Reply(200, {}, "ok")); });
  TcpProxy proxy(server.Port());
  const int fd = Connect(proxy.Port());
  ASSERT_GE(fd, 0);
  const std::string first = Get("/first"), second = Get("/second");
  ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  std::string reply;
  ASSERT_TRUE(ReadFor(fd, 5000, reply));
  ASSERT_NE(reply.find("ok"), std::string::npos);

  // The kept-alive connection idles in the relay, as a client's pooled one does, and is reused right after
  // the drop, before the relay's own thread has had a chance to look.
  proxy.DropAll();
  send(fd, second.data(), second.size(), MSG_NOSIGNAL);
  std::string late;
  EXPECT_FALSE(ReadFor(fd, 5000, late)) << "the dropped connection stays open";
  EXPECT_EQ(late.find("ok"), std::string::npos);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace velquor
