// The backend's output kept in a log under the user's state folder, with the
// launcher's own lines about each start, and passed on to standard error.
#pragma once

#include "platform/log_file.h"
#include "platform/pipe.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mx::backend {

struct LogLimits {
  // A file past this is renamed to "<name>.1" (replacing the one before) and
  // a new one begun: the log never takes more than twice this on disk.
  std::uint64_t file_cap = 4 * 1024 * 1024;
  // Longer lines are cut there (marked "…"); the rest of the line is dropped.
  std::size_t line_cap = 8 * 1024;
};

inline constexpr std::string_view kLogName = "backend.log";

// The program's folder name under the user's data and state folders.
inline constexpr std::string_view kProfileId = "com.marlowix.desktop";

// <user state folder>/<kProfileId>/logs; empty when the system has no such
// folder to tell.
std::string default_log_dir();

// "2026-12-18T08:51:02Z" for `t`.
std::string utc_time_text(std::chrono::system_clock::time_point t);

// Splits a stream of bytes into lines, holding at most the cap of one line: a
// longer one is handed on at the cap, ending in "…", and the rest of it is
// skipped. Lines are handed on without their "\n" (and a "\r" before it).
class LineSplitter {
public:
  explicit LineSplitter(std::size_t line_cap) : cap_(line_cap) {}
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // The end of the stream: an unfinished last line is handed on too.
  void finish(const std::function<void(std::string_view)>& line);

private:
  void emit(const std::function<void(std::string_view)>& line);
  std::size_t cap_;
  std::string partial_;
  bool skipping_ = false;
};

// One log file and its rotated predecessor. Every call is safe from any
// thread, never throws and never fails: when the folder cannot be written, the
// reason goes to `err` once and the log takes nothing from then on.
class BackendLog {
public:
  BackendLog(std::string dir, std::FILE* err, LogLimits limits = {});

  // The file's path; empty when the log could not be opened.
  std::string path() const;
  std::size_t line_cap() const;

  // A start: time, launcher version, port and interpreter on one line.
  void start(std::uint16_t port, std::string_view interpreter);
  // One line of the launcher's own, with the time in front.
  void note(std::string_view line);
  // Lines of the backend's output as they came, each ending in "\n".
  void write_lines(std::string_view lines);

private:
  void write_locked(std::string_view lines);
  bool rotate_locked();
  void give_up_locked(std::string_view what, const Error& error);

  mutable std::mutex mutex_;
  std::string dir_, path_;
  std::FILE* err_;
  LogLimits limits_;
  platform::AppendFile file_;
  std::uint64_t size_ = 0;
};

// The log the launcher keeps for its whole run, in default_log_dir(); its one
// complaint goes to the program's line stream.
std::shared_ptr<BackendLog> shared_backend_log();

// One backend's output: a pipe the backend writes to, read on a thread of its
// own until every writer has closed it. Each line goes to the log and to
// standard error; the last lines are kept for last_line(). Reading never waits
// for either, so the backend never waits on its pipe.
class OutputCapture {
public:
  // A pipe and its reader; nothing (the backend then inherits the launcher's
  // streams) when either cannot be had.
  static std::unique_ptr<OutputCapture> start(std::shared_ptr<BackendLog> log);
  ~OutputCapture();

  // For LaunchPlan::output until the launch is over.
  const platform::PipeEnd* write_end() const { return &write_; }
  // After the launch: from now on only the backend holds the pipe open.
  void close_write_end() { write_.close(); }

  // Waits at most `limit` for the output to end, then picks the line that says
  // why the backend stopped (last_meaningful_line).
  std::string last_line(std::chrono::milliseconds limit);

private:
  struct Shared;
  OutputCapture(std::shared_ptr<Shared> shared, platform::PipeEnd write)
      : shared_(std::move(shared)), write_(std::move(write)) {}
  std::shared_ptr<Shared> shared_;
  platform::PipeEnd write_;
};

} // namespace mx::backend
