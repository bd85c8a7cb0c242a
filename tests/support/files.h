// Temporary folders and whole-file reads and writes for tests. Paths are UTF-8
// strings, as the platform layer takes them.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace mx::test {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object ends.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `rel` below the folder, joined with the system's separator.
  std::string operator/(const std::string& rel) const;

private:
  std::string path_;
};

// Creates the parent folders as needed; a failure fails the running test.
void write_file(const std::string& path, const std::string& data, bool executable = false);

// The whole file, or empty when it cannot be read.
std::string read_file(const std::string& path);

void make_dirs(const std::string& path);

// Polls `pred` every 10 ms for up to `limit`; true once it holds. The default is
// generous: tests run beside a loaded machine's others.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Polls for `path` to exist, up to `limit`; true once it does.
bool wait_for_file(const std::string& path,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace mx::test
