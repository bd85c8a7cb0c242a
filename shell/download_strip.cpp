#include "shell/download_strip.h"

#include <cstdio>

namespace mx::shell {

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024)
    return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  for (; value >= 1024 && unit + 1 < std::size(kUnits); ++unit)
    value /= 1024;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

std::size_t running_downloads(const std::vector<DownloadRow>& rows) {
  std::size_t n = 0;
  for (const auto& row : rows)
    n += row.state == DownloadState::Running;
  return n;
}

std::string download_close_question(std::size_t running) {
  return running == 1 ? "有一个下载尚未完成，仍要关闭窗口吗？"
                      : "有 " + std::to_string(running) + " 个下载尚未完成，仍要关闭窗口吗？";
}

DownloadStrip download_strip(const std::vector<DownloadRow>& rows) {
  std::size_t running = 0, done = 0, failed = 0;
  std::uint64_t received = 0, total = 0;
  bool sized = true;
  const DownloadRow *last_running = nullptr, *last_ended = nullptr, *last_failed = nullptr;
  for (const auto& row : rows) {
    if (row.state == DownloadState::Running) {
      ++running, last_running = &row;
      received += row.received, total += row.total;
      sized = sized && row.total > 0;
    } else {
      last_ended = &row;
      ++(row.state == DownloadState::Done ? done : failed);
      if (row.state == DownloadState::Failed)
        last_failed = &row;
    }
  }
  DownloadStrip strip;
  if (running > 0) {
    strip.text = running == 1 ? "正在下载 " + last_running->name
                              : "正在下载 " + std::to_string(running) + " 个文件";
    strip.text += "：" + byte_size_text(received) + (sized ? " / " + byte_size_text(total) : "");
    if (failed > 0)
      strip.text += "（" + std::to_string(failed) + " 个失败）";
    strip.fraction = sized ? static_cast<double>(received) / static_cast<double>(total) : -1;
    if (strip.fraction > 1)
      strip.fraction = 1;
  } else {
    strip.state = failed > 0 ? DownloadState::Failed : DownloadState::Done;
    strip.fraction = 1;
    const auto why = [](const DownloadRow& row) { return row.name + " 下载失败：" + row.reason; };
    if (done + failed == 1)
      strip.text = done ? last_ended->name + " 已下载完成" : why(*last_ended);
    else if (failed == 0)
      strip.text = std::to_string(done) + " 个文件已下载完成";
    else
      strip.text = (done ? "已下载 " + std::to_string(done) + " 个文件，" : std::string()) +
                   std::to_string(failed) + " 个失败（" + why(*last_failed) + "）";
  }
  strip.open_folder = done > 0;
  return strip;
}

} // namespace mx::shell
