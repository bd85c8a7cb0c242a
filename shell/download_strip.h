// What the strip at the window's bottom edge says about the downloads since it
// last went away, and whether a close has to ask first. Portable and pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mx::shell {

enum class DownloadState { Running, Done, Failed };

struct DownloadRow {
  DownloadState state = DownloadState::Running;
  std::string name;           // the file's name as the user sees it
  std::uint64_t received = 0; // bytes
  std::uint64_t total = 0;    // bytes; 0 when the server did not say
  std::string reason;         // why it failed
};

struct DownloadStrip {
  std::string text;
  double fraction = 0; // of the bar; below 0 while running with a size unknown
  // The strip's look: running while any runs, else failed when any failed.
  DownloadState state = DownloadState::Running;
  bool open_folder = false; // a file is done: its folder can be opened
};

// The strip for `rows` (at least one), in the order they started.
DownloadStrip download_strip(const std::vector<DownloadRow>& rows);

// How many of `rows` still run: a close with any running asks first.
std::size_t running_downloads(const std::vector<DownloadRow>& rows);

// The close's question for `running` downloads, and its two answers.
std::string download_close_question(std::size_t running);
inline constexpr char kDownloadCloseTitle[] = "下载尚未完成";
inline constexpr char kDownloadCloseDetail[] = "关闭窗口将取消下载，未完成的文件不会保留。";
inline constexpr char kDownloadKeepButton[] = "继续下载(_K)";
inline constexpr char kDownloadCancelButton[] = "取消下载并关闭(_C)";
inline constexpr char kDownloadOpenFolderButton[] = "打开文件夹(_O)";

// "512 B", "1.5 KB", "12.0 MB", "2.3 GB" (1024 bytes to a KB).
std::string byte_size_text(std::uint64_t bytes);

} // namespace mx::shell
