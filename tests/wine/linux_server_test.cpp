// The loopback stream against servers on the Linux side of Wine
// (linux_server.py), the way the probe meets a backend.
#include "platform/net.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace mx::platform;
using namespace mx::test;
using namespace std::chrono_literals;

// The blank line ends the headers, and "Connection: close" asks the server to hang up after its
// answer, which exchange() then sees as Closed.
const std::string health_request =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Looks for "name=" and parses the digits after it: for "pieces=8123", the number starts 6 + 1
// characters past the match, and stoi stops at the first non-digit. Returns 0 when the name is
// absent, which the tests treat as a missing fixture.
std::uint16_t port_of(const std::string& behaviour) {
  const std::string ports = read_file(windows_path(MX_LINUX_SERVER_DIR) + "\\ports");
  const auto at = ports.find(behaviour + "=");
  if (at == std::string::npos)
    return 0;
  return static_cast<std::uint16_t>(std::stoi(ports.substr(at + behaviour.size() + 1)));
}

// Sends the request, then reads 1024 bytes at a time until anything but Ok.
std::pair<std::string, IoStatus> exchange(std::uint16_t port) {
  auto stream = TcpStream::connect_loopback(port);
  EXPECT_TRUE(stream.ok()) << (stream.ok() ? "" : stream.error().text);
  if (!stream)
    return {"", IoStatus::Failed};
  EXPECT_TRUE(stream->set_recv_timeout(2000ms).ok());
  EXPECT_TRUE(stream->set_send_timeout(2000ms).ok());
  size_t sent = 0;
  while (sent < health_request.size()) {
    auto r = stream->send(health_request.data() + sent, health_request.size() - sent);
    if (r.status == IoStatus::Interrupted)
      continue;
    EXPECT_EQ(r.status, IoStatus::Ok);
    // Ok with zero bytes must also end the loop, since sent would never advance.
    if (r.status != IoStatus::Ok || r.bytes == 0)
      return {"", r.status};
    sent += r.bytes;
  }
  std::string answer;
  char buf[1024];
  for (;;) {
    auto r = stream->recv(buf, sizeof buf);
    if (r.status == IoStatus::Interrupted)
      continue;
    // Bytes received so far are returned with the final status, so a test can tell a closed
    // connection from a timeout without losing the answer.
    if (r.status != IoStatus::Ok)
      return {answer, r.status};
    answer.append(buf, r.bytes);
  }
}

TEST(LinuxServer, AnswerInPiecesIsJoined) {
  const auto port = port_of("pieces");
  ASSERT_NE(port, 0) << "fixture: no server";
  auto [answer, end] = exchange(port);
  EXPECT_EQ(end, IoStatus::Closed);
  // The answer is 3078 bytes, more than three full 1024-byte buffers, so exchange() needs at least
  // four reads.
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
                    "{\"status\": \"ok\", \"pad\": \"" +
                        std::string(3000, 'x') + "\"}");
}

TEST(LinuxServer, NoAnswerTimesOutAfterTwoSeconds) {
  const auto port = port_of("silent");
  ASSERT_NE(port, 0) << "fixture: no server";
  const auto start = std::chrono::steady_clock::now();
  auto [answer, end] = exchange(port);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(end, IoStatus::TimedOut);
  EXPECT_TRUE(answer.empty());
  // The bounds are loose around the 2000 ms receive timeout: an early timer or a slow machine
  // passes, an immediate return does not.
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 15s);
}

TEST(LinuxServer, AnswerKeptWhenTheConnectionStaysOpen) {
  const auto port = port_of("keep_open");
  ASSERT_NE(port, 0) << "fixture: no server";
  auto [answer, end] = exchange(port);
  EXPECT_EQ(end, IoStatus::TimedOut);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"OK\"}");
}

} // namespace
