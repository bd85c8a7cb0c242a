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

struct DownloadStrip {
  std::string text;
  double fraction = 0; // of the bar; below 0 while running with a size unknown
  DownloadState state = DownloadState::Running; // running while any runs, else failed if any did
  bool open_folder = false;                     // a file is done: its folder can be opened
};

// The strip for `rows` (at least one), in the order they started.
DownloadStrip download_strip(const std::vector<DownloadRow>& rows);

// How many of `rows` still run: a close with any running asks first.
std::size_t running_downloads(const std::vector<DownloadRow>& rows);

// "512 B", "1.5 KB", "12.0 MB", "2.3 GB" (1024 bytes to a KB).
std::string byte_size_text(std::uint64_t bytes);

} // namespace mx::shell
