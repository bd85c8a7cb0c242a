// Helpers for the Windows tests: the stand-in programs built in tests/wine, the
// reports the stand-in child writes, and paths as Wine shows them.
#pragma once

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/windows/wide.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mx::test {

// A Linux path as Wine's Z: drive shows it.
inline std::string windows_path(std::string linux_path) {
  for (auto& c : linux_path)
    if (c == '/')
      c = '\\';
  return "Z:" + linux_path;
}

#ifdef MX_WINE_TOOLS_DIR
inline std::string tools_dir() {
  return windows_path(MX_WINE_TOOLS_DIR);
}
inline std::string child_exe() {
  return platform::join(tools_dir(), "mx_child.exe");
}
inline std::string driver_exe() {
  return platform::join(tools_dir(), "mx_driver.exe");
}
#endif

inline std::wstring w(const std::string& s) {
  return platform::win::widen(s);
}

inline void copy_file(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileW(w(from).c_str(), w(to).c_str(), FALSE)) << from << " -> " << to;
}

inline std::string env_var(const char* name) {
  const DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
  if (n == 0)
    return {};
  std::string v(n, '\0');
  v.resize(GetEnvironmentVariableA(name, v.data(), n));
  return v;
}

// One run of the stand-in child, as it reported itself.
struct ChildRecord {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> args; // argv[0] included

  std::string get(const std::string& key) const {
    for (const auto& [k, v] : fields)
      if (k == key)
        return v;
    return "<missing " + key + ">";
  }
};

inline std::vector<ChildRecord> read_child_report(const std::string& path) {
  const std::string data = read_file(path);
  std::vector<ChildRecord> out;
  ChildRecord cur;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos)
      end = data.size();
    const std::string field = data.substr(start, end - start);
    start = end + 1;
    const auto eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    if (key == "end") {
      out.push_back(std::move(cur));
      cur = ChildRecord{};
    } else if (key == "arg") {
      cur.args.push_back(value);
    } else {
      cur.fields.emplace_back(key, value);
    }
  }
  return out;
}

// Starts `plan`, waits for it and returns its exit code (test fails on error).
inline std::uint32_t run_to_end(const platform::LaunchPlan& plan) {
  auto child = platform::spawn(plan);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text);
  if (!child)
    return 0xFFFFFFFF;
  auto status = child->wait();
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().text);
  return status ? status->value : 0xFFFFFFFF;
}

inline bool same_path(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(w(a).c_str(), -1, w(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace mx::test
