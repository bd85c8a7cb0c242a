#include "shell/download_strip.h"

#include <algorithm>
#include <cstdio>

namespace mx::shell {

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1024)
    return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  for (; value >= 1024 && unit < 3; ++unit)
    value /= 1024;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", value, "KMGT"[unit]);
  return buf;
}

std::size_t running_downloads(const std::vector<DownloadRow>& rows) {
  return std::count_if(rows.begin(), rows.end(),
                       [](const DownloadRow& r) { return r.state == DownloadState::Running; });
}

DownloadStrip download_strip(const std::vector<DownloadRow>& rows, const DownloadTexts& t) {
  std::size_t running = 0, done = 0, failed = 0;
  std::uint64_t received = 0, total = 0;
  bool sized = true;
  const DownloadRow *last_running = nullptr, *last_failed = nullptr;
  for (const auto& row : rows) {
    const bool runs = row.state == DownloadState::Running;
    running += runs, done += row.state == DownloadState::Done;
    if (runs) {
      last_running = &row, received += row.received, total += row.total;
      sized = sized && row.total > 0;
    } else if (row.state == DownloadState::Failed) {
      ++failed, last_failed = &row;
    }
  }
  const auto count = [](std::size_t n, const std::string& s) { return std::to_string(n) + s; };
  DownloadStrip strip{{}, 1, DownloadState::Running, done > 0};
  if (running > 0) {
    strip.text = t.running + (running == 1 ? last_running->name : count(running, t.files)) + "：" +
                 byte_size_text(received) + (sized ? " / " + byte_size_text(total) : "");
    strip.text += failed > 0 ? "（" + count(failed, t.failed_n) + "）" : "";
    strip.fraction = sized ? std::min(1.0, double(received) / double(total)) : -1;
  } else if (failed > 0) {
    strip.state = DownloadState::Failed;
    strip.text = last_failed->name + t.failed + "：" + last_failed->reason;
    if (rows.size() > 1)
      strip.text +=
          "（" + t.of_all + count(rows.size(), t.items) + "，" + count(failed, t.failed_n) + "）";
  } else {
    strip.state = DownloadState::Done;
    strip.text = rows.size() == 1 ? rows[0].name + t.done : count(done, t.files_done);
  }
  return strip;
}

} // namespace mx::shell
