// The log of the backend's output under the user's state folder, with the
// launcher's own lines about each start: its file, bounded and rotated.
#pragma once

#include "platform/log_file.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace mx::backend {

struct LogLimits {
  // A file past this is renamed to "<name>.1" (replacing the one before) and
  // a new one begun: the log never takes more than twice this on disk.
  std::uint64_t file_cap = 4 * 1024 * 1024;
  // Longer lines are cut there (marked "…"); the rest of the line is dropped.
  std::size_t line_cap = 8 * 1024;
};

inline constexpr std::string_view kLogName = "backend.log";

// "2026-12-18T08:51:02Z" for `t`.
std::string utc_time_text(std::chrono::system_clock::time_point t);

// One log file in `dir` (empty: none can be told) and its rotated predecessor.
// Every call is safe from any thread, never throws and never fails: when the
// folder cannot be written, the reason goes to `err` once, after
// `unwritable_text`, and the log takes nothing from then on.
class BackendLog {
public:
  BackendLog(std::string dir, std::FILE* err, LogLimits limits = {},
             std::string unwritable_text = {});

  // The file's path; empty when the log could not be opened.
  std::string path() const;
  std::size_t line_cap() const;

  // A start: time, the launcher's name and version, port and interpreter on one line.
  void start(std::string_view name, std::uint16_t port, std::string_view interpreter);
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
  std::string unwritable_text_;
  platform::AppendFile file_;
  std::uint64_t size_ = 0;
};

} // namespace mx::backend
