// The portable half of saving a download: where the save dialog starts and the
// name it offers. The page chooses the suggested name, so it is made safe first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mx::shell {

inline constexpr std::size_t kMaxDownloadName = 200; // bytes, well under every file system's 255
inline constexpr char kFallbackDownloadName[] = "download";

// `suggested` as a plain file name: only its last path component (either
// slash), control characters and characters no Windows name may hold replaced,
// invalid UTF-8 replaced, no leading dots or spaces, no trailing dots or spaces,
// no Windows device name (CON, NUL, COM1...), at most kMaxDownloadName bytes with
// the extension kept and no character cut; never empty.
std::string safe_download_name(std::string_view suggested);

// The folder the save dialog opens in: the user's Downloads folder when the
// system names one, else the home folder.
std::string download_start_folder(std::string_view downloads_dir, std::string_view home_dir);

} // namespace mx::shell
