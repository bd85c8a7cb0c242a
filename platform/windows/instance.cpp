#include "platform/instance.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/windows/wide.h"

#include <cstdint>
#include <cwctype>
#include <thread>

namespace mx::platform {

namespace {

constexpr std::chrono::milliseconds kRetryStep{50};

// Local\<folder name>.<hash of the whole path>: one name per user session and
// profile; a mutex name may hold no further backslash.
std::wstring mutex_name(const std::string& profile_dir) {
  std::wstring path = win::widen(profile_dir);
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  std::uint64_t hash = 1469598103934665603ull; // FNV-1a, case-blind as the path is
  for (wchar_t c : path) {
    const wchar_t folded = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    hash = (hash ^ static_cast<std::uint16_t>(folded)) * 1099511628211ull;
  }
  const auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4)
    hex[i] = L"0123456789abcdef"[hash & 0xf];
  hex[16] = L'\0';
  return L"Local\\" + name + L"." + hex;
}

// Brings the first instance's window forward. False while it has none yet.
bool present_window(const std::wstring& window_class) {
  HWND window = FindWindowW(window_class.c_str(), nullptr);
  if (!window)
    return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The first instance may then take the foreground itself as well.
  AllowSetForegroundWindow(pid);
  // Asynchronous: a first instance that hangs must not hang this start.
  if (IsIconic(window))
    ShowWindowAsync(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

} // namespace

struct InstanceGuard::State {
  bool first = false;
  win::UniqueHandle mutex; // owned by the thread that claimed it while first
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state, std::string alone_reason)
    : state_(std::move(state)), alone_reason_(std::move(alone_reason)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() {
  if (state_ && state_->first && state_->mutex.valid())
    ReleaseMutex(state_->mutex.get());
}

bool InstanceGuard::first() const {
  return state_ && state_->first;
}

void InstanceGuard::on_present(PresentFn) {}

Result<InstanceGuard> claim_instance(const std::string& profile_dir, InstanceOptions options) {
  // The folder is the web engine's: the claim needs the mutex alone.
  (void)make_folders(profile_dir);
  auto state = std::make_unique<InstanceGuard::State>();
  state->mutex = win::UniqueHandle(CreateMutexW(nullptr, FALSE, mutex_name(profile_dir).c_str()));
  // Read before any other call can replace it.
  const int create_error = state->mutex.valid() ? 0 : last_os_error();
  const std::wstring window_class = win::widen(options.window_class);
  const auto until = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    // An abandoned mutex is a crashed holder's: the profile is free.
    const DWORD waited =
        state->mutex.valid() ? WaitForSingleObject(state->mutex.get(), 0) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      state->first = true;
      return InstanceGuard(std::move(state));
    }
    if (waited == WAIT_FAILED) {
      // A name taken by another kind of object, or refused: this start runs alone.
      const Error why = create_error ? os_error(create_error) : last_error();
      state->mutex.reset();
      state->first = true;
      return InstanceGuard(std::move(state), profile_dir + ": " + why.text);
    }
    // Held: the holder may not have shown its window yet.
    if (present_window(window_class))
      return InstanceGuard(std::move(state));
    if (std::chrono::steady_clock::now() >= until)
      return Error{"another instance holds the profile " + profile_dir + " but shows no window"};
    std::this_thread::sleep_for(kRetryStep);
  }
}

} // namespace mx::platform
