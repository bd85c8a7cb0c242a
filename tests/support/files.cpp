#include "tests/support/files.h"

#include "platform/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace mx::test {

namespace fs = std::filesystem;

namespace {

// UTF-8 in and out on both systems (a plain std::string is the ANSI code page
// to the Windows build's std::filesystem).
fs::path native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

} // namespace

TempDir::TempDir() {
  // The seed is drawn once per process and the counter is atomic, so threads making folders at the
  // same time get different names.
  static std::atomic<unsigned> counter{0};
  static const auto seed = std::random_device{}();
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = "mx-test-" + std::to_string(seed) + "-" + std::to_string(counter++);
    std::error_code ec;
    // An existing folder makes this return false, so a taken name leads to the next number and
    // only a folder created here is adopted and later removed.
    if (fs::create_directory(base / name, ec)) {
      path_ = utf8(base / name);
      return;
    }
  }
  ADD_FAILURE() << "no temporary folder could be made under " << utf8(base);
}

TempDir::~TempDir() {
  if (!path_.empty())
    (void)platform::remove_folder_tree(path_);
}

std::string TempDir::operator/(const std::string& rel) const {
  return platform::join(path_, rel);
}

void write_file(const std::string& path, const std::string& data, bool executable) {
  const auto p = native(path);
  std::error_code ec;
  // The error code is not looked at: without the folder the open below fails, and that is
  // reported.
  if (p.has_parent_path())
    fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary);
  out << data;
  // Closing flushes the buffer, so the check after it also catches data that could not be written
  // out.
  out.close();
  if (!out)
    ADD_FAILURE() << "cannot write " << path;
  if (executable)
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

std::string read_file(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(native(path), ec);
  if (ec)
    ADD_FAILURE() << "cannot make " << path << ": " << ec.message();
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  return eventually([&] { return fs::exists(native(path)); }, limit);
}

} // namespace mx::test
