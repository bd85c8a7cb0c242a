// Child processes on POSIX: what reaches the child, how bare names are found, and
// the exit check, termination and wait.
#include "backend/report.h"
#include "platform/fs.h"
#include "platform/linux/process_internal.h"
#include "platform/process.h"
#include "tests/support/env_override.h"
#include "tests/support/files.h"
#include "tests/support/linux/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace mx::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Runs `sh -c script sh args...` and waits for it.
ExitStatus run_sh(const std::string& script, std::vector<std::string> args = {},
                  LaunchPlan plan = {}) {
  // Only program and args are overwritten here. A caller's cwd, env, contained or discard_output
  // stays as set in the plan it passed.
  plan.program = "/bin/sh";
  // The trailing "sh" becomes $0, so the first element of args is $1 in the script.
  plan.args = {"-c", script, "sh"};
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  auto child = spawn(plan);
  EXPECT_TRUE(child) << child.error().text;
  // EXPECT_TRUE records the failure but does not return, so this stops before the missing child is
  // used. The value returned equals a clean exit, but the test has failed by then.
  if (!child)
    return {};
  auto status = child->wait();
  EXPECT_TRUE(status) << status.error().text;
  return status ? *status : ExitStatus{};
}

// Every case runs for an ordinary child and for a contained one, which its keeper
// starts: what reaches the child must not differ.
class Spawn : public ::testing::TestWithParam<bool> {
protected:
  LaunchPlan plan_base() const {
    LaunchPlan plan;
    plan.contained = GetParam();
    return plan;
  }
  ExitStatus sh(const std::string& script, std::vector<std::string> args = {}) {
    return run_sh(script, std::move(args), plan_base());
  }
  // Sets contained again from the parameter, so a plan built without plan_base() still runs as the
  // kind under test.
  ExitStatus sh(const std::string& script, std::vector<std::string> args, LaunchPlan plan) {
    plan.contained = GetParam();
    return run_sh(script, std::move(args), std::move(plan));
  }
};

// Bool() yields false and true, so each TEST_P below runs twice, with names ending in "/ordinary"
// and "/contained".
INSTANTIATE_TEST_SUITE_P(Kinds, Spawn, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "contained" : "ordinary");
});

TEST_P(Spawn, ArgumentsArriveUnchanged) {
  TempDir dir;
  // Each value would change if a shell or a joined command line came between: a space splits, an
  // empty string vanishes, quotes and backslashes are eaten, $HOME and * expand, and the last one
  // is multi-byte.
  const std::vector<std::string> args = {"a b", "", "q\"x", "back\\slash", "$HOME", "*", "后台"};
  std::vector<std::string> all = {dir / "out"};
  all.insert(all.end(), args.begin(), args.end());
  // The first argument is the output file and is shifted away; the loop prints the rest one per
  // line. The brackets make the empty argument visible, as a line "[]".
  EXPECT_EQ(sh(R"(out=$1; shift; for a; do printf '[%s]\n' "$a"; done > "$out")", all),
            ExitStatus{});
  std::string expected;
  for (const auto& a : args)
    expected += "[" + a + "]\n";
  EXPECT_EQ(read_file(dir / "out"), expected);
}

TEST_P(Spawn, WorkingDirectory) {
  TempDir dir, other;
  LaunchPlan plan = plan_base();
  plan.cwd = dir.path();
  // The result goes to an absolute path in a second folder, so it is found even if the child
  // starts in the wrong one. pwd -P resolves symbolic links, which is why the expected path is
  // made canonical too.
  sh(R"(pwd -P > "$1")", {other / "out"}, plan);
  EXPECT_EQ(read_file(other / "out"), std::filesystem::canonical(dir.path()).string() + "\n");
}

// The program exists, so the error can only come from the folder. It has to come back from spawn()
// itself, also when the keeper is the one that starts the child.
TEST_P(Spawn, MissingWorkingDirectoryFails) {
  LaunchPlan plan = plan_base();
  plan.program = "/bin/true";
  plan.cwd = "/nonexistent/folder";
  auto child = spawn(plan);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
}

TEST_P(Spawn, EnvironmentAdditionsReplaceTheSameName) {
  TempDir dir;
  ::setenv("MX_TEST_REPLACED", "old", 1);
  ::setenv("MX_TEST_KEPT", "kept", 1);
  ::setenv("mx_test_case", "lower", 1);
  LaunchPlan plan = plan_base();
  // Three rules in one list: a name already set is replaced, a value may itself contain "=", and
  // names are case-sensitive, so MX_TEST_CASE is added beside the inherited mx_test_case.
  plan.env = {{"MX_TEST_REPLACED", "new"}, {"MX_TEST_ADDED", "a=b"}, {"MX_TEST_CASE", "upper"}};
  sh(R"(env | grep -i '^mx_test_' | sort > "$1")", {dir / "out"}, plan);
  EXPECT_EQ(read_file(dir / "out"), "MX_TEST_ADDED=a=b\n"
                                    "MX_TEST_CASE=upper\n"
                                    "MX_TEST_KEPT=kept\n"
                                    "MX_TEST_REPLACED=new\n"
                                    "mx_test_case=lower\n");
}

TEST_P(Spawn, ChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  TempDir dir;
  // An ignored signal stays ignored across fork and exec, and so does the mask of blocked signals
  // set below. Without a reset in between, the child would inherit both.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN); // what the UI toolkit does
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  sh(R"(exec grep -E '^Sig(Ign|Blk)' /proc/self/status > "$1")", {dir / "out"});
  // Mask and handler are put back before anything is checked, so later tests in this process start
  // from the old state.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, old_pipe);

  std::istringstream in(read_file(dir / "out"));
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    // A line looks like "SigBlk:" followed by a hexadecimal mask, in which signal n is bit n - 1.
    // stoull skips the tab after the colon.
    const auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if (line.rfind("SigBlk", 0) == 0) {
      EXPECT_EQ(mask, 0u) << line;
    } else {
      // SIGPIPE is 13, so this tests bit 12, or 0x1000. Other ignored signals are let through,
      // since the test's own starter may have set them.
      EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    }
    ++seen;
  }
  // Without this count an empty output file would pass, as the loop would check nothing.
  EXPECT_EQ(seen, 2);
}

TEST_P(Spawn, NoDescriptorLeaksIntoTheChild) {
  // Descriptors without close-on-exec, as another thread might have left them;
  // high ones taken where free (dup2 would close another thread's).
  int fds[4];
  ASSERT_EQ(::pipe(fds), 0);
  // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec off on the copy. The
  // second call gets a higher number because the first is still open.
  fds[2] = ::fcntl(fds[0], F_DUPFD, 50);
  fds[3] = ::fcntl(fds[1], F_DUPFD, 50);
  ASSERT_GE(fds[2], 50);
  ASSERT_GE(fds[3], 50);
  std::string numbers;
  for (int fd : fds)
    numbers += std::to_string(fd) + " ";
  // The shell looks itself up in /proc and exits with the first listed descriptor it finds open,
  // or 0 for none. With 50 leaked, the status is code 50, which the message below prints.
  const auto status =
      sh("for fd in " + numbers + "; do [ -e /proc/$$/fd/$fd ] && exit $fd; done; exit 0");
  for (int fd : fds)
    ::close(fd);
  EXPECT_EQ(status, ExitStatus{}) << "descriptor " << status.value << " reached the child";
}

TEST_P(Spawn, DiscardOutputSilencesBothStreams) {
  LaunchPlan plan = plan_base();
  plan.discard_output = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The capture redirects descriptors 1 and 2 of this process, so whatever a child writes to
  // inherited streams would show up in it.
  sh("echo out; echo err >&2", {}, plan);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStdout();
  // The counterpart: without discard_output the same capture does see the child's text, so the
  // empty strings above mean something.
  sh("echo out");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out\n") << "inherited otherwise";
}

// The backend's output pipe: both streams in the order written, nothing read
// from the launcher's terminal, and the pipe's end once the child (and the
// keeper of a contained one) has gone.
TEST(SpawnOutput, PipeTakesBothStreamsAndEndsWithTheChild) {
  for (bool contained : {false, true}) {
    SCOPED_TRACE(contained ? "contained" : "plain");
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe) << pipe.error().text;
    LaunchPlan plan;
    // The plan only points at the write end, so the pipe has to outlive the spawn() call.
    plan.output = &pipe->write;
    plan.contained = contained;
    ::testing::internal::CaptureStderr();
    auto child = [&] {
      plan.program = "/bin/sh";
      plan.args = {"-c", "echo one; echo two >&2; echo three; read line && echo \"stdin: $line\""};
      return spawn(plan);
    }();
    ASSERT_TRUE(child) << child.error().text;
    // This process's own copy of the write end must go before reading: a pipe reports its end only
    // when no writer is left, and the loop below would otherwise wait forever.
    pipe->write.close();
    std::string got;
    char buf[256];
    for (;;) {
      auto n = read_pipe(pipe->read, buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().text;
      if (*n == 0)
        break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "one\ntwo\nthree\n");
    // At end of input, read fails with 1, the echo after && is skipped, and that 1 becomes the
    // shell's exit code. A child that got the terminal's stdin would wait here instead.
    EXPECT_EQ(*child->wait(), ExitStatus(ExitStatus::Kind::Code, 1)) << "stdin at its end at once";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A program given with a folder is not searched for, so the error is the system's own and not the
// "program not found" of a bare name.
TEST_P(Spawn, MissingProgramWithAFolder) {
  LaunchPlan plan = plan_base();
  plan.program = "/nonexistent/python3";
  auto child = spawn(plan);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
}

TEST_P(Spawn, BareNameFromPath) {
  TempDir bin, out;
  write_file(bin / "mx-fake-tool", "#!/bin/sh\necho \"$1\" > \"$2\"\n", true);
  // The first entry does not exist, so the search has to go on to the second.
  test::EnvOverride path("PATH", "/nonexistent:" + bin.path());
  LaunchPlan plan = plan_base();
  plan.program = "mx-fake-tool";
  plan.args = {"hello", out / "out"};
  auto child = spawn(plan);
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_EQ(*child->wait(), ExitStatus{});
  EXPECT_EQ(read_file(out / "out"), "hello\n");
}

TEST_P(Spawn, BareNameIsNeverTakenFromTheCurrentFolder) {
  TempDir here;
  write_file(here / "mx-fake-tool", "#!/bin/sh\nexit 0\n", true);
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  // An empty PATH entry traditionally means the current folder, and "." and "bin" are relative to
  // it. The tool does lie in the current folder, so a search that honoured the first two would
  // find it.
  test::EnvOverride path("PATH", ":.:bin");
  LaunchPlan plan = plan_base();
  plan.program = "mx-fake-tool";
  auto child = spawn(plan);
  // Restored before the assertions, because a failed ASSERT returns at once and would leave later
  // tests in a folder that is being deleted.
  std::filesystem::current_path(old_cwd);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "program not found");
}

// The keeper is found beside the running program only, and refuses to run when
// started by anyone but a launcher.
TEST(Keeper, FoundBesideTheProgramOnlyAndRefusesAStartByHand) {
  TempDir empty;
  const auto missing = linux_os::keeper_program(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "marlowix-keeper not found beside the launcher");
  EXPECT_FALSE(linux_os::keeper_program(""));

  const auto here = executable_path();
  ASSERT_TRUE(here);
  const auto keeper = linux_os::keeper_program(parent_path(*here));
  ASSERT_TRUE(keeper) << keeper.error().text;
  // No arguments at all, then two protocol numbers with a complete command. Starting the keeper
  // succeeds as for an ordinary program; the refusal shows only as exit code 2.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--protocol=1", "/bin/true", "true"}, {"--protocol=0", "/bin/true", "true"}}) {
    LaunchPlan plan;
    plan.program = *keeper;
    plan.args = args;
    plan.discard_output = true;
    auto started = spawn(plan);
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(*started->wait(), (ExitStatus{ExitStatus::Kind::Code, 2})) << args.size();
  }
}

TEST(ProgramSearch, ExecutableFolderThenPathInOrder) {
  TempDir exe, a, b, c;
  write_file(exe / "tool", "#!/bin/sh\n", true);
  write_file(a / "tool", "not executable");
  write_file(b / "tool", "#!/bin/sh\n", true);
  write_file(c / "tool", "#!/bin/sh\n", true);
  // Folders normally carry execute permission, so a check of that permission alone would take this
  // one for a program.
  std::filesystem::create_directory(a / "dir-tool");
  // Searching for "tool" passes a (not executable), the empty entry and "relative", and ends at b;
  // c holds one too but comes later.
  const auto path = a.path() + "::relative:" + b.path() + ":" + c.path();
  using linux_os::search_program;
  const struct {
    const char* name;
    std::string exe_dir, program, path_var;
    std::optional<std::string> found;
  } cases[] = {
      {"executable folder first", exe.path(), "tool", path, exe / "tool"},
      {"then PATH, skipping a file that cannot run", "", "tool", path, b / "tool"},
      {"later entry", "", "tool", c.path() + ":" + b.path(), c / "tool"},
      {"a folder is no program", "", "dir-tool", path, std::nullopt},
      {"nothing appended", "", "too", path, std::nullopt},
      {"empty PATH", "", "tool", "", std::nullopt},
      {"empty and relative entries skipped", "", "tool", ":.:" + a.path(), std::nullopt},
  };
  for (const auto& t : cases)
    EXPECT_EQ(search_program(t.program, t.exe_dir, t.path_var), t.found) << t.name;
}

TEST(Process, ExitCodeAndSignalDeath) {
  for (bool contained : {false, true}) {
    SCOPED_TRACE(contained ? "contained" : "ordinary");
    LaunchPlan plan;
    plan.contained = contained;
    EXPECT_EQ(run_sh("exit 42", {}, plan), (ExitStatus{ExitStatus::Kind::Code, 42}));
    // $$ is the shell itself, so it dies of the signal. The status must say Signal 11, not the
    // code 139 that a shell reports for such a child, also when a keeper passes it on.
    const auto segv = run_sh("kill -SEGV $$", {}, plan);
    EXPECT_EQ(segv, (ExitStatus{ExitStatus::Kind::Signal, SIGSEGV}));
    EXPECT_EQ(backend::exit_status_text(segv), "signal: 11 (SIGSEGV)");
  }
}

TEST(Process, SignalNamesMatchTheSystem) {
  for (int sig = 1; sig < 32; ++sig) {
    if (sig == SIGIO)
      continue; // glibc calls it POLL; SIGIO is the shell's name
    // glibc returns the name without its prefix, such as "SEGV", so "SIG" is added in the expected
    // text.
    const char* abbrev = sigabbrev_np(sig);
    ASSERT_NE(abbrev, nullptr) << sig;
    EXPECT_EQ(
        backend::exit_status_text({ExitStatus::Kind::Signal, static_cast<std::uint32_t>(sig)}),
        "signal: " + std::to_string(sig) + " (SIG" + abbrev + ")");
  }
}

TEST(Process, TryWaitTerminateWait) {
  for (bool contained : {false, true}) {
    SCOPED_TRACE(contained ? "contained" : "ordinary");
    LaunchPlan plan;
    plan.program = "/bin/sleep";
    plan.args = {"100"};
    plan.contained = contained;
    auto child = spawn(plan);
    ASSERT_TRUE(child) << child.error().text;
    const long pid = child->id();
    EXPECT_GT(pid, 0);
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    // Two layers: the outer result says the check worked, the empty optional inside says the child
    // is still running.
    EXPECT_FALSE(running->has_value());

    EXPECT_TRUE(child->terminate());
    const ExitStatus killed{ExitStatus::Kind::Signal, SIGKILL};
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, killed);
    // A zombie would still have a parent, so 0 shows that wait() really collected the child.
    EXPECT_EQ(test::parent_of(pid), 0) << "reaped";

    // The ended child's status stays known, and ending it again is no error.
    auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<ExitStatus>(killed));
    EXPECT_TRUE(child->terminate());
    EXPECT_EQ(*child->wait(), killed);
  }
  // Checked after the loop, when both handles are gone.
  EXPECT_EQ(test::own_children(), std::vector<long>{}) << "the keeper is gone too";
}

TEST(Process, TerminateAfterTheChildEndedByItself) {
  auto child = test::spawn_sh("exit 3");
  ASSERT_TRUE(child.valid());
  // Ended but not reaped yet: a zombie.
  const auto stat = "/proc/" + std::to_string(child.id()) + "/stat";
  // The state letter follows the name in parentheses, as in "123 (sh) Z". Reading it does not reap
  // the child, so the zombie stays until wait() below.
  while (read_file(stat).find(") Z") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Ending a child that has already exited counts as success and must not replace its status:
  // wait() still gives code 3, not SIGKILL.
  EXPECT_TRUE(child.terminate());
  EXPECT_EQ(*child.wait(), (ExitStatus{ExitStatus::Kind::Code, 3}));
}

TEST(Process, MovedFromProcessHoldsNothing) {
  auto child = test::spawn_sh("exit 0");
  ASSERT_TRUE(child.valid());
  Process owner = std::move(child);
  // Reading the moved-from handle is intended: it must give up the child, so that only one handle
  // ever waits for it or ends it.
  EXPECT_FALSE(child.valid());
  EXPECT_TRUE(owner.valid());
  EXPECT_EQ(*owner.wait(), ExitStatus{});
}

} // namespace
} // namespace mx::platform
