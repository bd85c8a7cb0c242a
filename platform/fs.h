// File-system paths and queries. Paths are UTF-8 std::strings; the Windows layer
// converts to wide strings at the system call.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <optional>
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

// Whether `path` names an entry, links followed: false only when the system says
// there is none; its reason when it cannot tell (a parent that cannot be searched).
Result<bool> entry_exists(const std::string& path);

// Removes the folder `path` and everything below it. A link is removed itself,
// never followed; another file system mounted inside is never entered (its mount
// point stays, and the removal fails). A file or link at `path` fails. Keeps
// going after a failure, so one call removes all it can.
Result<void> remove_folder_tree(const std::string& path);

// Whether the user may create entries in the folder `path`: its permissions as
// the system judges them for this process (Linux: access(2); Windows: a
// temporary file made there and dropped at once). Every error yields false.
bool folder_writable(const std::string& path);

// Creates `path` and any missing parents, readable by the user alone where the
// system has such modes. An existing folder is left as it is.
Result<void> make_folders(const std::string& path);

// Replaces `path` with `data` as a whole: written to a temporary file beside it,
// then renamed over it, so a reader sees the old or the new content, never a part.
Result<void> write_file_atomically(const std::string& path, std::string_view data);

// The file's content if it is at most `max_bytes` long; a longer file, or one that
// is not a plain file, is an error rather than read in part.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

} // namespace mx::platform
