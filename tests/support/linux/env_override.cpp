/*
 * Copies the old value before setenv can invalidate getenv's pointer; an empty optional means the
 * variable was unset, not that it was blank.
 */
#include "tests/support/env_override.h"

#include <cstdlib>

namespace mx::test {

EnvOverride::EnvOverride(const std::string& name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name.c_str()))
    old_ = old;
  ::setenv(name.c_str(), value.c_str(), 1);
}

EnvOverride::~EnvOverride() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

} // namespace mx::test
