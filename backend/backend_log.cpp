/*
 * Captures the backend's output and keeps it in a size-capped log file beside the launcher's own
 * notes. OutputCapture reads a pipe on a detached thread, where LineSplitter cuts the bytes into
 * bounded lines; each batch goes to BackendLog, then to standard error, then into a short tail
 * that last_line() searches for the reason of a stop. BackendLog guards its file with one mutex,
 * and its methods ending in _locked expect that mutex to be held. A file error switches the log
 * off while the reader goes on.
 */
#include "backend/backend_log.h"

#include "backend/failure_detail.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/stdio.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#ifndef MX_VERSION
// Has to be a string literal, because start() joins it to its neighbours at compile time.
#define MX_VERSION "unknown"
#endif

namespace mx::backend {

namespace {

constexpr std::size_t kTailLines = 50;
constexpr std::size_t kReadChunk = 64 * 1024;

// Drops the bytes of a UTF-8 sequence that a cut left unfinished.
void drop_unfinished_sequence(std::string& s) {
  // Steps back over continuation bytes to the lead byte and compares the length it announces with
  // the bytes present. "…" is E2 80 A6: cut after 80, the lead is 2 bytes back but needs 3, so
  // both go. A complete sequence stays.
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xc0) == 0x80)
      continue; // a continuation byte: look further back for its lead
    const std::size_t need = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (need > back)
      s.resize(s.size() - back);
    return;
  }
}

} // namespace

std::string default_log_dir() {
  auto state = platform::user_state_dir();
  if (!state)
    return {};
  return platform::join(platform::join(*state, std::string(kProfileId)), "logs");
}

std::string utc_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives day 0 and
  // remainder -1, corrected to day -1 and 86399, which is 23:59:59.
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0)
    rem += 86400, --days;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // Days now count from 1 March of year 0, which puts the leap day at the end of a year; an era is
  // 400 years or 146097 days. 1970-01-01 is day 719468: era 4, year 369 of it, day 306, month
  // index 10, hence January, and the last step adds 1 to 1969.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  char buf[128]; // room for any value of the fields, though dates need 21
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

// ---- lines -----------------------------------------------------------------------

void LineSplitter::emit(const std::function<void(std::string_view)>& line) {
  // The '\r' may have come in an earlier read than its '\n', so it is removed once the line is
  // complete.
  if (!partial_.empty() && partial_.back() == '\r')
    partial_.pop_back();
  line(partial_);
  partial_.clear();
}

// Between calls `partial_` holds at most `cap_` bytes, so the subtraction below cannot wrap. With
// a cap of 4, "abcdef\nx" hands on "abcd…" and keeps "x". If the newline has not come yet,
// `skipping_` drops the rest of the line, across calls if need be. The views handed on are valid
// just during the callback.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const auto piece = bytes.substr(0, nl);
    const auto rest = nl == std::string_view::npos ? std::string_view{} : bytes.substr(nl + 1);
    if (skipping_) {
      skipping_ = nl == std::string_view::npos;
    } else if (partial_.size() + piece.size() > cap_) {
      partial_.append(piece.substr(0, cap_ - partial_.size()));
      drop_unfinished_sequence(partial_);
      partial_ += "…";
      line(partial_);
      partial_.clear();
      skipping_ = nl == std::string_view::npos;
    } else if (nl == std::string_view::npos) {
      partial_.append(piece);
    } else if (partial_.empty()) {
      line(piece.size() > 0 && piece.back() == '\r' ? piece.substr(0, piece.size() - 1) : piece);
    } else {
      partial_.append(piece);
      emit(line);
    }
    bytes = rest;
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (!partial_.empty())
    emit(line);
  skipping_ = false;
}

// ---- the log file ------------------------------------------------------------------

BackendLog::BackendLog(std::string dir, std::FILE* err, LogLimits limits)
    : dir_(std::move(dir)), err_(err), limits_(limits) {
  std::lock_guard lock(mutex_);
  if (dir_.empty()) {
    give_up_locked("", Error{"no folder for user state (neither XDG_STATE_HOME nor HOME)"});
    return;
  }
  if (auto made = platform::make_folders(dir_); !made) {
    give_up_locked(dir_, made.error());
    return;
  }
  const auto path = platform::join(dir_, kLogName);
  auto file = platform::AppendFile::open(path);
  if (!file) {
    give_up_locked(path, file.error());
    return;
  }
  file_ = std::move(*file);
  // The file may hold lines from earlier runs, and these count toward the cap.
  size_ = file_.initial_size();
  path_ = path;
}

std::string BackendLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void BackendLog::give_up_locked(std::string_view what, const Error& error) {
  // Once: with the file closed nothing is written, so nothing fails again.
  file_.close();
  path_.clear();
  std::fprintf(err_, "后台日志无法写入：%.*s%s%s\n", static_cast<int>(what.size()), what.data(),
               what.empty() ? "" : "：", error.text.c_str());
  std::fflush(err_);
}

// Returns false after give_up_locked() has run, so the caller just stops. `size_` has to be read
// again from the new file; with the old value write_locked() would find no room and rotate once
// more.
bool BackendLog::rotate_locked() {
  file_.close();
  const std::string old = path_ + ".1";
  if (auto moved = platform::replace_file(path_, old); !moved) {
    give_up_locked(old, moved.error());
    return false;
  }
  auto file = platform::AppendFile::open(path_);
  if (!file) {
    give_up_locked(path_, file.error());
    return false;
  }
  file_ = std::move(*file);
  size_ = file_.initial_size();
  return true;
}

void BackendLog::write_locked(std::string_view lines) {
  while (!lines.empty() && file_.valid()) {
    // A file already past the cap leaves no room, and the test keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t room = size_ < limits_.file_cap ? limits_.file_cap - size_ : 0;
    // The whole lines that still fit.
    std::size_t take = 0;
    if (room >= lines.size()) {
      take = lines.size();
    } else if (room > 0) {
      // Cuts after the last newline that fits. With a cap of 10 and 6 bytes used, "ab\ncd\n" has
      // room for 4: "ab\n" is written, then "cd\n" finds room for 1 and goes to a new file.
      const auto last = lines.rfind('\n', static_cast<std::size_t>(room) - 1);
      take = last == std::string_view::npos ? 0 : last + 1;
    }
    if (take == 0 && size_ == 0) {
      // One line larger than a whole file: as much of it as a file holds.
      take = static_cast<std::size_t>(room);
    }
    if (take == 0) {
      if (!rotate_locked())
        return;
      continue;
    }
    if (auto written = file_.write(lines.substr(0, take)); !written)
      return give_up_locked(path_, written.error());
    size_ += take;
    lines.remove_prefix(take);
  }
}

void BackendLog::start(std::uint16_t port, std::string_view interpreter) {
  note("=== Marlowix " MX_VERSION " starts the backend: port " + std::to_string(port) +
       ", interpreter " + std::string(interpreter));
}

void BackendLog::note(std::string_view line) {
  std::string text = utc_time_text(std::chrono::system_clock::now());
  text += ' ';
  text += line;
  text += '\n';
  // Locked after the text is built, so the mutex is held for the write alone.
  std::lock_guard lock(mutex_);
  write_locked(text);
}

void BackendLog::write_lines(std::string_view lines) {
  std::lock_guard lock(mutex_);
  write_locked(lines);
}

std::size_t BackendLog::line_cap() const {
  return limits_.line_cap;
}

std::shared_ptr<BackendLog> shared_backend_log() {
  // Built on the first call, once even if threads race. A capture holding a copy of the pointer
  // keeps the log alive.
  static const auto log = std::make_shared<BackendLog>(default_log_dir(), platform::line_stream());
  return log;
}

// ---- the backend's output -------------------------------------------------------------

struct OutputCapture::Shared {
  std::shared_ptr<BackendLog> log;
  platform::PipeEnd read;
  // Guards `ended` and `tail`, which the reader thread shares with last_line().
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::deque<std::string> tail;

  void run() {
    LineSplitter splitter(log->line_cap());
    std::string buf(kReadChunk, '\0');
    std::string batch;
    // Where each line of the batch starts, for the tail.
    std::vector<std::size_t> starts;
    auto add = [&](std::string_view line) {
      starts.push_back(batch.size());
      batch.append(line);
      batch.push_back('\n');
    };
    auto pass_on = [&] {
      if (batch.empty())
        return;
      // Log and standard error are written before the mutex is taken, so slow output does not hold
      // up last_line().
      log->write_lines(batch);
      platform::forward_to_stderr(batch);
      std::lock_guard lock(mutex);
      const std::size_t from = starts.size() > kTailLines ? starts.size() - kTailLines : 0;
      for (std::size_t i = from; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : batch.size();
        // The length leaves out the '\n'. For "ab\nc\n" the starts are 0 and 3, giving lengths 3 -
        // 0 - 1 = 2 and 5 - 3 - 1 = 1.
        tail.emplace_back(batch, starts[i], end - starts[i] - 1);
      }
      while (tail.size() > kTailLines)
        tail.pop_front();
      batch.clear();
      starts.clear();
    };
    for (;;) {
      const auto got = platform::read_pipe(read, buf.data(), buf.size());
      if (!got || *got == 0)
        break;
      splitter.feed(std::string_view(buf.data(), *got), add);
      pass_on();
    }
    // A last line without a newline must reach the tail before `ended` is set, or a woken
    // last_line() would miss it.
    splitter.finish(add);
    pass_on();
    read.close();
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

std::unique_ptr<OutputCapture> OutputCapture::start(std::shared_ptr<BackendLog> log) {
  auto pipe = platform::make_pipe();
  if (!pipe)
    return nullptr;
  // The thread holds its own reference, so this state outlives the OutputCapture if the pipe stays
  // open longer.
  auto shared = std::make_shared<Shared>();
  shared->log = std::move(log);
  shared->read = std::move(pipe->read);
  try {
    // Detached: a helper of the backend that keeps the pipe open keeps its
    // reader, and nothing waits for either.
    std::thread([shared] { shared->run(); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<OutputCapture>(new OutputCapture(shared, std::move(pipe->write)));
}

OutputCapture::~OutputCapture() = default;

std::string OutputCapture::last_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // Returns at once if the output has ended; after a timeout the tail is used as far as it has
  // come. Call close_write_end() first, since the launcher's own write end would keep the pipe
  // open and use up the whole limit.
  shared_->changed.wait_for(lock, limit, [this] { return shared_->ended; });
  return last_meaningful_line(std::vector<std::string>(shared_->tail.begin(), shared_->tail.end()));
}

} // namespace mx::backend
