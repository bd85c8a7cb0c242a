// The words the backend is told, and how a failed start reaches the user: one
// line on standard error and the start page's status line.
#pragma once

#include "platform/process.h"
#include "shell/web_window.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace mx::backend {

// The words of a start and its failures, told by the program. Each is a whole
// text, or goes right before what its comment names.
struct Texts {
  std::string app_name; // "<app_name> http://127.0.0.1:PORT/", and the log's start lines
  std::string timed_out, ui_not_built;
  std::string app_dir_unknown;            // the reason (find_app_dir)
  std::string exited;                     // the exit status
  std::string no_free_port, cannot_start; // the reason
  std::string failed;                     // a failure: the line standard error and the log get
  std::string log;                        // the log's path, on the status's last line
  std::string log_unwritable;             // what the log could not write (BackendLog)
  // No interpreter found: before the paths looked at, before the names looked
  // for on PATH, and what to install.
  std::string no_python, on_path, install;
};

// Lines that follow the cannot-start text when no interpreter was found: where
// the launcher looked beside `app_dir` and on PATH, and what to install.
std::string no_python_text(const Texts& texts, const std::string& app_dir);

// "exit code: 1", "exit code: 0xc0000005", "signal: 9 (SIGKILL)".
std::string exit_status_text(const platform::ExitStatus& status);

// Writes the failed line of `failure` to `err`, then shows the failure as the
// window's status. Never fails: errors of both are dropped.
void report_failure(const Texts& texts, shell::WebWindow& window, std::string_view failure,
                    std::FILE* err = stderr);

} // namespace mx::backend
