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

DownloadStrip download_strip(const std::vector<DownloadRow>& rows) {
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
  const auto count = [](std::size_t n, const char* what) { return std::to_string(n) + what; };
  DownloadStrip strip{{}, 1, DownloadState::Running, done > 0};
  if (running > 0) {
    strip.text = "正在下载 " + (running == 1 ? last_running->name : count(running, " 个文件")) +
                 "：" + byte_size_text(received) + (sized ? " / " + byte_size_text(total) : "");
    strip.text += failed > 0 ? "（" + count(failed, " 个失败）") : "";
    strip.fraction = sized ? std::min(1.0, double(received) / double(total)) : -1;
  } else if (failed > 0) {
    strip.state = DownloadState::Failed;
    strip.text = last_failed->name + " 下载失败：" + last_failed->reason;
    strip.text +=
        rows.size() > 1 ? "（共 " + count(rows.size(), " 个，") + count(failed, " 个失败）") : "";
  } else {
    strip.state = DownloadState::Done;
    strip.text = rows.size() == 1 ? rows[0].name + " 已下载完成" : count(done, " 个文件已下载完成");
  }
  return strip;
}

} // namespace mx::shell
