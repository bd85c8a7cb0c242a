#include "platform/process.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/linux/process_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace mx::platform {

namespace linux_os {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> search_program(std::string_view name, const std::string& exe_dir,
                                          std::string_view path_var) {
  if (!exe_dir.empty()) {
    auto candidate = join(exe_dir, name);
    if (is_executable_file(candidate))
      return candidate;
  }
  while (!path_var.empty()) {
    const auto colon = path_var.find(':');
    const auto entry = path_var.substr(0, colon);
    path_var = colon == std::string_view::npos ? std::string_view{} : path_var.substr(colon + 1);
    // An empty or relative entry would mean the current directory.
    if (entry.empty() || entry.front() != '/')
      continue;
    auto candidate = join(entry, name);
    if (is_executable_file(candidate))
      return candidate;
  }
  return std::nullopt;
}

} // namespace linux_os

namespace {

Result<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return program;
  std::string exe_dir;
  if (auto exe = executable_path())
    exe_dir = parent_path(*exe);
  const char* path = std::getenv("PATH");
  if (auto found = linux_os::search_program(program, exe_dir, path ? path : ""))
    return *found;
  return Error{"program not found"};
}

// The inherited environment with the plan's variables replacing the same names.
std::vector<std::string> build_environment(const std::vector<EnvVar>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : additions)
      replaced = replaced || add.name == name;
    if (!replaced)
      env.emplace_back(entry);
  }
  for (const auto& add : additions)
    env.push_back(add.name + "=" + add.value);
  return env;
}

ExitStatus decode_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED)
    return {ExitStatus::Kind::Code, static_cast<std::uint32_t>(info.si_status)};
  return {ExitStatus::Kind::Signal, static_cast<std::uint32_t>(info.si_status)};
}

// Owns posix_spawn's two attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The signal state every child starts with: the UI toolkit ignores SIGPIPE and
// that would be inherited; the mask is empty whatever thread spawns.
int set_signal_defaults(posix_spawnattr_t& attr, short extra_flags) {
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  int rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
  return rc;
}

void reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

// The keeper of a contained tree: a shell that leads a process group of its
// own, reads the lifeline until the launcher's end closes (the launcher ended,
// however, or let the tree go) and then kills the whole group, itself included.
// It runs no code of ours, so it needs nothing from the launcher's state.
struct Keeper {
  int pidfd = -1;
  pid_t pid = 0;
  int lifeline = -1; // the launcher's end
};

Result<Keeper> start_keeper() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return last_error();
  SpawnSetup s;
  int rc = set_signal_defaults(s.attr, POSIX_SPAWN_SETPGROUP);
  if (rc == 0)
    rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&s.actions, fds[0], 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  if (rc == 0)
    rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  pid_t pid = 0;
  if (rc == 0) {
    char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "read _; kill -KILL 0";
    char* argv[] = {sh, dash_c, script, nullptr};
    char* envp[] = {nullptr};
    rc = posix_spawn(&pid, sh, &s.actions, &s.attr, argv, envp);
  }
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return os_error(rc);
  }
  // Ours until reaped, so the pid (and with it the group id) cannot be reused.
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const auto error = last_error();
    ::close(fds[1]);
    ::waitpid(pid, nullptr, 0);
    return error;
  }
  return Keeper{pidfd, pid, fds[1]};
}

} // namespace

Result<Process> spawn(const LaunchPlan& plan) {
  auto program = resolve_program(plan.program);
  if (!program)
    return program.error();

  // The keeper comes first: the child joins its group at birth, so there is no
  // moment at which the launcher's end would leave the child behind.
  Keeper keeper;
  if (plan.contained) {
    auto started = start_keeper();
    if (!started)
      return started.error();
    keeper = *started;
  }
  // Stops the keeper again when the child cannot be started.
  auto drop_keeper = [&keeper] {
    if (keeper.pidfd < 0)
      return;
    ::close(keeper.lifeline);
    ::pidfd_send_signal(keeper.pidfd, SIGKILL, nullptr, 0);
    reap(keeper.pidfd);
    ::close(keeper.pidfd);
  };

  SpawnSetup s;
  int rc = set_signal_defaults(s.attr, plan.contained ? POSIX_SPAWN_SETPGROUP : 0);
  if (rc == 0 && plan.contained)
    rc = posix_spawnattr_setpgroup(&s.attr, keeper.pid);
  if (rc == 0 && !plan.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&s.actions, plan.cwd.c_str());
  if (rc == 0 && plan.discard_output) {
    rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
      rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  } else if (rc == 0 && plan.output) {
    const int out = static_cast<int>(plan.output->native());
    rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
      rc = posix_spawn_file_actions_adddup2(&s.actions, out, 1);
    if (rc == 0)
      rc = posix_spawn_file_actions_adddup2(&s.actions, out, 2);
  }
  // Only the standard streams reach the child, whatever other threads opened.
  if (rc == 0)
    rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (rc != 0) {
    drop_keeper();
    return os_error(rc);
  }

  std::vector<std::string> args_store;
  args_store.reserve(plan.args.size() + 1);
  args_store.push_back(plan.program);
  args_store.insert(args_store.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv;
  for (auto& a : args_store)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  auto env_store = build_environment(plan.env);
  std::vector<char*> envp;
  for (auto& e : env_store)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program->c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) {
    drop_keeper();
    return os_error(rc);
  }

  // The child is ours until we reap it, so its pid cannot be reused yet.
  Process::Native native;
  native.pid = pid;
  native.process = ::pidfd_open(pid, 0);
  if (plan.contained) {
    native.tree = keeper.pidfd;
    native.tree_id = keeper.pid;
    native.lifeline = keeper.lifeline;
  }
  return Process(native);
}

void Process::close_handles() {
  // A tree still held here was stopped by close(); its keeper is collected here
  // when wait() could not.
  if (native_.tree >= 0) {
    reap(static_cast<int>(native_.tree));
    ::close(static_cast<int>(native_.tree));
  }
  if (native_.process >= 0)
    ::close(static_cast<int>(native_.process));
}

void Process::stop_tree() {
  if (native_.lifeline < 0)
    return;
  // The keeper leads the group and is not reaped yet, so the group id still
  // names this tree and no other.
  ::kill(static_cast<pid_t>(-native_.tree_id), SIGKILL);
  ::close(static_cast<int>(native_.lifeline));
  native_.lifeline = -1;
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  if (reaped_)
    return std::optional<ExitStatus>(*reaped_);
  if (!valid())
    return Error{"no process"};
  siginfo_t info{};
  const int rc =
      native_.process >= 0
          ? ::waitid(P_PIDFD, static_cast<id_t>(native_.process), &info, WEXITED | WNOHANG)
          : ::waitid(P_PID, static_cast<id_t>(native_.pid), &info, WEXITED | WNOHANG);
  if (rc != 0)
    return last_error();
  if (info.si_pid == 0)
    return std::optional<ExitStatus>();
  reaped_ = decode_status(info);
  return std::optional<ExitStatus>(*reaped_);
}

Result<void> Process::terminate() {
  stop_tree();
  if (reaped_)
    return {};
  if (!valid())
    return Error{"no process"};
  // Through the pidfd the signal cannot reach a later process with a reused pid.
  const int rc = native_.process >= 0
                     ? ::pidfd_send_signal(static_cast<int>(native_.process), SIGKILL, nullptr, 0)
                     : ::kill(static_cast<pid_t>(native_.pid), SIGKILL);
  if (rc != 0 && errno != ESRCH)
    return last_error();
  return {};
}

Result<ExitStatus> Process::wait() {
  if (!reaped_) {
    if (!valid())
      return Error{"no process"};
    for (;;) {
      siginfo_t info{};
      const int rc = native_.process >= 0
                         ? ::waitid(P_PIDFD, static_cast<id_t>(native_.process), &info, WEXITED)
                         : ::waitid(P_PID, static_cast<id_t>(native_.pid), &info, WEXITED);
      if (rc == 0) {
        reaped_ = decode_status(info);
        break;
      }
      if (errno != EINTR)
        return last_error();
    }
  }
  // A stopped tree's keeper has been killed with it: collect it too.
  if (native_.tree >= 0 && native_.lifeline < 0) {
    reap(static_cast<int>(native_.tree));
    ::close(static_cast<int>(native_.tree));
    native_.tree = -1;
  }
  return *reaped_;
}

} // namespace mx::platform
