#include "backend/discovery.h"

#include "platform/fs.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace mx::backend {

namespace {

std::string join_all(std::string path, std::initializer_list<std::string_view> components) {
  for (auto c : components)
    path = platform::join(path, c);
  return path;
}

} // namespace

Result<std::string> find_app_dir(std::string_view unknown_text) {
  auto failure = [&](const std::string& reason) {
    return Error{std::string(unknown_text) + reason};
  };
  const auto exe = platform::executable_path();
  if (!exe)
    return failure(exe.error().text);
  auto parent = platform::parent_path(*exe);
  if (parent.empty())
    return failure("no folder in \"" + *exe + "\"");
  return parent;
}

std::vector<std::string> python_candidates(const std::string& dir) {
  // Both layouts on both systems: the bundle may have been made on either.
  return {join_all(dir, {"runtime", "python", "python.exe"}),
          join_all(dir, {"runtime", "python", "bin", "python3"}),
          join_all(dir, {"server", ".venv", "Scripts", "python.exe"}),
          join_all(dir, {"server", ".venv", "bin", "python3"})};
}

std::string find_python(const std::string& dir) {
  for (auto& path : python_candidates(dir))
    if (platform::is_file(path))
      return path;
  // A system install: the name the program search finds; none found keeps
  // "python", whose launch then fails with the search's own error.
  for (const auto& name : platform::python_command_names())
    if (platform::program_found(name))
      return name;
  return "python";
}

std::string web_ui_dir(const std::string& dir) {
  return join_all(dir, {"dist", "ui"});
}

bool web_ui_built(const std::string& ui_dir) {
  return platform::is_file(platform::join(ui_dir, "index.html"));
}

} // namespace mx::backend
