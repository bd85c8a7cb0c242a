/*
 * Checks how a list of download rows is summed up into one strip: its text, bar fraction, state
 * and whether it offers the folder. The builders below make rows in each state, and the expected
 * wording has to match the texts supplied by app::shell_texts(). The count of running downloads
 * and the formatting of byte sizes are tested separately.
 */
#include "shell/download_strip.h"

#include "app/identity.h"

#include <gtest/gtest.h>

namespace mx::shell {
namespace {

using S = DownloadState;
constexpr std::uint64_t MiB = 1024 * 1024;

// A total of 0 stands for an unknown size.
DownloadRow running(std::string name, std::uint64_t received, std::uint64_t total) {
  return {S::Running, std::move(name), received, total, {}};
}
DownloadRow done(std::string name) {
  return {S::Done, std::move(name), 4 * MiB, 4 * MiB, {}};
}
// Stops at a quarter of its size, yet the table expects a full bar once nothing runs, so the
// fraction does not come from ended rows.
DownloadRow failed(std::string name, std::string reason) {
  return {S::Failed, std::move(name), MiB, 4 * MiB, std::move(reason)};
}

TEST(DownloadStrip, WhatTheStripSays) {
  const struct {
    const char* what;
    std::vector<DownloadRow> rows;
    std::string text;
    // Received over total, summed over the running rows: 2 of 8 MiB gives 0.25. It is capped at 1
    // when more arrives than was announced, and is -1 as soon as one running row has no known
    // size.
    double fraction;
    // Running wins while any row still runs; after that one failure outweighs any number of
    // finished rows.
    S state;
    // True as soon as one row is done, even beside running or failed ones.
    bool open_folder;
  } cases[] = {
      {"one running, size known",
       {running("a.mp4", MiB, 4 * MiB)},
       "正在下载 a.mp4：1.0 MB / 4.0 MB",
       0.25,
       S::Running,
       false},
      {"one running, size unknown: the bar pulses",
       {running("a.mp4", 3000, 0)},
       "正在下载 a.mp4：2.9 KB",
       -1,
       S::Running,
       false},
      {"nothing received yet",
       {running("a.mp4", 0, 4 * MiB)},
       "正在下载 a.mp4：0 B / 4.0 MB",
       0,
       S::Running,
       false},
      {"more received than announced",
       {running("a.mp4", 5 * MiB, 4 * MiB)},
       "正在下载 a.mp4：5.0 MB / 4.0 MB",
       1,
       S::Running,
       false},
      {"several running: one count, sums",
       {running("a", MiB, 2 * MiB), running("b", MiB, 2 * MiB), running("c", 0, 4 * MiB)},
       "正在下载 3 个文件：2.0 MB / 8.0 MB",
       0.25,
       S::Running,
       false},
      {"one size unknown among several",
       {running("a", MiB, 2 * MiB), running("b", MiB, 0)},
       "正在下载 2 个文件：2.0 MB",
       -1,
       S::Running,
       false},
      {"ended ones beside a running one: only the running counted, failures told",
       {done("a"), failed("b", "连接中断"), running("c", MiB, 2 * MiB)},
       "正在下载 c：1.0 MB / 2.0 MB（1 个失败）",
       0.5,
       S::Running,
       true},
      {"one done", {done("a.mp4")}, "a.mp4 已下载完成", 1, S::Done, true},
      {"one failed, with its reason",
       {failed("a.mp4", "连接中断")},
       "a.mp4 下载失败：连接中断",
       1,
       S::Failed,
       false},
      {"several done", {done("a"), done("b")}, "2 个文件已下载完成", 1, S::Done, true},
      {"done and failed: the last failure's reason",
       {failed("a", "x"), done("b"), failed("c", "磁盘已满")},
       "c 下载失败：磁盘已满（共 3 个，2 个失败）",
       1,
       S::Failed,
       true},
      {"all failed",
       {failed("a", "x"), failed("b", "y")},
       "b 下载失败：y（共 2 个，2 个失败）",
       1,
       S::Failed,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto strip = download_strip(c.rows, app::shell_texts().downloads);
    EXPECT_EQ(strip.text, c.text);
    EXPECT_DOUBLE_EQ(strip.fraction, c.fraction);
    EXPECT_EQ(strip.state, c.state);
    EXPECT_EQ(strip.open_folder, c.open_folder);
  }
}

TEST(DownloadStrip, CloseAsksOnlyWhileSomethingRuns) {
  const struct {
    std::vector<DownloadRow> rows;
    // Only rows in the Running state count, so an empty list and a list of ended rows both give 0.
    std::size_t running;
  } cases[] = {
      {{}, 0},
      {{done("a"), failed("b", "x")}, 0},
      {{done("a"), running("b", 0, 0)}, 1},
      {{running("a", 0, 0), failed("b", "x"), running("c", 0, 0)}, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(running_downloads(c.rows), c.running);
}

TEST(DownloadStrip, ByteSizes) {
  const struct {
    // The unit is chosen before rounding, so one byte short of a MiB reads "1024.0 KB" and not
    // "1.0 MB". TB is the largest unit, which is why 5 << 50 bytes become 5120.0 TB.
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {MiB - 1, "1024.0 KB"},
      {MiB, "1.0 MB"},
      {1536 * MiB, "1.5 GB"},
      {5ull << 50, "5120.0 TB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace mx::shell
