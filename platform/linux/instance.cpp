#include "platform/instance.h"
#include "platform/linux/fd.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mx::platform {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
constexpr char kPresent[] = "present";
constexpr char kAnswer[] = "ok\n";
// A request is one short line; a peer that sends more, or nothing, is dropped.
constexpr std::size_t kMaxRequest = 512;
constexpr std::chrono::milliseconds kPeerTimeout{1000};
constexpr std::chrono::milliseconds kRetryStep{50};

using linux_os::Fd;

// The socket's address: its path when it fits, else the same path reached
// through the folder's descriptor, which is short whatever the folder's name.
std::optional<sockaddr_un> socket_address(const std::string& dir, int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + kSocketName;
  if (path.size() >= sizeof addr.sun_path)
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  if (path.size() >= sizeof addr.sun_path)
    return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line without its line feed, within the socket's time-outs; nothing when
// the peer closes, stalls or sends too much first.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[128];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos)
      return end + 1 == line.size() ? std::optional(line.substr(0, end)) : std::nullopt;
    if (line.size() > kMaxRequest)
      return std::nullopt;
  }
}

// "present" or "present TOKEN".
std::optional<PresentRequest> parse_request(std::string_view line) {
  if (line == kPresent)
    return PresentRequest{};
  const std::string_view prefix = "present ";
  if (line.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  return PresentRequest{clean_activation_token(line.substr(prefix.size()))};
}

std::string own_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* value = std::getenv(name); value && *value)
      return clean_activation_token(value);
  return {};
}

// Asks the instance listening at `addr` to present itself. True once it said so.
// `patience` bounds the wait for its answer: the holder serves one peer at a
// time, each for at most kPeerTimeout, and a request asked twice is presented twice.
bool ask_to_present(const sockaddr_un& addr, std::chrono::milliseconds patience) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return false;
  set_timeouts(fd.get(), std::max(patience, kPeerTimeout));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return false;
  // Only an instance of the same user may be told anything.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
    return false;
  const auto token = own_activation_token();
  const std::string request = std::string(kPresent) + (token.empty() ? "" : " " + token) + "\n";
  if (!send_all(fd.get(), request))
    return false;
  const auto answer = read_line(fd.get());
  return answer && *answer + "\n" == kAnswer;
}

} // namespace

struct InstanceGuard::State {
  bool first = false;
  Fd dir;
  Fd lock;
  Fd listener;
  Fd wake_read, wake_write; // a byte here ends the listening thread
  std::string socket_path;
  std::thread thread;

  std::mutex mutex; // guards the two below
  PresentFn on_present;
  std::optional<PresentRequest> pending;

  ~State() {
    if (thread.joinable()) {
      const char byte = 0;
      (void)!::write(wake_write.get(), &byte, 1);
      thread.join();
    }
    // Still ours while the lock is held: remove it before letting go.
    if (listener.valid())
      ::unlinkat(dir.get(), kSocketName, 0);
  }

  void deliver(const PresentRequest& request) {
    PresentFn fn;
    {
      std::lock_guard guard(mutex);
      if (!on_present) {
        pending = request;
        return;
      }
      fn = on_present;
    }
    fn(request);
  }

  void serve_one() {
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid())
      return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid())
      return;
    set_timeouts(peer.get(), kPeerTimeout);
    const auto line = read_line(peer.get());
    const auto request = line ? parse_request(*line) : std::nullopt;
    if (!request)
      return;
    (void)send_all(peer.get(), kAnswer);
    peer.reset();
    deliver(*request);
  }

  void listen_loop() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR)
        continue;
      if (rc < 0 || fds[1].revents != 0)
        return;
      if (fds[0].revents & POLLIN)
        serve_one();
      else if (fds[0].revents != 0)
        return;
    }
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::first() const {
  return state_ && state_->first;
}

void InstanceGuard::on_present(PresentFn fn) {
  if (!state_ || !state_->first)
    return;
  std::optional<PresentRequest> pending;
  {
    std::lock_guard guard(state_->mutex);
    state_->on_present = fn;
    pending = std::exchange(state_->pending, std::nullopt);
  }
  if (pending && fn)
    fn(*pending);
}

namespace {

// Becomes the first instance: listens beside the lock this process holds.
Result<void> start_listening(InstanceGuard::State& s, const sockaddr_un& addr) {
  // A socket left by a crashed holder is stale: nobody else holds the lock.
  ::unlinkat(s.dir.get(), kSocketName, 0);
  s.listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.listener.valid())
    return last_error();
  if (::bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return last_error();
  // Owner-only before anyone can connect: a bound socket refuses until it listens.
  if (::fchmodat(s.dir.get(), kSocketName, 0600, 0) != 0)
    return last_error();
  if (::listen(s.listener.get(), 8) != 0)
    return last_error();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return last_error();
  s.wake_read = Fd(pipe_fds[0]);
  s.wake_write = Fd(pipe_fds[1]);
  try {
    s.thread = std::thread([&s] { s.listen_loop(); });
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the instance listener: ") + e.what()};
  }
  return {};
}

} // namespace

Result<InstanceGuard> claim_instance(const std::string& profile_dir, InstanceOptions options) {
  if (auto made = make_folders(profile_dir); !made)
    return made.error();
  auto state = std::make_unique<InstanceGuard::State>();
  state->dir = Fd(::open(profile_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!state->dir.valid())
    return last_error();
  state->lock =
      Fd(::openat(state->dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!state->lock.valid())
    return last_error();
  const auto addr = socket_address(profile_dir, state->dir.get());
  if (!addr)
    return Error{"the profile's folder name is too long for a local socket"};

  const auto until = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) == 0) {
      state->first = true;
      if (auto listening = start_listening(*state, *addr); !listening)
        return listening.error();
      return InstanceGuard(std::move(state));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return last_error();
    // Held: the holder may still be setting up its socket, or be ending.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (ask_to_present(*addr, left))
      return InstanceGuard(std::move(state));
    if (std::chrono::steady_clock::now() >= until)
      return Error{"another instance holds the profile " + profile_dir + " but does not answer"};
    std::this_thread::sleep_for(kRetryStep);
  }
}

} // namespace mx::platform
