// Internals of linux/process.cpp that its tests reach: the bare-name search.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mx::platform::linux_os {

// Looks for an executable file `name` in `exe_dir`, then in each absolute entry of
// `path_var` (colon-separated) in order. Empty and relative entries are skipped, so
// the current directory is never searched. Nothing is appended to the name.
std::optional<std::string> search_program(std::string_view name, const std::string& exe_dir,
                                          std::string_view path_var);

} // namespace mx::platform::linux_os
