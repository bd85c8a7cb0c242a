#include "platform/fs.h"
#include "platform/error.h"
#include "platform/windows/reparse.h"
#include "platform/windows/wide.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace mx::platform {

namespace {

bool is_sep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Opens the entry itself for attribute queries only; links are followed. No
// access rights are asked for, so sharing modes of other openers do not matter.
win::UniqueHandle open_for_query(const std::string& path) {
  return win::UniqueHandle(CreateFileW(
      win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Absolute path with the extended-length prefix, so deep trees past MAX_PATH
// can still be removed.
std::wstring extended_path(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0)
    return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size())
    return path;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) // UNC: \\server\share -> \\?\UNC\server\share
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Deletes a link (reparse point) itself. The handle must show the link, not
// its target: a file system that follows the link even when asked not to (Wine
// with host symlinks) would otherwise delete the target, so it is refused.
DWORD remove_link(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError();
  DWORD result = 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    result = GetLastError();
  else if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    result = ERROR_NOT_A_REPARSE_POINT;
  else if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose))
    result = GetLastError();
  CloseHandle(h);
  return result;
}

// What the entry at `path` is, from its own reparse data. Where the handle does
// not show the entry itself (Wine follows host symlinks even when asked not to),
// or the entry cannot be opened, it is taken for a link: never entered.
win::EntryKind reparse_entry_kind(const std::wstring& path) {
  win::UniqueHandle h(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!h.valid() ||
      !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return win::EntryKind::Link;
  return win::classify_entry(tag.FileAttributes, tag.ReparseTag);
}

struct Dir {
  std::wstring path;
  std::vector<std::wstring> subdirs;
  size_t next = 0;
};

void clear_readonly(const std::wstring& path, DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

// A removal goes on after a failure, so one attempt removes all it can, and
// reports the first.
void note(DWORD& first_error, DWORD code) {
  if (code != 0 && first_error == 0)
    first_error = code;
}

// Removes every entry of `dir` that is not a subdirectory and lists the
// subdirectories. Links are removed themselves, never entered.
void empty_files(Dir& dir, DWORD& first_error) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileExW((dir.path + L"\\*").c_str(), FindExInfoBasic, &fd,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE)
    return note(first_error, GetLastError());
  do {
    const std::wstring_view name = fd.cFileName;
    if (name == L"." || name == L"..")
      continue;
    std::wstring full = dir.path + L"\\" + fd.cFileName;
    const DWORD attrs = fd.dwFileAttributes;
    auto kind = win::classify_entry(attrs, fd.dwReserved0);
    // A reparse point is entered or deleted as a plain entry only when its own
    // reparse data agrees with the listing.
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && kind != win::EntryKind::Link)
      kind = reparse_entry_kind(full);
    if (kind == win::EntryKind::Link) {
      clear_readonly(full, attrs);
      note(first_error, remove_link(full));
    } else if (kind == win::EntryKind::Folder) {
      dir.subdirs.push_back(std::move(full));
    } else {
      clear_readonly(full, attrs);
      if (!DeleteFileW(full.c_str()))
        note(first_error, GetLastError());
    }
  } while (FindNextFileW(find, &fd));
  const DWORD end = GetLastError();
  FindClose(find);
  if (end != ERROR_NO_MORE_FILES)
    note(first_error, end);
}

} // namespace

std::string join(std::string_view base, std::string_view component) {
  std::string out(base);
  // A root such as "C:\" already ends in a separator; never double it.
  if (out.empty() || !is_sep(static_cast<unsigned char>(out.back())))
    out.push_back('\\');
  out.append(component);
  return out;
}

std::string parent_path(std::string_view path) {
  const auto pos = path.find_last_of("\\/");
  if (pos == std::string_view::npos)
    return {};
  // Keep the separator of a root: "\x" -> "\", "C:\x" -> "C:\", "\\?\C:\x" ->
  // "\\?\C:\". Without it "C:" is the drive's current folder and "\\?\C:" the
  // volume device, neither of them the root folder.
  const bool device_drive = pos == 6 && is_sep(static_cast<unsigned char>(path[0])) &&
                            is_sep(static_cast<unsigned char>(path[1])) &&
                            (path[2] == '?' || path[2] == '.') &&
                            is_sep(static_cast<unsigned char>(path[3])) && path[5] == ':';
  if (pos == 0 || (pos == 2 && path[1] == ':') || device_drive)
    return std::string(path.substr(0, pos + 1));
  return std::string(path.substr(0, pos));
}

Result<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return last_error();
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    // Truncated: the path is longer than MAX_PATH (long-path aware systems).
    if (buf.size() >= 0x10000)
      return os_error(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

bool is_file(const std::string& path) {
  auto h = open_for_query(path);
  BY_HANDLE_FILE_INFORMATION info;
  return h.valid() && GetFileInformationByHandle(h.get(), &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<bool> entry_exists(const std::string& path) {
  auto h = open_for_query(path);
  if (!h.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return false;
    return os_error(static_cast<int>(code));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info))
    return last_error();
  return true;
}

bool folder_writable(const std::string& path) {
  // The folder's access list decides, which attributes do not show: try it.
  static std::atomic<unsigned> counter{0};
  const std::wstring probe = win::widen(join(path, ".marlowix-write-test-")) +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter.fetch_add(1));
  win::UniqueHandle file(CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.valid();
}

Result<void> remove_folder_tree(const std::string& path) {
  const std::wstring root = extended_path(win::widen(path));
  // The entry itself, not a link's target.
  const DWORD attrs = GetFileAttributesW(root.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return last_error();
  const auto kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_entry_kind(root)
                                                           : win::classify_entry(attrs, 0);
  if (kind != win::EntryKind::Folder)
    return os_error(ERROR_DIRECTORY);

  DWORD first_error = 0;
  // Depth-first without recursion: a deep tree must not exhaust a worker's stack.
  std::vector<Dir> stack;
  stack.push_back(Dir{root, {}, 0});
  empty_files(stack.back(), first_error);
  while (!stack.empty()) {
    Dir& top = stack.back();
    if (top.next < top.subdirs.size()) {
      stack.push_back(Dir{std::move(top.subdirs[top.next++]), {}, 0});
      empty_files(stack.back(), first_error);
      continue;
    }
    const DWORD dir_attrs = GetFileAttributesW(top.path.c_str());
    if (dir_attrs != INVALID_FILE_ATTRIBUTES)
      clear_readonly(top.path, dir_attrs);
    if (!RemoveDirectoryW(top.path.c_str()))
      note(first_error, GetLastError());
    stack.pop_back();
  }
  if (first_error != 0)
    return os_error(static_cast<int>(first_error));
  return {};
}

Result<void> make_folders(const std::string& path) {
  if (path.empty())
    return os_error(ERROR_PATH_NOT_FOUND);
  const std::wstring wide = win::widen(path);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES)
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? Result<void>{} : os_error(ERROR_DIRECTORY);
  const std::string parent = parent_path(path);
  if (!parent.empty() && parent != path) {
    if (auto made = make_folders(parent); !made)
      return made;
  }
  // A folder under the user's profile inherits the user-only access it has there.
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return last_error();
  return {};
}

Result<void> write_file_atomically(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const std::wstring target = win::widen(path);
  const std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  win::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    return last_error();
  auto failed = [&](DWORD code) {
    file.reset();
    DeleteFileW(temp.c_str());
    return os_error(static_cast<int>(code));
  };
  for (std::size_t done = 0; done < data.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data() + done, chunk, &written, nullptr))
      return failed(GetLastError());
    done += written;
  }
  if (!FlushFileBuffers(file.get()))
    return failed(GetLastError());
  file.reset();
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed(GetLastError());
  return {};
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  win::UniqueHandle file(CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    return last_error();
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    return os_error(ERROR_INVALID_PARAMETER);
  std::string out;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      return last_error();
    if (n == 0)
      return out;
    if (out.size() + n > max_bytes)
      return os_error(ERROR_FILE_TOO_LARGE);
    out.append(buffer, n);
  }
}

} // namespace mx::platform
