#include "platform/process.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/linux/fd.h"
#include "platform/linux/keeper_protocol.h"
#include "platform/linux/process_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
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

Result<std::string> keeper_program(const std::string& exe_dir) {
  auto path = join(exe_dir, kKeeperName);
  if (exe_dir.empty() || !is_executable_file(path))
    return Error{std::string(kKeeperName) + " not found beside the launcher"};
  return path;
}

} // namespace linux_os

// A child's handles. A contained child's are its keeper's: a pidfd, held until
// reaped so its pid cannot be reused, and the socket, the lifeline until the
// stop cuts it, then read for the child's exit.
struct Process::Impl {
  long pid = 0;
  linux_os::Fd pidfd; // an ordinary child's, when the system gave one
  std::optional<ExitStatus> reaped;
  long keeper_pid = 0;
  linux_os::Fd keeper;
  linux_os::Fd socket;
  bool stopping = false;
  ~Impl();
};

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
  return {info.si_code == CLD_EXITED ? ExitStatus::Kind::Code : ExitStatus::Kind::Signal,
          static_cast<std::uint32_t>(info.si_status)};
}

void reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
}

// One message from the keeper. 0: end of file (the keeper is gone); -1 with
// errno: nothing (EAGAIN) or a failure.
ssize_t receive(int socket, linux_os::KeeperMessage& m, bool block) {
  ssize_t n;
  while ((n = ::recv(socket, &m, sizeof m, block ? 0 : MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n > 0 && n != sizeof m) {
    errno = EPROTO;
    return -1;
  }
  return n;
}

// The keeper's first word, bounded: a keeper that neither starts the child nor
// ends is a failed start.
constexpr int kKeeperStartTimeoutMs = 10000;

// posix_spawn of `path` with `args` and the plan's streams, folder and
// environment. Only the standard streams (and a keeper's socket as
// kKeeperSocketFd) reach the child, whatever other threads opened. SIGPIPE,
// which the toolkit ignores, is reset; the mask is empty.
int start_program(pid_t& pid, const std::string& path, std::vector<std::string> args,
                  const LaunchPlan& plan, int keeper_end = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  // A keeper's group is its own (pgroup 0): neither the child's group nor the
  // terminal's signals for the launcher's group reach it.
  const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                      (keeper_end >= 0 ? POSIX_SPAWN_SETPGROUP : 0);
  int rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, flags);
  // The null device for the output, or the output pipe for both streams and
  // nothing to read.
  if (plan.discard_output) {
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
      rc = posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else if (plan.output) {
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : {1, 2})
      if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&fa, static_cast<int>(plan.output->native()), fd);
  }
  // After the streams: the socket's number may cover the output pipe's.
  if (rc == 0 && keeper_end >= 0)
    rc = posix_spawn_file_actions_adddup2(&fa, keeper_end, linux_os::kKeeperSocketFd);
  if (rc == 0 && !plan.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&fa, plan.cwd.c_str());
  if (rc == 0)
    rc = posix_spawn_file_actions_addclosefrom_np(
        &fa, keeper_end >= 0 ? linux_os::kKeeperSocketFd + 1 : 3);
  args.insert(args.end(), plan.args.begin(), plan.args.end());
  auto env = build_environment(plan.env);
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& text : strings)
      out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = pointers(args);
  auto envp = pointers(env);
  if (rc == 0)
    rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

// A contained child: started by its keeper (linux/keeper.cpp), which stays its
// parent, adopts every orphan of the tree and stops it all once our end of the
// socket closes, however the launcher ends.
Result<Process> spawn_contained(const LaunchPlan& plan, const std::string& program) {
  const auto exe = executable_path();
  auto keeper_path = linux_os::keeper_program(exe ? parent_path(*exe) : std::string());
  if (!keeper_path)
    return keeper_path.error();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    return last_error();

  pid_t keeper = 0;
  const int rc = start_program(
      keeper, *keeper_path,
      {linux_os::kKeeperName, linux_os::kKeeperProtocol, program, plan.program}, plan, sv[1]);
  ::close(sv[1]);
  linux_os::Fd socket(sv[0]);
  if (rc != 0)
    return os_error(rc);
  // Ours until reaped, so the pid cannot be reused meanwhile.
  linux_os::Fd keeper_fd(::pidfd_open(keeper, 0));
  // Closing our end stops whatever the keeper started; a keeper that does not
  // answer is killed (its child dies with it).
  auto give_up = [&](Error error, bool kill_keeper = false) -> Result<Process> {
    socket.reset();
    if (keeper_fd.valid()) {
      if (kill_keeper)
        ::pidfd_send_signal(keeper_fd.get(), SIGKILL, nullptr, 0);
      reap(keeper_fd.get());
    } else {
      ::kill(keeper, SIGKILL);
      ::waitpid(keeper, nullptr, 0);
    }
    return error;
  };
  if (!keeper_fd.valid())
    return give_up(last_error());

  pollfd p{socket.get(), POLLIN, 0};
  int polled;
  while ((polled = ::poll(&p, 1, kKeeperStartTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (polled == 0)
    return give_up(Error{std::string(linux_os::kKeeperName) + " did not answer"}, true);
  linux_os::KeeperMessage m;
  const ssize_t n = receive(socket.get(), m, false);
  if (n < 0)
    return give_up(last_error());
  if (n == 0)
    return give_up(Error{std::string(linux_os::kKeeperName) + " ended at start"});
  if (m.kind == linux_os::KeeperMessage::Failed)
    return give_up(os_error(m.value));
  if (m.kind != linux_os::KeeperMessage::Started || m.value <= 0)
    return give_up(os_error(EPROTO));
  // The child leads a group of its own (its pid), see keeper.cpp.
  auto impl = std::make_unique<Process::Impl>();
  impl->pid = m.value;
  impl->keeper_pid = keeper;
  impl->keeper = std::move(keeper_fd);
  impl->socket = std::move(socket);
  return Process(impl.release());
}

} // namespace

bool program_found(const std::string& name) {
  return resolve_program(name).ok();
}

std::vector<std::string> python_command_names() {
  return {"python3", "python"};
}

Result<Process> spawn(const LaunchPlan& plan) {
  auto program = resolve_program(plan.program);
  if (!program)
    return program.error();
  if (plan.contained)
    return spawn_contained(plan, *program);

  pid_t pid = 0;
  if (const int rc = start_program(pid, *program, {plan.program}, plan); rc != 0)
    return os_error(rc);

  // The child is ours until we reap it, so its pid cannot be reused yet.
  auto impl = std::make_unique<Process::Impl>();
  impl->pid = pid;
  impl->pidfd = linux_os::Fd(::pidfd_open(pid, 0));
  return Process(impl.release());
}

namespace {

// Has the keeper ended other than by its own exit after a stop (killed, SIGKILL
// included)? Never waits and never reaps.
bool keeper_killed(int keeper_pidfd) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(keeper_pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid != 0 && !(info.si_code == CLD_EXITED && info.si_status == 0);
}

// What the launcher can still stop of a tree whose keeper was killed: the
// child's process group (the child got its parent-death signal). The number
// stays taken while any member lives; what left the group is out of reach.
void stop_orphaned_group(const Process::Impl& p) {
  ::kill(static_cast<pid_t>(-p.pid), SIGKILL);
}

// Contained children only: cuts the lifeline, so the keeper stops the tree.
void stop_tree(Process::Impl& p) {
  if (p.stopping)
    return;
  p.stopping = true;
  pollfd ended{p.keeper.get(), POLLIN, 0};
  if (keeper_killed(p.keeper.get()))
    stop_orphaned_group(p);
  else if (::poll(&ended, 1, 0) <= 0)
    // A stopped keeper could not act on the end of file.
    ::pidfd_send_signal(p.keeper.get(), SIGCONT, nullptr, 0);
  // The socket stays open for the child's exit status: end our half only.
  ::shutdown(p.socket.get(), SHUT_WR);
}

// Reads the keeper's reports until the child's exit status, or (without
// `block`) nothing more to read. A keeper gone without a word was killed, and
// its child with it: so the status says.
std::optional<ExitStatus> read_child_status(Process::Impl& p, bool block) {
  for (;;) {
    linux_os::KeeperMessage m;
    const ssize_t n = receive(p.socket.get(), m, block);
    if (n > 0 && m.kind == linux_os::KeeperMessage::Exited)
      return ExitStatus{m.value == 0 ? ExitStatus::Kind::Code : ExitStatus::Kind::Signal,
                        static_cast<std::uint32_t>(m.detail)};
    if (n > 0)
      continue;
    if (n < 0 && errno == EAGAIN)
      return std::nullopt;
    // The keeper always tells the child's end before its own.
    stop_orphaned_group(p);
    return ExitStatus{ExitStatus::Kind::Signal, SIGKILL};
  }
}

// An ordinary child, through its pidfd when there is one: never a reused pid.
int wait_child(const Process::Impl& p, siginfo_t& info, int flags) {
  return p.pidfd.valid() ? ::waitid(P_PIDFD, static_cast<id_t>(p.pidfd.get()), &info, flags)
                         : ::waitid(P_PID, static_cast<id_t>(p.pid), &info, flags);
}

} // namespace

Process::Impl::~Impl() {
  if (!keeper.valid())
    return;
  // A contained tree never outlives its handles.
  stop_tree(*this);
  if (!reaped)
    reaped = read_child_status(*this, true);
  reap(keeper.get());
}

void Process::Free::operator()(Impl* impl) const {
  delete impl;
}

long Process::id() const {
  return impl_ ? impl_->pid : 0;
}

long Process::tree_root() const {
  return !impl_ ? 0 : impl_->keeper_pid > 0 ? impl_->keeper_pid : impl_->pid;
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  if (!valid())
    return Error{"no process"};
  auto& p = *impl_;
  if (p.reaped)
    return p.reaped;
  if (p.socket.valid()) {
    p.reaped = read_child_status(p, false);
    return p.reaped;
  }
  siginfo_t info{};
  if (wait_child(p, info, WEXITED | WNOHANG) != 0)
    return last_error();
  if (info.si_pid != 0)
    p.reaped = decode_status(info);
  return p.reaped;
}

Result<void> Process::terminate() {
  if (!valid())
    return Error{"no process"};
  auto& p = *impl_;
  if (p.socket.valid()) {
    // The keeper stops the whole tree, the child included.
    stop_tree(p);
    return {};
  }
  if (p.reaped)
    return {};
  // Through the pidfd the signal cannot reach a later process with a reused pid.
  const int rc = p.pidfd.valid() ? ::pidfd_send_signal(p.pidfd.get(), SIGKILL, nullptr, 0)
                                 : ::kill(static_cast<pid_t>(p.pid), SIGKILL);
  if (rc != 0 && errno != ESRCH)
    return last_error();
  return {};
}

Result<ExitStatus> Process::wait() {
  if (!valid())
    return Error{"no process"};
  auto& p = *impl_;
  if (!p.reaped && p.socket.valid())
    p.reaped = read_child_status(p, true);
  while (!p.reaped) {
    siginfo_t info{};
    if (wait_child(p, info, WEXITED) == 0)
      p.reaped = decode_status(info);
    else if (errno != EINTR)
      return last_error();
  }
  // A stopped tree's keeper ends once nothing of the tree is left: collect it.
  if (p.keeper.valid() && p.stopping) {
    reap(p.keeper.get());
    p.keeper.reset();
  }
  return *p.reaped;
}

} // namespace mx::platform
