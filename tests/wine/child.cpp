// Stand-in child for the process tests under Wine. It appends what it was given
// (its argv as CommandLineToArgvW parses GetCommandLineW, its module path,
// working directory, console window and chosen variables) to the file named by
// MX_CHILD_REPORT, then exits with MX_CHILD_EXIT after MX_CHILD_SLEEP_MS.
// Copied as "reg.exe" it forwards its arguments to the system's reg tool and
// exits with that tool's status, so the tests can count the queries.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <utility>

namespace {

std::wstring env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return {};
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

std::string utf8(const std::wstring& w) {
  if (w.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring module_path() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

// How many entries of the environment block carry `name`, ignoring case.
int count_entries(const std::wstring& name) {
  int count = 0;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    const auto eq = entry.find(L'=', 1);
    if (eq != std::wstring_view::npos &&
        CompareStringOrdinal(entry.data(), static_cast<int>(eq), name.data(),
                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
      ++count;
  }
  FreeEnvironmentStringsW(block);
  return count;
}

// Fields are NUL-terminated "key=value" strings; a record ends with "end=".
void report(const std::wstring& module) {
  const std::wstring path = env(L"MX_CHILD_REPORT");
  if (path.empty())
    return;
  std::string rec;
  auto field = [&](const char* key, const std::wstring& value) {
    rec += key;
    rec += '=';
    rec += utf8(value);
    rec += '\0';
  };
  field("module", module);
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  field("cwd", cwd);
  field("console_window", GetConsoleWindow() ? L"1" : L"0");
  // Processes sharing our console: 1 when we got a console of our own.
  DWORD pids[16];
  field("console_processes", std::to_wstring(GetConsoleProcessList(pids, 16)));
  auto handle_type = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
      return std::wstring(L"none");
    return std::to_wstring(GetFileType(h));
  };
  field("stdin_type", handle_type(STD_INPUT_HANDLE));
  field("stdout_type", handle_type(STD_OUTPUT_HANDLE));
  field("stderr_type", handle_type(STD_ERROR_HANDLE));
  // Is a handle value the parent made inheritable (but did not hand us) open here?
  if (auto h = env(L"MX_CHILD_PROBE_HANDLE"); !h.empty()) {
    DWORD info = 0;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::stoull(h)));
    field("probe_handle_open", GetHandleInformation(handle, &info) ? L"1" : L"0");
  }
  // Variables to show: MX_CHILD_SHOW="A;B;C".
  std::wstring names = env(L"MX_CHILD_SHOW");
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(L';', start);
    if (end == std::wstring::npos)
      end = names.size();
    const std::wstring name = names.substr(start, end - start);
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    field(("env:" + utf8(name)).c_str(), n == 0 ? L"<unset>" : env(name.c_str()));
    field(("count:" + utf8(name)).c_str(), std::to_wstring(count_entries(name)));
    start = end + 1;
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; i < argc; ++i)
    field("arg", argv[i]);
  LocalFree(argv);
  rec += "end=";
  rec += '\0';
  // Several children may append to one report: write each record in one call.
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(f, rec.data(), static_cast<DWORD>(rec.size()), &written, nullptr);
  CloseHandle(f);
}

// The command line after the first token (the program), as the system gave it.
const wchar_t* arguments_tail() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"')
      ++p;
    if (*p)
      ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t')
      ++p;
  }
  return p;
}

int forward_to_reg() {
  wchar_t sys[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH + 1);
  const std::wstring reg = std::wstring(sys, n) + L"\\reg.exe";
  std::wstring cmd = L"\"" + reg + L"\"" + arguments_tail();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(reg.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return 250;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 251;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Starts a copy of itself that sleeps a minute, and writes its pid in decimal
// to the file `pid_file`: a worker of a backend.
void start_worker(const std::wstring& module, const std::wstring& pid_file) {
  SetEnvironmentVariableW(L"MX_CHILD_WORKER_PID_FILE", nullptr);
  SetEnvironmentVariableW(L"MX_CHILD_REPORT", nullptr);
  SetEnvironmentVariableW(L"MX_CHILD_SLEEP_MS", L"60000");
  std::wstring cmd = L"\"" + module + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(module.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return;
  const std::string pid = std::to_string(pi.dwProcessId);
  HANDLE f = CreateFileW(pid_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(f);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

} // namespace

int main() {
  const std::wstring module = module_path();
  report(module);
  const std::wstring name = module.substr(module.find_last_of(L"\\/") + 1);
  if (CompareStringOrdinal(name.c_str(), -1, L"reg.exe", -1, TRUE) == CSTR_EQUAL)
    return forward_to_reg();
  if (auto pid_file = env(L"MX_CHILD_WORKER_PID_FILE"); !pid_file.empty()) {
    const auto sleep_ms = env(L"MX_CHILD_SLEEP_MS");
    start_worker(module, pid_file);
    SetEnvironmentVariableW(L"MX_CHILD_SLEEP_MS", sleep_ms.empty() ? nullptr : sleep_ms.c_str());
  }
  // MX_CHILD_SAY=TEXT: "out:TEXT" on standard output, then "err:TEXT" on error.
  if (auto say = utf8(env(L"MX_CHILD_SAY")); !say.empty()) {
    DWORD written = 0;
    for (auto [which, prefix] :
         {std::pair{STD_OUTPUT_HANDLE, "out:"}, {STD_ERROR_HANDLE, "err:"}}) {
      const std::string line = prefix + say + "\n";
      WriteFile(GetStdHandle(which), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
    }
  }
  if (auto ms = env(L"MX_CHILD_SLEEP_MS"); !ms.empty())
    Sleep(static_cast<DWORD>(std::stoul(ms)));
  if (auto code = env(L"MX_CHILD_EXIT"); !code.empty())
    return static_cast<int>(std::stoul(code));
  return 0;
}
