// The backend's port kept in the profile's folder, against real files and sockets.
#include "backend/launch.h"
#include "tests/support/files.h"
#include "tests/support/linux/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace mx::backend {
namespace {

using test::LoopbackServer;

// A port nobody listens on a moment ago.
std::uint16_t free_port() {
  auto port = pick_free_port();
  EXPECT_TRUE(port) << port.error().text;
  return port ? *port : 0;
}

// Listens on `port` on every IPv4 address until the end of the object.
class WildcardListener {
public:
  explicit WildcardListener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~WildcardListener() { ::close(fd_); }
  bool bound() const { return bound_; }

private:
  int fd_ = -1;
  bool bound_ = false;
};

// Leaves a connection of a server that closed first in TIME_WAIT on `port`, as
// a backend that was stopped with a page open does.
void leave_time_wait(std::uint16_t port) {
  const int on = 1;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  ::close(served);
  char byte;
  ASSERT_EQ(::read(client, &byte, 1), 0); // the server's end has closed
  ::close(client);
  ::close(listener);
}

enum class PortState { Free, TakenOnLoopback, TakenOnEveryAddress, TimeWait };

TEST(PickPort, RememberedPortTable) {
  const struct {
    const char* name;
    std::optional<std::string> file; // "@": the remembered free port goes here
    PortState state;
    bool expect_remembered;     // this run gets the port from the file
    bool expect_file_unchanged; // else: the file names this run's port
  } cases[] = {
      {"no file", std::nullopt, PortState::Free, false, false},
      {"garbage", std::string("not a port\n"), PortState::Free, false, false},
      {"binary",
       std::string("\x7f"
                   "ELF\x01\x02",
                   6),
       PortState::Free, false, false},
      {"out of range", std::string("70000\n"), PortState::Free, false, false},
      {"privileged", std::string("80\n"), PortState::Free, false, false},
      {"too long", std::string(100, '1'), PortState::Free, false, false},
      {"remembered and free", std::string("@"), PortState::Free, true, true},
      {"remembered, closed connections left", std::string("@"), PortState::TimeWait, true, true},
      {"remembered but taken", std::string("@"), PortState::TakenOnLoopback, false, true},
      {"remembered but taken on every address", std::string("@"), PortState::TakenOnEveryAddress,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto state_dir = dir / "profile";
    const auto file = state_dir + "/" + kPortFileName;
    const std::uint16_t remembered = free_port();
    std::string written;
    if (c.file) {
      written = *c.file == "@" ? std::to_string(remembered) + "\n" : *c.file;
      test::write_file(file, written);
    }
    std::optional<LoopbackServer> loopback;
    std::optional<WildcardListener> wildcard;
    switch (c.state) {
    case PortState::Free:
      break;
    case PortState::TakenOnLoopback:
      loopback.emplace([](int) {}, remembered);
      ASSERT_TRUE(loopback->bound());
      break;
    case PortState::TakenOnEveryAddress:
      wildcard.emplace(remembered);
      ASSERT_TRUE(wildcard->bound());
      break;
    case PortState::TimeWait:
      leave_time_wait(remembered);
      break;
    }

    auto port = pick_port(state_dir);
    ASSERT_TRUE(port) << port.error().text;
    if (c.expect_remembered)
      EXPECT_EQ(*port, remembered);
    else
      EXPECT_NE(*port, remembered);
    EXPECT_EQ(test::read_file(file),
              c.expect_file_unchanged ? written : std::to_string(*port) + "\n");
    // The next start is offered what the file now holds.
    if (!c.expect_file_unchanged && !loopback && !wildcard) {
      auto again = pick_port(state_dir);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *port);
    }
  }
}

TEST(PickPort, UnwritableFolderStillGivesAPort) {
  test::TempDir dir;
  // A plain file where the folder should be: no one, root included, can write in it.
  test::write_file(dir / "profile", "a file");
  auto port = pick_port(dir / "profile");
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_NE(*port, 0);
  EXPECT_EQ(test::read_file(dir / "profile"), "a file");
}

TEST(PickPort, NoFolderMeansAFreshPortEachTime) {
  auto port = pick_port("");
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_NE(*port, 0);
}

} // namespace
} // namespace mx::backend
