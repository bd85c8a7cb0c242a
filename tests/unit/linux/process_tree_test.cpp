// Contained children: the whole tree stops with terminate(), with the handle's
// end, and with the death of the process that started it, whatever shape the
// tree has.
#include "platform/process.h"
#include "tests/support/files.h"
#include "tests/support/linux/open_file_limit.h"
#include "tests/support/linux/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mx::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Running, or at least not yet a zombie.
bool running(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<long> read_pids(const std::string& file) {
  std::vector<long> pids;
  std::istringstream in(test::read_file(file));
  for (long pid; in >> pid;)
    pids.push_back(pid);
  return pids;
}

// Waits until `file` lists `count` pids.
std::vector<long> wait_for_pids(const std::string& file, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    auto pids = read_pids(file);
    if (pids.size() >= count)
      return pids;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the tree never wrote " << count << " pids to " << file;
  return read_pids(file);
}

// The pids among `pids` still running once the tree had a fair while to end.
std::vector<long> survivors(const std::vector<long>& pids) {
  std::vector<long> left;
  for (int i = 0; i < 500; ++i) {
    left.clear();
    for (long pid : pids)
      if (running(pid))
        left.push_back(pid);
    if (left.empty())
      break;
    std::this_thread::sleep_for(10ms);
  }
  return left;
}

LaunchPlan tree_plan(const std::string& script, const std::string& pid_file) {
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.args = {"-c", script, "sh", pid_file};
  plan.contained = true;
  return plan;
}

struct Shape {
  const char* name;
  const char* script; // $1: the file that collects the pids of the descendants
  std::size_t descendants;
  int keeper_signal = 0; // sent to the keeper from outside once the tree is up
};

void PrintTo(const Shape& shape, std::ostream* os) {
  *os << shape.name;
}

// Scripts that more than one shape runs.
constexpr const char* kWorker = R"(sleep 100 & echo $! >>"$1"; exec sleep 100)";
constexpr const char* kSetsidHelper =
    R"(setsid sh -c 'echo $$ >>"$1"; exec sleep 100' sh "$1" & exec sleep 100)";
constexpr const char* kDaemon = R"(/usr/bin/python3 -c 'import os, sys, time
if os.fork(): os._exit(0)
os.setsid()
if os.fork(): os._exit(0)
open(sys.argv[1], "a").write(f"{os.getpid()}\n")
time.sleep(100)' "$1"; exec sleep 100)";

const Shape kShapes[] = {
    {"worker", kWorker, 1},
    {"double_fork", R"(sh -c 'sleep 100 & echo $! >>"$1"' sh "$1"; exit 0)", 1},
    {"nested_workers",
     R"(sh -c 'sleep 100 & echo $! >>"$1"; wait' sh "$1" & echo $! >>"$1"; exec sleep 100)", 2},
    {"leader_ignores_term", R"(trap '' TERM HUP INT; sleep 100 & echo $! >>"$1"; wait)", 1},
    // Helpers that leave the child's process group or session.
    {"setsid_helper", kSetsidHelper, 1},
    {"setpgid_helper", R"(/usr/bin/python3 -c 'import os, sys, time
os.setpgid(0, 0)
open(sys.argv[1], "a").write(f"{os.getpid()}\n")
time.sleep(100)' "$1" & exec sleep 100)",
     1},
    {"double_forking_daemon", kDaemon, 1},
    // "Stop my helpers": a SIGTERM to the child's own group, which it and its
    // worker ignore. It must not reach whatever holds the lifeline.
    {"terms_own_group",
     R"(trap '' TERM; sleep 100 & w=$!; kill -TERM 0; echo $w >>"$1"; exec sleep 100)", 1},
    // A keeper killed from outside takes the child along, and its Process stops
    // the child's group; what had left the group is out of reach then.
    {"keeper_killed", kWorker, 1, SIGKILL},
    {"keeper_terminated", kWorker, 1, SIGTERM},
};

class ContainedTree : public ::testing::TestWithParam<Shape> {
protected:
  void TearDown() override { EXPECT_EQ(test::own_children(), std::vector<long>{}); }
};

TEST_P(ContainedTree, TerminateStopsEveryProcess) {
  TempDir dir;
  auto child = spawn(tree_plan(GetParam().script, dir / "pids"));
  ASSERT_TRUE(child) << child.error().text;
  auto pids = wait_for_pids(dir / "pids", GetParam().descendants);
  pids.push_back(child->id());
  if (GetParam().keeper_signal)
    ::kill(static_cast<pid_t>(child->tree_root()), GetParam().keeper_signal);
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(survivors(pids), std::vector<long>{});
}

TEST_P(ContainedTree, DroppingTheHandleStopsEveryProcess) {
  TempDir dir;
  std::vector<long> pids;
  {
    auto child = spawn(tree_plan(GetParam().script, dir / "pids"));
    ASSERT_TRUE(child) << child.error().text;
    pids = wait_for_pids(dir / "pids", GetParam().descendants);
    pids.push_back(child->id());
    if (GetParam().keeper_signal)
      ::kill(static_cast<pid_t>(child->tree_root()), GetParam().keeper_signal);
  }
  EXPECT_EQ(survivors(pids), std::vector<long>{});
}

// The starter is a forked copy of this test that is killed with SIGKILL: it
// runs no code at its end, so only the tree's lifeline can stop the tree.
TEST_P(ContainedTree, StarterKilledStopsEveryProcess) {
  TempDir dir;
  const auto plan = tree_plan(GetParam().script, dir / "pids");
  const auto leader_file = dir / "leader";
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto child = spawn(plan);
    if (!child)
      ::_exit(1);
    std::ofstream(leader_file) << child->id() << " " << child->tree_root() << "\n";
    // Looks at its child now and then, as the launcher's supervisor does.
    for (;;) {
      (void)child->try_wait();
      std::this_thread::sleep_for(10ms);
    }
  }
  auto pids = wait_for_pids(dir / "pids", GetParam().descendants);
  const auto leader = wait_for_pids(leader_file, 2);
  pids.push_back(leader.at(0));
  if (GetParam().keeper_signal) {
    // Nothing is left even before the starter ends: a keeper that is asked to
    // end stops the tree, and the starter's next look stops what a killed one
    // left.
    ::kill(static_cast<pid_t>(leader.at(1)), GetParam().keeper_signal);
    EXPECT_EQ(survivors(pids), std::vector<long>{}) << "before the starter's end";
  }
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  EXPECT_EQ(survivors(pids), std::vector<long>{});
}

INSTANTIATE_TEST_SUITE_P(Shapes, ContainedTree, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContainedChild, ExitStatusIsTheLeadersAndNothingIsLeftAfterwards) {
  {
    auto child = spawn(tree_plan("exit 3", "unused"));
    ASSERT_TRUE(child) << child.error().text;
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Code, 3}));
    auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<ExitStatus>(ExitStatus{ExitStatus::Kind::Code, 3}));
  }
  // The keeper went with the handle.
  EXPECT_EQ(test::own_children(), std::vector<long>{});
}

TEST(ContainedChild, KilledLeaderReportsSigkill) {
  auto child = spawn(tree_plan("exec sleep 100", "unused"));
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->terminate());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
  EXPECT_EQ(test::own_children(), std::vector<long>{}) << "the keeper is reaped with the leader";
}

// Takes every free descriptor number below the highest one in use, so the next
// descriptor opened is numbered `next`. Only descriptors it opened itself are
// closed: another thread's are never touched. The copies are the caller's to close.
std::vector<int> fill_descriptor_holes(int& next) {
  int highest = 2;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  std::vector<int> holes;
  next = highest + 1;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    if (fd > highest) {
      // Past the holes (the listing's own descriptor was one of them).
      ::close(fd);
      next = fd;
      break;
    }
    holes.push_back(fd);
  }
  return holes;
}

// Short of descriptors at each step of a start in turn: the start fails and leaves
// nothing, or it holds the whole tree (its keeper killed from outside takes the
// child, and the wait stops the helper in the child's group).
TEST(ContainedStart, ShortOfDescriptorsItFailsCleanlyOrHoldsTheTree) {
  int failed = 0, started = 0;
  for (int spare = 0; spare <= 12; ++spare) {
    SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
    TempDir dir;
    std::optional<Result<Process>> child;
    {
      int next = 0;
      const auto holes = fill_descriptor_holes(next);
      {
        test::OpenFileLimit limit(static_cast<rlim_t>(next + spare));
        ASSERT_TRUE(limit.ok());
        // The child inherits the lowered limit; the shell needs its own back to
        // redirect (dash saves a descriptor at 10 or above).
        child.emplace(spawn(tree_plan(std::string("ulimit -S -n 256; ") + kWorker, dir / "pids")));
      }
      for (int fd : holes)
        ::close(fd);
    }
    if (!*child) {
      ++failed;
      EXPECT_EQ(test::own_children(), std::vector<long>{});
      EXPECT_EQ(survivors(read_pids(dir / "pids")), std::vector<long>{});
      continue;
    }
    ++started;
    Process& process = **child;
    auto pids = wait_for_pids(dir / "pids", 1);
    pids.push_back(process.id());
    ::kill(static_cast<pid_t>(process.tree_root()), SIGKILL);
    const auto status = process.wait();
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signal, SIGKILL}));
    EXPECT_EQ(survivors(pids), std::vector<long>{});
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(started, 0);
  EXPECT_EQ(test::own_children(), std::vector<long>{});
}

// The process list shows who keeps the backend: a keeper of our own that is its
// parent and sits outside the group the backend may signal.
TEST(ContainedChild, KeeperIsTheParentOutsideTheChildsGroup) {
  auto child = spawn(tree_plan("exec sleep 100", "unused"));
  ASSERT_TRUE(child) << child.error().text;
  const long keeper = child->tree_root();
  EXPECT_EQ(test::parent_of(child->id()), keeper);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(child->id())), child->id()) << "a group of its own";
  EXPECT_EQ(::getpgid(static_cast<pid_t>(keeper)), keeper);
  EXPECT_NE(::getpgrp(), keeper);
  EXPECT_EQ(test::read_file("/proc/" + std::to_string(keeper) + "/comm"), "marlowix-keeper\n");
  const auto cmdline = test::read_file("/proc/" + std::to_string(keeper) + "/cmdline");
  EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), "marlowix-keeper");
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
}

// An ordinary child's helpers are its own business: the opener's browser must
// outlive the launcher.
TEST(OrdinaryChild, TerminateStopsOnlyTheChild) {
  TempDir dir;
  LaunchPlan plan = tree_plan(kWorker, dir / "pids");
  plan.contained = false;
  auto child = spawn(plan);
  ASSERT_TRUE(child) << child.error().text;
  const auto worker = wait_for_pids(dir / "pids", 1).at(0);
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(running(worker));
  ::kill(static_cast<pid_t>(worker), SIGKILL);
}

} // namespace
} // namespace mx::platform
