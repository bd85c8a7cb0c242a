#include "platform/stdio.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

constexpr std::size_t kQueueCap = 64 * 1024;

// Takes the stream's bytes into a queue; one thread writes them to descriptor 2
// and is the only one that can block there.
class LineWriter {
public:
  ssize_t take(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (queue_.size() + size <= kQueueCap)
      queue_.append(data, size);
    changed_.notify_all();
    // Dropped bytes are reported as written: the writer must never retry.
    return static_cast<ssize_t>(size);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty(); });
      std::string chunk;
      chunk.swap(queue_);
      writing_ = true;
      lock.unlock();
      write_all(chunk);
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  void drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
  }

private:
  static void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(2, text.data() + done, text.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR)
        continue;
      else
        return; // nobody to tell
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string queue_;
  bool writing_ = false;
};

struct LineStream {
  LineWriter* writer = nullptr;
  std::FILE* file = stderr;
};

// Set up once and kept for the life of the process: the program leaves with
// _Exit while the writer thread may still be blocked.
const LineStream& line_stream_state() {
  static const LineStream state = [] {
    LineStream s;
    auto* writer = new LineWriter;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) {
      return static_cast<LineWriter*>(cookie)->take(data, size);
    };
    std::FILE* file = ::fopencookie(writer, "w", io);
    if (!file) {
      delete writer;
      return s;
    }
    try {
      std::thread([writer] { writer->run(); }).detach();
    } catch (const std::system_error&) {
      std::fclose(file);
      delete writer;
      return s;
    }
    // Each line goes to the writer as soon as it is complete.
    std::setvbuf(file, nullptr, _IOLBF, 0);
    s.writer = writer;
    s.file = file;
    return s;
  }();
  return state;
}

} // namespace

std::FILE* line_stream() {
  return line_stream_state().file;
}

void drain_line_stream(std::chrono::milliseconds limit) {
  const auto& state = line_stream_state();
  std::fflush(state.file);
  if (state.writer)
    state.writer->drain(limit);
}

} // namespace mx::platform
