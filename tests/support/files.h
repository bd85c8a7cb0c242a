// Temporary folders and whole-file reads and writes for tests. Paths are UTF-8
// strings, as the platform layer takes them.
#pragma once

#include <chrono>
#include <string>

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

// Polls for `path` to exist, up to `limit`; true once it does.
bool wait_for_file(const std::string& path,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace mx::test
