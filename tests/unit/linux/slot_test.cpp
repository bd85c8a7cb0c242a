// The backend slot with real processes, from one and from two threads.
#include "backend/slot.h"
#include "backend/slot_testing.h"
#include "platform/net.h"
#include "tests/support/files.h"
#include "tests/support/linux/processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

namespace mx::backend {
namespace {

using namespace std::chrono_literals;
using Kind = SlotState::Kind;

using test::spawn_sh;

platform::Process spawn_sleeper() {
  return spawn_sh("exec sleep 100");
}

// A sleeper whose tree is contained: it never outlives its handles.
platform::LaunchPlan contained_sleeper() {
  auto plan = test::sh_plan("exec sleep 100");
  plan.contained = true;
  return plan;
}

bool gone(long pid) {
  return test::parent_of(pid) == 0;
}

class SlotTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(test::own_children(), std::vector<long>{}); }
  BackendSlot slot_;
};

TEST_F(SlotTest, EmptySlot) {
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
  slot_.kill_backend();
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
  EXPECT_FALSE(slot_.closed());
}

TEST_F(SlotTest, KillBackendTwice) {
  auto p = spawn_sleeper();
  const long pid = p.id();
  EXPECT_TRUE(slot_.put(std::move(p)));
  EXPECT_EQ(slot_.state().kind, Kind::Running);
  slot_.kill_backend();
  EXPECT_TRUE(gone(pid)) << "killed and reaped";
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
  slot_.kill_backend();
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
}

TEST_F(SlotTest, BackendThatAlreadyExited) {
  auto p = spawn_sh("exit 5");
  const long pid = p.id();
  slot_.put(std::move(p));
  SlotState status;
  for (int i = 0; i < 500 && (status = slot_.state()).kind == Kind::Running; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(status.kind, Kind::Ended);
  EXPECT_EQ(status.status, (platform::ExitStatus{platform::ExitStatus::Kind::Code, 5}));
  // Still recorded, and asked again it answers the same.
  status = slot_.state();
  EXPECT_EQ(status.kind, Kind::Ended);
  EXPECT_EQ(status.status.value, 5u);
  slot_.kill_backend();
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
}

TEST_F(SlotTest, ClosedSlotKillsWhatIsPutIntoIt) {
  auto first = spawn_sleeper();
  const long first_pid = first.id();
  slot_.put(std::move(first));
  slot_.close_and_kill();
  EXPECT_TRUE(gone(first_pid));
  EXPECT_TRUE(slot_.closed());
  EXPECT_EQ(slot_.state().kind, Kind::Closed);

  auto late = spawn_sleeper();
  const long late_pid = late.id();
  EXPECT_FALSE(slot_.put(std::move(late)));
  EXPECT_TRUE(gone(late_pid)) << "a backend created after the exit event must not outlive it";
  EXPECT_EQ(slot_.state().kind, Kind::Closed);
  slot_.kill_backend();
  slot_.close_and_kill();
}

TEST_F(SlotTest, PutReplacingStopsAContainedTree) {
  auto old = platform::spawn(contained_sleeper());
  ASSERT_TRUE(old) << old.error().text;
  const long old_pid = old->id();
  slot_.put(std::move(*old));
  slot_.put(spawn_sleeper());
  EXPECT_TRUE(gone(old_pid)) << "a contained tree never outlives its handles";
  slot_.kill_backend();
}

TEST_F(SlotTest, LaunchRecords) {
  auto plan = contained_sleeper();
  auto launched = slot_.launch(plan);
  ASSERT_TRUE(launched) << launched.error().text;
  EXPECT_EQ(*launched, Launched::Recorded);
  EXPECT_EQ(slot_.state().kind, Kind::Running);
  EXPECT_NE(test::own_children(), std::vector<long>{});
  slot_.kill_backend();
  EXPECT_EQ(test::own_children(), std::vector<long>{});

  plan.program = "/nonexistent/python3";
  auto failed = slot_.launch(plan);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().text.empty());
  EXPECT_EQ(slot_.state().kind, Kind::Empty);
  // A failed creation is not left in flight: the close does not wait for it.
  slot_.close_and_kill();
  EXPECT_EQ(*slot_.launch(plan), Launched::Closed) << "nothing is created once closed";
}

// A server in the recorded tree, a grandchild of the slot's process: it writes
// its port to `file` and, unless `accepts` is false, takes every connection and
// keeps it open. The shell between them writes its pid to `file`.sh.
platform::LaunchPlan tree_server(const std::string& file, bool accepts) {
  platform::LaunchPlan plan;
  plan.program = "/bin/sh";
  // "; :" keeps the shell from exec'ing: the server is its child.
  plan.args = {"-c", "echo $$ > \"$1.sh\"; /usr/bin/python3 -c \"$0\" \"$1\" \"$2\"; :",
               "import os, socket, sys, time\n"
               "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)\n"
               "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
               "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
               "held = []\n"
               "while sys.argv[2] == 'accept': held.append(s.accept()[0])\n"
               "time.sleep(100)\n",
               file, accepts ? "accept" : "listen"};
  plan.contained = true;
  return plan;
}

std::uint16_t wait_for_port(const std::string& file) {
  (void)test::wait_for_file(file, 10s);
  return static_cast<std::uint16_t>(std::stoi("0" + test::read_file(file)));
}

// The slot answers for its own tree, and never for a process that has ended, an
// empty slot or a closed one.
TEST_F(SlotTest, ServerEndOfTheRecordedTree) {
  using platform::ServerEnd;
  enum class Then { Running, Ended, Emptied, Closed };
  using enum Then;
  const struct {
    const char* name;
    bool accepts;
    Then backend;
    ServerEnd expected;
  } cases[] = {
      {"accepted by the tree", true, Running, ServerEnd::Held},
      {"not accepted yet", false, Running, ServerEnd::Pending},
      {"the recorded process ended", true, Ended, ServerEnd::Foreign},
      {"nothing recorded", true, Emptied, ServerEnd::Foreign},
      {"closed", true, Closed, ServerEnd::Foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    BackendSlot slot;
    ASSERT_EQ(*slot.launch(tree_server(dir / "port", c.accepts)), Launched::Recorded);
    const auto port = wait_for_port(dir / "port");
    ASSERT_NE(port, 0);
    auto stream = platform::TcpStream::connect_loopback(port);
    ASSERT_TRUE(stream) << stream.error().text;
    const platform::LoopbackConnection connection{port, *stream->local_port()};
    // Accepted a moment after the connect: the tree's answer settles.
    ServerEnd seen = slot.server_end_of(connection);
    for (int i = 0; i < 200 && c.accepts && seen == ServerEnd::Pending; ++i) {
      std::this_thread::sleep_for(10ms);
      seen = slot.server_end_of(connection);
    }
    if (c.backend == Then::Ended) {
      ::kill(std::stol(test::read_file(dir / "port.sh")), SIGKILL); // its server lives on
      for (int i = 0; i < 500 && slot.state().kind == Kind::Running; ++i)
        std::this_thread::sleep_for(10ms);
    }
    if (c.backend == Then::Emptied)
      slot.kill_backend();
    if (c.backend == Then::Closed)
      slot.close_and_kill();
    if (c.backend != Then::Running)
      seen = slot.server_end_of(connection);
    EXPECT_EQ(seen, c.expected);
    slot.close_and_kill();
  }
}

// The close lands between the creation of the process and its record: it must
// return only once what the creation made has been stopped, since the program
// ends right after it.
BackendSlot* gap_slot = nullptr;
std::atomic<bool> in_gap{false};

TEST_F(SlotTest, CloseDuringALaunchWaitsAndStopsWhatItMade) {
  gap_slot = &slot_;
  testing::set_launch_gap_hook([] {
    in_gap = true;
    while (!gap_slot->closed())
      std::this_thread::sleep_for(1ms);
  });
  const auto plan = contained_sleeper();
  std::optional<Result<Launched>> launched;
  std::thread supervisor([&] { launched.emplace(slot_.launch(plan)); });
  while (!in_gap)
    std::this_thread::sleep_for(1ms);
  slot_.close_and_kill();
  EXPECT_EQ(test::own_children(), std::vector<long>{}) << "the exit finished before the launch";
  supervisor.join();
  testing::set_launch_gap_hook(nullptr);
  ASSERT_TRUE(launched && *launched);
  EXPECT_EQ(**launched, Launched::Closed);
  EXPECT_EQ(slot_.state().kind, Kind::Closed);
}

// The exit event on the UI thread against a supervisor-like thread that asks the
// slot between cycles and records new backends.
TEST_F(SlotTest, TwoThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> empty_seen{0};
  std::thread supervisor([&] {
    while (!stop) {
      const auto s = slot_.state();
      if (s.kind == Kind::Empty)
        ++empty_seen;
      if (s.kind == Kind::Closed)
        return;
      if (s.kind == Kind::Empty && !slot_.put(spawn_sleeper()))
        return;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(5ms);
    slot_.kill_backend();
  }
  slot_.close_and_kill();
  stop = true;
  supervisor.join();
  EXPECT_GT(empty_seen.load(), 1);
  EXPECT_EQ(slot_.state().kind, Kind::Closed);
}

} // namespace
} // namespace mx::backend
