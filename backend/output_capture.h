// One backend's output: read from its pipe, split into lines, passed on
// escaped to the log and to standard error, its last lines kept for the
// failure's detail.
#pragma once

#include "backend/backend_log.h"
#include "platform/pipe.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mx::backend {

// A line of the backend's output (no "\n") as it may reach a terminal or the
// log: control characters (C0 but tab, DEL, C1), and so every escape
// sequence, and bytes that are not valid UTF-8 written as "\xNN".
std::string escape_output_line(std::string_view line);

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

// One backend's output: a pipe read on a thread of its own until every writer
// has closed it. Each line goes to the log and to standard error, neither ever
// waited for, and the last lines are kept for last_line().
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
