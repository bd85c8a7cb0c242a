// Loopback TCP stream and free-port pick, against a scripted server thread.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace mx::platform;
using namespace std::chrono_literals;

// The blank line at the end matters: read_request() stops at it, and the first test compares what
// the server received with this text byte for byte.
const std::string health_request =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Accepts one connection on a free loopback port and runs `script` on it.
class ScriptedServer {
public:
  // Leaves the port at 0 so that bind() picks a free one, then asks getsockname() which it was.
  // The socket listens before the constructor returns, so a client may connect at once; the
  // connection waits in the queue until the thread accepts it.
  explicit ScriptedServer(std::function<void(SOCKET)> script) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET)
        return;
      script(s);
      closesocket(s);
    });
  }
  // Closing the listener first ends an accept() still waiting, without which join() would hang
  // when no client came. join() then waits for the script to finish.
  ~ScriptedServer() {
    closesocket(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

private:
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string read_request(SOCKET s) {
  std::string got;
  char buf[256];
  // The search covers all text so far, since the blank line may be split between two reads. A
  // close or an error ends the loop with what has arrived.
  while (got.find("\r\n\r\n") == std::string::npos) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void send_all(SOCKET s, const std::string& data) {
  send(s, data.data(), static_cast<int>(data.size()), 0);
}

TcpStream connect_with_timeouts(std::uint16_t port) {
  auto stream = TcpStream::connect_loopback(port);
  EXPECT_TRUE(stream.ok()) << stream.error().text;
  if (!stream)
    return {};
  EXPECT_TRUE(stream->set_recv_timeout(2000ms).ok());
  EXPECT_TRUE(stream->set_send_timeout(2000ms).ok());
  return std::move(*stream);
}

void send_request(TcpStream& stream) {
  size_t sent = 0;
  // One send may take only part of the request, so each pass goes on from the bytes already sent.
  // An interrupted call is repeated; an Ok with 0 bytes fails the test, as it would loop for ever.
  while (sent < health_request.size()) {
    auto r = stream.send(health_request.data() + sent, health_request.size() - sent);
    if (r.status == IoStatus::Interrupted)
      continue;
    ASSERT_EQ(r.status, IoStatus::Ok);
    ASSERT_GT(r.bytes, 0u);
    sent += r.bytes;
  }
}

// Reads 1024 bytes at a time until the stream says anything but Ok.
std::pair<std::string, IoStatus> read_all(TcpStream& stream) {
  std::string answer;
  char buf[1024];
  for (;;) {
    auto r = stream.recv(buf, sizeof buf);
    if (r.status == IoStatus::Interrupted)
      continue;
    // The text gathered so far comes back with the final status, so a caller can tell a close from
    // a time-out and still see what arrived before it.
    if (r.status != IoStatus::Ok)
      return {answer, r.status};
    answer.append(buf, r.bytes);
  }
}

TEST(WindowsTcp, AnswerInPiecesIsJoinedUntilClose) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // 25 characters, 3000 of padding and 2 more make 3027 bytes: sent as four pieces of 700 and one
  // of 227, and more than one 1024-byte read can hold.
  const std::string body = "{\"status\": \"ok\", \"pad\": \"" + std::string(3000, 'x') + "\"}";
  std::string request_seen;
  {
    ScriptedServer server([&](SOCKET s) {
      request_seen = read_request(s);
      send_all(s, head);
      std::this_thread::sleep_for(100ms);
      for (size_t i = 0; i < body.size(); i += 700) {
        send_all(s, body.substr(i, 700));
        std::this_thread::sleep_for(20ms);
      }
    });
    auto stream = connect_with_timeouts(server.port());
    send_request(stream);
    auto [answer, end] = read_all(stream);
    EXPECT_EQ(end, IoStatus::Closed);
    EXPECT_EQ(answer, head + body);
  }
  // Read only after the block: the server's destructor has joined the thread that wrote it.
  EXPECT_EQ(request_seen, health_request);
}

TEST(WindowsTcp, SilentServerEndsTheReadWithTimeOut) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScriptedServer server([&](SOCKET s) {
    read_request(s);
    // Keeps the connection open and silent. The 30 s limit lies beyond the 15 s the test allows,
    // so the server does not end the read first.
    WaitForSingleObject(release, 30000);
  });
  auto stream = connect_with_timeouts(server.port());
  send_request(stream);
  const auto start = std::chrono::steady_clock::now();
  auto [answer, end] = read_all(stream);
  const auto waited = std::chrono::steady_clock::now() - start;
  SetEvent(release);
  EXPECT_EQ(end, IoStatus::TimedOut);
  EXPECT_TRUE(answer.empty());
  // The option is taken as milliseconds: about 2 s, neither 2 ms nor 2000 s.
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 15s);
  CloseHandle(release);
}

// The answer is complete but the connection stays open. read_all() does not look for the end of
// the answer, so only the time-out ends it, and the text must survive that.
TEST(WindowsTcp, AnswerWithoutCloseIsKeptWhenTheReadTimesOut) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScriptedServer server([&](SOCKET s) {
    read_request(s);
    send_all(s, "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"OK\"}");
    WaitForSingleObject(release, 30000);
  });
  auto stream = connect_with_timeouts(server.port());
  send_request(stream);
  auto [answer, end] = read_all(stream);
  SetEvent(release);
  EXPECT_EQ(end, IoStatus::TimedOut);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"OK\"}");
  CloseHandle(release);
}

TEST(WindowsTcp, ShutDownByPeerReadsAsClosed) {
  ScriptedServer server([&](SOCKET s) {
    read_request(s);
    send_all(s, "bye");
    // Ends the sending side while the socket itself stays open for another 300 ms; the client
    // reads the three bytes first and then the end.
    shutdown(s, SD_SEND);
    std::this_thread::sleep_for(300ms);
  });
  auto stream = connect_with_timeouts(server.port());
  send_request(stream);
  auto [answer, end] = read_all(stream);
  EXPECT_EQ(end, IoStatus::Closed);
  EXPECT_EQ(answer, "bye");
}

TEST(WindowsTcp, FreePortIsFreeAgainAndRefusesConnections) {
  auto port = bind_free_loopback_port(128);
  ASSERT_TRUE(port.ok()) << port.error().text;
  EXPECT_NE(*port, 0);
  // Nobody listens there now.
  auto refused = TcpStream::connect_loopback(*port);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("(os error 10061)"), std::string::npos)
      << refused.error().text;
  // And the port can be bound again, as the backend will.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << WSAGetLastError();
  closesocket(s);
}

} // namespace
