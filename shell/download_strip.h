// What the strip at the window's bottom edge says about the downloads since it
// last went away, and whether a close has to ask. Portable and pure.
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

// The downloads' words (GTK engine), told by the program. The strip says
// "<running><name | n<files>>：<got> / <size>（n<failed_n>）", "<name><failed>：<why>
// （<of_all>n<items>，n<failed_n>）", "<name><done>", "n<files_done>".
struct DownloadTexts {
  std::string running, files, failed_n, failed, of_all, items, done, files_done;
  // A failure's why: "<no_temp><error>", "<not_moved>（<error>），<kept_in><file>".
  std::string cancelled, unknown, no_temp, not_moved, kept_in;
  std::string save_title, save, cancel, open_folder, not_opened; // the save dialog; the strip's
  // A close while some run: "<close_has>n<close_running>", its title and buttons.
  std::string close_has, close_running, close_title, keep, cancel_close;
};

struct DownloadStrip {
  std::string text;
  double fraction = 0; // of the bar; below 0 while running with a size unknown
  DownloadState state = DownloadState::Running; // running while any runs, else failed if any did
  bool open_folder = false;                     // a file is done: its folder can be opened
};

// The strip for `rows` (at least one), in the order they started.
DownloadStrip download_strip(const std::vector<DownloadRow>& rows, const DownloadTexts& t);

// How many of `rows` still run: a close with any running asks first.
std::size_t running_downloads(const std::vector<DownloadRow>& rows);

// "512 B", "1.5 KB", "12.0 MB", "2.3 GB" (1024 bytes to a KB).
std::string byte_size_text(std::uint64_t bytes);

} // namespace mx::shell
