#include "platform/stdio.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace mx::platform {

// POSIX streams never translate line ends.
void use_binary_stderr() {}

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number: `fd` itself, since the ones below are open by now.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

namespace {

// What may wait for a full original stream, per stream.
constexpr std::size_t kPendingCap = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// One original stream, written without ever blocking. Async-signal-safe.
struct Sink {
  enum class How {
    Write, // a non-blocking descriptor of our own, or a file that never blocks
    Send,  // a socket: MSG_DONTWAIT leaves the shared flags alone
    Poll,  // a descriptor we could not make non-blocking: write what surely fits
  };
  int fd = -1;
  How how = How::Write;
  std::atomic<bool> dead{false};

  // Bytes taken; 0 while the stream is full; -1 once it is gone for good.
  ssize_t put(const char* data, std::size_t size) {
    if (fd < 0 || dead.load(std::memory_order_relaxed))
      return -1;
    for (;;) {
      ssize_t n;
      if (how == How::Send) {
        n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      } else if (how == How::Poll) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
          return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? gone() : 0;
        n = ::write(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
      } else {
        n = ::write(fd, data, size);
      }
      if (n >= 0)
        return n;
      if (errno == EINTR)
        continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : gone();
    }
  }

  ssize_t gone() {
    dead.store(true, std::memory_order_relaxed);
    return -1;
  }
};

// Our own way to write to what `fd` is now. The open file description behind a
// standard stream is shared with the shell and its other jobs: it is never made
// non-blocking itself; a pipe or terminal is opened anew through /proc instead.
void open_sink(Sink& sink, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    sink.dead = true;
    return;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
      sink.fd = own;
      sink.how = Sink::How::Write;
      return;
    }
  }
  sink.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (S_ISSOCK(st.st_mode))
    sink.how = Sink::How::Send;
  else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
    sink.how = Sink::How::Write;
  else
    sink.how = Sink::How::Poll;
  if (sink.fd < 0)
    sink.dead = true;
}

// One original stream: what waits for it, and the pipe standing in for it.
struct Channel {
  Sink sink;
  std::atomic<int> source{-1}; // read end of the pipe on the standard descriptor
  std::string pending;
  std::uint64_t dropped = 0;

  void take(const char* data, std::size_t size) {
    if (pending.size() + size <= kPendingCap)
      pending.append(data, size);
    else
      dropped += size;
  }

  void flush() {
    std::size_t done = 0;
    while (done < pending.size()) {
      const ssize_t n = sink.put(pending.data() + done, pending.size() - done);
      if (n < 0) {
        dropped += pending.size() - done;
        done = pending.size();
      } else if (n == 0) {
        break;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    pending.erase(0, done);
  }

  bool source_empty() const {
    int waiting = 0;
    const int fd = source.load();
    return fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
  }
};

class Writer {
public:
  static constexpr int kOut = 0, kErr = 1;

  Writer() {
    open_sink(channels_[kOut].sink, 1);
    open_sink(channels_[kErr].sink, 2);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  bool start() {
    if (wake_ < 0)
      return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Pipes on descriptors 1 and 2. Only at the start, while nothing else runs.
  void route() {
    for (int which : {kOut, kErr}) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0)
        continue;
      // Room for a burst while the writer is busy elsewhere.
      ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      // dup2 leaves the new descriptor inheritable: helper processes get it.
      if (::dup2(fds[1], which + 1) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        continue;
      }
      ::close(fds[1]);
      channels_[which].source = fds[0];
    }
    wake();
  }

  void take(int which, const char* data, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      channels_[which].take(data, size);
    }
    wake();
  }

  // As take, but what the stream takes at once is written before returning: a
  // line followed by _Exit still reaches it. Never waits for the stream.
  void take_now(int which, const char* data, std::size_t size) {
    bool left;
    {
      std::lock_guard lock(mutex_);
      channels_[which].take(data, size);
      channels_[which].flush();
      left = !channels_[which].pending.empty();
    }
    if (left)
      wake();
  }

  void drain(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      bool idle = true;
      for (auto& c : channels_)
        idle = idle && (c.pending.empty() || c.sink.dead) && c.source_empty();
      if (idle || std::chrono::steady_clock::now() >= end)
        return;
      flushed_.wait_until(
          lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
    }
  }

  StreamDrops drops() {
    std::lock_guard lock(mutex_);
    return {channels_[kOut].dropped, channels_[kErr].dropped};
  }

  // From a signal handler, when the process is about to end: what waits in
  // the pipes goes out now, as far as the streams take it. Only async-signal-
  // safe calls.
  void flush_pipes_now() {
    char buf[4096];
    for (auto& c : channels_) {
      const int fd = c.source.load();
      for (int rounds = 0; fd >= 0 && rounds < 64; ++rounds) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
          break;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = c.sink.put(buf + done, static_cast<std::size_t>(n - done));
          if (w <= 0)
            break;
          done += w;
        }
      }
    }
  }

  // The last line of a process that ends now: after what the pipes hold, and
  // without the lock (the thread that holds it may be the one interrupted).
  void put_last_line(std::string_view line) {
    flush_pipes_now();
    Sink& err = channels_[kErr].sink;
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t w = err.put(line.data() + done, line.size() - done);
      if (w <= 0)
        break;
      done += static_cast<std::size_t>(w);
    }
  }

private:
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    // A stream whose reader has gone reports EPIPE to this thread, not a signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      pollfd fds[5];
      int n = 0;
      fds[n++] = {wake_, POLLIN, 0};
      int sources[2] = {-1, -1};
      {
        std::lock_guard lock(mutex_);
        for (int which : {kOut, kErr}) {
          auto& c = channels_[which];
          if (const int fd = c.source.load(); fd >= 0) {
            sources[which] = n;
            fds[n++] = {fd, POLLIN, 0};
          }
          if (!c.pending.empty() && !c.sink.dead && c.sink.how != Sink::How::Poll) {
            fds[n++] = {c.sink.fd, POLLOUT, 0};
          }
        }
      }
      // A stream we cannot poll for room is tried again every 50 ms.
      const bool retry = has_pending_poll_sink();
      if (::poll(fds, static_cast<nfds_t>(n), retry ? 50 : -1) < 0 && errno != EINTR)
        return; // cannot happen with these descriptors; the streams stay as they are
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
      }
      for (int which : {kOut, kErr}) {
        if (sources[which] < 0 || !(fds[sources[which]].revents & (POLLIN | POLLHUP)))
          continue;
        // Bounded per round, so one flooding stream cannot starve the other.
        for (int rounds = 0; rounds < 16; ++rounds) {
          const int fd = fds[sources[which]].fd;
          const ssize_t got = ::read(fd, chunk.data(), chunk.size());
          if (got == 0) {
            // Every writer gone (the descriptor was closed and no helper holds
            // it): nothing more can come, and polling it would spin.
            channels_[which].source = -1;
            ::close(fd);
          }
          if (got <= 0)
            break;
          std::lock_guard lock(mutex_);
          channels_[which].take(chunk.data(), static_cast<std::size_t>(got));
          channels_[which].flush();
        }
      }
      std::lock_guard lock(mutex_);
      for (auto& c : channels_)
        c.flush();
      flushed_.notify_all();
    }
  }

  bool has_pending_poll_sink() {
    std::lock_guard lock(mutex_);
    for (auto& c : channels_)
      if (!c.pending.empty() && !c.sink.dead && c.sink.how == Sink::How::Poll)
        return true;
    return false;
  }

  std::mutex mutex_;
  std::condition_variable flushed_;
  Channel channels_[2];
  int wake_ = -1;
};

// Set up once and kept for the life of the process: the program leaves with
// _Exit while the writer thread runs.
struct State {
  Writer* writer = nullptr;
  std::FILE* lines = stderr;
};

std::atomic<Writer*> abort_writer{nullptr};

void flush_on_abort(int) {
  if (Writer* w = abort_writer.load()) {
    w->flush_pipes_now();
    // What the writer's thread took from the pipe a moment ago is on its way
    // out: a short, bounded pause lets it go (nanosleep is safe here).
    const timespec pause{0, 100'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // Returning lets abort() go on to end the process as it would have.
}

// A stdio stream into the writer's standard error channel.
std::FILE* err_stream(Writer* writer, int buffering) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) {
    static_cast<Writer*>(cookie)->take_now(Writer::kErr, data, size);
    // Dropped bytes are reported as written: the stream must never retry.
    return static_cast<ssize_t>(size);
  };
  std::FILE* file = ::fopencookie(writer, "w", io);
  if (file)
    std::setvbuf(file, nullptr, buffering, 0);
  return file;
}

State make_state() {
  State made;
  auto* writer = new Writer;
  if (!writer->start()) {
    delete writer;
    return made;
  }
  made.writer = writer;
  // Each line goes to the writer as soon as it is complete.
  if (std::FILE* file = err_stream(writer, _IOLBF))
    made.lines = file;
  return made;
}

// A child forked without exec has the objects but not the writer's thread: it
// sets up its own.
State& state() {
  static std::mutex mutex;
  static State s;
  static std::atomic<pid_t> owner{0};
  if (owner.load(std::memory_order_acquire) != ::getpid()) {
    std::lock_guard lock(mutex);
    if (owner.load() != ::getpid()) {
      s = make_state();
      owner.store(::getpid(), std::memory_order_release);
    }
  }
  return s;
}

} // namespace

void exit_with_last_line(std::string_view line, int code) {
  if (Writer* w = abort_writer.load())
    w->put_last_line(line);
  else
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(code);
}

void route_standard_streams() {
  Writer* writer = state().writer;
  if (!writer)
    return;
  writer->route();
  // What the program writes through stdio's stderr (its own reports, most
  // libraries' warnings) goes out as it is written, not through the pipe: a
  // report followed by _Exit is not lost with the pipe. The GNU C library
  // documents stderr as a variable that may be set.
  if (std::FILE* file = err_stream(writer, _IONBF))
    stderr = file;
  // A line written just before exit() reaches the stream like one before the
  // normal end.
  std::atexit([] { drain_line_stream(std::chrono::milliseconds(250)); });
  // A fatal report written just before abort() is still in our pipe: pass it
  // on before the process goes. Only where nobody else handles SIGABRT.
  abort_writer = writer;
  struct sigaction now {};
  if (::sigaction(SIGABRT, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
      !(now.sa_flags & SA_SIGINFO)) {
    struct sigaction on_abort {};
    on_abort.sa_handler = flush_on_abort;
    sigemptyset(&on_abort.sa_mask);
    on_abort.sa_flags = SA_RESETHAND;
    ::sigaction(SIGABRT, &on_abort, nullptr);
  }
}

std::FILE* line_stream() {
  return state().lines;
}

void forward_to_stderr(std::string_view bytes) {
  if (Writer* writer = state().writer)
    writer->take(Writer::kErr, bytes.data(), bytes.size());
  else
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void drain_line_stream(std::chrono::milliseconds limit) {
  auto& s = state();
  std::fflush(s.lines);
  if (s.writer)
    s.writer->drain(limit);
}

StreamDrops dropped_bytes() {
  if (Writer* writer = state().writer)
    return writer->drops();
  return {};
}

} // namespace mx::platform
