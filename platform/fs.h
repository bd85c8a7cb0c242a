// File-system paths and queries. Paths are UTF-8 std::strings; the Windows layer
// converts to wide strings at the system call.
#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>

namespace mx::platform {

// base + separator + component; nothing is normalised or tested.
std::string join(std::string_view base, std::string_view component);

// The path with its last component removed; empty when there is none.
std::string parent_path(std::string_view path);

// Full path of the running executable; the system's reason when it cannot tell.
Result<std::string> executable_path();

// True when `path` names an existing entry that is not a directory, links followed.
// Every error yields false.
bool is_file(const std::string& path);

// True when the status of `path` can be read, links followed.
bool exists(const std::string& path);

// Removes the folder `path` and everything below it. Never follows a link: a link
// inside the tree is removed itself, its target stays. Never enters another file
// system mounted inside the tree: the mount point stays and the removal fails. A
// plain file (or a link) at `path` is not a folder and fails. Keeps going after a
// failure, so one call removes all it can.
Result<void> remove_folder_tree(const std::string& path);

} // namespace mx::platform
