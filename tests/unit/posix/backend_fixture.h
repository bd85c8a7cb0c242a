// Test support for the backend tests on POSIX: temporary folders, the fixture
// application folder, a recording window and the process-table checks.
#pragma once

#include "platform/process.h"
#include "shell/shell.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mx::platform {
// Readable failures for GoogleTest.
inline void PrintTo(const ExitStatus& s, std::ostream* os) {
  *os << (s.kind == ExitStatus::Kind::Code ? "code " : "signal ") << s.value;
}
} // namespace mx::platform

namespace mx::test {

namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mx-backend-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
      std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

// The parent pid of `pid` from /proc, or 0 when there is no such process.
inline long parent_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return 0;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Every process, running or a zombie, whose parent is this test process.
inline std::vector<long> own_children() {
  std::vector<long> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long pid = std::stol(name);
    if (parent_of(pid) == ::getpid())
      out.push_back(pid);
  }
  return out;
}

// A window that records what it is asked to do.
class RecordingWindow : public shell::WebWindow {
public:
  const std::string& label() const override { return label_; }
  Result<void> navigate(const std::string& url) override {
    std::lock_guard lock(mutex_);
    navigations_.push_back(url);
    if (close_on_navigation_) {
      closed_ = true; // the user closed it while the request was on its way
      return Error{"the window main is closed"};
    }
    if (refuse_navigation_)
      return Error{"navigation refused by the shell"};
    return {};
  }
  Result<void> eval(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    return Error{"not delivered"}; // dropped by the caller either way
  }
  std::vector<std::string> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  bool closed() const override { return closed_; }
  void refuse_navigation() { refuse_navigation_ = true; }
  void close_on_navigation() { close_on_navigation_ = true; }

private:
  std::string label_ = "main";
  mutable std::mutex mutex_;
  std::vector<std::string> navigations_, scripts_;
  bool refuse_navigation_ = false;
  bool close_on_navigation_ = false;
  std::atomic<bool> closed_{false};
};

// A FILE* standing in for standard error, read back as text.
class ErrCapture {
public:
  ErrCapture() : file_(std::tmpfile()) {}
  ~ErrCapture() { std::fclose(file_); }
  ErrCapture(const ErrCapture&) = delete;
  ErrCapture& operator=(const ErrCapture&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
      out.append(buf, n);
    return out;
  }

private:
  std::FILE* file_;
};

} // namespace mx::test
