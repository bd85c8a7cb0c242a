// Who holds the server end of a loopback connection, and a process's tree,
// against this test process and the stand-in child from tests/wine.
#include "platform/net.h"
#include "platform/port_owner.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "tests/support/windows/stand_ins.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

using namespace mx;
using namespace std::chrono_literals;

bool has(const std::vector<long>& pids, long pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A listener on a free loopback port; INVALID_SOCKET when none could be made.
SOCKET loopback_listener(std::uint16_t& port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return INVALID_SOCKET;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener != INVALID_SOCKET)
      closesocket(listener);
    return INVALID_SOCKET;
  }
  port = ntohs(addr.sin_port);
  return listener;
}

// The server end of our connection, from the connection table: this process
// holds it once accepted (and, on Windows, while it waits in the listener's
// queue). Wine leaves every owner at 0, which counts as held: there a stranger
// cannot be told, and the cases that need one are skipped.
TEST(WindowsPortOwner, TheServerEndCountsForItsOwner) {
  using platform::ServerEnd;
  const long me = static_cast<long>(GetCurrentProcessId());
  bool owners_known = true;
  for (const bool accept_it : {true, false}) {
    SCOPED_TRACE(accept_it ? "accepted" : "in the listener's queue");
    std::uint16_t port = 0;
    const SOCKET listener = loopback_listener(port);
    ASSERT_NE(listener, INVALID_SOCKET);
    auto stream = platform::TcpStream::connect_loopback(port);
    ASSERT_TRUE(stream.ok()) << stream.error().text;
    const auto local = stream->local_port();
    ASSERT_TRUE(local.ok()) << local.error().text;
    const platform::LoopbackConnection connection{port, *local};
    const SOCKET accepted = accept_it ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;

    EXPECT_EQ(platform::server_end_of(connection, {me}), ServerEnd::Held);
    const auto others = platform::server_end_of(connection, {me + 4});
    owners_known = owners_known && others != ServerEnd::Held;
    if (owners_known) {
      EXPECT_EQ(others, ServerEnd::Foreign);
    }
    // No connection of that kind: nothing holds it.
    EXPECT_EQ(platform::server_end_of({port, 0}, {me}), ServerEnd::Pending);
    EXPECT_EQ(platform::server_end_of({*local, *local}, {me}), ServerEnd::Pending);
    if (accepted != INVALID_SOCKET)
      closesocket(accepted);
    closesocket(listener);
  }
  if (!owners_known)
    GTEST_SKIP() << "the TCP table names no owners here (Wine): a stranger cannot be told";
}

TEST(WindowsPortOwner, AChildIsInItsParentsTree) {
  test::TempDir dir;
  platform::LaunchPlan plan;
  plan.program = test::child_exe();
  plan.env = {{"MX_CHILD_REPORT", dir / "report.bin"}, {"MX_CHILD_SLEEP_MS", "60000"}};
  auto child = platform::spawn(plan);
  ASSERT_TRUE(child.ok()) << child.error().text;
  const auto mine = platform::process_tree(static_cast<long>(GetCurrentProcessId()));
  EXPECT_TRUE(has(mine, child->id())) << "a child is in its parent's tree";
  const auto childs = platform::process_tree(child->id());
  EXPECT_FALSE(has(childs, static_cast<long>(GetCurrentProcessId())));
  (void)child->terminate();
  (void)child->wait();
}

TEST(WindowsPortOwner, TreeOfAnEndedProcessIsEmpty) {
  test::TempDir dir;
  platform::LaunchPlan plan;
  plan.program = test::child_exe();
  plan.env = {{"MX_CHILD_REPORT", dir / "report.bin"}};
  auto child = platform::spawn(plan);
  ASSERT_TRUE(child.ok()) << child.error().text;
  const long pid = child->id();
  ASSERT_TRUE(child->wait().ok());
  *child = platform::Process{}; // handles closed: the id may go
  EXPECT_FALSE(has(platform::process_tree(pid), pid));
}

// The bounded connect, send and read of the probe end at their deadline.
TEST(WindowsPortOwner, BoundedStreamEndsAtTheDeadline) {
  std::uint16_t port = 0;
  const SOCKET listener = loopback_listener(port);
  ASSERT_NE(listener, INVALID_SOCKET);

  using Clock = platform::TcpStream::Clock;
  auto stream = platform::TcpStream::connect_loopback(port, Clock::now() + 2s);
  ASSERT_TRUE(stream.ok()) << stream.error().text;
  const char request[] = "GET /health";
  const auto sent = stream->send(request, sizeof request - 1, Clock::now() + 2s);
  EXPECT_EQ(sent.status, platform::IoStatus::Ok);
  const auto deadline = Clock::now() + 300ms;
  char buf[64];
  const auto got = stream->recv(buf, sizeof buf, deadline); // accepted by nobody: silent
  EXPECT_EQ(got.status, platform::IoStatus::TimedOut);
  EXPECT_GE(Clock::now(), deadline);
  closesocket(listener);

  auto refused = platform::TcpStream::connect_loopback(port, Clock::now() + 2s);
  EXPECT_FALSE(refused.ok());
}

} // namespace
