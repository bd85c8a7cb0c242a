// The backend slot with real processes, from one and from two threads.
#include "backend/slot.h"
#include "tests/support/posix/processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mx::backend {
namespace {

using namespace std::chrono_literals;
using Kind = SlotStatus::Kind;

using test::spawn_sh;

// Drives BackendSlot through its states with real child processes: Empty, Running, Ended and
// Closed. Children enter through put and leave through kill_backend or close_and_kill, and each
// test notes the pid before moving the process in, so it can check afterwards that the child is
// gone. The sleeper uses exec so that this pid is the sleep itself and no shell is left between.
platform::Process spawn_sleeper() {
  return spawn_sh("exec sleep 100");
}

// A zombie still has a parent, so this turns true only once the child has been reaped, not merely
// killed.
bool gone(long pid) {
  return test::parent_of(pid) == 0;
}

class SlotTest : public ::testing::Test {
protected:
  // Runs before slot_ is destroyed, so a test must empty the slot itself; a child left in it, even
  // as a zombie, fails here.
  void TearDown() override { EXPECT_EQ(test::own_children(), std::vector<long>{}); }
  BackendSlot slot_;
};

TEST_F(SlotTest, EmptySlot) {
  EXPECT_EQ(slot_.has_exited().kind, Kind::Empty);
  slot_.kill_backend();
  EXPECT_EQ(slot_.has_exited().kind, Kind::Empty);
  EXPECT_FALSE(slot_.closed());
}

TEST_F(SlotTest, KillBackendTwice) {
  auto p = spawn_sleeper();
  const long pid = p.id();
  EXPECT_TRUE(slot_.put(std::move(p)));
  EXPECT_EQ(slot_.has_exited().kind, Kind::Running);
  slot_.kill_backend();
  EXPECT_TRUE(gone(pid)) << "killed and reaped";
  EXPECT_EQ(slot_.has_exited().kind, Kind::Empty);
  slot_.kill_backend();
  EXPECT_EQ(slot_.has_exited().kind, Kind::Empty);
}

TEST_F(SlotTest, BackendThatAlreadyExited) {
  auto p = spawn_sh("exit 5");
  const long pid = p.id();
  slot_.put(std::move(p));
  SlotStatus status;
  // Polls for up to 5 s (500 times 10 ms) and stops at the first answer other than Running.
  for (int i = 0; i < 500 && (status = slot_.has_exited()).kind == Kind::Running; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(status.kind, Kind::Ended);
  EXPECT_EQ(status.status, (platform::ExitStatus{platform::ExitStatus::Kind::Code, 5}));
  // Still recorded, and asked again it answers the same.
  status = slot_.has_exited();
  EXPECT_EQ(status.kind, Kind::Ended);
  EXPECT_EQ(status.status.value, 5u);
  slot_.kill_backend();
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(slot_.has_exited().kind, Kind::Empty);
}

TEST_F(SlotTest, ClosedSlotKillsWhatIsPutIntoIt) {
  auto first = spawn_sleeper();
  const long first_pid = first.id();
  slot_.put(std::move(first));
  slot_.close_and_kill();
  EXPECT_TRUE(gone(first_pid));
  EXPECT_TRUE(slot_.closed());
  EXPECT_EQ(slot_.has_exited().kind, Kind::Closed);

  auto late = spawn_sleeper();
  const long late_pid = late.id();
  // A closed slot refuses the process but still takes charge of it: put kills and reaps it before
  // returning false.
  EXPECT_FALSE(slot_.put(std::move(late)));
  EXPECT_TRUE(gone(late_pid)) << "a backend created after the exit event must not outlive it";
  EXPECT_EQ(slot_.has_exited().kind, Kind::Closed);
  slot_.kill_backend();
  slot_.close_and_kill();
}

// The exit event on the UI thread against a supervisor-like thread that asks the
// slot between cycles and records new backends.
TEST_F(SlotTest, TwoThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> empty_seen{0};
  std::thread supervisor([&] {
    while (!stop) {
      const auto s = slot_.has_exited();
      if (s.kind == Kind::Empty)
        ++empty_seen;
      if (s.kind == Kind::Closed)
        return;
      // The slot may close between has_exited and put; put then kills the new sleeper and the
      // thread ends.
      if (s.kind == Kind::Empty && !slot_.put(spawn_sleeper()))
        return;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(5ms);
    slot_.kill_backend();
  }
  // Closing comes before stop: a supervisor already past its loop check may still call put, and
  // the closed slot disposes of that child.
  slot_.close_and_kill();
  stop = true;
  supervisor.join();
  // The first Empty is the slot's initial state, so a second one shows that the thread saw a kill
  // and went on.
  EXPECT_GT(empty_seen.load(), 1);
  EXPECT_EQ(slot_.has_exited().kind, Kind::Closed);
}

} // namespace
} // namespace mx::backend
