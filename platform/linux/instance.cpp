#include "platform/instance.h"
#include "platform/linux/fd.h"

#include "platform/error.h"
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mx::platform {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
constexpr char kPresent[] = "present";
constexpr char kAnswer[] = "ok\n";
// A request is one short line within one deadline; a peer that sends more, or
// takes longer, is dropped. A few are served at once, so none holds up another.
constexpr std::size_t kMaxRequest = 512;
constexpr std::chrono::milliseconds kPeerTimeout{1000};
constexpr std::size_t kMaxPeers = 8;
constexpr std::chrono::milliseconds kRetryStep{50};

using linux_os::Fd;
using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
}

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

// Asks the instance at `addr` to present itself; true once it said so.
// `patience` (at least kPeerTimeout, as others may be served first) bounds each
// step: the connect, the request, the whole answer. Asked twice, it presents twice.
bool ask_to_present(const sockaddr_un& addr, std::chrono::milliseconds patience) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto ms = std::max(patience, kPeerTimeout).count();
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return false;
  // Only an instance of the same user may be told anything.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
    return false;
  const auto token = own_activation_token();
  const std::string request = std::string(kPresent) + (token.empty() ? "" : " " + token) + "\n";
  char answer[sizeof kAnswer] = {};
  return ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(request.size()) &&
         ::recv(fd.get(), answer, sizeof answer - 1, MSG_WAITALL) ==
             static_cast<ssize_t>(sizeof answer - 1) &&
         std::string_view(answer) == kAnswer;
}

} // namespace

struct InstanceGuard::State {
  bool first = false;
  Fd dir;
  Fd lock;
  Fd listener;
  Fd wake; // a count here ends the listening thread
  std::thread thread;

  std::mutex mutex; // guards the two below
  PresentFn on_present;
  std::optional<PresentRequest> pending;

  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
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

  struct Peer {
    Fd fd;
    Clock::time_point until;
    std::string line;
  };

  void accept_one(std::vector<Peer>& peers) {
    Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd.valid() && ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
        cred.uid == ::geteuid())
      peers.push_back({std::move(fd), Clock::now() + kPeerTimeout, {}});
  }

  // Takes what the peer sent so far. False once it is done with: answered, or
  // dropped (closed, too long, more than its one line, past its deadline).
  bool serve(Peer& peer) {
    char buffer[128];
    const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      return Clock::now() < peer.until;
    if (n <= 0)
      return false;
    peer.line.append(buffer, static_cast<std::size_t>(n));
    const auto end = peer.line.find('\n');
    if (end == std::string::npos)
      return peer.line.size() <= kMaxRequest && Clock::now() < peer.until;
    const auto request =
        end + 1 == peer.line.size() ? parse_request(peer.line.substr(0, end)) : std::nullopt;
    if (request) {
      // A fresh socket's buffer takes it whole.
      (void)::send(peer.fd.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      peer.fd.reset();
      deliver(*request);
    }
    return false;
  }

  // Peers are read as their bytes come, each until its own deadline; past
  // kMaxPeers the next ones wait in the listen queue.
  void listen_loop() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
      if (peers.size() >= kMaxPeers)
        fds[1].fd = -1;
      for (const auto& peer : peers)
        fds.push_back({peer.fd.get(), POLLIN, 0});
      // In the order they came, so the first one's deadline is the nearest.
      const int rc = ::poll(fds.data(), fds.size(), peers.empty() ? -1 : ms_until(peers[0].until));
      if (rc < 0 && errno == EINTR)
        continue;
      if (rc < 0 || fds[0].revents != 0)
        return;
      // Reading finds out which of them spoke: each read returns at once.
      std::erase_if(peers, [this](Peer& peer) { return !serve(peer); });
      if (fds[1].revents & POLLIN)
        accept_one(peers);
      else if (fds[1].revents != 0)
        return;
    }
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state, std::string alone_reason)
    : state_(std::move(state)), alone_reason_(std::move(alone_reason)) {}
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

// Opens the profile's folder and its lock file, never through a link.
Result<void> open_profile(InstanceGuard::State& s, const std::string& profile_dir) {
  if (auto made = make_folders(profile_dir); !made)
    return made.error();
  s.dir = Fd(::open(profile_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!s.dir.valid())
    return last_error();
  s.lock = Fd(::openat(s.dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!s.lock.valid())
    return Error{std::string(kLockName) + ": " + last_error().text};
  return {};
}

// Becomes the first instance: listens beside the lock this process holds.
Result<void> start_listening(InstanceGuard::State& s, const sockaddr_un& addr) {
  // A socket left by a crashed holder is stale: nobody else holds the lock.
  // Anything else there is not ours to remove.
  struct stat st {};
  if (::fstatat(s.dir.get(), kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return Error{std::string(kSocketName) + " is not a socket"};
    ::unlinkat(s.dir.get(), kSocketName, 0);
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return last_error();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return last_error();
  s.listener = std::move(listener); // bound: the path is ours to remove from now on
  // Owner-only before anyone can connect: a bound socket refuses until it listens.
  if (::fchmodat(s.dir.get(), kSocketName, 0600, 0) != 0)
    return last_error();
  if (::listen(s.listener.get(), 8) != 0)
    return last_error();
  s.wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!s.wake.valid())
    return last_error();
  try {
    s.thread = std::thread([&s] { s.listen_loop(); });
  } catch (const std::system_error& e) {
    return Error{std::string("cannot start the instance listener: ") + e.what()};
  }
  return {};
}

// For a profile or claim that cannot be used.
InstanceGuard alone(const std::string& profile_dir, const Error& why) {
  auto state = std::make_unique<InstanceGuard::State>();
  state->first = true;
  return InstanceGuard(std::move(state), profile_dir + ": " + why.text);
}

} // namespace

Result<InstanceGuard> claim_instance(const std::string& profile_dir, InstanceOptions options) {
  auto state = std::make_unique<InstanceGuard::State>();
  if (auto opened = open_profile(*state, profile_dir); !opened)
    return alone(profile_dir, opened.error());
  const auto addr = socket_address(profile_dir, state->dir.get());
  if (!addr)
    return alone(profile_dir, Error{"the folder's name is too long for a local socket"});

  const auto until = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) == 0) {
      state->first = true;
      // Without the socket the lock is let go at once, so that a later start
      // runs alone too instead of waiting for an answer that cannot come.
      if (auto listening = start_listening(*state, *addr); !listening) {
        state.reset();
        return alone(profile_dir, listening.error());
      }
      return InstanceGuard(std::move(state));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return alone(profile_dir, last_error());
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
