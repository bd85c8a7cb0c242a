#include "tests/support/env_override.h"

#include "platform/windows/wide.h"

#include <windows.h>

namespace mx::test {

// The wide calls, not _putenv: the platform layer reads the variables with
// GetEnvironmentVariableW, which the C runtime's copy does not reach.
EnvOverride::EnvOverride(const std::string& name, const std::string& value) : name_(name) {
  const auto wname = platform::win::widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n != 0) {
    std::wstring old(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), old.data(), n);
    old.resize(got < n ? got : 0);
    old_ = platform::win::narrow(old);
  }
  SetEnvironmentVariableW(wname.c_str(), platform::win::widen(value).c_str());
}

EnvOverride::~EnvOverride() {
  const auto wname = platform::win::widen(name_);
  SetEnvironmentVariableW(wname.c_str(), old_ ? platform::win::widen(*old_).c_str() : nullptr);
}

} // namespace mx::test
