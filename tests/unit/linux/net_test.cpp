// The loopback TCP client and the free-port pick against local servers.
#include "platform/net.h"
#include "tests/support/linux/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Binds without SO_REUSEADDR, so a port that the pick still held, or had left in a waiting state,
// would fail here with EADDRINUSE.
TEST(FreePort, IsFreeAgainRightAway) {
  auto port = bind_free_loopback_port(128);
  ASSERT_TRUE(port) << port.error().text;
  ASSERT_NE(*port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
  EXPECT_EQ(::listen(fd, 1), 0);
  ::close(fd);
}

// The port was free a moment ago and nobody listens on it, so Linux refuses with ECONNREFUSED,
// which is 111.
TEST(TcpStream, RefusedConnectionCarriesTheOsError) {
  auto port = bind_free_loopback_port(1);
  ASSERT_TRUE(port);
  auto stream = TcpStream::connect_loopback(*port);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text, "Connection refused (os error 111)");
}

TEST(TcpStream, DataThenOrderlyClose) {
  // The request is read before the answer goes out: closing a TCP socket with unread data sends a
  // reset, and the client would not see an orderly close.
  LoopbackServer server([](int fd) {
    test::read_request(fd);
    test::send_all(fd, "hello");
  });
  auto stream = TcpStream::connect_loopback(server.port());
  ASSERT_TRUE(stream) << stream.error().text;
  const std::string req = "x\r\n\r\n";
  auto sent = stream->send(req.data(), req.size());
  EXPECT_EQ(sent.status, IoStatus::Ok);
  EXPECT_EQ(sent.bytes, req.size());
  std::string got;
  // Smaller than the answer, so "hello" takes at least three reads, and the end must be reported
  // as Closed only after the last byte.
  char buf[2];
  for (;;) {
    auto r = stream->recv(buf, sizeof buf);
    if (r.status != IoStatus::Ok) {
      EXPECT_EQ(r.status, IoStatus::Closed);
      break;
    }
    got.append(buf, r.bytes);
  }
  EXPECT_EQ(got, "hello");
}

TEST(TcpStream, ReadTimeOut) {
  LoopbackServer server([](int fd) { test::drain(fd); });
  auto stream = TcpStream::connect_loopback(server.port());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->set_recv_timeout(100ms));
  ASSERT_TRUE(stream->set_send_timeout(100ms));
  char buf[16];
  // A quiet peer must be told apart from one that closed or failed.
  EXPECT_EQ(stream->recv(buf, sizeof buf).status, IoStatus::TimedOut);
}

TEST(TcpStream, ResetIsAFailureWithItsCode) {
  LoopbackServer server([](int fd) {
    // Taking the request first lets the client's send go through, so that the reset meets its
    // recv.
    test::read_request(fd);
    test::reset(fd);
  });
  auto stream = TcpStream::connect_loopback(server.port());
  ASSERT_TRUE(stream);
  const std::string req = "x\r\n\r\n";
  stream->send(req.data(), req.size());
  char buf[16];
  auto r = stream->recv(buf, sizeof buf);
  EXPECT_EQ(r.status, IoStatus::Failed);
  EXPECT_EQ(r.error, ECONNRESET);
}

TEST(TcpStream, SendToAGonePeerFailsWithoutSigpipe) {
  auto old = std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end this test process
  LoopbackServer server([](int fd) { test::reset(fd); });
  auto stream = TcpStream::connect_loopback(server.port());
  ASSERT_TRUE(stream);
  char buf[16];
  stream->recv(buf, sizeof buf); // the reset has arrived
  const std::string data(4096, 'x');
  IoResult r{IoStatus::Ok, 0, 0};
  // A send may be accepted locally before the failure shows, so several are allowed; the loop
  // stops at the first Failed.
  for (int i = 0; i < 10 && r.status != IoStatus::Failed; ++i)
    r = stream->send(data.data(), data.size());
  EXPECT_EQ(r.status, IoStatus::Failed);
  // Which of the two comes depends on whether an earlier call has already collected the reset.
  EXPECT_TRUE(r.error == EPIPE || r.error == ECONNRESET) << r.error;
  std::signal(SIGPIPE, old);
}

TEST(TcpStream, MovedStreamKeepsTheConnection) {
  LoopbackServer server([](int fd) { test::send_all(fd, "ab"); });
  auto stream = TcpStream::connect_loopback(server.port());
  ASSERT_TRUE(stream);
  TcpStream owner = std::move(*stream);
  char buf[4];
  // The emptied stream is read first: had it kept the descriptor, it would take the "ab" meant for
  // the new owner and return Ok.
  EXPECT_EQ(stream->recv(buf, sizeof buf).status, IoStatus::Failed);
  EXPECT_EQ(owner.recv(buf, sizeof buf).status, IoStatus::Ok);
}

} // namespace
} // namespace mx::platform
