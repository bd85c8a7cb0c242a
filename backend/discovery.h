// Where the launcher finds its own folder, the interpreter and the built web
// interface. Path logic only: nothing here starts anything or fails.
#pragma once

#include <string>

namespace mx::backend {

// The directory holding the running executable, or "." when it cannot be told.
std::string app_dir();

// The first interpreter candidate beside the executable that is a file; else the
// first of the system's Python command names that the program search finds
// ("python3" before "python" on Linux; only "python" on Windows); else "python".
std::string find_python(const std::string& app_dir);

// <app_dir>/dist/ui
std::string web_ui_dir(const std::string& app_dir);

// Whether <web_ui_dir>/index.html is a file.
bool web_ui_built(const std::string& web_ui_dir);

} // namespace mx::backend
