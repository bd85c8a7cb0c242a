// Process creation, program search, exit checks and termination, against the
// stand-in child from tests/wine.
#include "platform/process.h"
#include "tests/support/children.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace mx;
using namespace mx::test;
using platform::ExitStatus;
using platform::LaunchPlan;

// The child writes its report into dir, so a test that starts several children needs a fresh
// folder or must delete the report between runs. Tests add further settings to env before the
// start.
LaunchPlan child_plan(const TempDir& dir, std::vector<std::string> args = {}) {
  LaunchPlan plan;
  plan.program = child_exe();
  plan.args = std::move(args);
  plan.env = {{"MX_CHILD_REPORT", dir / "report.bin"}};
  return plan;
}

// The stand-in child with one setting more, started.
platform::Process spawn_child(const TempDir& dir, platform::EnvVar setting) {
  auto plan = child_plan(dir);
  plan.env.push_back(std::move(setting));
  // Callers check valid() on the result before they use the process.
  return spawn_or_fail(plan);
}

// Expects exactly one started child. With no record it returns an empty one, so the test fails on
// its expectations instead of reading the front of an empty list.
ChildRecord only_record(const TempDir& dir) {
  auto records = read_child_report(dir / "report.bin");
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? ChildRecord{} : records.front();
}

TEST(WindowsSpawn, ChildSeesEveryArgumentExactly) {
  TempDir dir;
  // Windows hands a child one command line, so each argument must survive being quoted and split
  // again. The hard cases are the empty argument, quotes, and backslashes before a quote: "with
  // space\" needs quotes around it, and its last backslash must then be doubled or it would escape
  // the closing quote. "%PATH%" and "^&|<>" would come out changed if a shell took part.
  const std::vector<std::string> args = {"-m",
                                         "uvicorn",
                                         "",
                                         "two words",
                                         "tab\there",
                                         "say \"hi\"",
                                         "\"",
                                         "trailing\\",
                                         "with space\\",
                                         "C:\\Program Files\\x\\",
                                         "back\\\"quote",
                                         "back\\\\\"quote two",
                                         "中文 参数",
                                         "emoji \xF0\x9F\x98\x80",
                                         "%PATH%",
                                         "^&|<>",
                                         "8000"};
  EXPECT_EQ(run_to_end(child_plan(dir, args)), 0u);
  const auto rec = only_record(dir);
  // The child also reports its program name as the first argument, so the 17 arguments give 18
  // entries. This must hold before the range from begin() + 1 is compared.
  ASSERT_EQ(rec.args.size(), args.size() + 1);
  EXPECT_TRUE(same_path(rec.args[0], child_exe())) << rec.args[0];
  EXPECT_EQ(std::vector<std::string>(rec.args.begin() + 1, rec.args.end()), args);
}

TEST(WindowsSpawn, EnvironmentAdditionsReplaceNamesIgnoringCase) {
  TempDir dir;
  // Both variables are set in this process, where the child inherits them. The first is then
  // overridden by a name that differs only in case, the second is left alone.
  SetEnvironmentVariableW(L"MxCase_Var", L"old");
  SetEnvironmentVariableW(L"MX_INHERITED", L"kept");
  auto plan = child_plan(dir);
  plan.env.push_back({"MXCASE_VAR", "new"});
  plan.env.push_back({"MX_UNICODE", "值 ü"});
  plan.env.push_back({"MX_CHILD_SHOW", "mxcase_var;MX_INHERITED;MX_UNICODE"});
  EXPECT_EQ(run_to_end(plan), 0u);
  const auto rec = only_record(dir);
  EXPECT_EQ(rec.get("env:mxcase_var"), "new");
  // Looking up the value would not reveal a duplicate, so the child also counts the entries whose
  // name matches. Both spellings in the block would give 2.
  EXPECT_EQ(rec.get("count:mxcase_var"), "1");
  EXPECT_EQ(rec.get("env:MX_INHERITED"), "kept");
  EXPECT_EQ(rec.get("env:MX_UNICODE"), "值 ü");
}

TEST(WindowsSpawn, WorkingDirectoryIsPassed) {
  TempDir dir;
  // The space in the name shows that the folder is passed on whole.
  make_dirs(dir / "work dir");
  auto plan = child_plan(dir);
  plan.cwd = dir / "work dir";
  EXPECT_EQ(run_to_end(plan), 0u);
  EXPECT_TRUE(same_path(only_record(dir).get("cwd"), dir / "work dir"));
}

TEST(WindowsSpawn, StandardStreamsAreInheritedOrDiscarded) {
  // What our own output is depends on how the tests were started: a console, a pipe or a file. So
  // the child's handle is compared with ours rather than with a fixed type.
  const DWORD own = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
  {
    TempDir dir;
    EXPECT_EQ(run_to_end(child_plan(dir)), 0u);
    const auto rec = only_record(dir);
    EXPECT_EQ(rec.get("stdout_type"), std::to_string(own));
  }
  {
    TempDir dir;
    auto plan = child_plan(dir);
    plan.discard_output = true;
    EXPECT_EQ(run_to_end(plan), 0u);
    const auto rec = only_record(dir);
    // The null device is a character device.
    EXPECT_EQ(rec.get("stdout_type"), std::to_string(FILE_TYPE_CHAR));
    EXPECT_EQ(rec.get("stderr_type"), std::to_string(FILE_TYPE_CHAR));
  }
}

// The backend's output pipe: both streams in the order written, the null
// device for input, and the pipe's end once the child (and its job) is gone.
TEST(WindowsSpawn, OutputPipeTakesBothStreamsAndEndsWithTheChild) {
  for (bool contained : {false, true}) {
    SCOPED_TRACE(contained ? "contained" : "plain");
    TempDir dir;
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe) << pipe.error().text;
    auto plan = child_plan(dir);
    plan.env.push_back({"MX_CHILD_SAY", "hello"});
    // The plan only points at the write end, so the pipe object must stay alive until spawn
    // returns.
    plan.output = &pipe->write;
    plan.contained = contained;
    auto child = platform::spawn(plan);
    ASSERT_TRUE(child) << child.error().text;
    // Our copy of the write end must be closed before reading. A pipe ends only when its last
    // write handle is closed, so the loop below would otherwise wait forever after the child's
    // exit.
    pipe->write.close();
    std::string got;
    char buf[256];
    for (;;) {
      auto n = platform::read_pipe(pipe->read, buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().text;
      // Zero bytes mark the end of the pipe, not a pause in the output.
      if (*n == 0)
        break;
      // One read may return part of a line or both lines at once, so the pieces are joined and
      // only the whole text is compared.
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "out:hello\nerr:hello\n");
    // The wait comes after the pipe is drained: a child that fills the pipe blocks until someone
    // reads, and waiting first could then hang.
    EXPECT_EQ(child->wait()->value, 0u);
    const auto rec = only_record(dir);
    EXPECT_EQ(rec.get("stdin_type"), std::to_string(FILE_TYPE_CHAR)) << "the null device";
    EXPECT_EQ(rec.get("stdout_type"), std::to_string(FILE_TYPE_PIPE));
    EXPECT_EQ(rec.get("stderr_type"), std::to_string(FILE_TYPE_PIPE));
  }
}

TEST(WindowsSpawn, ChildInheritsOnlyItsStandardHandles) {
  // Another thread's inheritable handle must not leak into our children.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // The event is inheritable on purpose: a child started with plain handle inheritance would
  // receive it.
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  for (bool discard : {false, true}) {
    TempDir dir;
    auto plan = child_plan(dir);
    plan.discard_output = discard;
    // An inherited handle has the same number in the child as here, so passing the number lets the
    // child test whether it is open there.
    plan.env.push_back(
        {"MX_CHILD_PROBE_HANDLE", std::to_string(reinterpret_cast<ULONG_PTR>(event))});
    EXPECT_EQ(run_to_end(plan), 0u);
    EXPECT_EQ(only_record(dir).get("probe_handle_open"), "0") << "discard " << discard;
  }
  CloseHandle(event);
}

TEST(WindowsSpawn, NoWindowGivesTheChildAConsoleOfItsOwn) {
  // Started with the flag itself, the driver has a hidden console. A child it
  // starts without the flag shares that console; with CREATE_NO_WINDOW the
  // child gets a hidden console of its own.
  for (bool no_window : {false, true}) {
    TempDir dir;
    platform::LaunchPlan plan;
    plan.program = driver_exe();
    plan.args = {"spawn", child_exe()};
    // The report settings reach the child through the driver, which passes its environment on. The
    // driver writes its own outcome to a separate file.
    plan.env = {{"MX_CHILD_REPORT", dir / "report.bin"},
                {"MX_DRIVER_REPORT", dir / "driver.txt"},
                {"MX_DRIVER_NO_WINDOW", no_window ? "1" : "0"}};
    // The driver itself has no window in both rounds, so the console the child may share has only
    // the driver on it. That makes the counts below exact: 2 when shared, 1 when the child has its
    // own.
    plan.no_window = true;
    EXPECT_EQ(run_to_end(plan), 0u);
    // The driver's exit code speaks only for the driver. How its child ended is read from this
    // file.
    EXPECT_EQ(read_file(dir / "driver.txt"), "exit 0");
    const auto rec = only_record(dir);
    if (no_window) {
      EXPECT_EQ(rec.get("console_processes"), "1");
      EXPECT_EQ(rec.get("console_window"), "0");
    } else {
      EXPECT_EQ(rec.get("console_processes"), "2");
    }
  }
}

TEST(WindowsSpawn, ExitCodeIsReported) {
  TempDir dir;
  auto child = spawn_child(dir, {"MX_CHILD_EXIT", "7"});
  ASSERT_TRUE(child.valid());
  EXPECT_GT(child.id(), 0);
  auto status = child.wait();
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Code, 7}));
  // The status stays available after wait(), so a later try_wait() must give the same code and not
  // an empty result.
  auto again = child.try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->value_or(ExitStatus{}), (ExitStatus{ExitStatus::Kind::Code, 7}));
  EXPECT_TRUE(child.terminate().ok()) << "ended child";
}

TEST(WindowsSpawn, TryWaitWhileRunningThenTerminateWithCodeOne) {
  TempDir dir;
  // The sleep is far longer than the test, so the child can only end by being terminated.
  auto child = spawn_child(dir, {"MX_CHILD_SLEEP_MS", "60000"});
  ASSERT_TRUE(child.valid());
  auto running = child.try_wait();
  ASSERT_TRUE(running.ok()) << running.error().text;
  // A running child is a successful call with an empty value, which is different from an error.
  EXPECT_FALSE(running->has_value());

  auto stopped = child.terminate();
  EXPECT_TRUE(stopped.ok()) << stopped.error().text;
  // Termination on Windows finishes asynchronously, so the status is read only after waiting. The
  // code 1 is the one terminate() gives the child.
  auto status = child.wait();
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Code, 1}));
  // A second termination of the ended child is no error.
  EXPECT_TRUE(child.terminate().ok());
}

// A contained child's worker: its pid once the child has written it, then
// whether it still runs.
DWORD wait_for_worker(const std::string& pid_file) {
  // Polls for at most 500 * 20 ms = 10 seconds. The file is opened anew each time, since it may
  // not exist yet or may still be empty. Both cases fail the read and lead to another try, and 0
  // is returned when time runs out.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(pid_file);
    DWORD pid = 0;
    if (in >> pid && pid != 0)
      return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

bool worker_running(DWORD pid) {
  // A process that can no longer be opened counts as ended. SYNCHRONIZE is the right that the wait
  // below needs.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h)
    return false;
  // The worker gets up to 5 seconds to go, because its end may come shortly after the child's.
  // Only one still alive after that counts as running. One that has ended but is kept by an open
  // handle is signalled and returns at once.
  const bool running = WaitForSingleObject(h, 5000) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

// The child's worker goes with it: by terminate(), by the end of the handle, and
// (not tested here) by the launcher's end, which closes the job's last handle.
TEST(WindowsSpawn, ContainedChildTakesItsWorkerAlong) {
  for (const bool by_terminate : {true, false}) {
    TempDir dir;
    auto plan = child_plan(dir);
    plan.contained = true;
    plan.env.push_back({"MX_CHILD_SLEEP_MS", "60000"});
    plan.env.push_back({"MX_CHILD_WORKER_PID_FILE", dir / "worker"});
    // Declared outside the block so the pid can still be checked once the child object is gone.
    DWORD worker = 0;
    {
      // The child lives only in this block. In the second round nothing terminates it, so leaving
      // the block, which closes its handles, is what must end the worker.
      auto child = platform::spawn(plan);
      ASSERT_TRUE(child.ok()) << child.error().text;
      // The worker has to be running before the child is stopped, or its absence afterwards would
      // prove nothing.
      worker = wait_for_worker(dir / "worker");
      ASSERT_NE(worker, 0u) << "the child never started its worker";
      if (by_terminate) {
        EXPECT_TRUE(child->terminate().ok());
        auto status = child->wait();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Code, 1}));
      }
    }
    EXPECT_FALSE(worker_running(worker)) << (by_terminate ? "terminate" : "end of the handle");
  }
}

TEST(WindowsSpawn, TryWaitSeesAnExitWithoutWaiting) {
  TempDir dir;
  auto child = spawn_child(dir, {"MX_CHILD_EXIT", "3"});
  ASSERT_TRUE(child.valid());
  std::optional<ExitStatus> seen;
  // At most 500 tries 20 ms apart, about 10 seconds. The loop ends at the first status seen, and a
  // child that never ends fails the assertion below instead of hanging the test.
  for (int i = 0; i < 500 && !seen; ++i) {
    auto r = child.try_wait();
    ASSERT_TRUE(r.ok()) << r.error().text;
    seen = *r;
    if (!seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (ExitStatus{ExitStatus::Kind::Code, 3}));
}

TEST(WindowsSpawn, MovedProcessKeepsItsHandles) {
  TempDir dir;
  auto plan = child_plan(dir);
  plan.env.push_back({"MX_CHILD_EXIT", "5"});
  auto child = platform::spawn(plan);
  ASSERT_TRUE(child.ok());
  // Ownership passes to the new object and the old one becomes invalid, so just one of them closes
  // the handles. The exit code must still be readable through the new owner.
  platform::Process moved = std::move(*child);
  EXPECT_FALSE(child->valid());
  EXPECT_TRUE(moved.valid());
  auto status = moved.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->value, 5u);
}

TEST(WindowsSpawn, ProgramWithDirectoryAndExeRules) {
  TempDir dir;
  copy_file(child_exe(), dir / "UPPER.EXE");
  copy_file(child_exe(), dir / "stem.exe");
  // A bare "stem" is placed beside "stem.exe" so that both are candidates for the same request.
  copy_file(child_exe(), dir / "stem");
  make_dirs(dir / "应用 目录");
  copy_file(child_exe(), dir / "应用 目录\\python.exe");
  struct Case {
    std::string program, ran;
  } cases[] = {
      {dir / "UPPER.EXE", dir / "UPPER.EXE"}, // used as given, case ignored
      {dir / "UPPER", dir / "UPPER.EXE"},     // ".exe" appended because it exists
      {dir / "stem", dir / "stem.exe"},       // the ".exe" file wins over the bare one
      {dir / "应用 目录\\python", dir / "应用 目录\\python.exe"}, // wide characters and a space
  };
  for (const auto& c : cases) {
    // All cases share one folder, and only_record accepts a single record, so the previous report
    // is deleted. On the first pass there is none, and the failed deletion does no harm.
    DeleteFileW(w(dir / "report.bin").c_str());
    auto plan = child_plan(dir);
    plan.program = c.program;
    EXPECT_EQ(run_to_end(plan), 0u) << c.program;
    EXPECT_TRUE(same_path(only_record(dir).get("module"), c.ran)) << c.program;
  }
  // Neither the path nor the path with ".exe" exists: the creation itself fails.
  auto plan = child_plan(dir);
  plan.program = dir / "absent";
  auto child = platform::spawn(plan);
  ASSERT_FALSE(child.ok());
  // Error 2 is the system's "file not found". A program given with a directory fails with the
  // system's error, unlike a bare name, which gets the search's own message.
  EXPECT_NE(child.error().text.find("(os error 2)"), std::string::npos) << child.error().text;
}

// A name without a directory goes through the program search, and its failure is reported before
// any process is created.
TEST(WindowsSpawn, BareNameThatIsNowhereIsNotFound) {
  LaunchPlan plan;
  plan.program = "mx-no-such-program";
  auto child = platform::spawn(plan);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().text, "program not found");
}

// Program search as seen from an executable in a folder of our choosing: the
// driver spawns the bare name and the stand-in reports which copy ran.
class BareNameSearch : public ::testing::Test {
protected:
  // The driver's folder, a PATH folder and the working directory are kept apart, so the path of
  // the copy that ran tells which place was searched.
  void SetUp() override {
    make_dirs(app_.path() + "\\app");
    make_dirs(app_.path() + "\\on path");
    make_dirs(app_.path() + "\\cwd");
    copy_file(driver_exe(), app_dir() + "\\driver.exe");
    wchar_t buf[MAX_PATH + 1];
    // GetSystemDirectoryW returns the length without the terminating null, which is just what the
    // view needs.
    system_dir_ =
        platform::win::narrow(std::wstring_view(buf, GetSystemDirectoryW(buf, MAX_PATH + 1)));
    windows_dir_ =
        platform::win::narrow(std::wstring_view(buf, GetWindowsDirectoryW(buf, MAX_PATH + 1)));
    // Copies also go into the system and Windows folders. The process id keeps their names apart
    // from those of other test processes running at the same time.
    name_ = "mxsearch" + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override {
    // Copies outside app_ would outlive the test, so every placed file is deleted here. Those a
    // test has already removed fail to delete, and that is ignored.
    for (const auto& f : placed_)
      DeleteFileW(w(f).c_str());
  }

  std::string app_dir() const { return app_.path() + "\\app"; }
  std::string path_dir() const { return app_.path() + "\\on path"; }

  void place(const std::string& dir, const std::string& file) {
    copy_file(child_exe(), dir + "\\" + file);
    placed_.push_back(dir + "\\" + file);
  }
  void remove(const std::string& dir, const std::string& file) {
    // A copy that stayed behind would still win the next search, so a failed deletion is made a
    // test failure.
    ASSERT_TRUE(DeleteFileW(w(dir + "\\" + file).c_str())) << dir << "\\" << file;
  }

  // Runs `driver spawn program` and returns the module the child reported, or
  // the driver's error text.
  std::string run(const std::string& program) {
    // A test calls run several times, and a report left from the last call would be taken for this
    // one's result.
    DeleteFileW(w(app_ / "report.bin").c_str());
    DeleteFileW(w(app_ / "driver.txt").c_str());
    LaunchPlan plan;
    plan.program = app_dir() + "\\driver.exe";
    plan.args = {"spawn", program};
    plan.cwd = app_.path() + "\\cwd";
    // The PATH given to the driver starts with a missing folder and an empty entry, which the
    // search must pass over. The test folder follows in quotes because of its space, and the
    // inherited PATH comes last.
    plan.env = {{"MX_CHILD_REPORT", app_ / "report.bin"},
                {"MX_DRIVER_REPORT", app_ / "driver.txt"},
                {"PATH", "C:\\nonexistent;;\"" + path_dir() + "\";" + env_var("PATH")}};
    EXPECT_EQ(run_to_end(plan), 0u);
    const std::string outcome = read_file(app_ / "driver.txt");
    // Any other text is the driver's account of a failed start, such as "error program not found",
    // and is returned for the test to compare.
    if (outcome != "exit 0")
      return outcome;
    auto records = read_child_report(app_ / "report.bin");
    return records.size() == 1 ? records[0].get("module")
                               : "records: " + std::to_string(records.size());
  }

  TempDir app_;
  std::string system_dir_, windows_dir_, name_;
  // Full paths of all copies made by place(), kept for TearDown even after remove() has deleted
  // them.
  std::vector<std::string> placed_;
};

TEST_F(BareNameSearch, PythonBesideTheExecutableWinsOverPath) {
  place(app_dir(), "python.exe");
  place(path_dir(), "python.exe");
  // This copy stays in the working directory to the end. With the other two gone the search must
  // still fail, which shows that the directory is not looked in.
  place(app_.path() + "\\cwd", "python.exe");
  EXPECT_TRUE(same_path(run("python"), app_dir() + "\\python.exe"));
  remove(app_dir(), "python.exe");
  EXPECT_TRUE(same_path(run("python"), path_dir() + "\\python.exe"));
  // The current directory is never searched.
  remove(path_dir(), "python.exe");
  // This needs a machine with no python.exe in the system folders or on the inherited PATH, since
  // both are searched as well.
  EXPECT_EQ(run("python"), "error program not found");
}

TEST_F(BareNameSearch, ExecutableDirThenSystemThenWindowsThenPath) {
  // All four places hold a copy at first. Removing the current winner each time brings up the next
  // place, so four runs show the whole order.
  const std::string exe = name_ + ".exe";
  place(app_dir(), exe);
  place(system_dir_, exe);
  place(windows_dir_, exe);
  place(path_dir(), exe);
  EXPECT_TRUE(same_path(run(name_), app_dir() + "\\" + exe));
  remove(app_dir(), exe);
  EXPECT_TRUE(same_path(run(name_), system_dir_ + "\\" + exe));
  remove(system_dir_, exe);
  EXPECT_TRUE(same_path(run(name_), windows_dir_ + "\\" + exe));
  remove(windows_dir_, exe);
  EXPECT_TRUE(same_path(run(name_), path_dir() + "\\" + exe));
}

TEST_F(BareNameSearch, ExeIsAppendedOnlyWithoutExtension) {
  place(app_dir(), name_ + ".bin");
  // Both files exist, so appending ".exe" in spite of the extension would run the wrong one. The
  // name with ".bin" must start the file of exactly that name.
  place(app_dir(), name_ + ".bin.exe");
  // With an extension the name is looked for as it stands.
  EXPECT_TRUE(same_path(run(name_ + ".bin"), app_dir() + "\\" + name_ + ".bin"));
  // A folder with the program's name is not a program.
  make_dirs(app_dir() + "\\" + name_ + ".exe");
  // The folder made above lies in the driver's directory, which is searched before PATH. The
  // search must pass over it and go on to the real file here.
  place(path_dir(), name_ + ".exe");
  EXPECT_TRUE(same_path(run(name_), path_dir() + "\\" + name_ + ".exe"));
}

} // namespace
