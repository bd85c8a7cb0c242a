// The failure texts, and how a failed start reaches the user: one line on
// standard error and the start page's status line.
#pragma once

#include "platform/process.h"
#include "platform/result.h"
#include "shell/web_window.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace mx::backend {

inline constexpr std::string_view kStartTimedOutText = "后台启动超时";
inline constexpr std::string_view kWebUiNotBuiltText = "页面还没有编译完成";

std::string backend_exited_text(const platform::ExitStatus& status); // "后台退出了：…"
std::string no_free_port_text(const Error& error);                   // "没有可用端口：…"
std::string cannot_start_text(const Error& error);                   // "无法启动后台：…"

// Lines that follow the cannot-start text when no interpreter was found: where
// the launcher looked beside `app_dir` and on PATH, and what to install.
std::string no_python_text(const std::string& app_dir);

// "exit code: 1", "exit code: 0xc0000005", "signal: 9 (SIGKILL)".
std::string exit_status_text(const platform::ExitStatus& status);

// "后台启动失败：<failure>": the line standard error and the log get.
std::string failure_line(std::string_view failure);

// Writes failure_line(failure) to `err`, then shows the failure as the
// window's status. Never fails: errors of both are dropped.
void report_failure(shell::WebWindow& window, std::string_view failure, std::FILE* err = stderr);

} // namespace mx::backend
