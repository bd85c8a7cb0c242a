// Where the launcher finds its own folder, the interpreter and the built web
// interface. Path logic only: nothing here starts anything.
#pragma once

#include "platform/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace mx::backend {

// The directory holding the running executable. When the system cannot tell (on
// Linux a path longer than PATH_MAX cannot be read back) it fails with
// "<unknown_text><reason>", never naming another folder: the current one's
// backend and login data are someone else's. Look it up once and pass it on.
Result<std::string> find_app_dir(std::string_view unknown_text);

// The interpreter candidates beside the executable, in the order they are tried.
std::vector<std::string> python_candidates(const std::string& app_dir);

// The first interpreter candidate beside the executable that is a file; else the
// first of the system's Python command names that the program search finds
// ("python3" before "python" on Linux; only "python" on Windows); else "python".
std::string find_python(const std::string& app_dir);

// <app_dir>/dist/ui
std::string web_ui_dir(const std::string& app_dir);

// Whether <web_ui_dir>/index.html is a file.
bool web_ui_built(const std::string& web_ui_dir);

} // namespace mx::backend
