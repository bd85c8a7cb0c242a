/*
 * Appends stamped notes and raw output lines to one size-bounded file, which is renamed with ".1"
 * when the next line no longer fits. The public writers take the mutex and pass through
 * write_locked, so the `_locked` helpers expect it held. A failed open, rename or write ends in
 * give_up_locked, which closes the file; later writes then fall through without effect.
 */
#include "backend/backend_log.h"

#include "platform/fs.h"

#include <utility>

#ifndef MX_VERSION
#define MX_VERSION "unknown"
#endif

namespace mx::backend {

std::string utc_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
  long long days = secs / 86400, rem = secs % 86400;
  // Division truncates toward zero, so a time before 1970 needs a borrowed day: -1 second becomes
  // day -1, second 86399.
  if (rem < 0)
    rem += 86400, --days;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // The shift by 719468 starts years on 1 March, so a leap day falls at a year's end. Day 0 gives
  // era 4, doe 135080, yoe 369, doy 306.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March: doy 306 gives mp 10, day 1, month 1, and January and February add one
  // to the year, hence 1970-01-01.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  char buf[128]; // room for any value of the fields, though dates need 21
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

BackendLog::BackendLog(std::string dir, std::FILE* err, LogLimits limits,
                       std::string unwritable_text)
    : dir_(std::move(dir)), err_(err), limits_(limits),
      unwritable_text_(std::move(unwritable_text)) {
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
  size_ = file_.initial_size();
  path_ = path;
}

// Returns a copy under the lock, since a failing write on another thread may clear the path.
std::string BackendLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void BackendLog::give_up_locked(std::string_view what, const Error& error) {
  // Once: with the file closed nothing is written, so nothing fails again.
  file_.close();
  path_.clear();
  std::fprintf(err_, "%s%.*s%s%s\n", unwritable_text_.c_str(), static_cast<int>(what.size()),
               what.data(), what.empty() ? "" : "：", error.text.c_str());
  std::fflush(err_);
}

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
    const std::uint64_t room = size_ < limits_.file_cap ? limits_.file_cap - size_ : 0;
    // The whole lines that still fit.
    std::size_t take = 0;
    if (room >= lines.size()) {
      take = lines.size();
    } else if (room > 0) {
      // Searching from room - 1 lets a newline on the last free byte count. With a cap of 10 and 4
      // used, "abc\ndefgh\n" writes 4 bytes, then rotates for the rest.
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

void BackendLog::start(std::string_view name, std::uint16_t port, std::string_view interpreter) {
  note("=== " + std::string(name) + " " MX_VERSION " starts the backend: port " +
       std::to_string(port) + ", interpreter " + std::string(interpreter));
}

// The line is built before locking and written in one call, so other threads' output cannot split
// it.
void BackendLog::note(std::string_view line) {
  std::string text = utc_time_text(std::chrono::system_clock::now());
  text += ' ';
  text += line;
  text += '\n';
  std::lock_guard lock(mutex_);
  write_locked(text);
}

void BackendLog::write_lines(std::string_view lines) {
  std::lock_guard lock(mutex_);
  write_locked(lines);
}

// Needs no lock: the limits stay as constructed.
std::size_t BackendLog::line_cap() const {
  return limits_.line_cap;
}

} // namespace mx::backend
