// Who holds the server end of a loopback connection, and which processes make a
// child's tree.
#include "platform/net.h"
#include "platform/port_owner.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "tests/support/files.h"
#include "tests/support/printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<long>& pids, long pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A listening socket of this process on `address`, port chosen by the system.
struct Listener {
  explicit Listener(int family, const void* address, bool v6_only = false) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      std::memcpy(&a->sin_addr, address, 4);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      std::memcpy(&a->sin6_addr, address, 16);
      len = sizeof *a;
      const int only = v6_only ? 1 : 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0 && ::listen(fd, 4) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) == 0;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  bool ok = false;
  std::uint16_t port = 0;
};

const std::uint8_t kLoopback4[4] = {127, 0, 0, 1};
const std::uint8_t kAny6[16] = {};
const long kMe = static_cast<long>(::getpid());

// A connection to `port` from this process, with its two ends' ports.
struct Connection {
  explicit Connection(std::uint16_t port) {
    if (auto made = TcpStream::connect_loopback(port)) {
      stream = std::move(*made);
      if (auto local = stream.local_port())
        ends = {port, *local};
    }
  }
  TcpStream stream;
  LoopbackConnection ends;
};

// Whose is the socket that accepted our connection, for the listener's holder
// (this process) and for a tree this process is not in.
TEST(ServerEnd, TheAcceptedSocketCountsForItsHolderOnly) {
  enum class Server { Queued, Accepted, AcceptedAndClosed };
  using enum Server;
  const struct {
    const char* name;
    int family;
    const void* address;
    Server server;
    ServerEnd mine, others;
  } cases[] = {
      {"accepted on 127.0.0.1", AF_INET, kLoopback4, Accepted, ServerEnd::Held, ServerEnd::Foreign},
      // A dual-stack listener's IPv4 connection is an IPv6 socket (tcp6, mapped).
      {"accepted on [::], dual stack", AF_INET6, kAny6, Accepted, ServerEnd::Held,
       ServerEnd::Foreign},
      {"not accepted yet", AF_INET, kLoopback4, Queued, ServerEnd::Pending, ServerEnd::Pending},
      {"accepted, then closed", AF_INET, kLoopback4, AcceptedAndClosed, ServerEnd::Pending,
       ServerEnd::Pending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.family, c.address);
    ASSERT_TRUE(listener.ok);
    Connection connection(listener.port);
    ASSERT_NE(connection.ends.client_port, 0);
    int accepted = -1;
    if (c.server != Server::Queued)
      accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c.server == Server::AcceptedAndClosed)
      ::close(std::exchange(accepted, -1));
    EXPECT_EQ(server_end_of(connection.ends, {kMe}), c.mine);
    EXPECT_EQ(server_end_of(connection.ends, {}), c.others);
    EXPECT_EQ(server_end_of(connection.ends, {1}), c.others);
    // Nothing answers for a connection that is not there.
    EXPECT_EQ(server_end_of({connection.ends.server_port, 0}, {kMe}), ServerEnd::Pending);
    if (accepted >= 0)
      ::close(accepted);
  }
}

// `python3 -c script args...`.
LaunchPlan python_plan(const char* script, std::vector<std::string> args) {
  LaunchPlan plan;
  plan.program = "/usr/bin/python3";
  plan.args = {"-c", script};
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  return plan;
}

// Starts `plan` as `out` and waits for it to write the file `ready`.
void start_until(const LaunchPlan& plan, const std::string& ready, Process& out) {
  auto child = spawn(plan);
  ASSERT_TRUE(child) << child.error().text;
  out = std::move(*child);
  ASSERT_TRUE(test::wait_for_file(ready));
}

// An IPv6-only listener on the port takes no IPv4 connection: the one that
// accepts is the 127.0.0.1 listener beside it, whoever holds the other.
TEST(ServerEnd, AnIPv6OnlyListenerBesideItIsNotTheOneThatAnswers) {
  Listener v4(AF_INET, kLoopback4);
  ASSERT_TRUE(v4.ok);
  // The stranger: another process on [::] of the same port, IPv6 only.
  test::TempDir dir;
  Process stranger;
  ASSERT_NO_FATAL_FAILURE(
      start_until(python_plan("import socket, sys, time\n"
                              "s = socket.socket(socket.AF_INET6)\n"
                              "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                              "s.bind(('::', int(sys.argv[1]))); s.listen(4)\n"
                              "open(sys.argv[2], 'w').close(); time.sleep(60)\n",
                              {std::to_string(v4.port), dir / "ready"}),
                  dir / "ready", stranger));

  Connection connection(v4.port);
  const int accepted = ::accept4(v4.fd, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(server_end_of(connection.ends, {kMe}), ServerEnd::Held);
  EXPECT_EQ(server_end_of(connection.ends, process_tree(stranger.id())), ServerEnd::Foreign);
  ::close(accepted);
  (void)stranger.terminate();
  (void)stranger.wait();
}

// The socket is looked for among the descriptors of every process given: a
// child that accepted holds it, this process does not.
TEST(ServerEnd, AcceptedByAChild) {
  test::TempDir dir;
  Process child;
  ASSERT_NO_FATAL_FAILURE(
      start_until(python_plan("import os, socket, sys, time\n"
                              "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(4)\n"
                              "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
                              "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                              "held = [s.accept()[0]]; time.sleep(60)\n",
                              {dir / "port"}),
                  dir / "port", child));
  const auto port = static_cast<std::uint16_t>(std::stoi(test::read_file(dir / "port")));
  Connection connection(port);
  ServerEnd seen = ServerEnd::Pending;
  for (int i = 0; i < 500 && seen == ServerEnd::Pending; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = server_end_of(connection.ends, {kMe, child.id()});
  }
  EXPECT_EQ(seen, ServerEnd::Held);
  EXPECT_EQ(server_end_of(connection.ends, {kMe}), ServerEnd::Foreign);
  (void)child.terminate();
  (void)child.wait();
}

// An ordinary child's tree is what descends from it now: an orphan that moved to
// a session of its own has left it, whatever group it came from.
TEST(ProcessTree, ChildrenBelongToItAndOrphansNoLonger) {
  test::TempDir dir;
  LaunchPlan plan;
  plan.program = "/usr/bin/setsid";
  plan.args = {"/bin/sh", "-c",
               "(sleep 60 & echo $! > orphan); sleep 60 & echo $! > child; touch ready; wait"};
  plan.cwd = dir.path();
  Process shell;
  ASSERT_NO_FATAL_FAILURE(start_until(plan, dir / "ready", shell));
  const long child = std::stol(test::read_file(dir / "child"));
  const long orphan = std::stol(test::read_file(dir / "orphan"));

  const auto tree = process_tree(shell.id());
  EXPECT_TRUE(has(tree, shell.id()));
  EXPECT_TRUE(has(tree, child));
  EXPECT_FALSE(has(tree, orphan));
  EXPECT_FALSE(has(tree, ::getpid()));
  EXPECT_EQ(process_tree(child), std::vector<long>{child});

  ::kill(orphan, SIGKILL);
  ::kill(child, SIGKILL);
  (void)shell.terminate();
  (void)shell.wait();
  EXPECT_EQ(process_tree(shell.id()), std::vector<long>{}) << "ended and reaped";
}

bool running(long pid) {
  const auto stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat))
    return false;
  const auto text = test::read_file(stat);
  return text.find(") Z") == std::string::npos;
}

// A contained child's tree is its keeper's: orphans, whatever group or session
// they moved to, stay in it, and the tree that the listener check trusts is
// exactly what the stop ends.
TEST(ProcessTree, AContainedTreeHoldsEveryOrphanAndEndsWithTheStop) {
  const struct {
    const char* name;
    const char* orphan; // writes its pid to ./orphan
  } cases[] = {
      {"orphan in the group", "(sleep 60 & echo $! > orphan)"},
      {"orphan in a session of its own", "(setsid sh -c 'echo $$ > orphan; exec sleep 60' &)"},
      {"orphan in a group of its own",
       "(/usr/bin/python3 -c 'import os, time\nos.setpgid(0, 0)\n"
       "open(\"orphan\", \"w\").write(str(os.getpid()))\ntime.sleep(60)' &)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.args = {"-c",
                 std::string(c.orphan) +
                     "; while [ ! -s orphan ]; do sleep 0.01; done; touch ready; exec sleep 60"};
    plan.cwd = dir.path();
    plan.contained = true;
    Process child;
    ASSERT_NO_FATAL_FAILURE(start_until(plan, dir / "ready", child));
    const long orphan = std::stol(test::read_file(dir / "orphan"));
    // Adopted by the keeper once its parent, the subshell, has ended.
    for (int i = 0; i < 500 && !has(process_tree(child.tree_root()), orphan); ++i)
      std::this_thread::sleep_for(10ms);

    EXPECT_FALSE(has(process_tree(child.id()), orphan));
    const auto tree = process_tree(child.tree_root());
    EXPECT_TRUE(has(tree, child.id()));
    EXPECT_TRUE(has(tree, orphan));
    EXPECT_FALSE(has(tree, ::getpid()));
    ASSERT_TRUE(child.terminate());
    ASSERT_TRUE(child.wait());
    for (long pid : tree)
      EXPECT_FALSE(running(pid)) << pid << " of the tree outlived its stop";
  }
}

} // namespace
} // namespace mx::platform
