// The fixture application folder for the backend tests on POSIX: a copy of
// tests/fixtures/backend_app and what its interpreter recorded of each start.
#pragma once

#include "tests/support/files.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mx::test {

namespace fs = std::filesystem;

// One start of the fixture interpreter, as it recorded itself.
struct Start {
  long pid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// A copy of tests/fixtures/backend_app: the fake interpreter at
// server/.venv/bin/python3 and a built dist/ui/index.html.
class AppFolder {
public:
  // `subfolder`: the application folder's name below the temporary folder.
  explicit AppFolder(const std::string& behaviour, const std::string& subfolder = "app")
      : path_(dir_ / subfolder) {
    fs::copy(MX_SOURCE_DIR "/tests/fixtures/backend_app", path_, fs::copy_options::recursive);
    write_file(path_ + "/behaviour", behaviour);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  std::vector<Start> starts() const {
    std::vector<Start> out;
    for (int n = 0;; ++n) {
      const auto file = *this / ("starts/" + std::to_string(n) + ".start");
      if (!fs::exists(file))
        break;
      Start s;
      std::istringstream in(read_file(file));
      for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        const auto key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pid")
          s.pid = std::stol(value);
        else if (key == "cwd")
          s.cwd = value;
        else if (key == "arg")
          s.args.push_back(value);
        else
          s.env[key] = value;
      }
      out.push_back(s);
    }
    return out;
  }

  // Waits until the n-th start has recorded its pid.
  bool wait_for_start(std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto s = starts();
      if (s.size() > n && s[n].pid > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

private:
  TempDir dir_;
  std::string path_;
};

} // namespace mx::test
