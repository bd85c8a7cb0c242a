#include "platform/linux/tree_watch.h"

#include "platform/error.h"
#include "platform/linux/process_table.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

// glibc 2.36's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

namespace mx::platform::linux_os {

namespace {

struct Watched {
  int keeper = -1, child = -1; // pidfds, owned by the watch
  long group = 0;
  std::string mark; // read while the keeper runs
};

void close_watched(const Watched& w) {
  ::close(w.keeper);
  if (w.child >= 0)
    ::close(w.child);
}

// One thread for every keeper of this process; it starts with the first watch.
struct Watch {
  std::mutex mutex;
  std::map<long, Watched> watched;
  // Forgotten, closed only by the thread between its polls: a descriptor it
  // polls is never closed and its number never reused meanwhile.
  std::vector<Watched> retired;
  int wake = -1;
  bool started = false;

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}};
      std::vector<long> keepers;
      {
        std::lock_guard lock(mutex);
        for (const auto& w : retired)
          close_watched(w);
        retired.clear();
        for (const auto& [pid, w] : watched) {
          fds.push_back({w.keeper, POLLIN, 0});
          keepers.push_back(pid);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0)
        continue;
      std::uint64_t count;
      (void)!::read(wake, &count, sizeof count);
      std::vector<Watched> abandoned;
      {
        std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if (!fds[i].revents)
            continue;
          const auto it = watched.find(keepers[i - 1]);
          if (it == watched.end() || it->second.keeper != fds[i].fd)
            continue; // forgotten since the poll began
          // A keeper that ended after its own stop reaped the child, whose group
          // number may be another's now. Judged before the lock goes: a stop
          // that forgets the keeper waits for it, so nobody reaps it meanwhile.
          if (keeper_abandoned_tree(it->second.keeper))
            abandoned.push_back(it->second);
          else
            close_watched(it->second);
          watched.erase(it);
        }
      }
      // Outside the lock: a look through the process table must not hold up
      // the starts and stops of other trees.
      for (const auto& w : abandoned) {
        stop_abandoned_tree(w.child, w.group, w.mark);
        close_watched(w);
      }
    }
  }

  void changed() {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
};

// A forked copy of this process starts a watch of its own: the thread and the
// lock's holder stayed behind in the original.
Watch& watch() {
  static Watch* current = nullptr;
  static pid_t owner = 0;
  static std::mutex creation;
  std::lock_guard lock(creation);
  if (!current || owner != ::getpid()) {
    current = new Watch; // lives as long as the process, as its thread does
    owner = ::getpid();
  }
  return *current;
}

// Does the environment of process `pid` hold `entry` ("NAME=value")? Read up to
// a bound; a process whose environment cannot be read is not ours to judge.
bool environment_holds(long pid, const std::string& entry) {
  const int fd =
      ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  constexpr std::size_t kCap = 1 << 20;
  std::string env(1, '\0'); // so that the first entry is found like the others
  char buf[16 * 1024];
  for (ssize_t n; env.size() < kCap && (n = ::read(fd, buf, sizeof buf)) > 0;)
    env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  env.push_back('\0');
  return env.find('\0' + entry + '\0') != std::string::npos;
}

// Kills every process whose environment holds the tree mark `mark`, until a
// look at the process table finds none.
void stop_marked(const std::string& mark) {
  if (mark.empty())
    return;
  const std::string entry = std::string(kTreeMarkName) + "=" + mark;
  const long self = ::getpid();
  // A process may start another between the look and the kill: look again until
  // a look finds none (bounded, against a tree that forks without end).
  for (int round = 0; round < 50; ++round) {
    bool found = false;
    for (const auto& e : process_table()) {
      if (e.pid == self)
        continue;
      // Held before the look: the kill reaches the process looked at or nobody.
      const int pidfd = ::pidfd_open(static_cast<pid_t>(e.pid), 0);
      if (pidfd < 0)
        continue;
      if (environment_holds(e.pid, entry)) {
        ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        found = true;
      }
      ::close(pidfd);
    }
    if (!found)
      return;
  }
}

} // namespace

bool keeper_abandoned_tree(int keeper_pidfd) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(keeper_pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid != 0 && !(info.si_code == CLD_EXITED && info.si_status == 0);
}

void stop_abandoned_tree(int child_pidfd, long child_group, const std::string& mark) {
  if (child_group > 0)
    ::kill(static_cast<pid_t>(-child_group), SIGKILL);
  if (child_pidfd >= 0)
    ::pidfd_send_signal(child_pidfd, SIGKILL, nullptr, 0);
  stop_marked(mark);
}

Result<void> watch_keeper(long keeper_pid, int keeper_pidfd, int child_pidfd, long child_group) {
  Watched w;
  w.keeper = ::fcntl(keeper_pidfd, F_DUPFD_CLOEXEC, 0);
  if (w.keeper < 0)
    return last_error();
  w.child = child_pidfd >= 0 ? ::fcntl(child_pidfd, F_DUPFD_CLOEXEC, 0) : -1;
  if (child_pidfd >= 0 && w.child < 0) {
    const auto error = last_error();
    close_watched(w);
    return error;
  }
  w.group = child_group;
  w.mark = tree_mark(keeper_pid);
  auto& state = watch();
  std::lock_guard lock(state.mutex);
  if (!state.started) {
    if (state.wake < 0)
      state.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.wake < 0) {
      const auto error = last_error();
      close_watched(w);
      return error;
    }
    try {
      std::thread([&state] { state.run(); }).detach();
    } catch (const std::system_error& e) {
      close_watched(w);
      return Error{std::string("cannot start the keeper's watch: ") + e.what()};
    }
    state.started = true;
  }
  if (auto old = state.watched.find(keeper_pid); old != state.watched.end())
    state.retired.push_back(old->second);
  state.watched[keeper_pid] = w;
  state.changed();
  return {};
}

void forget_keeper(long keeper_pid) {
  auto& state = watch();
  std::lock_guard lock(state.mutex);
  const auto it = state.watched.find(keeper_pid);
  if (it == state.watched.end())
    return;
  state.retired.push_back(it->second);
  state.watched.erase(it);
  state.changed();
}

} // namespace mx::platform::linux_os
