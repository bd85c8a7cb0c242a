/*
 * Starts child processes and follows them to their exit. spawn resolves the program, prepares the
 * command line, environment and standard handles, and creates the child with inheritance limited
 * to those handles; a contained child is also put into a job that ends its whole tree. The
 * resulting Process owns an Impl with the handles. try_wait and wait share the exit status stored
 * there, so it is read from the system once and later calls return the copy.
 */
#include "platform/process.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/windows/command_line.h"
#include "platform/windows/program_search.h"
#include "platform/windows/wide.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace mx::platform {

namespace {

// Setting bit 0x20 folds ASCII capitals: 'E' is 0x45 and becomes 0x65, 'e'. So "RUN.EXE" matches
// as well.
bool ends_with_exe(std::string_view name) {
  if (name.size() < 4)
    return false;
  auto ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'x' &&
         (ext[3] | 0x20) == 'e';
}

// A leading dot alone does not count: ".tool" is searched as ".tool.exe", but "tool.1" as it
// stands.
bool has_extension(std::string_view name) {
  const auto dot = name.find_last_of('.');
  return dot != std::string_view::npos && dot > 0;
}

// The folders of the launcher's PATH to search, in order.
std::vector<std::string> path_entries() {
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it.
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0)
    return {};
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"PATH", value.data(), n);
  // If PATH grew between the calls, got is the larger size needed and the buffer is not usable, so
  // the list comes out empty.
  value.resize(got < n ? got : 0);
  return win::path_search_dirs(win::narrow(value));
}

// The program the child is created from, by the launcher's own search rules
// (never the current directory), or nothing when no file is found.
std::optional<std::string> resolve_program(const std::string& program) {
  // A separator or drive colon makes it a path, which is not searched for. "tools\run" becomes
  // "tools\run.exe" if that file exists and otherwise passes unchanged, leaving CreateProcessW to
  // report a missing file.
  const bool bare = program.find_first_of("\\/:") == std::string::npos;
  if (!bare) {
    if (ends_with_exe(program))
      return program;
    std::string with_exe = program + ".exe";
    return is_file(with_exe) ? with_exe : program;
  }
  const std::string name = has_extension(program) ? program : program + ".exe";
  // The order decides which of several matches runs: the launcher's own folder, the system folder,
  // the Windows folder, then PATH.
  std::vector<std::string> dirs;
  if (auto exe = executable_path())
    dirs.push_back(parent_path(*exe));
  for (auto query : {GetSystemDirectoryW, GetWindowsDirectoryW}) {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = query(buf, MAX_PATH + 1);
    // A result above MAX_PATH is the size needed, not a length written, so that folder is left
    // out.
    if (n > 0 && n <= MAX_PATH)
      dirs.push_back(win::narrow(std::wstring_view(buf, n)));
  }
  const auto path = path_entries();
  dirs.insert(dirs.end(), path.begin(), path.end());
  // An empty entry is skipped, since it could stand for the current directory.
  for (const auto& dir : dirs)
    if (!dir.empty() && is_file(join(dir, name)))
      return join(dir, name);
  return std::nullopt;
}

// Environment names compare like Windows compares them: ordinal, ignoring case.
struct EnvNameLess {
  // "Path" and "PATH" are neither less than the other, so the map treats them as one variable. The
  // same order sorts the finished block.
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// The inherited environment with `additions` replacing same-named variables,
// as a sorted CREATE_UNICODE_ENVIRONMENT block.
std::wstring environment_block(const std::vector<EnvVar>& additions) {
  std::map<std::wstring, std::wstring, EnvNameLess> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a run of terminated strings closed by an empty one, so each step passes the
    // text and its terminator.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Names may start with '=' (per-drive current directories such as "=C:").
      const auto eq = entry.find(L'=', 1);
      if (eq == std::wstring_view::npos)
        continue;
      // For "=C:=C:\work" eq is 3, which gives the name "=C:" and the value "C:\work".
      vars.emplace(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& v : additions) {
    auto name = win::widen(v.name);
    // emplace keeps an entry that is already there, so the old one must go first. A later addition
    // also replaces an earlier one of the same name.
    vars.erase(name);
    vars.emplace(std::move(name), win::widen(v.value));
  }
  // Two variables give "A=1\0B=2\0\0": a terminator after each entry and one more for the block.
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // Even with no variables the block must end in two terminators.
  if (block.empty())
    block += L'\0';
  block += L'\0';
  return block;
}

// An inheritable duplicate of `own`; null when there is none to give.
win::UniqueHandle inheritable_copy(HANDLE own) {
  HANDLE dup = nullptr;
  // GetStdHandle gives null when the launcher has no such handle and INVALID_HANDLE_VALUE on
  // failure; both lead to an empty result.
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return {};
  return win::UniqueHandle(dup);
}

win::UniqueHandle null_device() {
  // TRUE makes the handle inheritable, which a handle list requires. Read and write access lets it
  // serve as input or output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win::UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                       nullptr));
}

// The child's three standard handles: ours, the null device or the plan's pipe.
struct ChildStdHandles {
  win::UniqueHandle in, out, err;
};

Result<ChildStdHandles> child_std_handles(const LaunchPlan& plan) {
  ChildStdHandles h;
  // Tested first, so discarding wins when the plan also names a pipe. Input stays the launcher's
  // and may be missing.
  if (plan.discard_output) {
    h.in = inheritable_copy(GetStdHandle(STD_INPUT_HANDLE));
    h.out = null_device();
    h.err = null_device();
    if (!h.out.valid() || !h.err.valid())
      return last_error();
  } else if (plan.output) {
    // A child that reads its input gets end of file at once.
    h.in = null_device();
    h.out = inheritable_copy(reinterpret_cast<HANDLE>(plan.output->native()));
    // A second handle to the same pipe, so both output streams arrive there in the order written.
    h.err = inheritable_copy(h.out.get());
    if (!h.in.valid() || !h.out.valid() || !h.err.valid())
      return last_error();
  } else {
    // Missing handles are no error here: a launcher without a console can still start a child.
    h.in = inheritable_copy(GetStdHandle(STD_INPUT_HANDLE));
    h.out = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    h.err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
  }
  return h;
}

// Limits inheritance to the handles listed, so a child never picks up another
// thread's inheritable handles.
class AttributeList {
public:
  explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // Expected to fail: this call only reports the size of the buffer needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    initialised_ = InitializeProcThreadAttributeList(get(), 1, 0, &size);
    // With no handles the attribute is left unset, and spawn turns inheritance off instead.
    ok_ = initialised_ &&
          (handles_.empty() ||
           UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr));
  }
  ~AttributeList() {
    if (initialised_)
      DeleteProcThreadAttributeList(get());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  }

private:
  // The attribute list keeps a pointer to this array, not a copy, so the array must stay unchanged
  // and alive until the process is created. That is also why copying is deleted.
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buf_;
  // Kept apart because a list that was initialised must be deleted even if setting its attribute
  // failed.
  bool initialised_ = false, ok_ = false;
};

// A job that kills every process in it when its last handle closes. The
// handle is not inheritable: only the launcher holds it.
win::UniqueHandle make_kill_on_close_job() {
  win::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid())
    return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return {};
  return job;
}

// Call only after a wait has seen the process end; before that the system reports STILL_ACTIVE as
// the code.
Result<ExitStatus> exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code))
    return last_error();
  return ExitStatus{ExitStatus::Kind::Code, code};
}

} // namespace

// The child's process handle; a contained child's job, the
// launcher's only handle to it, which the system closes however the launcher
// ends, and the job then kills the tree.
struct Process::Impl {
  win::UniqueHandle process, job;
  long pid = 0;
  // Empty until try_wait or wait has read the exit code.
  std::optional<ExitStatus> reaped;
  ~Impl() {
    // A contained tree never outlives its handles.
    if (job.valid()) {
      // Must come before the wait, which could otherwise last as long as the child runs. A child
      // without a job skips both and runs on after its Process is gone.
      TerminateJobObject(job.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
  }
};

void Process::Free::operator()(Impl* impl) const {
  delete impl;
}

long Process::id() const {
  return impl_ ? impl_->pid : 0;
}

long Process::tree_root() const {
  return id();
}

// Polls without blocking. An empty optional means still running, which is distinct from an error;
// a stored status is returned without asking the system again.
Result<std::optional<ExitStatus>> Process::try_wait() {
  if (!valid())
    return os_error(ERROR_INVALID_HANDLE);
  auto& p = *impl_;
  if (p.reaped)
    return p.reaped;
  switch (WaitForSingleObject(p.process.get(), 0)) {
  case WAIT_OBJECT_0: {
    auto status = exit_status_of(p.process.get());
    if (!status)
      return status.error();
    p.reaped = *status;
    return p.reaped;
  }
  case WAIT_TIMEOUT:
    return std::optional<ExitStatus>();
  default:
    return last_error();
  }
}

Result<void> Process::terminate() {
  if (!valid())
    return os_error(ERROR_INVALID_HANDLE);
  HANDLE h = impl_->process.get();
  // Ends the descendants too. The root is then usually ending already, so the call below may be
  // refused, which is checked for.
  if (impl_->job.valid())
    TerminateJobObject(impl_->job.get(), 1);
  if (TerminateProcess(h, 1))
    return {};
  // Saved before the wait below can replace it.
  const DWORD err = GetLastError();
  // Windows refuses to terminate a process that has already ended.
  if (err == ERROR_ACCESS_DENIED && WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
    return {};
  return os_error(static_cast<int>(err));
}

Result<ExitStatus> Process::wait() {
  if (!valid())
    return os_error(ERROR_INVALID_HANDLE);
  auto& p = *impl_;
  if (p.reaped)
    return *p.reaped;
  if (WaitForSingleObject(p.process.get(), INFINITE) != WAIT_OBJECT_0)
    return last_error();
  auto status = exit_status_of(p.process.get());
  // Only a successful read is stored, so a failed one can be tried again.
  if (status)
    p.reaped = *status;
  return status;
}

bool program_found(const std::string& name) {
  return resolve_program(name).has_value();
}

std::vector<std::string> python_command_names() {
  return {"python"};
}

Result<Process> spawn(const LaunchPlan& plan) {
  auto program = resolve_program(plan.program);
  if (!program)
    return Error{"program not found"};

  std::wstring application = win::widen(*program);
  // CreateProcessW may write into the command line buffer.
  std::wstring command_line = win::widen(win::build_command_line(*program, plan.args));
  std::wstring cwd = win::widen(plan.cwd);
  std::wstring env;
  // With no additions env stays empty and CreateProcessW gets null, so the child takes the
  // launcher's environment as it is.
  if (!plan.env.empty())
    env = environment_block(plan.env);

  auto std_handles = child_std_handles(plan);
  if (!std_handles)
    return std_handles.error();
  auto& [in, out, err] = *std_handles;
  // These are plain values owned by std_handles, which must live until the child is created. Its
  // copies close when spawn returns, so none of them keeps the output pipe open.
  std::vector<HANDLE> inherit;
  for (auto* h : {&in, &out, &err})
    if (h->valid())
      inherit.push_back(h->get());
  AttributeList attributes(inherit);
  if (!attributes.ok())
    return last_error();

  STARTUPINFOEXW si{};
  // The size of the extended structure; with the plain one the attribute list would not be
  // accepted.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err.get();
  si.lpAttributeList = attributes.get();

  // A contained child waits suspended until it is in its job, so nothing it
  // starts can escape it.
  win::UniqueHandle job;
  if (plan.contained) {
    job = make_kill_on_close_job();
    if (!job.valid())
      return last_error();
  }

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (plan.no_window)
    flags |= CREATE_NO_WINDOW;
  if (plan.contained)
    flags |= CREATE_SUSPENDED;

  PROCESS_INFORMATION pi{};
  // The program is passed by full name, so Windows does not search for it by its own rules.
  // Inheritance must be on for the handle list to work, and an empty cwd means the launcher's
  // current directory.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                      inherit.empty() ? FALSE : TRUE, flags, env.empty() ? nullptr : env.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi))
    return last_error();
  win::UniqueHandle thread(pi.hThread);
  auto impl = std::make_unique<Process::Impl>();
  impl->process = win::UniqueHandle(pi.hProcess);
  impl->pid = static_cast<long>(pi.dwProcessId);
  if (plan.contained) {
    // The child is still suspended and has run nothing. On failure it is ended here, as no job
    // would do so, and the error is saved before the cleanup calls can replace it.
    if (!AssignProcessToJobObject(job.get(), pi.hProcess)) {
      const auto error = last_error();
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      return error;
    }
    // Impl takes the job before the child first runs; from here its destructor ends the tree.
    impl->job = std::move(job);
    ResumeThread(pi.hThread);
  }
  return Process(impl.release());
}

} // namespace mx::platform
