#include "platform/stdio.h"

#include "platform/windows/wide.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace mx::platform {

void use_binary_stderr() {
  std::fflush(stderr);
  // Without a console or redirection there is no descriptor; nothing to change.
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

// A closed standard handle is never reused by a later handle here.
void ensure_standard_streams() {}

// The lines go to stderr as they are; the program writes them only at the end
// of a start, after the backend's output that came before them.
std::FILE* line_stream() {
  return stderr;
}

namespace {

constexpr std::size_t kPendingCap = 256 * 1024;

// Passes bytes on to standard error on a thread of its own: only that thread
// can block on a pipe nobody reads.
class Writer {
public:
  explicit Writer(HANDLE err) : err_(err) {}

  void take(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (pending_.size() + bytes.size() <= kPendingCap)
      pending_.append(bytes);
    changed_.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !pending_.empty(); });
      std::string chunk;
      chunk.swap(pending_);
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
    changed_.wait_for(lock, limit, [this] { return pending_.empty() && !writing_; });
  }

private:
  void write_all(std::string_view text) {
    while (!text.empty()) {
      DWORD done = 0;
      if (!WriteFile(err_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
          done == 0)
        return;
      text.remove_prefix(done);
    }
  }

  HANDLE err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool writing_ = false;
};

// Kept for the life of the process; null when there is no standard error.
Writer* writer() {
  static Writer* const w = []() -> Writer* {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
      return nullptr;
    auto* made = new Writer(err);
    try {
      std::thread([made] { made->run(); }).detach();
    } catch (const std::system_error&) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return w;
}

} // namespace

void write_stderr_now(std::string_view bytes) {
  if (Writer* w = writer())
    w->take(bytes);
}

void drain_line_stream(std::chrono::milliseconds limit) {
  std::fflush(stderr);
  if (Writer* w = writer())
    w->drain(limit);
}

} // namespace mx::platform
