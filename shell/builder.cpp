// The builder's registrations are the same on every system; only build() is
// the shell's own.
#include "shell/shell.h"

namespace mx::shell {

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

} // namespace mx::shell
