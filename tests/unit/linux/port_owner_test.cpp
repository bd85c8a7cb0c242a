// Who holds a loopback listener, and which processes make a child's tree.
#include "platform/port_owner.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<long>& pids, long pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A listening socket of this process on `address`, port chosen by the system.
struct Listener {
  explicit Listener(int family, const void* address) {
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

TEST(PortOwner, ListenerCountsOnlyForItsHolder) {
  const std::uint8_t loopback[4] = {127, 0, 0, 1}, any4[4] = {}, other[4] = {127, 0, 0, 2};
  const std::uint8_t any6[16] = {};
  const struct {
    const char* name;
    int family;
    const void* address;
    bool takes_loopback; // would answer a connection to 127.0.0.1
  } cases[] = {
      {"127.0.0.1", AF_INET, loopback, true},
      {"0.0.0.0", AF_INET, any4, true},
      {"[::]", AF_INET6, any6, true},
      {"127.0.0.2", AF_INET, other, false},
  };
  const std::vector<long> me{static_cast<long>(::getpid())};
  for (const auto& c : cases) {
    Listener listener(c.family, c.address);
    ASSERT_TRUE(listener.ok) << c.name;
    EXPECT_EQ(loopback_listener_held_by(listener.port, me), c.takes_loopback) << c.name;
    EXPECT_FALSE(loopback_listener_held_by(listener.port, {})) << c.name;
    EXPECT_FALSE(loopback_listener_held_by(listener.port, {1})) << c.name;
  }
}

TEST(PortOwner, NobodyListening) {
  Listener gone(AF_INET, "\x7f\x00\x00\x01");
  ASSERT_TRUE(gone.ok);
  const auto port = gone.port;
  ::close(gone.fd);
  gone.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(loopback_listener_held_by(port, {static_cast<long>(::getpid())}));
}

// One stranger among the listeners of a port is enough to refuse it.
TEST(PortOwner, SharedPortWithAStrangerIsRefused) {
  const int one = 1;
  const int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(a, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(a, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  // A second listener on the same port, held by a child of this process.
  test::TempDir dir;
  LaunchPlan plan;
  plan.program = "/usr/bin/python3";
  plan.args = {"-c",
               "import socket, sys, time\n"
               "s = socket.socket()\n"
               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
               "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)\n"
               "open(sys.argv[2], 'w').close(); time.sleep(60)\n",
               std::to_string(port), dir / "ready"};
  auto child = spawn(plan);
  ASSERT_TRUE(child) << child.error().text;
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "ready"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(dir / "ready"));
  EXPECT_FALSE(loopback_listener_held_by(port, {static_cast<long>(::getpid())}));
  EXPECT_FALSE(loopback_listener_held_by(port, process_tree(child->id())));
  EXPECT_TRUE(loopback_listener_held_by(port, {static_cast<long>(::getpid()), child->id()}));
  (void)child->terminate();
  (void)child->wait();
  ::close(a);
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
  auto shell = spawn(plan);
  ASSERT_TRUE(shell) << shell.error().text;
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "ready"); ++i)
    std::this_thread::sleep_for(10ms);
  const long child = std::stol(test::read_file(dir / "child"));
  const long orphan = std::stol(test::read_file(dir / "orphan"));

  const auto tree = process_tree(shell->id());
  EXPECT_TRUE(has(tree, shell->id()));
  EXPECT_TRUE(has(tree, child));
  EXPECT_FALSE(has(tree, orphan));
  EXPECT_FALSE(has(tree, ::getpid()));
  EXPECT_EQ(process_tree(child), std::vector<long>{child});

  ::kill(orphan, SIGKILL);
  ::kill(child, SIGKILL);
  (void)shell->terminate();
  (void)shell->wait();
  EXPECT_EQ(process_tree(shell->id()), std::vector<long>{}) << "ended and reaped";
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
    auto child = spawn(plan);
    ASSERT_TRUE(child) << child.error().text;
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "ready"); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir / "ready"));
    const long orphan = std::stol(test::read_file(dir / "orphan"));
    // Adopted by the keeper once its parent, the subshell, has ended.
    for (int i = 0; i < 500 && !has(process_tree(child->tree_root()), orphan); ++i)
      std::this_thread::sleep_for(10ms);

    EXPECT_FALSE(has(process_tree(child->id()), orphan));
    const auto tree = process_tree(child->tree_root());
    EXPECT_TRUE(has(tree, child->id()));
    EXPECT_TRUE(has(tree, orphan));
    EXPECT_FALSE(has(tree, ::getpid()));
    ASSERT_TRUE(child->terminate());
    ASSERT_TRUE(child->wait());
    for (long pid : tree)
      EXPECT_FALSE(running(pid)) << pid << " of the tree outlived its stop";
  }
}

} // namespace
} // namespace mx::platform
