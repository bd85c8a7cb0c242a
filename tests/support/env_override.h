// Sets an environment variable for as long as the object lives, then puts back
// what was there (or removes it).
#pragma once

#include <optional>
#include <string>

namespace mx::test {

class EnvOverride {
public:
  EnvOverride(const std::string& name, const std::string& value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

} // namespace mx::test
