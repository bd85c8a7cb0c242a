// Internals of linux/process.cpp that its tests reach: the bare-name search and
// the keeper's place.
#pragma once

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace mx::platform::linux_os {

// Looks for an executable file `name` in `exe_dir`, then in each absolute entry of
// `path_var` (colon-separated) in order. Empty and relative entries are skipped, so
// the current directory is never searched. Nothing is appended to the name.
std::optional<std::string> search_program(std::string_view name, const std::string& exe_dir,
                                          std::string_view path_var);

// The keeper of contained children: marlowix-keeper in `exe_dir`, the launcher's
// own folder; an error that says so when it is not there.
Result<std::string> keeper_program(const std::string& exe_dir);

} // namespace mx::platform::linux_os
